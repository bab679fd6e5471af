// The least-squares QR against the plain algorithm written out one column
// at a time, bit for bit: the factorization takes several columns in a pass
// for speed, and every fit's result rests on its bits staying those of the
// plain one.  Shapes from 1 x 1 to 1000 x 50, with squares that underflow
// or overflow (the scaled norms), zero elements and columns, and columns
// nearly dependent (the norms' downdating recomputed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "leastsq/leastsq.h"

namespace {

using veldan::col;

// Householder QR with column pivoting and downdated norms, each column's
// norm, product and update on its own.
void plainqr(int m, int n, double *a, int *ipvt, double *rdiag, double *acnorm, double *wa) {
    constexpr double epsmch = std::numeric_limits<double>::epsilon();
    for (int j = 1; j <= n; ++j) {
        acnorm[j] = veldan::vdlnrm(m, col(a, m, j));
        rdiag[j] = wa[j] = acnorm[j];
        ipvt[j] = j;
    }
    for (int j = 1; j <= n; ++j) {
        int kmax = j;
        for (int k = j; k <= n; ++k)
            if (rdiag[k] > rdiag[kmax]) kmax = k;
        if (kmax != j) {
            for (int i = 1; i <= m; ++i) std::swap(col(a, m, j)[i], col(a, m, kmax)[i]);
            rdiag[kmax] = rdiag[j];
            wa[kmax] = wa[j];
            std::swap(ipvt[j], ipvt[kmax]);
        }
        double *cj = col(a, m, j);
        double ajnorm = veldan::vdlnrm(m - j + 1, cj + j - 1);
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
                        rdiag[k] = veldan::vdlnrm(m - j, ck + j);
                        wa[k] = rdiag[k];
                    }
                }
            }
        }
        rdiag[j] = -ajnorm;
    }
}

TEST(LeastSquaresQr, TheBitsOfThePlainAlgorithm) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g(0, 1);
    const int shapes[][2] = {{1, 1},    {2, 2},   {5, 2},     {7, 5},    {10, 10},  {11, 9},
                             {17, 6},   {33, 7},  {100, 3},   {100, 10}, {101, 11}, {257, 13},
                             {999, 17}, {64, 33}, {1000, 50}, {50, 50},  {300, 9},  {13, 8}};
    for (const auto &sh : shapes) {
        const int m = sh[0], n = sh[1];
        for (int kind = 0; kind < 6; ++kind) {
            std::vector<double> a(size_t(m) * size_t(n) + 1);
            for (size_t i = 1; i < a.size(); ++i) {
                double v = g(rng);
                const size_t c = (i - 1) / size_t(m);
                if (kind == 1) v *= 1e-160;  // squares underflow
                if (kind == 2) v *= 1e160;   // squares overflow
                if (kind == 3 && i % 7 == 0) v = 0;
                if (kind == 4 && c % 3 == 1) v = 0;  // zero columns
                if (kind == 5 && c % 2 == 1) v = a[i - size_t(m)] * 1e-9 + v * 1e-17;
                a[i] = v;
            }
            std::vector<double> b = a;
            std::vector<int> ip1(size_t(n) + 1), ip2(size_t(n) + 1);
            std::vector<double> rd1(size_t(n) + 1), rd2(size_t(n) + 1), ac1(size_t(n) + 1),
                ac2(size_t(n) + 1), wa1(size_t(n) + 1), wa2(size_t(n) + 1);
            plainqr(m, n, a.data(), ip1.data(), rd1.data(), ac1.data(), wa1.data());
            veldan::vdlqrf(m, n, b.data(), ip2.data(), rd2.data(), ac2.data(), wa2.data());
            const size_t bytes = (size_t(n) + 1) * sizeof(double);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
                << m << " x " << n << " kind " << kind;
            EXPECT_EQ(ip1, ip2) << m << " x " << n << " kind " << kind;
            EXPECT_EQ(std::memcmp(rd1.data(), rd2.data(), bytes), 0)
                << m << " x " << n << " kind " << kind;
            EXPECT_EQ(std::memcmp(ac1.data(), ac2.data(), bytes), 0)
                << m << " x " << n << " kind " << kind;
        }
    }
}

}  // namespace
