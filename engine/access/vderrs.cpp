// Read back one parameter's MINOS errors, parabolic error and global
// correlation coefficient, by external number (parno > 0) or by internal
// number (parno < 0).
#include <cmath>

#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

extern "C" void vderrs(int parno, double *errpos, double *errneg, double *errpar, double *gcoef) {
    using namespace veldan;
    double ep = 0, en = 0, er = 0, gc = 0;

    // 1.  -parno is formed only once parno is known to be in range.
    int e = parno;
    bool known = true;
    if (parno < 0) {
        if (parno < -vd7npr.npar) {
            known = false;
        } else {
            e = vd7inx.extofint[-parno];
        }
    }

    // 2.  A constant, fixed or undefined parameter has no internal number.
    if (known && (e > vd7npr.nuext || e <= 0 || e > maxpar)) known = false;
    const int i = known ? vd7inx.intofext[e] : 0;

    if (known && i > 0 && i <= maxvar) {
        // 3.  The MINOS errors are 0 until computed; undefv marks one that
        // could not be.
        ep = vd7err.errplus[i];
        en = vd7err.errminus[i];
        if (ep == vd7cns.undefv) ep = 0;
        if (en == vd7cns.undefv) en = 0;

        // 4.  From the diagonal of the matrix, whatever its status.
        double d = 1;
        vddxdi(vd7int.xint[i], i, d);
        er = std::fabs(d * std::sqrt(std::fabs(vd7min.up * vd7var.vhmat[i * (i + 1) / 2])));

        // 5.  Only a matrix at least forced positive-definite has global
        // correlations.
        gc = vd7flg.covstat >= 2 ? vd7err.gcorr[i] : 0;
    }

    if (errpos != nullptr) *errpos = ep;
    if (errneg != nullptr) *errneg = en;
    if (errpar != nullptr) *errpar = er;
    if (gcoef != nullptr) *gcoef = gc;
}
