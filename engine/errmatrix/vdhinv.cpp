#include <cmath>

#include "errmatrix/errmatrix.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {

// The second-derivative matrix in vhmat, forced positive-definite and
// inverted; twice the inverse becomes the error matrix and edm is formed
// from grd.  False when it cannot be inverted: the warning is given and
// vhmat holds the matrix vdpsdf left, for the caller's own stand-in.
bool vdhinv() {
    const int npar = vd7npr.npar;
    const double *grd = vd7der.grd;
    double *v = vd7var.vhmat;

    // vdpsdf lifts a non-positive diagonal by a shift and may then find the
    // shifted matrix acceptable, leaving covstat alone.  The matrix is forced
    // all the same (a saddle along an axis), and is reported so.
    bool negdiag = false;
    for (int i = 1; i <= npar; ++i) {
        if (v[packed(i, i)] <= 0) negdiag = true;
    }
    vdpsdf();
    if (negdiag && vd7flg.covstat == 3) {
        vd7flg.covstat = 2;
        vd7tit.cstatus = "NOT POSDEF";
    }

    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j <= i; ++j) {
            simp(i, j) = v[packed(i, j)];
            simp(j, i) = simp(i, j);
        }
    }
    int ifail = 0;
    vdvert(vd7sim.simp, maxvar, maxvar, npar, ifail);
    // A nearly singular matrix can invert to infinities without meeting an
    // exact zero pivot; such an inverse is no more use than none.
    for (int i = 1; i <= npar && ifail == 0; ++i) {
        for (int j = 1; j <= i; ++j) {
            if (!std::isfinite(simp(i, j))) ifail = 1;
        }
    }
    if (ifail != 0) {
        vdwarn("W", "HESSE", "Matrix inversion fails.");
        return false;
    }

    vd7min.edm = 0;
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j < i; ++j) {
            const double ztemp = 2 * simp(i, j);
            v[packed(i, j)] = ztemp;
            vd7min.edm = vd7min.edm + grd[i] * ztemp * grd[j];
        }
        v[packed(i, i)] = 2 * simp(i, i);
        vd7min.edm = vd7min.edm + simp(i, i) * (grd[i] * grd[i]);
    }
    return true;
}

}  // namespace veldan
