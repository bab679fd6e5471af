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
// Each reflection meets the later columns four at a time, in one pass down
// the rows for their products and one for their updates: every sum still
// runs over the rows in order and every element is updated by the same
// operation, so the bits are those of one column at a time, but the four
// sums are independent chains of additions that overlap, and the
// reflection is read once for four columns.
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
            // The products of the reflection with the later columns, four
            // columns in one pass down the rows: each column's sum runs
            // over i in order (the same bits as one at a time), the four
            // sums independent chains of additions that overlap.
            double sums[maxvar + 1];
            int k = j + 1;
            for (; k + 3 <= n; k += 4) {
                const double *c0 = col(a, m, k), *c1 = col(a, m, k + 1);
                const double *c2 = col(a, m, k + 2), *c3 = col(a, m, k + 3);
                double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int i = j; i <= m; ++i) {
                    const double c = cj[i];
                    s0 = s0 + c * c0[i];
                    s1 = s1 + c * c1[i];
                    s2 = s2 + c * c2[i];
                    s3 = s3 + c * c3[i];
                }
                sums[k] = s0, sums[k + 1] = s1, sums[k + 2] = s2, sums[k + 3] = s3;
            }
            for (; k + 1 <= n; k += 2) {
                const double *c0 = col(a, m, k), *c1 = col(a, m, k + 1);
                double s0 = 0, s1 = 0;
                for (int i = j; i <= m; ++i) {
                    const double c = cj[i];
                    s0 = s0 + c * c0[i];
                    s1 = s1 + c * c1[i];
                }
                sums[k] = s0, sums[k + 1] = s1;
            }
            for (; k <= n; ++k) {
                const double *c0 = col(a, m, k);
                double s0 = 0;
                for (int i = j; i <= m; ++i) s0 = s0 + cj[i] * c0[i];
                sums[k] = s0;
            }
            // The reflection applied, four columns in one pass likewise.
            for (k = j + 1; k <= n; ++k) sums[k] = sums[k] / cj[j];
            for (k = j + 1; k + 3 <= n; k += 4) {
                double *c0 = col(a, m, k), *c1 = col(a, m, k + 1);
                double *c2 = col(a, m, k + 2), *c3 = col(a, m, k + 3);
                const double t0 = sums[k], t1 = sums[k + 1], t2 = sums[k + 2], t3 = sums[k + 3];
                for (int i = j; i <= m; ++i) {
                    const double c = cj[i];
                    c0[i] = c0[i] - t0 * c;
                    c1[i] = c1[i] - t1 * c;
                    c2[i] = c2[i] - t2 * c;
                    c3[i] = c3[i] - t3 * c;
                }
            }
            for (; k <= n; ++k) {
                double *ck = col(a, m, k);
                const double temp = sums[k];
                for (int i = j; i <= m; ++i) ck[i] = ck[i] - temp * cj[i];
            }
            for (k = j + 1; k <= n; ++k) {
                double *ck = col(a, m, k);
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
