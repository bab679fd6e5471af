// Parabolic errors, global correlations, the external covariance matrix and
// the printed matrix and correlation tables.
#include <cmath>
#include <string>
#include <vector>

#include "errmatrix/errmatrix.h"
#include "fixture.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

class ErrorsTest : public vdtest::EngineTest {
  protected:
    // n variable parameters with external numbers ext[i - 1], no limits, all
    // at internal value 0, and the error matrix from a row-major full one.
    void setup(const std::vector<int> &ext, const std::vector<double> &rows, int covstat = 3) {
        const int n = static_cast<int>(ext.size());
        vd7npr.npar = n;
        for (int i = 1; i <= n; ++i) {
            const int k = ext[static_cast<size_t>(i - 1)];
            vd7inx.extofint[i] = k;
            vd7inx.intofext[k] = i;
            vd7inx.partype[k] = 1;
            vd7int.xint[i] = 0;
            vd7ext.extval[k] = 0;
            for (int j = 1; j <= i; ++j) {
                vd7var.vhmat[packed(i, j)] = rows[static_cast<size_t>((i - 1) * n + j - 1)];
            }
        }
        vd7flg.covstat = covstat;
    }
    // Internal parameter i given the limits lo, hi and internal value x.
    void limit(int i, double lo, double hi, double x) {
        const int k = vd7inx.extofint[i];
        vd7inx.partype[k] = 4;
        vd7ext.lolim[k] = lo;
        vd7ext.uplim[k] = hi;
        vd7int.xint[i] = x;
        vd7ext.extval[k] = lo + (std::sin(x) + 1) * 0.5 * (hi - lo);
    }
};

// rho^|i - j|: a positive-definite matrix whose inverse is tridiagonal, so
// its global correlations have a closed form.
std::vector<double> ar1(int n, double rho) {
    std::vector<double> a(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            a[static_cast<size_t>(i * n + j)] = std::pow(rho, std::abs(i - j));
    }
    return a;
}

std::vector<int> first(int n) {
    std::vector<int> e;
    for (int k = 1; k <= n; ++k) e.push_back(k);
    return e;
}

// ---------------------------------------------------------------------------
// vdwerr

TEST_F(ErrorsTest, ParabolicErrorsWithoutLimitsScaleWithUp) {
    for (double up : {1.0, 4.0, 0.5}) {
        setup({1, 2}, {4, 3, 3, 9});
        vd7min.up = up;
        vdwerr();
        EXPECT_DOUBLE_EQ(vd7err.errparab[1], std::sqrt(up * 4)) << up;
        EXPECT_DOUBLE_EQ(vd7err.errparab[2], std::sqrt(up * 9)) << up;
    }
}

TEST_F(ErrorsTest, ParabolicErrorsThroughTheLimitTransformation) {
    // Range 0..10: external = 5 (sin(x) + 1), so the images of x +- dx lie
    // 5 |sin(x +- dx) - sin(x)| away.
    struct Case {
        double x, dx, expect;
    } cases[] = {
        {0, 0.01, 5 * std::sin(0.01)},
        {0.3, 0.2,
         0.5 * (5 * (std::sin(0.5) - std::sin(0.3)) + 5 * (std::sin(0.3) - std::sin(0.1)))},
        // Beyond dx = 1 the upper side counts as the whole range.
        {0, 2, 0.5 * (10 + 5 * std::sin(2.0))},
    };
    for (const Case &c : cases) {
        setup({3}, {c.dx * c.dx});
        limit(1, 0, 10, c.x);
        vdwerr();
        EXPECT_NEAR(vd7err.errparab[1], c.expect, 1e-13) << c.x << " " << c.dx;
    }
    EXPECT_NEAR(5 * std::sin(0.01), 5 * 0.01, 1e-5);
}

TEST_F(ErrorsTest, GlobalCorrelations) {
    // Two parameters: the global correlation is |rho| for both.  Variances
    // 4 and 16 scale exactly, so rho = 0 gives exactly 0.
    for (double rho : {0.0, 0.5, -0.8}) {
        setup({1, 2}, {4, rho * 8, rho * 8, 16});
        vdwerr();
        EXPECT_NEAR(vd7err.gcorr[1], std::fabs(rho), 1e-14) << rho;
        EXPECT_NEAR(vd7err.gcorr[2], std::fabs(rho), 1e-14) << rho;
        if (rho == 0) {
            EXPECT_EQ(vd7err.gcorr[1], 0);
        }
    }
    // Indefinite: V(1,1) inverse(1,1) = -1/3 lies outside 0..1, so the
    // root is taken: sqrt(1 + 3) = 2.
    setup({1, 2}, {1, 2, 2, 1});
    vdwerr();
    EXPECT_NEAR(vd7err.gcorr[1], 2, 1e-14);
    // rho^|i-j|: rho at the ends, sqrt(2 rho^2 / (1 + rho^2)) inside.
    const double rho = 0.6;
    setup(first(5), ar1(5, rho));
    vdwerr();
    EXPECT_NEAR(vd7err.gcorr[1], rho, 1e-14);
    EXPECT_NEAR(vd7err.gcorr[3], std::sqrt(2 * rho * rho / (1 + rho * rho)), 1e-14);
    EXPECT_NEAR(vd7err.gcorr[5], rho, 1e-14);
}

TEST_F(ErrorsTest, GlobalCorrelationsFollowEveryChangeOfTheMatrix) {
    // The same matrix asked for again, then changed in one element, in its
    // last bit, in its order or to a singular one and back: every answer
    // must be the one for the matrix of that moment.
    const double r = 0.5;
    const double rbit = std::nextafter(r * 8, 1.0) / 8;
    struct Step {
        std::vector<double> rows;
        double expect1;  // gcorr(1)
    } steps[] = {
        {{4, r * 8, r * 8, 16}, r},
        {{4, r * 8, r * 8, 16}, r},
        {{4, -0.8 * 8, -0.8 * 8, 16}, 0.8},
        {{4, r * 8, r * 8, 16}, r},
        {{4, rbit * 8, rbit * 8, 16}, rbit},
        {{4, 6, 6, 9}, 0},  // singular
        {{4, r * 8, r * 8, 16}, r},
        // Three parameters whose packed triangle begins as the 2 x 2 one.
        {{4, r * 8, 0, r * 8, 16, 0, 0, 0, 1}, r},
    };
    for (const Step &st : steps) {
        const int n = st.rows.size() == 4 ? 2 : 3;
        setup(first(n), st.rows);
        vd7err.gcorr[1] = -1;
        vdwerr();
        EXPECT_NEAR(vd7err.gcorr[1], st.expect1, 1e-14) << st.rows[1];
        if (n == 3) {
            EXPECT_EQ(vd7err.gcorr[3], 0);
        }
    }
    // A matrix differing in its last bits gets the answer it gets when
    // nothing was asked before it.
    const std::vector<double> near = {4, rbit * 8, rbit * 8, std::nextafter(16.0, 17.0)};
    setup(first(2), {1, 0, 0, 1});
    vdwerr();
    setup(first(2), near);
    vdwerr();
    const double fresh = vd7err.gcorr[2];
    setup(first(2), {4, r * 8, r * 8, 16});
    vdwerr();
    setup(first(2), near);
    vdwerr();
    EXPECT_EQ(vd7err.gcorr[2], fresh);
}

TEST_F(ErrorsTest, SingularMatrixKeepsErrorsButNoGlobalCorrelations) {
    setup({1, 2}, {4, 6, 6, 9});
    vd7err.gcorr[1] = vd7err.gcorr[2] = 0.7;
    vdwerr();
    EXPECT_EQ(vd7err.gcorr[1], 0);
    EXPECT_EQ(vd7err.gcorr[2], 0);
    EXPECT_DOUBLE_EQ(vd7err.errparab[2], 3);
}

TEST_F(ErrorsTest, NoMatrixNoChange) {
    setup({1, 2}, {4, 3, 3, 9}, 0);
    vd7err.errparab[1] = 0.125;
    vd7err.gcorr[1] = 0.25;
    vdwerr();
    EXPECT_EQ(vd7err.errparab[1], 0.125);
    EXPECT_EQ(vd7err.gcorr[1], 0.25);

    double emat[4] = {-1, -1, -1, -1};
    vdemat(emat, 2);
    for (double x : emat) EXPECT_EQ(x, -1);
    EXPECT_TRUE(lines().empty());
}

// ---------------------------------------------------------------------------
// vdemat

TEST_F(ErrorsTest, ExternalCovarianceInCallersArray) {
    // Parameter 2 limited to 0..10 at internal 0.3: d(ext)/d(int) = 5 cos(0.3).
    setup({1, 4}, {4, 3, 3, 9});
    limit(2, 0, 10, 0.3);
    vd7min.up = 2;
    const double t2 = 5 * std::cos(0.3);
    double emat[9];
    for (double &x : emat) x = -1;
    vdemat(emat, 3);
    // Column-major with leading dimension 3: (i, j) at (j - 1) * 3 + i - 1.
    EXPECT_DOUBLE_EQ(emat[0], 4 * 2);
    EXPECT_DOUBLE_EQ(emat[1], t2 * 3 * 2);
    EXPECT_DOUBLE_EQ(emat[3], t2 * 3 * 2);
    EXPECT_DOUBLE_EQ(emat[4], t2 * 9 * t2 * 2);
    for (int k : {2, 5, 6, 7, 8}) EXPECT_EQ(emat[k], -1) << k;
    EXPECT_TRUE(lines().empty());
}

TEST_F(ErrorsTest, ExternalMatrixReducedToCallersArray) {
    setup({1, 2, 3}, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    double emat[6];
    for (double &x : emat) x = -1;
    vdemat(emat, 2);
    EXPECT_EQ(lines(), (Lines{" USER-DIMENSIONED  ARRAY EMAT NOT BIG ENOUGH. REDUCED MATRIX "
                              "CALCULATED."}));
    EXPECT_EQ(emat[0], 1);
    EXPECT_EQ(emat[1], 0);
    EXPECT_EQ(emat[2], 0);
    EXPECT_EQ(emat[3], 2);
    EXPECT_EQ(emat[4], -1);
    EXPECT_EQ(emat[5], -1);

    // No array, or no room at all: nothing happens.
    vdemat(nullptr, 3);
    vdemat(emat, 0);
    vdemat(emat, -5);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(emat[0], 1);
}

TEST_F(ErrorsTest, ExternalMatrixPrintout) {
    setup({1, 2}, {4, 3, 3, 9});
    vd7flg.printlev = 2;
    double emat[4];
    vdemat(emat, 2);
    EXPECT_EQ(lines(),
              (Lines{"", " EXTERNAL ERROR MATRIX.    NDIM=   2    NPAR=  2    ERR DEF=  1.00    ",
                     "  0.400E+01 0.300E+01", "  0.300E+01 0.900E+01"}));
}

TEST_F(ErrorsTest, ExternalMatrixValuesPerLine) {
    // (pagewid - 5) / 10 values per line, at most 13; a matrix at least that
    // wide shows its lower triangle, and only a wider one has the note.
    struct Case {
        int pagewid, n;
        bool note;
        std::vector<int> counts;  // values on each printed line
    } cases[] = {
        {80, 3, false, {3, 3, 3}},
        {80, 7, false, {1, 2, 3, 4, 5, 6, 7}},
        {50, 6, true, {1, 2, 3, 4, 4, 1, 4, 2}},
        {200, 14, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 1}},
    };
    for (const Case &c : cases) {
        setup(first(c.n), ar1(c.n, 0.1));
        vd7iou.pagewid = c.pagewid;
        vd7flg.printlev = 2;
        vdemat(vd7sim.simp, maxvar);
        Lines got = lines();
        ASSERT_GE(got.size(), 2u);
        size_t k = 2;
        EXPECT_EQ(got.size() > 2 && got[2] == " ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED.", c.note)
            << c.pagewid << " " << c.n;
        if (c.note) ++k;
        std::vector<int> counts;
        for (; k < got.size(); ++k) {
            EXPECT_EQ((got[k].size() - 1) % 10, 0u) << got[k];
            counts.push_back(static_cast<int>(got[k].size() - 1) / 10);
        }
        EXPECT_EQ(counts, c.counts) << c.pagewid << " " << c.n;
    }
}

// ---------------------------------------------------------------------------
// vdmatu

TEST_F(ErrorsTest, MatrixAndCorrelationTable) {
    // Correlation 3 / (2 * 3) = 0.5, global correlations 0.5.
    setup({1, 3}, {4, 3, 3, 9});
    const Lines table = {"", " PARAMETER  CORRELATION COEFFICIENTS",
                         "       NO.  GLOBAL     1     3", "        1  0.50000  1.000 0.500",
                         "        3  0.50000  0.500 1.000"};
    vdmatu(0);
    EXPECT_EQ(lines(), table);

    Lines full = {"", " EXTERNAL ERROR MATRIX.    NDIM=  50    NPAR=  2    ERR DEF=  1.00    ",
                  "  0.400E+01 0.300E+01", "  0.300E+01 0.900E+01"};
    full.insert(full.end(), table.begin(), table.end());
    vdmatu(1);
    EXPECT_EQ(lines(), full);
    EXPECT_EQ(vd7flg.printlev, 1);

    // Not accurate: the status follows each table.
    vd7flg.covstat = 2;
    vdmatu(1);
    Lines got = lines();
    ASSERT_EQ(got.size(), full.size() + 2);
    EXPECT_EQ(got[4], " ERR MATRIX NOT POS-DEF");
    EXPECT_EQ(got.back(), " ERR MATRIX NOT POS-DEF");
}

TEST_F(ErrorsTest, MatrixPrintoutWithoutMatrixOrParameters) {
    setup({1, 2}, {4, 3, 3, 9}, 0);
    vdmatu(1);
    EXPECT_EQ(lines(), (Lines{" NO ERROR MATRIX       "}));

    setup({}, {}, 3);
    vdmatu(1);
    EXPECT_EQ(lines(), (Lines{" VDMATU: NPAR=0"}));

    // One parameter: the matrix, but no correlation table.
    setup({2}, {0.25}, 1);
    vdmatu(1);
    EXPECT_EQ(lines(),
              (Lines{"", " EXTERNAL ERROR MATRIX.    NDIM=  50    NPAR=  1    ERR DEF=  1.00    ",
                     "  0.250E+00", " ERR MATRIX APPROXIMATE"}));
    vdmatu(0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ErrorsTest, CorrelationTableContinuationLines) {
    // Twelve parameters at page width 80: ten columns; rows 11 and 12 each
    // get one continuation line with columns 11 and 12.
    setup(first(12), ar1(12, 0.6));
    vd7iou.pagewid = 80;
    vdmatu(0);
    const Lines got = lines();
    ASSERT_EQ(got.size(), 3u + 12 + 2);
    EXPECT_EQ(got[2],
              "       NO.  GLOBAL     1     2     3     4     5     6     7     8     9    10");
    // Global correlations: rho at the ends, sqrt(2 rho^2 / (1 + rho^2)) =
    // 0.72761 inside.
    EXPECT_EQ(got[3],
              "        1  0.60000  1.000 0.600 0.360 0.216 0.130 0.078 0.047 0.028 0.017 0.010");
    EXPECT_EQ(got[4],
              "        2  0.72761  0.600 1.000 0.600 0.360 0.216 0.130 0.078 0.047 0.028 0.017");
    EXPECT_EQ(got[12],
              "       10  0.72761  0.010 0.017 0.028 0.047 0.078 0.130 0.216 0.360 0.600 1.000");
    EXPECT_EQ(got[13],
              "       11  0.72761  0.006 0.010 0.017 0.028 0.047 0.078 0.130 0.216 0.360 0.600");
    EXPECT_EQ(got[14], "                    1.000 0.600");
    EXPECT_EQ(got[15],
              "       12  0.60000  0.004 0.006 0.010 0.017 0.028 0.047 0.078 0.130 0.216 0.360");
    EXPECT_EQ(got[16], "                    0.600 1.000");

    // A page of 30 columns: one value per line, and at most ten continuation
    // lines, so row 12 stops at column 11.
    vd7iou.pagewid = 30;
    vdmatu(0);
    const Lines narrow = lines();
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(narrow[2], "       NO.  GLOBAL     1");
    int rowlines = 0;
    for (size_t k = narrow.size(); k-- > 0;) {
        ++rowlines;
        if (narrow[k].rfind("       12", 0) == 0) break;
    }
    EXPECT_EQ(rowlines, 1 + 10);
    EXPECT_EQ(narrow.back(), "                    0.600");
    EXPECT_EQ(narrow.size(), 3u + 12 + (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 10));
}

TEST_F(ErrorsTest, ValuesPerLineFollowThePageWidth) {
    // (pagewid - 19) / 6 correlation columns, at most 20.
    struct Case {
        int pagewid, ncols;
    } cases[] = {{80, 10}, {120, 16}, {200, 20}, {50, 5}};
    for (const Case &c : cases) {
        setup(first(25), ar1(25, 0.3));
        vd7iou.pagewid = c.pagewid;
        vdmatu(0);
        const Lines got = lines();
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[2].size(), 18u + 6u * static_cast<size_t>(c.ncols)) << c.pagewid;
        EXPECT_EQ(got[3].size(), 19u + 6u * static_cast<size_t>(c.ncols)) << c.pagewid;
    }
}

}  // namespace
