// Matrix inversion, eigenvalues and the forcing of positive-definiteness.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "errmatrix/errmatrix.h"
#include "fixture.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

class MatrixTest : public vdtest::EngineTest {};

// The square work matrix cleared, then filled from a row-major n x n list.
void load(int n, const std::vector<double> &rows) {
    std::memset(vd7sim.simp, 0, sizeof vd7sim.simp);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) simp(i, j) = rows[static_cast<size_t>((i - 1) * n + j - 1)];
    }
}

// A random symmetric positive-definite matrix B B^T + n I into simp.
std::vector<double> random_spd(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> b(static_cast<size_t>(n * n)), a(static_cast<size_t>(n * n));
    for (double &x : b) x = u(gen);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = i == j ? n : 0;
            for (int k = 0; k < n; ++k)
                s += b[static_cast<size_t>(i * n + k)] * b[static_cast<size_t>(j * n + k)];
            a[static_cast<size_t>(i * n + j)] = s;
        }
    }
    return a;
}

// ---------------------------------------------------------------------------
// vdvert

TEST_F(MatrixTest, InvertsMatricesWithKnownInverses) {
    struct Case {
        const char *what;
        int n;
        std::vector<double> a;    // row-major input
        std::vector<double> inv;  // row-major inverse
    } cases[] = {
        {"1x1", 1, {4}, {0.25}},
        // Only the upper triangle holds the off-diagonal element: the
        // elimination reads only that triangle and fills both.
        {"2x2 upper only", 2, {2, 1, 0, 2}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
        {"3x3 second differences",
         3,
         {2, -1, 0, -1, 2, -1, 0, -1, 2},
         {0.75, 0.5, 0.25, 0.5, 1, 0.5, 0.25, 0.5, 0.75}},
        {"3x3 dense", 3, {4, 2, 1, 2, 5, 3, 1, 3, 6}, {}},
    };
    // The dense case inverted by hand through its adjugate: det = 4*21 -
    // 2*9 + 1*1 = 67.
    cases[3].inv = {21.0 / 67,  -9.0 / 67, 1.0 / 67,   -9.0 / 67, 23.0 / 67,
                    -10.0 / 67, 1.0 / 67,  -10.0 / 67, 16.0 / 67};
    for (const Case &c : cases) {
        load(c.n, c.a);
        int fail = -1;
        vdvert(vd7sim.simp, maxvar, maxvar, c.n, fail);
        EXPECT_EQ(fail, 0) << c.what;
        for (int i = 1; i <= c.n; ++i) {
            for (int j = 1; j <= c.n; ++j) {
                EXPECT_NEAR(simp(i, j), c.inv[static_cast<size_t>((i - 1) * c.n + j - 1)], 1e-15)
                    << c.what << " (" << i << "," << j << ")";
            }
        }
        EXPECT_EQ(simp(c.n + 1, 1), 0) << c.what << ": outside the order untouched";
    }
}

TEST_F(MatrixTest, RandomPositiveDefiniteTimesInverseIsIdentity) {
    for (int n : {7, maxvar}) {
        std::vector<double> a = random_spd(n, 20261222u + static_cast<unsigned>(n));
        load(n, a);
        int fail = -1;
        vdvert(vd7sim.simp, maxvar, maxvar, n, fail);
        ASSERT_EQ(fail, 0) << n;
        double worst = 0;
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                double s = 0;
                for (int k = 1; k <= n; ++k)
                    s += a[static_cast<size_t>((i - 1) * n + k - 1)] * simp(k, j);
                worst = std::max(worst, std::fabs(s - (i == j ? 1 : 0)));
                EXPECT_EQ(simp(i, j), simp(j, i));
            }
        }
        EXPECT_LT(worst, 1e-12) << n;
    }
}

TEST_F(MatrixTest, InversionRefusals) {
    struct Case {
        const char *what;
        int n, l, m;
        std::vector<double> a;
        bool unchanged;  // refused before any change
    } cases[] = {
        {"zero diagonal", 2, maxvar, maxvar, {1, 0.5, 0.5, 0}, true},
        {"negative diagonal", 3, maxvar, maxvar, {1, 0, 0, 0, -2, 0, 0, 0, 1}, true},
        {"order 0", 0, maxvar, maxvar, {}, true},
        {"order 51", maxvar + 1, maxvar, maxvar, {}, true},
        {"leading dimension below the order", 3, 2, maxvar, {}, true},
        {"second dimension below the order", 3, maxvar, 2, {}, true},
        // Positive semi-definite: the second pivot cancels to exactly 0.
        {"singular", 2, maxvar, maxvar, {1, 1, 1, 1}, false},
    };
    for (const Case &c : cases) {
        std::vector<double> a = c.a;
        if (a.empty()) a = random_spd(3, 5);
        load(c.n >= 1 && c.n <= 3 ? c.n : 3, a);
        double before[sizeof vd7sim.simp / sizeof(double)];
        std::memcpy(before, vd7sim.simp, sizeof before);
        int fail = -1;
        vdvert(vd7sim.simp, c.l, c.m, c.n, fail);
        EXPECT_EQ(fail, 1) << c.what;
        if (c.unchanged) {
            EXPECT_EQ(std::memcmp(before, vd7sim.simp, sizeof before), 0) << c.what;
        }
    }
    int fail = -1;
    vdvert(nullptr, maxvar, maxvar, 2, fail);
    EXPECT_EQ(fail, 1);
}

// ---------------------------------------------------------------------------
// vdeig

// The lower triangle of a row-major matrix into simp, the upper triangle
// poisoned so that reading it would show in the results.
void load_lower(int n, const std::vector<double> &rows) {
    load(n, rows);
    for (int i = 1; i <= n; ++i) {
        for (int j = i + 1; j <= n; ++j) simp(i, j) = std::numeric_limits<double>::quiet_NaN();
    }
}

TEST_F(MatrixTest, EigenvaluesAndVectorsOfKnownMatrices) {
    const double r2 = std::sqrt(2.0);
    // 2x2 [[a, b], [b, c]]: (a + c)/2 -+ sqrt(((a - c)/2)^2 + b^2).
    const double a = 3, b = -1.5, c = 0.25;
    const double mid = (a + c) / 2, rad = std::sqrt((a - c) / 2 * ((a - c) / 2) + b * b);
    struct Case {
        const char *what;
        int n;
        std::vector<double> m;
        std::vector<double> lambda;
    } cases[] = {
        {"2x2", 2, {a, b, b, c}, {mid - rad, mid + rad}},
        {"3x3 second differences", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, {2 - r2, 2, 2 + r2}},
        // I + J: the all-ones matrix has eigenvalues 0, 0, 3.
        {"3x3 repeated", 3, {2, 1, 1, 1, 2, 1, 1, 1, 2}, {1, 1, 4}},
        {"diagonal out of order", 3, {3, 0, 0, 0, -1, 0, 0, 0, 2}, {-1, 2, 3}},
        // 4x4 with the rows of a Householder reflection: Q diag Q^T with
        // Q = I - 2 u u^T / u^T u, u = (1, 1, 1, 1): eigenvalues kept.
        {"4x4 rotated", 4, {}, {-2, 0.5, 1, 7}},
    };
    {
        const double dg[4] = {7, -2, 1, 0.5};
        std::vector<double> q(16), m(16, 0.0);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) q[static_cast<size_t>(i * 4 + j)] = (i == j ? 1 : 0) - 0.5;
        }
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                for (int k = 0; k < 4; ++k) {
                    m[static_cast<size_t>(i * 4 + j)] += q[static_cast<size_t>(i * 4 + k)] * dg[k] *
                                                         q[static_cast<size_t>(j * 4 + k)];
                }
            }
        }
        cases[4].m = m;
    }
    for (const Case &cs : cases) {
        const int n = cs.n;
        load_lower(n, cs.m);
        double w[2 * maxvar + 1];
        for (double &x : w) x = -777;
        int fail = -1;
        vdeig(vd7sim.simp, maxvar, n, maxvar, w, 1e-15, fail);
        EXPECT_EQ(fail, 0) << cs.what;
        EXPECT_EQ(w[0], -777) << cs.what << ": element 0 is not part of the vector";
        EXPECT_EQ(w[2 * n + 1], -777) << cs.what << ": nothing beyond 2n";
        for (int i = 1; i <= n; ++i) {
            EXPECT_NEAR(w[i], cs.lambda[static_cast<size_t>(i - 1)], 1e-14) << cs.what << " " << i;
            if (i > 1) {
                EXPECT_LE(w[i - 1], w[i]) << cs.what;
            }
        }
        for (int p = 1; p <= n; ++p) {
            for (int q = 1; q <= n; ++q) {
                double dot = 0;
                for (int k = 1; k <= n; ++k) dot += simp(k, p) * simp(k, q);
                EXPECT_NEAR(dot, p == q ? 1 : 0, 1e-14) << cs.what << " v" << p << ".v" << q;
            }
            for (int i = 1; i <= n; ++i) {
                double av = 0;
                for (int k = 1; k <= n; ++k) {
                    av += cs.m[static_cast<size_t>((i - 1) * n + k - 1)] * simp(k, p);
                }
                EXPECT_NEAR(av, w[p] * simp(i, p), 1e-13) << cs.what << " A v" << p;
            }
        }
    }
}

TEST_F(MatrixTest, EqualEigenvaluesKeepTheirOrder) {
    // A diagonal matrix needs no QL step, so d stays (2, 1, 1); the sort
    // takes the first of equal values, giving the vectors e2, e3, e1.
    load_lower(3, {2, 0, 0, 0, 1, 0, 0, 0, 1});
    double w[2 * maxvar + 1] = {};
    int fail = -1;
    vdeig(vd7sim.simp, maxvar, 3, maxvar, w, 1e-15, fail);
    ASSERT_EQ(fail, 0);
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(w[3], 2);
    const int unit_row[4] = {0, 2, 3, 1};
    for (int p = 1; p <= 3; ++p) {
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(simp(k, p), k == unit_row[p] ? 1 : 0) << p << k;
    }
}

TEST_F(MatrixTest, NonFiniteMatrixStaysInsideItsArrays) {
    // A NaN turns every convergence test false; the searches must still
    // stop at n.  w has exactly 2n + 1 elements, so a sanitizer build sees
    // any access beyond it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf}) {
        load_lower(4, {1, 0.5, 0, 0, 0.5, 2, bad, 0, 0, bad, 3, 0.1, 0, 0, 0.1, 4});
        std::vector<double> w(2 * 4 + 1, 0.0);
        int fail = -1;
        vdeig(vd7sim.simp, maxvar, 4, maxvar, w.data(), 1e-15, fail);
        EXPECT_TRUE(fail == 0 || fail == 1);
    }
}

TEST_F(MatrixTest, EigenvalueFailures) {
    // No sweep allowed on a matrix that needs one.
    load_lower(2, {1, 1, 1, 1});
    double w[2 * maxvar + 1] = {};
    int fail = -1;
    vdeig(vd7sim.simp, maxvar, 2, 0, w, 1e-15, fail);
    EXPECT_EQ(fail, 1);

    // Nothing to do, or nothing we may touch: fail, w left alone.
    for (int n : {0, -3}) {
        w[0] = w[1] = 5;
        vdeig(vd7sim.simp, maxvar, n, maxvar, w, 1e-15, fail);
        EXPECT_EQ(fail, 1);
        EXPECT_EQ(w[0], 5);
        EXPECT_EQ(w[1], 5);
    }
    vdeig(vd7sim.simp, 2, 3, maxvar, w, 1e-15, fail);
    EXPECT_EQ(fail, 1);
}

TEST_F(MatrixTest, EigenvaluesAloneAreTheBitsOfTheFullDecomposition) {
    // Without vectors vdeig must give exactly vdeig's values and status: random symmetric
    // matrices of every order (indefinite ones too), matrices with rows that
    // are already tridiagonal, equal values, and a sweep limit that fails.
    std::mt19937 gen(20261224);
    std::uniform_real_distribution<double> u(-1, 1);
    struct Case {
        int n;
        int maxit;
        int kind;  // 0 random, 1 banded (rows left alone), 2 repeated values
    };
    std::vector<Case> cases;
    for (int n = 1; n <= maxvar; ++n) cases.push_back({n, maxvar, 0});
    for (int n : {3, 7, 20, 50}) {
        cases.push_back({n, maxvar, 1});
        cases.push_back({n, maxvar, 2});
        cases.push_back({n, 1, 0});
    }
    for (const Case &c : cases) {
        const int n = c.n;
        std::vector<double> m(static_cast<size_t>(n * n));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j <= i; ++j) {
                double x = u(gen);
                if (c.kind == 1 && i - j > 1) x = 0;
                if (c.kind == 2) x = i == j ? 2 : 1;
                m[static_cast<size_t>(i * n + j)] = m[static_cast<size_t>(j * n + i)] = x;
            }
        }
        double wf[2 * maxvar + 1] = {}, wv[2 * maxvar + 1] = {};
        int ff = -1, fv = -1;
        load_lower(n, m);
        vdeig(vd7sim.simp, maxvar, n, c.maxit, wf, 1e-15, ff);
        load_lower(n, m);
        vdeig(vd7sim.simp, maxvar, n, c.maxit, wv, 1e-15, fv, false);
        EXPECT_EQ(ff, fv) << "n " << n << " kind " << c.kind << " maxit " << c.maxit;
        if (ff != 0) continue;  // a failed search leaves w unfinished
        EXPECT_EQ(0, std::memcmp(wf + 1, wv + 1, sizeof(double) * static_cast<size_t>(n)))
            << "n " << n << " kind " << c.kind;
    }
}

// ---------------------------------------------------------------------------
// vdpsdf

// The packed matrix from a row-major full one, for npar variable parameters.
void set_vhmat(int n, const std::vector<double> &rows) {
    vd7npr.npar = n;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            vd7var.vhmat[packed(i, j)] = rows[static_cast<size_t>((i - 1) * n + j - 1)];
        }
    }
}

const double tol = double(1.0e-6f);

TEST_F(MatrixTest, PositiveDefiniteMatrixIsLeftAlone) {
    // Scaled to unit diagonal: [[1, 0.5], [0.5, 1]], eigenvalues 0.5, 1.5.
    set_vhmat(2, {4, 3, 3, 9});
    vd7flg.covstat = 3;
    vd7tit.fromop = "HESSE";
    vd7tit.cstatus = "OK";
    double before[maxtri + 1];
    std::memcpy(before, vd7var.vhmat, sizeof before);
    vdpsdf();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(std::memcmp(before, vd7var.vhmat, sizeof before), 0);
    EXPECT_EQ(vd7flg.covstat, 3);
    EXPECT_EQ(vd7tit.cstatus, "OK");
    // Clearly positive-definite: the eigenvalues are not formed unless
    // printed, and prefl keeps what it had.
    EXPECT_EQ(vd7sim.prefl[1], 0);
    EXPECT_EQ(vd7sim.prefl[2], 0);
    // Printed, they are formed and left in prefl; the matrix stays alone.
    vd7flg.printlev = 2;
    vdpsdf();
    EXPECT_EQ(lines(), (Lines{" EIGENVALUES OF SECOND-DERIVATIVE MATRIX:",
                              "         0.5000E+00  0.1500E+01"}));
    EXPECT_EQ(std::memcmp(before, vd7var.vhmat, sizeof before), 0);
    EXPECT_EQ(vd7flg.covstat, 3);
    EXPECT_NEAR(vd7sim.prefl[1], 0.5, 1e-15);
    EXPECT_NEAR(vd7sim.prefl[2], 1.5, 1e-15);
}

TEST_F(MatrixTest, PositiveDefinitenessWithoutEigenvaluesIsTheirAnswer) {
    // Correlations r near 1, where the smallest eigenvalue 1 - r meets tol
    // times the largest, 1 + r, and the factorisation's own bound 12 tol: the
    // matrix is forced, or left, exactly as the eigenvalues say (formed at
    // print level 2, whose printout is then discarded).
    int forced = 0;
    for (int e = 0; e <= 3000; ++e) {
        const double r = 1 - 1e-8 * e;
        double after[2][maxtri + 1];
        int status[2];
        for (int printlev : {1, 2}) {
            set_vhmat(3, {4, 2 * r, 0, 2 * r, 1, 0, 0, 0, 2});
            vd7flg.covstat = 3;
            vd7flg.printlev = printlev;
            vdpsdf();
            lines();
            std::memcpy(after[printlev - 1], vd7var.vhmat, sizeof after[0]);
            status[printlev - 1] = vd7flg.covstat;
        }
        EXPECT_EQ(std::memcmp(after[0], after[1], sizeof after[0]), 0) << "r " << r;
        EXPECT_EQ(status[0], status[1]) << "r " << r;
        forced += status[0] == 2;
    }
    EXPECT_GT(forced, 0);  // both answers occur in the sweep
    EXPECT_LT(forced, 3001);
}

TEST_F(MatrixTest, EigenvaluesPrintedSixToALineFromPrintLevelTwo) {
    std::vector<double> d(64, 0.0);
    for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i * 8 + i)] = 1.0 + i;
    set_vhmat(8, d);
    vd7flg.printlev = 2;
    vdpsdf();
    const std::string one = "  0.1000E+01";
    EXPECT_EQ(lines(),
              (Lines{" EIGENVALUES OF SECOND-DERIVATIVE MATRIX:",
                     "       " + one + one + one + one + one + one, "       " + one + one}));
}

TEST_F(MatrixTest, NonPositiveDiagonalIsShifted) {
    // The smallest diagonal element is -1: 2 + tol goes onto every one.
    set_vhmat(3, {4, 0, 0, 0, -1, 0, 0, 0, 0});
    vd7tit.fromop = "HESSE";
    vdpsdf();
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN HESSE   ",
                              " ============== Negative diagonal element  2 in Error Matrix",
                              " VELDAN WARNING IN HESSE   ",
                              " ============== Negative diagonal element  3 in Error Matrix",
                              " VELDAN WARNING IN HESSE   ",
                              " ============== "
                              "    0.20E+01 added to diagonal of error matrix"}));
    const double shift = (1 + tol) - (-1);
    EXPECT_EQ(vd7var.vhmat[1], 4 + shift);
    EXPECT_EQ(vd7var.vhmat[3], -1 + shift);
    EXPECT_EQ(vd7var.vhmat[6], 0 + shift);
}

TEST_F(MatrixTest, IndefiniteMatrixIsForced) {
    struct Case {
        int covstat, after;
    } cases[] = {{3, 2}, {1, 1}};
    for (const Case &c : cases) {
        // Scaled: [[1, 2], [2, 1]], eigenvalues -1 and 3.
        set_vhmat(2, {1, 2, 2, 1});
        vd7flg.covstat = c.covstat;
        vd7tit.fromop = "MIGRAD";
        vdpsdf();
        EXPECT_NEAR(vd7sim.prefl[1], -1, 1e-15);
        EXPECT_NEAR(vd7sim.prefl[2], 3, 1e-15);
        const double extra = double(0.001f) * vd7sim.prefl[2] - vd7sim.prefl[1];
        EXPECT_EQ(lines(), (Lines{" EIGENVALUES OF SECOND-DERIVATIVE MATRIX:",
                                  "        -0.1000E+01  0.3000E+01", " VELDAN WARNING IN MIGRAD  ",
                                  " ============== MATRIX FORCED POS-DEF BY ADDING   1.0030     "
                                  "TO DIAGONAL."}));
        EXPECT_EQ(vd7var.vhmat[1], 1 * (1 + extra));
        EXPECT_EQ(vd7var.vhmat[3], 1 * (1 + extra));
        EXPECT_EQ(vd7var.vhmat[2], 2);
        EXPECT_EQ(vd7flg.covstat, c.after);
        EXPECT_EQ(vd7tit.cstatus, "NOT POSDEF");
    }

    // Without warnings the eigenvalues of an indefinite matrix are not
    // printed, and the forcing warning is stored.
    vd7log.warnon = false;
    set_vhmat(2, {1, 2, 2, 1});
    vdpsdf();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7cnv.nwarn[1], 1);
}

TEST_F(MatrixTest, SingularMatrixIsForcedByAboutTwoThousandths) {
    // Eigenvalues 0 and 2 up to rounding: the smallest is not above tol * 2.
    set_vhmat(2, {1, 1, 1, 1});
    vd7flg.covstat = 3;
    vd7log.warnon = false;
    vdpsdf();
    EXPECT_NEAR(vd7sim.prefl[1], 0, 1e-15);
    EXPECT_NEAR(vd7sim.prefl[2], 2, 1e-15);
    EXPECT_NEAR(vd7var.vhmat[1], 1.002, 1e-9);
    EXPECT_EQ(vd7flg.covstat, 2);
    EXPECT_EQ(vd7tit.cstatus, "NOT POSDEF");
    ASSERT_EQ(vd7cnv.nwarn[1], 1);
    EXPECT_EQ(vd7wrc.warntext[1][1], "MATRIX FORCED POS-DEF BY ADDING  0.20000E-02 TO DIAGONAL.");
}

}  // namespace
