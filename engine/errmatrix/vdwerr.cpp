#include <cmath>
#include <cstring>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

namespace {

// The global correlations last computed and the matrix they came from, bit
// for bit.  A minimization ends by asking for them several times over an
// unchanged matrix; each asking otherwise inverts it again.  The result is a
// function of the matrix alone, so one memory per thread serves whichever
// engine is current.
struct Corrmemo {
    int n = 0;  // 0: nothing remembered
    double v[maxtri + 1] = {};
    double gcorr[maxvar + 1] = {};
};
thread_local constinit Corrmemo corrmemo;

}  // namespace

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
    // The inverse is left in the work matrix, which nothing reads before
    // writing it again; an unchanged matrix needs no inversion.
    const size_t ntri = size_t(npar) * size_t(npar + 1) / 2;
    Corrmemo &m = corrmemo;
    if (npar >= 1 && npar <= maxvar && m.n == npar &&
        std::memcmp(m.v + 1, v + 1, ntri * sizeof(double)) == 0) {
        for (int i = 1; i <= npar; ++i) vd7err.gcorr[i] = m.gcorr[i];
        return;
    }
    m.n = 0;
    for (int i = 1; i <= npar; ++i) vd7err.gcorr[i] = 0;
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j <= i; ++j) {
            simp(i, j) = v[packed(i, j)];
            simp(j, i) = simp(i, j);
        }
    }
    int fail = 0;
    vdvert(vd7sim.simp, maxvar, maxvar, npar, fail);
    if (fail == 0) {
        for (int i = 1; i <= npar; ++i) {
            const double denom = simp(i, i) * v[packed(i, i)];
            if (0 <= denom && denom <= 1) {
                vd7err.gcorr[i] = 0;
            } else {
                vd7err.gcorr[i] = std::sqrt(1 - 1 / denom);
            }
        }
    }  // a failed inversion leaves every global correlation 0
    if (npar < 1 || npar > maxvar) return;
    std::memcpy(m.v + 1, v + 1, ntri * sizeof(double));
    for (int i = 1; i <= npar; ++i) m.gcorr[i] = vd7err.gcorr[i];
    m.n = npar;
}

}  // namespace veldan
