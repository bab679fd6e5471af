#include <cmath>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

// Parabolic errors in external units and global correlation coefficients,
// both from the error matrix.  Nothing is changed while there is no matrix.
void vdwerr() {
    if (vd7flg.covstat < 1) return;
    const int npar = vd7npr.npar;
    const double *v = vd7var.vhmat;

    for (int i = 1; i <= npar; ++i) {
        const int k = vd7inx.extofint[i];
        double dx = std::sqrt(std::fabs(v[packed(i, i)] * vd7min.up));
        if (vd7inx.partype[k] > 1) {
            // Through the limit transformation: the mean of the distances to
            // the images of xint + dx and xint - dx.
            const double al = vd7ext.lolim[k];
            const double ba = vd7ext.uplim[k] - al;
            double du1 = al + 0.5 * (std::sin(vd7int.xint[i] + dx) + 1) * ba - vd7ext.extval[k];
            const double du2 =
                al + 0.5 * (std::sin(vd7int.xint[i] - dx) + 1) * ba - vd7ext.extval[k];
            if (dx > 1) du1 = ba;  // beyond a quarter period: the whole range
            dx = 0.5 * (std::fabs(du1) + std::fabs(du2));
        }
        vd7err.errparab[i] = dx;
    }

    // Global correlations: 1 - 1/(V(i,i) * inverse(i,i)) under the root.
    for (int i = 1; i <= npar; ++i) vd7err.gcorr[i] = 0;
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j <= i; ++j) {
            simp(i, j) = v[packed(i, j)];
            simp(j, i) = simp(i, j);
        }
    }
    int fail = 0;
    vdvert(vd7sim.simp, maxvar, maxvar, npar, fail);
    if (fail != 0) return;  // all global correlations stay 0
    for (int i = 1; i <= npar; ++i) {
        const double denom = simp(i, i) * v[packed(i, i)];
        if (0 <= denom && denom <= 1) {
            vd7err.gcorr[i] = 0;
        } else {
            vd7err.gcorr[i] = std::sqrt(1 - 1 / denom);
        }
    }
}

}  // namespace veldan
