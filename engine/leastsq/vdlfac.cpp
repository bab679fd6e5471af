#include <algorithm>

#include "leastsq/leastsq.h"

namespace veldan {

// QR of the Jacobian just computed (in place: Q stays in w.jac), R copied
// out with its diagonal, and Q'r.  Returns the decrease of F the
// Gauss-Newton step predicts, |Q'r|^2 over the first n components (those
// of a zero pivot left out).
double vdlfac(Lsq &w) {
    const int m = w.m;
    const int n = w.n;
    LsqFac &fc = w.fac;
    double wa[maxvar + 1];
    vdlqrf(m, n, w.jac.data(), fc.ipvt, fc.rdiag, fc.acnorm, wa);
    for (int j = 1; j <= n; ++j) {
        const double *c = col(w.jac.data(), m, j);
        double *rc = col(fc.rmat, n, j);
        for (int i = 1; i < j; ++i) rc[i] = c[i];
        rc[j] = fc.rdiag[j];
    }
    std::copy(w.r.begin(), w.r.end(), w.wq.begin());
    vdlqtb(m, n, w.jac.data(), w.wq.data());
    double edm = 0;
    for (int j = 1; j <= n; ++j) {
        fc.qtf[j] = w.wq[j];
        if (fc.rdiag[j] != 0) edm = edm + fc.qtf[j] * fc.qtf[j];
    }
    return edm;
}

}  // namespace veldan
