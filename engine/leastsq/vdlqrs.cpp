#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

// The damped least-squares problem (R; d) P'x = (qtb; 0), solved by
// eliminating the diagonal d from below R with Givens rotations, one row of
// d at a time, as Moré describes it ("The Levenberg-Marquardt algorithm:
// implementation and theory", Lecture Notes in Mathematics 630, 1978,
// section 3).  R itself is kept: S is built in the lower triangle from a
// transposed copy of R, its diagonal in sdiag.  A zero on the diagonal of S
// leaves the components from there on at 0 (the minimum-norm part of a
// singular problem is not sought).
void vdlqrs(int n, double *r, const int *ipvt, const double *d, const double *qtb, double *x,
            double *sdiag, double *wa) {
    auto at = [&](int i, int j) -> double & { return col(r, n, j)[i]; };
    for (int j = 1; j <= n; ++j) {
        for (int i = j; i <= n; ++i) at(i, j) = at(j, i);
        x[j] = at(j, j);
        wa[j] = qtb[j];
    }
    for (int j = 1; j <= n; ++j) {
        const int l = ipvt[j];
        if (d[l] != 0) {
            for (int k = j; k <= n; ++k) sdiag[k] = 0;
            sdiag[j] = d[l];
            // The row of d, with its right-hand side 0, rotated into S and
            // the right-hand side wa.
            double qtbpj = 0;
            for (int k = j; k <= n; ++k) {
                if (sdiag[k] == 0) continue;
                double sn, cs;
                if (std::fabs(at(k, k)) < std::fabs(sdiag[k])) {
                    const double cotan = at(k, k) / sdiag[k];
                    sn = 0.5 / std::sqrt(0.25 + 0.25 * (cotan * cotan));
                    cs = sn * cotan;
                } else {
                    const double tn = sdiag[k] / at(k, k);
                    cs = 0.5 / std::sqrt(0.25 + 0.25 * (tn * tn));
                    sn = cs * tn;
                }
                at(k, k) = cs * at(k, k) + sn * sdiag[k];
                const double temp = cs * wa[k] + sn * qtbpj;
                qtbpj = -sn * wa[k] + cs * qtbpj;
                wa[k] = temp;
                for (int i = k + 1; i <= n; ++i) {
                    const double t = cs * at(i, k) + sn * sdiag[i];
                    sdiag[i] = -sn * at(i, k) + cs * sdiag[i];
                    at(i, k) = t;
                }
            }
        }
        // S's diagonal out, R's back.
        sdiag[j] = at(j, j);
        at(j, j) = x[j];
    }
    int nsing = n;
    for (int j = 1; j <= n; ++j) {
        if (sdiag[j] == 0 && nsing == n) nsing = j - 1;
        if (nsing < n) wa[j] = 0;
    }
    for (int j = nsing; j >= 1; --j) {
        double sum = 0;
        for (int i = j + 1; i <= nsing; ++i) sum = sum + at(i, j) * wa[i];
        wa[j] = (wa[j] - sum) / sdiag[j];
    }
    for (int j = 1; j <= n; ++j) x[ipvt[j]] = wa[j];
}

}  // namespace veldan
