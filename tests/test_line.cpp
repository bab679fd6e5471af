// The parabola fit and the line search: closed-form parabolas, degenerate
// points, the three ends of the search, its point budget, its bounds and
// functions that give no number.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "minimize/minimize.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// vdpfit

struct FitCase {
    const char *what;
    std::vector<double> x, y;  // from index 1; element 0 is a dummy
    double pc1, pc2, pc3, resvar;
};

TEST(Pfit, ClosedFormParabolas) {
    const FitCase cases[] = {
        // y = 2 - 3x + 0.5x^2 through three points: interpolated, resvar 0.
        {"three points", {0, -1, 2, 4}, {0, 5.5, -2, -2}, 2, -3, 0.5, 0},
        // y = 1 + 2x + 3x^2 on four points: exact, residual 0.
        {"four exact points", {0, 0, 1, 2, 3}, {0, 1, 6, 17, 34}, 1, 2, 3, 0},
        // y = x^2 plus (1, -3, 3, -1), which is orthogonal to 1, x and x^2
        // on 0..3: the fit recovers x^2, the residual is 1 + 9 + 9 + 1 over
        // 4 - 3 degrees of freedom.
        {"orthogonal residue", {0, 0, 1, 2, 3}, {0, 1, -2, 7, 8}, 0, 0, 1, 20},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        double pc[4] = {9, 9, 9, 9};
        double resvar = -1;
        vdpfit(c.x.data(), c.y.data(), static_cast<int>(c.x.size()) - 1, pc, resvar);
        EXPECT_NEAR(pc[1], c.pc1, 1e-12);
        EXPECT_NEAR(pc[2], c.pc2, 1e-12);
        EXPECT_NEAR(pc[3], c.pc3, 1e-12);
        EXPECT_NEAR(resvar, c.resvar, 1e-12);
    }
}

TEST(Pfit, NegativeRoundingResidueIsCut) {
    // 1.7 + 5.5x + 5.5x^2 at x = 0.1 k, k = 1..4: the residual sum comes out
    // as -2e-14 in the arithmetic and must be returned as 0.
    const double x[] = {0, 0.1, 0.2, 0.30000000000000004, 0.4};
    const double y[] = {0, 2.305, 3.02, 3.8450000000000006, 4.78};
    double pc[4];
    double resvar = -1;
    vdpfit(x, y, 4, pc, resvar);
    EXPECT_EQ(resvar, 0);
    EXPECT_NEAR(pc[3], 5.5, 1e-9);
}

TEST(Pfit, PointsThatDetermineNoParabolaGiveZeros) {
    const FitCase cases[] = {
        {"no points", {0}, {0}, 0, 0, 0, 0},
        {"two points", {0, 1, 2}, {0, 1, 4}, 0, 0, 0, 0},
        {"equal abscissas", {0, 2, 2, 2}, {0, 1, 2, 3}, 0, 0, 0, 0},
        // Their mean is not 0.1 in the arithmetic.
        {"equal abscissas 0.1", {0, 0.1, 0.1, 0.1, 0.1}, {0, 1, 2, 3, 5}, 0, 0, 0, 0},
        {"two different abscissas", {0, 0.1, 0.1, 0.7}, {0, 1, 2, 3}, 0, 0, 0, 0},
        {"two abscissas, five points",
         {0, 0.3, 0.7, 0.3, 0.7, 0.7},
         {0, 1, 2, 3, 4, 5},
         0,
         0,
         0,
         0},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        double pc[4] = {9, 9, 9, 9};
        double resvar = -1;
        vdpfit(c.x.data(), c.y.data(), static_cast<int>(c.x.size()) - 1, pc, resvar);
        EXPECT_EQ(pc[1], 0);
        EXPECT_EQ(pc[2], 0);
        EXPECT_EQ(pc[3], 0);
        EXPECT_EQ(resvar, 0);
    }
}

// ---------------------------------------------------------------------------
// vdline

// What the function saw.
struct Seen {
    std::vector<double> x1;  // external parameter 1 at each call
    bool nanarg = false;     // an argument that was not a number
};
Seen seen;

double (*along)(double x1, double x2) = nullptr;

void record(int, double *, double *fval, const double *xval, int, void *) {
    seen.x1.push_back(xval[0]);
    if (std::isnan(xval[0]) || std::isnan(xval[1])) seen.nanarg = true;
    *fval = along(xval[0], xval[1]);
}

class LineTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        seen = Seen{};
        int err = 0;
        double lo = 0;
        double hi = 0;
        vdparm(1, "X1", 0, 0.1, &lo, &hi, &err);
        vdparm(2, "X2", 0, 0.1, &lo, &hi, &err);
        lines();
    }

    // The search from (a, b) along (s1, s2) with the minimizer's tolerance.
    void search(double a, double b, double f0, double s1, double s2, double slope) {
        const double xs[] = {0, a, b};
        const double st[] = {0, s1, s2};
        calls0 = vd7cnv.nfcall;
        vdline(record, xs, f0, st, slope, double(0.05f), nullptr);
    }
    int calls() const { return vd7cnv.nfcall - calls0; }
    // The latest stored debug message.
    std::string lastdebug() const {
        if (vd7cnv.nwarn[2] == 0) return "";
        return std::string(vd7wrc.warntext[2][vd7wri.warnpos[2]].trimmed());
    }

    int calls0 = 0;
};

// The end messages are printed blank-padded to 60 characters.
std::string pad60(const std::string &m) {
    return m + std::string(60 - m.size(), ' ');
}

double quadratic(double x1, double x2) {
    return (x1 - 3) * (x1 - 3) + 2 * (x2 + 1) * (x2 + 1);
}

TEST_F(LineTest, ExactNewtonStepEndsAfterOneCall) {
    // At (0, 0): f = 11, gradient (-6, 4); the Newton step (3, -1) has slope
    // -22 and leads to the minimum 0.  Without the debug option nothing is
    // printed.
    along = quadratic;
    search(0, 0, 11, 3, -1, -22);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(vd7min.amin, 0);
    EXPECT_EQ(vd7int.xint[1], 3);
    EXPECT_EQ(vd7int.xint[2], -1);
    EXPECT_EQ(vd7int.dirstep[1], 3);
    EXPECT_EQ(vd7int.dirstep[2], -1);
    EXPECT_EQ(vd7ext.extval[1], 3);
    EXPECT_EQ(vd7ext.extval[2], -1);
    EXPECT_EQ(vd7cnv.nwarn[2], 0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(LineTest, DebugPrintsTheEndAndThePlot) {
    along = quadratic;
    vd7flg.dbgopt[1] = 1;
    search(0, 0, 11, 3, -1, -22);
    // One more call: the check of the start value, which agrees.
    EXPECT_EQ(calls(), 2);
    const Lines got = lines();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], " AFTER  2 POINTS," + pad60(" LINE SEARCH HAS ATTAINED TOLERANCE"));
    // The plot of the start A and the full step B.
    EXPECT_EQ(got.back().substr(0, 36), std::string(25, ' ') + "ONE COLUMN=");
    int withA = 0;
    int withB = 0;
    for (size_t k = 1; k < got.size(); ++k) {
        withA += got[k].find('A') != std::string::npos;
        withB += got[k].find('B') != std::string::npos;
    }
    EXPECT_EQ(withA, 1);
    EXPECT_EQ(withB, 1);
}

TEST_F(LineTest, DebugReportsAnInconsistentStartValue) {
    along = quadratic;
    vd7flg.dbgopt[1] = 1;
    search(0, 0, 10, 3, -1, -22);
    const Lines got = lines();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], " VDLINE start point not consistent, F values, parameters=");
    EXPECT_EQ(got[1], "   0.10000E+02   0.11000E+02");
    EXPECT_EQ(got[2], "     0.00000   0.00000");
    EXPECT_EQ(got[3].substr(0, 17), " AFTER  3 POINTS,");
}

TEST_F(LineTest, ToleranceEndNeedsALowerValueAtTheFullStep) {
    // f = x1 along +x1 from 0 with a claimed slope of +2: the parabola puts
    // its minimum exactly at 1, but f(1) = 1 is not below f0 = 0, so the
    // search goes on at 1 + tol and never improves.
    along = [](double x1, double) { return x1; };
    search(0, 0, 0, 1, 0, 2);
    ASSERT_GE(seen.x1.size(), 2u);
    EXPECT_EQ(seen.x1[0], 1);
    EXPECT_EQ(seen.x1[1], 1 + double(0.05f));
    EXPECT_EQ(calls(), 11);
    EXPECT_EQ(vd7min.amin, 0);
}

TEST_F(LineTest, SecondStageFitsTheParabola) {
    // Twice the Newton step of (x1 - 3)^2 from 0: f(1) = f0, the first
    // parabola gives 0.5, which is the minimum; the fit through 0, 1 and 0.5
    // points at 0.5 again and the search ends there.
    along = [](double x1, double) { return (x1 - 3) * (x1 - 3); };
    vd7flg.dbgopt[1] = 1;
    search(0, 0, 9, 6, 0, -36);
    EXPECT_EQ(calls(), 3);  // with the start check
    EXPECT_EQ(vd7min.amin, 0);
    EXPECT_EQ(vd7int.xint[1], 3);
    EXPECT_EQ(vd7int.dirstep[1], 3);
    const Lines got = lines();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].substr(0, 52), " AFTER  3 POINTS, LINE SEARCH HAS ATTAINED TOLERANCE");
}

TEST_F(LineTest, SecondStageStaysWithinItsUpperBound) {
    // f = -x1 decreases without end.  With a slope claimed too flat the
    // search jumps to 5, then steps by dmax (twice the best factor) until
    // the bound 1000 stops it.
    along = [](double x1, double) { return -x1; };
    search(0, 0, 0, 1, 0, -0.5);
    const std::vector<double> want = {1, 5, 15, 45, 135, 405, 1000};
    EXPECT_EQ(seen.x1, want);
    EXPECT_EQ(vd7min.amin, -1000);
    EXPECT_EQ(vd7int.dirstep[1], 1000);
}

TEST_F(LineTest, UphillDirectionFindsNoImprovement) {
    // f = x1^2 from 1 along +x1 rises everywhere: with the true slope +2 the
    // search tries 5 and shrinks from there; with a slope claimed downhill
    // it shrinks from the start.  Either way at most 11 calls, and the
    // engine is left at the start.
    along = [](double x1, double) { return x1 * x1; };
    for (double slope : {2.0, -1.0}) {
        SCOPED_TRACE(slope);
        seen = Seen{};
        vd7cnv.nwarn[2] = 0;
        search(1, 0, 1, 1, 0, slope);
        EXPECT_LE(calls(), 11);
        for (size_t k = 2; k < seen.x1.size(); ++k) EXPECT_LT(seen.x1[k], seen.x1[k - 1]);
        EXPECT_EQ(vd7min.amin, 1);
        EXPECT_EQ(vd7int.xint[1], 1);
        EXPECT_EQ(vd7ext.extval[1], 1);
        EXPECT_EQ(vd7int.dirstep[1], 0);
        EXPECT_EQ(lastdebug(), " LINE SEARCH FINDS NO IMPROVEMENT");
    }
}

TEST_F(LineTest, FullListPrintsTheSteps) {
    along = [](double x1, double) { return x1 * x1; };
    vd7flg.dbgopt[1] = 1;
    search(1, 0, 1, 1, 0, 2);
    EXPECT_EQ(calls(), 12);  // 11 and the start check
    const Lines got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], " VDLINE DEBUG: steps=");
    EXPECT_EQ(got[1], "     1.000       0.000    ");
    EXPECT_EQ(got[2], " AFTER 12 POINTS," +
                          pad60(" LINE SEARCH HAS EXHAUSTED THE LIMIT OF FUNCTION CALLS"));
}

TEST_F(LineTest, ZeroStepEndsWithoutImprovement) {
    along = quadratic;
    search(1, 1, 12, 0, 0, 0);
    EXPECT_LE(calls(), 11);
    EXPECT_EQ(vd7min.amin, 12);
    EXPECT_EQ(vd7int.xint[1], 1);
    EXPECT_EQ(vd7int.dirstep[1], 0);
}

TEST_F(LineTest, ValuesThatAreNoNumberNeverMoveTheSearchOffTheLine) {
    struct Case {
        const char *what;
        double (*f)(double, double);
        bool improves;
    };
    const Case cases[] = {
        {"no number anywhere", [](double, double) { return nan; }, false},
        {"no number past 2", [](double x1, double) { return std::fabs(x1) <= 2 ? x1 * x1 : nan; },
         true},
        {"infinite past 2", [](double x1, double) { return std::fabs(x1) <= 2 ? x1 * x1 : inf; },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen = Seen{};
        along = c.f;
        // From 1.5 along -4 (slope -12): the full step lands at -2.5.
        search(1.5, 0, 2.25, -4, 0, -12);
        EXPECT_LE(calls(), 11);
        EXPECT_FALSE(seen.nanarg);
        for (double x : seen.x1) EXPECT_TRUE(std::isfinite(x));
        if (c.improves) {
            EXPECT_LT(vd7min.amin, 2.25);
            EXPECT_EQ(vd7min.amin, c.f(vd7int.xint[1], 0));
        } else {
            EXPECT_EQ(vd7min.amin, 2.25);
            EXPECT_EQ(vd7int.xint[1], 1.5);
        }
    }
}

TEST_F(LineTest, StartMayBeTheEngineVector) {
    // The minimizers may start the line at xint itself.
    along = quadratic;
    vd7int.xint[1] = 0;
    vd7int.xint[2] = 0;
    const double st[] = {0, 3, -1};
    vdline(record, vd7int.xint, 11, st, -22, double(0.05f), nullptr);
    EXPECT_EQ(vd7int.xint[1], 3);
    EXPECT_EQ(vd7int.xint[2], -1);
    EXPECT_EQ(vd7min.amin, 0);
}

}  // namespace
