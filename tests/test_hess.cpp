// The second-derivative matrix: its diagonal step iteration, the mixed
// terms, forcing and inversion into the error matrix, and the diagonal
// matrix it falls back to.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "errmatrix/errmatrix.h"
#include "fixture.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using vdtest::define;
using Lines = std::vector<std::string>;

class HessTest : public vdtest::EngineTest {
  protected:
    static double v(int i, int j) { return vd7var.vhmat[packed(i, j)]; }
    static bool has(const Lines &got, const std::string &line) {
        for (const std::string &l : got) {
            if (l == line) return true;
        }
        return false;
    }
};

// The HESse command's work after the executor's preparation.
void hesse_branch(vd_fcn fcn, void *arg) {
    vdhess(fcn, arg);
    vdwerr();
    if (vd7flg.printlev >= 0) vdprin(2, vd7min.amin);
    if (vd7flg.printlev >= 1) vdmatu(1);
}

// A quadratic 0.5 (x - c)^T H (x - c) + f0 in the first two parameters,
// its coefficients passed through userarg.
struct Quad {
    double h11, h12, h22, c1, c2, f0;
};
void quad(int, double *, double *f, const double *x, int, void *arg) {
    const Quad &q = *static_cast<Quad *>(arg);
    const double d1 = x[0] - q.c1, d2 = x[1] - q.c2;
    *f = 0.5 * (q.h11 * d1 * d1 + 2 * q.h12 * d1 * d2 + q.h22 * d2 * d2) + q.f0;
}

void xsquared(int, double *, double *f, const double *x, int, void *) {
    *f = x[0] * x[0];
}

TEST_F(HessTest, SumOfSquaresAtItsMinimum) {
    // x^2 + y^2 at (0, 0): g2 = 2, no mixed term, vhmat = 2 * (1/2) = 1.
    Quad q{2, 0, 2, 0, 0, 0};
    define(1, "X", 0, 0.1);
    define(2, "Y", 0, 0.1);
    vd7min.edm = 7;
    lines();
    vdhess(quad, &q);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_NEAR(vd7der.g2[i], 2, 1e-12);
        EXPECT_EQ(vd7der.grd[i], 0);
        EXPECT_NEAR(v(i, i), 1, 1e-12);
        // aim = sqrt(eps2) = 2^-12 at amin 0: the step sqrt(2 aim/2) = 2^-6.
        EXPECT_NEAR(vd7int.dirstep[i], 0.015625, 1e-12);
        EXPECT_NEAR(vd7der.gstep[i], 0.015625, 1e-12);
    }
    EXPECT_NEAR(v(2, 1), 0, 1e-12);
    EXPECT_EQ(vd7min.edm, 0);
    EXPECT_EQ(vd7min.amin, 0);
    EXPECT_EQ(vd7flg.covstat, 3);
    EXPECT_EQ(vd7min.covchg, 0);
    EXPECT_EQ(vd7tit.fromop.view(), "HESSE   ");
    EXPECT_EQ(vd7tit.cstatus.view(), "OK        ");
    EXPECT_EQ(vd7ext.extval[1], 0);
    EXPECT_EQ(vd7ext.extval[2], 0);
    EXPECT_EQ(lines(), Lines({"", " FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4.",
                              " COVARIANCE MATRIX CALCULATED SUCCESSFULLY"}));
}

TEST_F(HessTest, CallCountsAndTheSuccessLine) {
    // From definitions with step 0.1 (gstep 0.01, g2 200) at (0, 0): one
    // first call and one at the start.  The diagonal's first step 0.01
    // finds g2 = 2 and asks for 2^-6, 0.36 away: converged for strategy 0
    // (2 calls a parameter), one more cycle for 1 and 2 (4 calls).  vdhes1
    // (not at strategy 0) meets a zero difference at once: 2 calls a
    // parameter.  One mixed term.
    struct Case {
        int strategy, printlev, limmode;
        int calls;
        bool success_line;
    } cases[] = {
        {0, 1, 0, 1 + 1 + 4 + 0 + 1, true},  {1, 1, 0, 1 + 1 + 8 + 4 + 1, true},
        {2, 1, 0, 1 + 1 + 8 + 4 + 1, true},  {1, 0, 0, 1 + 1 + 8 + 4 + 1, false},
        {1, 1, 1, 1 + 1 + 8 + 4 + 1, false},
    };
    Quad q{2, 0, 2, 0, 0, 0};
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        define(1, "X", 0, 0.1);
        define(2, "Y", 0, 0.1);
        vd7cnv.strategy = c.strategy;
        vd7flg.printlev = c.printlev;
        vd7cnv.limmode = c.limmode;
        vd7der.gerr[1] = vd7der.gerr[2] = -1;
        lines();
        vdhess(quad, &q);
        EXPECT_EQ(vd7cnv.nfcall, c.calls) << c.strategy;
        EXPECT_EQ(vd7cnv.nfcallfrom, 1) << "counted from after the first call";
        EXPECT_EQ(has(lines(), " COVARIANCE MATRIX CALCULATED SUCCESSFULLY"), c.success_line)
            << c.strategy << c.printlev << c.limmode;
        // Strategy 0 leaves the uncertainties alone.
        EXPECT_EQ(vd7der.gerr[1] == -1, c.strategy == 0);
        EXPECT_NEAR(v(1, 1), 1, 1e-12);
    }
}

TEST_F(HessTest, ErrorMatrixIsTwiceTheInverse) {
    // vhmat = 2 H^-1 whatever the correlation, and edm = g^T H^-1 g, which
    // for a quadratic is (x - c)^T H (x - c).
    struct Case {
        Quad q;
        double x1, x2;
    } cases[] = {
        {{2, 1.5, 4, 1, -2, 3}, 0, 0},           // correlated, away from the minimum
        {{1, -0.9, 1, 0.5, 0.5, -7}, 0.5, 0.5},  // strongly correlated, at it
        {{50, 3, 0.4, 2, 10, 100}, 2.1, 9},
    };
    for (int strategy = 0; strategy <= 2; ++strategy) {
        for (Case c : cases) {
            vdinit(5, 6, 7);
            vd7flg.printlev = -1;
            vd7cnv.strategy = strategy;
            define(1, "X", c.x1, 0.1);
            define(2, "Y", c.x2, 0.1);
            vdhess(quad, &c.q);
            const Quad &q = c.q;
            const double det = q.h11 * q.h22 - q.h12 * q.h12;
            EXPECT_NEAR(v(1, 1), 2 * q.h22 / det, 1e-6);
            EXPECT_NEAR(v(2, 2), 2 * q.h11 / det, 1e-6);
            EXPECT_NEAR(v(1, 2), -2 * q.h12 / det, 1e-6);
            const double d1 = c.x1 - q.c1, d2 = c.x2 - q.c2;
            const double edm = q.h11 * d1 * d1 + 2 * q.h12 * d1 * d2 + q.h22 * d2 * d2;
            EXPECT_NEAR(vd7min.edm, edm, 1e-6 * std::fmax(1, edm)) << strategy;
            EXPECT_EQ(vd7flg.covstat, 3);
            EXPECT_EQ(vd7ext.extval[1], c.x1);
            EXPECT_EQ(vd7ext.extval[2], c.x2);
        }
    }
}

TEST_F(HessTest, HesseBranchGivesParabolicErrorsAndCorrelation) {
    // With UP = 1 the parabolic error is sqrt(2 H^-1(i,i)), and for two
    // parameters the global correlation is |rho|, rho = -h12/sqrt(h11 h22).
    Quad q{2, 1.5, 4, 1, -2, 3};
    define(1, "X", 0, 0.1);
    define(2, "Y", 0, 0.1);
    hesse_branch(quad, &q);
    const double det = 2 * 4 - 1.5 * 1.5;
    EXPECT_NEAR(vd7err.errparab[1], std::sqrt(2 * 4 / det), 1e-6);
    EXPECT_NEAR(vd7err.errparab[2], std::sqrt(2 * 2 / det), 1e-6);
    EXPECT_NEAR(vd7err.gcorr[1], 1.5 / std::sqrt(8.0), 1e-6);
    EXPECT_NEAR(vd7err.gcorr[2], 1.5 / std::sqrt(8.0), 1e-6);
    const Lines got = lines();
    EXPECT_TRUE(has(got, " COVARIANCE MATRIX CALCULATED SUCCESSFULLY"));
    EXPECT_TRUE(has(got, " PARAMETER  CORRELATION COEFFICIENTS"));
}

TEST_F(HessTest, OneParameter) {
    Quad q{6, 0, 0, 1, 0, 0};  // 3 (x - 1)^2
    define(1, "X", 2, 0.1);
    vd7flg.printlev = -1;
    vdhess(quad, &q);
    EXPECT_NEAR(v(1, 1), 2.0 / 6, 1e-9);
    EXPECT_NEAR(vd7min.edm, 6 * 1 * 1, 1e-6);
}

TEST_F(HessTest, SaddleIsForcedPositiveDefinite) {
    // x^2 + y^2 + 3xy: positive diagonal, eigenvalues 5 and -1.  Scaled to
    // unit diagonal the eigenvalues are 2.5 and -0.5, so the diagonal of H
    // is multiplied by 1 + 0.001 * 2.5 + 0.5 while the mixed term stays 3.
    Quad q{2, 3, 2, 0, 0, 0};
    define(1, "X", 0, 0.1);
    define(2, "Y", 0, 0.1);
    lines();
    vdhess(quad, &q);
    EXPECT_EQ(vd7flg.covstat, 2);
    EXPECT_EQ(vd7tit.cstatus.view(), "NOT POSDEF");
    // Back from vhmat to the forced H = 2 vhmat^-1.
    const double det = v(1, 1) * v(2, 2) - v(1, 2) * v(1, 2);
    EXPECT_GT(v(1, 1), 0);
    EXPECT_GT(det, 0);
    const double force = 1 + double(0.001f) * 2.5 + 0.5;
    EXPECT_NEAR(2 * v(2, 2) / det, 2 * force, 1e-6);
    EXPECT_NEAR(2 * v(1, 1) / det, 2 * force, 1e-6);
    EXPECT_NEAR(-2 * v(1, 2) / det, 3, 1e-6);
    const Lines got = lines();
    EXPECT_FALSE(has(got, " COVARIANCE MATRIX CALCULATED SUCCESSFULLY"));
    EXPECT_TRUE(
        has(got, " ============== MATRIX FORCED POS-DEF BY ADDING  0.50250     TO DIAGONAL."));
}

TEST_F(HessTest, SaddleAlongAnAxisIsReportedForced) {
    // x^2 - y^2: the negative diagonal is shifted up by 3 + tol, after which
    // the matrix passes the eigenvalue test; it is a forced matrix all the
    // same, not an accurate one.
    Quad q{2, 0, -2, 0, 0, 0};
    define(1, "X", 0, 0.1);
    define(2, "Y", 0, 0.1);
    lines();
    vdhess(quad, &q);
    EXPECT_EQ(vd7flg.covstat, 2);
    EXPECT_EQ(vd7tit.cstatus.view(), "NOT POSDEF");
    EXPECT_GT(v(1, 1), 0);
    EXPECT_GT(v(2, 2), 0);
    const Lines got = lines();
    EXPECT_FALSE(has(got, " COVARIANCE MATRIX CALCULATED SUCCESSFULLY"));
    EXPECT_TRUE(has(got, " ============== Negative diagonal element  2 in Error Matrix"));
}

TEST_F(HessTest, NoVariableParameters) {
    // Nothing to invert: the diagonal fallback, with its messages, and no
    // element of the matrix touched.
    define(1, "C", 3, 0);
    vd7var.vhmat[1] = 9;
    lines();
    vdhess(xsquared, nullptr);
    EXPECT_EQ(vd7flg.covstat, 1);
    EXPECT_EQ(vd7var.vhmat[1], 9);
    EXPECT_TRUE(has(lines(), "  VDHESS FAILS AND WILL RETURN DIAGONAL MATRIX. "));
}

TEST_F(HessTest, IgnoredParameterFallsBackToDiagonal) {
    // FCN = x^2 ignores Y.  Without limits five tries (steps 0.01 up to 100)
    // give no sag; with limits the step goes 0.01, 0.1, then is capped at
    // 0.51, and the try after that gives up at once.
    struct Case {
        bool limited;
        int ycalls;
    } cases[] = {{false, 10}, {true, 6}};
    Quad q{2, 0, 0, 0, 0, 0};
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        define(1, "X", 0, 0.1);
        define(2, "Y", 0, 0.1, c.limited ? -1 : 0, c.limited ? 1 : 0);
        const double g2y = vd7der.g2[2];
        vdamin(quad, &q);
        vd7min.edm = 42;
        lines();
        vdhess(quad, &q);
        EXPECT_EQ(vd7cnv.nfcall, 1 + 1 + 4 + c.ycalls) << c.limited;
        EXPECT_EQ(vd7flg.covstat, 1);
        EXPECT_EQ(vd7min.covchg, 1);
        EXPECT_EQ(vd7tit.cstatus.view(), "FAILED    ");
        EXPECT_EQ(vd7min.edm, 42);
        EXPECT_NEAR(v(1, 1), 1, 1e-12);
        EXPECT_EQ(v(2, 1), 0);
        EXPECT_EQ(v(2, 2), 2 / g2y);
        EXPECT_EQ(vd7ext.extval[2], 0);
        EXPECT_EQ(lines(), Lines({" VELDAN WARNING IN HESSE",
                                  " ============== Second derivative zero for parameter   2",
                                  "  VDHESS FAILS AND WILL RETURN DIAGONAL MATRIX. "}));
    }
}

TEST_F(HessTest, MissingCurvatureStartsFromTheParabolicError) {
    // g2 = 0 on entry: the start curvature is up / w^2 with w the parabolic
    // error, divided by d(ext)/d(int) for a limited parameter unless that is
    // below 0.001 (then w = 0.01).  The ignored parameter keeps it, so the
    // fallback diagonal shows it as 2 / g2.
    struct Case {
        double lo, hi;
        double diag;
    } cases[] = {
        {0, 0, 2 / (1 / 0.01)},                                 // w 0.1: g2 100
        {0, 0.01, 2 / (1 / ((0.1 / 0.005) * (0.1 / 0.005)))},   // slope 0.005: w 20
        {0, 0.001, 2 / (1 / (double(0.01f) * double(0.01f)))},  // slope 0.0005
    };
    Quad q{2, 0, 0, 0, 0, 0};
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, "X", 0, 0.1);
        define(2, "Y", 0.5 * (c.lo + c.hi), 0.0001, c.lo, c.hi);
        vd7der.g2[2] = 0;
        vd7err.errparab[2] = 0.1;
        lines();
        vdhess(quad, &q);
        EXPECT_NEAR(v(2, 2) / c.diag, 1, 1e-12) << c.hi;
        EXPECT_TRUE(has(lines(), " ============== Second derivative enters zero, param    2"));
    }
}

TEST_F(HessTest, DebugLinesAndStaleMinimum) {
    Quad q{2, 0, 2, 0, 0, 0};
    define(1, "X", 0, 0.1);
    define(2, "Y", 0, 0.1);
    vd7min.amin = 5;  // not what FCN gives at the point
    vd7flg.dbgopt[3] = 1;
    lines();
    vdhess(quad, &q);
    EXPECT_EQ(vd7min.amin, 0);
    ASSERT_GE(vd7cnv.nwarn[2], 1);
    EXPECT_EQ(vd7wrc.warntext[2][1].view().substr(0, 48),
              "function value differs from AMIN by     5.00    ");
    const Lines got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "   START COVARIANCE MATRIX CALCULATION.");
    EXPECT_EQ(got[1], " PAR D   GSTEP           D          G2         GRD         SAG    ");
    // i, 2, then gstep before its update and the step, both 0.01.
    EXPECT_EQ(got[2].substr(0, 30), "   1 2 0.10000E-01 0.10000E-01");
    EXPECT_EQ(got[2].size(), 4u + 2 + 60);
}

TEST_F(HessTest, NonFiniteValuesFallBackWithoutHanging) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Where the bad value appears: at the point itself, on one side of the
    // first axis, or only where both parameters move.
    struct Bad {
        double value;
        int where;  // 0 everywhere, 1 x > 0, 2 x != 0 and y != 0
    };
    static Bad bad;
    auto fcn = [](int, double *, double *f, const double *x, int, void *) {
        const bool hit = bad.where == 0 || (bad.where == 1 && x[0] > 0) ||
                         (bad.where == 2 && x[0] != 0 && x[1] != 0);
        *f = hit ? bad.value : x[0] * x[0] + x[1] * x[1];
    };
    const Bad cases[] = {{nan, 0}, {inf, 0}, {nan, 1}, {inf, 1}, {-inf, 1}, {nan, 2}, {inf, 2}};
    for (const Bad &c : cases) {
        bad = c;
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, "X", 0, 0.1);
        define(2, "Y", 0, 0.1);
        vdhess(fcn, nullptr);
        EXPECT_LE(vd7cnv.nfcall, 2 + 2 * 2 * 5 * 5 + 2 * 2 * 2 + 1);
        EXPECT_EQ(vd7flg.covstat, 1) << c.value << " " << c.where;
        EXPECT_EQ(vd7tit.cstatus.view(), "FAILED    ");
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(std::isfinite(vd7var.vhmat[k]));
        EXPECT_EQ(vd7ext.extval[1], 0);
        EXPECT_EQ(vd7ext.extval[2], 0);
    }
}

TEST_F(HessTest, RefinedGradientAndItsUncertainty) {
    // vdhes1 on a cubic: the central difference errs by step^2, and each
    // fivefold smaller step cuts that 25 times; gerr bounds the error left.
    auto cubic = [](int, double *, double *f, const double *x, int, void *) {
        *f = x[0] * x[0] * x[0] + 2 * x[0];
    };
    define(1, "X", 1, 0.1);
    vd7flg.printlev = -1;
    vdamin(cubic, nullptr);
    vd7der.grd[1] = 0;
    vd7der.g2[1] = 6;
    vd7der.gstep[1] = 0.5;
    for (int strategy = 0; strategy <= 2; ++strategy) {
        vd7cnv.strategy = strategy;
        vdhes1(cubic, nullptr);
        EXPECT_LE(std::fabs(vd7der.grd[1] - 5), vd7der.gerr[1]) << strategy;
        EXPECT_LT(std::fabs(vd7der.grd[1] - 5), 1e-4) << strategy;
        EXPECT_EQ(vd7ext.extval[1], 1);
    }
}

}  // namespace
