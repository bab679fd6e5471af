#include <cmath>
#include <limits>
#include <utility>

#include "leastsq/leastsq.h"

namespace veldan {

// Householder QR with column pivoting (Businger and Golub, Numer. Math. 7,
// 1965): at step j the remaining column of largest norm is brought forward,
// and a reflection I - u u'/u_j zeroes it below the diagonal.  The norms of
// the remaining columns are downdated as their top elements are removed and
// computed afresh when the downdate has cancelled too many digits (the
// arrangement of Moré, Garbow and Hillstrom's qrfac, Argonne ANL-80-74).
void vdlqrf(int m, int n, double *a, int *ipvt, double *rdiag, double *acnorm, double *wa) {
    constexpr double epsmch = std::numeric_limits<double>::epsilon();
    for (int j = 1; j <= n; ++j) {
        acnorm[j] = vdlnrm(m, col(a, m, j));
        rdiag[j] = acnorm[j];
        wa[j] = rdiag[j];
        ipvt[j] = j;
    }
    for (int j = 1; j <= n; ++j) {
        // The column of largest remaining norm to position j.
        int kmax = j;
        for (int k = j; k <= n; ++k)
            if (rdiag[k] > rdiag[kmax]) kmax = k;
        if (kmax != j) {
            double *cj = col(a, m, j);
            double *ck = col(a, m, kmax);
            for (int i = 1; i <= m; ++i) std::swap(cj[i], ck[i]);
            rdiag[kmax] = rdiag[j];
            wa[kmax] = wa[j];
            std::swap(ipvt[j], ipvt[kmax]);
        }
        double *cj = col(a, m, j);
        // The reflection of rows j..m of column j onto -ajnorm e_j.
        double ajnorm = vdlnrm(m - j + 1, cj + j - 1);
        if (ajnorm != 0) {
            if (cj[j] < 0) ajnorm = -ajnorm;
            for (int i = j; i <= m; ++i) cj[i] = cj[i] / ajnorm;
            cj[j] = cj[j] + 1;
            for (int k = j + 1; k <= n; ++k) {
                double *ck = col(a, m, k);
                double sum = 0;
                for (int i = j; i <= m; ++i) sum = sum + cj[i] * ck[i];
                const double temp = sum / cj[j];
                for (int i = j; i <= m; ++i) ck[i] = ck[i] - temp * cj[i];
                if (rdiag[k] != 0) {
                    const double t = ck[j] / rdiag[k];
                    rdiag[k] = rdiag[k] * std::sqrt(std::fmax(0.0, 1 - t * t));
                    const double q = rdiag[k] / wa[k];
                    if (0.05 * (q * q) <= epsmch) {
                        rdiag[k] = vdlnrm(m - j, ck + j);
                        wa[k] = rdiag[k];
                    }
                }
            }
        }
        rdiag[j] = -ajnorm;
    }
}

}  // namespace veldan
