#include <cmath>
#include <limits>
#include <utility>

#include "leastsq/leastsq.h"

namespace veldan {
namespace {

// The norms of columns j..j+w-1 of a (w <= 8), each the plain sum of its
// squares in the rows' order as vdlnrm forms it, the w sums in one pass:
// independent chains of additions that overlap, where one column at a time
// waits on each addition.  A sum outside vdlnrm's plain range is left to
// vdlnrm, whose first pass gives that same sum and whose scaled one the
// norm.
template <int w>
void norms(int m, const double *a, int j, double *out) {
    const double *c[w];
    double s[w];
    for (int k = 0; k < w; ++k) {
        c[k] = col(a, m, j + k);
        s[k] = 0;
    }
    for (int i = 1; i <= m; ++i)
#pragma GCC unroll 8
        for (int k = 0; k < w; ++k) s[k] = s[k] + c[k][i] * c[k][i];
    for (int k = 0; k < w; ++k) out[j + k] = lsqplain(s[k]) ? std::sqrt(s[k]) : vdlnrm(m, c[k]);
}

// The products of rows j..m of column j (the reflection) with those of
// columns k..k+w-1, each summed over the rows in order: sums[k..k+w-1].
template <int w>
void products(int m, const double *a, int j, int k, double *sums) {
    const double *cj = col(a, m, j);
    const double *c[w];
    double s[w];
    for (int q = 0; q < w; ++q) {
        c[q] = col(a, m, k + q);
        s[q] = 0;
    }
    for (int i = j; i <= m; ++i) {
        const double t = cj[i];
#pragma GCC unroll 8
        for (int q = 0; q < w; ++q) s[q] = s[q] + t * c[q][i];
    }
    for (int q = 0; q < w; ++q) sums[k + q] = s[q];
}

}  // namespace

// Householder QR with column pivoting (Businger and Golub, Numer. Math. 7,
// 1965): at step j the remaining column of largest norm is brought forward,
// and a reflection I - u u'/u_j zeroes it below the diagonal.  The norms of
// the remaining columns are downdated as their top elements are removed and
// computed afresh when the downdate has cancelled too many digits (the
// arrangement of Moré, Garbow and Hillstrom's qrfac, Argonne ANL-80-74).
// The first norms are taken eight columns in a pass, and each reflection
// meets the later columns eight at a time for their products and four at a
// time for their updates: every sum still runs over the rows in order and
// every element is updated by the same operation, so the bits are those of
// one column at a time, but the sums are independent chains of additions
// that overlap, and the reflection is read once for several columns.
void vdlqrf(int m, int n, double *a, int *ipvt, double *rdiag, double *acnorm, double *wa) {
    constexpr double epsmch = std::numeric_limits<double>::epsilon();
    int j0 = 1;
    for (; j0 + 7 <= n; j0 += 8) norms<8>(m, a, j0, acnorm);
    for (; j0 + 3 <= n; j0 += 4) norms<4>(m, a, j0, acnorm);
    for (; j0 <= n; ++j0) norms<1>(m, a, j0, acnorm);
    for (int j = 1; j <= n; ++j) {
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
            // The products of the reflection with the later columns, up to
            // eight columns in one pass down the rows.
            double sums[maxvar + 1];
            int k = j + 1;
            for (; k + 7 <= n; k += 8) products<8>(m, a, j, k, sums);
            for (; k + 3 <= n; k += 4) products<4>(m, a, j, k, sums);
            for (; k + 1 <= n; k += 2) products<2>(m, a, j, k, sums);
            for (; k <= n; ++k) products<1>(m, a, j, k, sums);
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
