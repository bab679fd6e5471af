#include "minimize/minimize.h"
#include "state/state.h"

namespace veldan {

// The function IMPROVE minimizes: the rise of FCN above the old minimum
// (tolsave, at xtmp) divided by the rise the error matrix predicts.  vhsave
// holds the inverse of vhmat, that is half the second-derivative matrix, so
// for a quadratic FCN the quotient is 1 everywhere; it is negative exactly
// where FCN lies below the old minimum.  grd serves as work space: it is left
// holding W d, not a derivative.
void vdcalf(vd_fcn fcn, const double *pvec, double &ycalc, void *userarg) {
    // npar never exceeds maxvar; the bound keeps the local vector safe.
    const int npar = vd7npr.npar < maxvar ? vd7npr.npar : maxvar;

    // 1.
    vdinex(pvec);
    const double f = vdcall(fcn, userarg, 4);

    // 2.
    double d[maxvar + 1] = {};
    for (int i = 1; i <= npar; ++i) d[i] = vd7int.xtmp[i] - pvec[i];
    double denom = 0;
    for (int i = 1; i <= npar; ++i) {
        double sum = 0;
        for (int j = 1; j <= npar; ++j) sum = sum + vd7vat.vhsave[packed(i, j)] * d[j];
        vd7der.grd[i] = sum;
        denom = denom + d[i] * vd7der.grd[i];
    }

    // 3. A prediction that does not rise cannot be an accurate matrix.
    if (denom <= 0) {
        vd7min.covchg = 1;
        vd7flg.covstat = 0;
        denom = 1;
    }

    // 4.
    ycalc = (f - vd7min.tolsave) / denom;
}

}  // namespace veldan
