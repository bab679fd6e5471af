// The random number generator and the Monte Carlo search.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "minimize/minimize.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void setseed(int s) {
    double three = 3.0;
    vdrn15(three, s);
}

// One draw: the number, and the state before it.
struct Draw {
    double val;
    int seed;
};
Draw draw() {
    Draw d{0, -1};
    vdrn15(d.val, d.seed);
    return d;
}

TEST(Vdrn15, FirstDrawsFromTheStartSeed) {
    setseed(12345);
    const Draw d1 = draw();
    EXPECT_EQ(d1.seed, 12345);
    EXPECT_EQ(d1.val, 0.23002402484416962);
    const Draw d2 = draw();
    EXPECT_EQ(d2.seed, 493972830);
    EXPECT_EQ(d2.val, 0.18165715038776398);
    EXPECT_EQ(draw().seed, 390105768);
}

// Each step is 40014 x mod 2147483563, whatever the size of x; the number is
// the new state scaled in single precision.
TEST(Vdrn15, StepIsTheCongruentialMap) {
    const int seeds[] = {1, 12345, 53667, 53668, 53669, 1000000000, 2147483562, 2147483000};
    for (int s : seeds) {
        setseed(s);
        const Draw d = draw();
        const std::int64_t next = 40014LL * s % 2147483563LL;
        EXPECT_EQ(d.seed, s);
        EXPECT_EQ(d.val, double(static_cast<float>(next) * 4.656613e-10f)) << s;
        EXPECT_GT(d.val, 0) << s;
        EXPECT_LT(d.val, 1) << s;
        EXPECT_EQ(draw().seed, next) << s;
    }
}

TEST(Vdrn15, SetModeOnlyStoresTheSeed) {
    double v = 3.0;
    int s = 777;
    vdrn15(v, s);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(s, 777);
    EXPECT_EQ(draw().seed, 777);
    // Zero stays zero and gives zero.
    setseed(0);
    for (int k = 0; k < 3; ++k) {
        const Draw d = draw();
        EXPECT_EQ(d.seed, 0);
        EXPECT_EQ(d.val, 0);
    }
    // Seeds no normal sequence reaches still stay inside the integer range.
    const int odd[] = {-1, -2147483647 - 1, 2147483647};
    for (int o : odd) {
        setseed(o);
        draw();
        const Draw d = draw();
        EXPECT_GE(d.seed, 0) << o;
        EXPECT_LT(d.seed, 2147483563) << o;
    }
}

// The state lives for the process: initialisation does not restart it.
TEST(Vdrn15, SeedSurvivesInitialisation) {
    setseed(12345);
    draw();
    vdinit(5, 6, 7);
    EXPECT_EQ(draw().seed, 493972830);
}

// The user function as a test sees it.
struct Rec {
    std::function<double(const double *)> f;
    std::vector<std::array<double, 2>> x;
};

void fcnrec(int, double *, double *fval, const double *xval, int iflag, void *userarg) {
    auto *r = static_cast<Rec *>(userarg);
    EXPECT_EQ(iflag, 4);
    r->x.push_back({xval[0], xval[1]});
    *fval = r->f(xval);
}

class SeekTest : public vdtest::EngineTest {
  protected:
    static void define(int k, double v, double s, double lo = 0, double hi = 0) {
        int err = -1;
        vdparm(k, ("P" + std::to_string(k)).c_str(), v, s, &lo, &hi, &err);
        ASSERT_EQ(err, 0);
    }
    // SEEK's two arguments as the executor stores them.
    void run(Rec &r, double mxfail = 0, double devs = 0) {
        vd7arg.cmdarg[1] = mxfail;
        vd7arg.cmdarg[2] = devs;
        lines();
        vdseek(fcnrec, &r);
    }
};

// Two minima: x = -1 (value -0.3) and x = +0.96 (value 0.294), with a
// barrier of height about 1 = up between them.  From the worse one, with
// steps of at most 1.5, no trial reaches a value below 0.294 (that needs
// x < -0.62): only a worse point accepted by Metropolis leads over the
// barrier.  Every seed tried finds the better basin.
TEST_F(SeekTest, LeavesTheWorseMinimum) {
    const int seeds[] = {12345, 1, 987654321, 55555};
    for (int s : seeds) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, 1, 0.5);
        setseed(s);
        Rec r{[](const double *x) {
                  const double q = x[0] * x[0] - 1;
                  return q * q + 0.3 * x[0];
              },
              {}};
        run(r);
        EXPECT_LT(vd7min.amin, -0.2) << s;
        EXPECT_NEAR(vd7ext.extval[1], -1, 0.3) << s;
        // The engine stands at its best point.
        EXPECT_EQ(r.f(vd7ext.extval + 1), vd7min.amin) << s;
        EXPECT_EQ(vd7tit.cstatus, "IMPROVEMNT") << s;
        EXPECT_TRUE(lines().empty()) << s;
    }
}

// The limits without arguments, 100 + 20 npar failures and ten times as many
// steps, and the step of 3 errors, as the heading shows them.
TEST_F(SeekTest, HeadingShowsTheLimits) {
    for (int k = 1; k <= 5; ++k) define(k, 0, 1);
    vd7flg.printlev = 1;
    vd7min.amin = 0;  // no first call
    Rec r{[](const double *) { return 0.0; }, {}};
    run(r);
    const Lines l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], " VDSEEK: MONTE CARLO MINIMIZATION USING METROPOLIS ALGORITHM");
    EXPECT_EQ(l[1], " TO STOP AFTER   200 SUCCESSIVE FAILURES, OR   2000 STEPS");
    EXPECT_EQ(l[2], " MAXIMUM STEP SIZE IS    3.000 ERROR BARS.");
    // A flat function: every trial equals the last accepted value and is a
    // failure.
    EXPECT_EQ(r.x.size(), 200u);

    run(r, 7.9, 0.5);
    const Lines m = lines();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[1], " TO STOP AFTER     7 SUCCESSIVE FAILURES, OR     70 STEPS");
    EXPECT_EQ(m[2], " MAXIMUM STEP SIZE IS    0.500 ERROR BARS.");
}

// The two ways out: mxfail successive failures, or mxstep trials when every
// trial is a new best point.
TEST_F(SeekTest, StopsAtTheFailureOrStepLimit) {
    vd7flg.printlev = -1;
    define(1, 0, 1);
    define(2, 0, 1);
    setseed(12345);
    Rec flat{[](const double *) { return 1.0; }, {}};
    run(flat, 12);
    EXPECT_EQ(flat.x.size(), 1u + 12u);  // the first call, then 12 failures

    int n = 0;
    Rec better{[&n](const double *) { return -double(++n); }, {}};
    run(better, 12);
    EXPECT_EQ(better.x.size(), 120u);
    EXPECT_EQ(vd7min.amin, -120);
    // The best point is the last one tried.
    EXPECT_EQ(vd7ext.extval[1], better.x.back()[0]);
    EXPECT_EQ(vd7ext.extval[2], better.x.back()[1]);
}

// Trials lie within +- devs errors of the centre; a parameter without error
// does not move; a limited parameter's range is at most one period, 2 pi.
TEST_F(SeekTest, StepRanges) {
    vd7flg.printlev = -1;
    define(1, 10, 0.5);
    define(2, 4, 1);
    define(3, 0.5, 0.5, 0, 1);
    vd7err.errparab[2] = 0;
    vd7err.errparab[3] = 2;
    setseed(12345);
    Rec r{[](const double *) { return 1.0; }, {}};
    run(r, 50, 2);
    ASSERT_EQ(r.x.size(), 51u);
    // On a flat function every trial is a failure that Metropolis accepts
    // (log r < 0), so each trial is the centre of the next one.
    for (size_t k = 1; k < r.x.size(); ++k) {
        EXPECT_LE(std::fabs(r.x[k][0] - r.x[k - 1][0]), 2 * 0.5) << k;
        EXPECT_EQ(r.x[k][1], 4) << k;
    }
    EXPECT_EQ(vd7int.dirstep[1], 2 * 2 * 0.5);
    EXPECT_EQ(vd7int.dirstep[2], 0);
    EXPECT_EQ(vd7int.dirstep[3], double(6.2831855f));
    EXPECT_EQ(vd7ext.extval[1], 10);
}

TEST_F(SeekTest, PrintLevelZeroGivesTheShortReport) {
    define(1, 0, 1);
    vd7flg.printlev = 0;
    Rec r{[](const double *x) { return x[0] * x[0]; }, {}};
    run(r, 5);
    const Lines l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1].rfind(" FCN=", 0), 0u);
    EXPECT_EQ(l[2].rfind("                     EDM=", 0), 0u);
}

// A function without a number: every trial is a failure and none is taken
// as the centre, so the search ends after mxfail trials at its start.
// Where only part of the space has no number, the best point is still found.
TEST_F(SeekTest, NotANumberNeitherHangsNorCrashes) {
    vd7flg.printlev = -1;
    define(1, 1, 0.5);
    setseed(12345);
    Rec none{[](const double *) { return nan; }, {}};
    run(none, 30);
    EXPECT_EQ(none.x.size(), 31u);
    EXPECT_EQ(vd7ext.extval[1], 1);

    vdinit(5, 6, 7);
    vd7flg.printlev = -1;
    define(1, 1, 0.5);
    Rec part{[](const double *x) { return x[0] > 1.2 ? nan : (x[0] - 0.5) * (x[0] - 0.5); }, {}};
    run(part, 100);
    EXPECT_LT(vd7min.amin, 0.05);
    EXPECT_LE(vd7ext.extval[1], 1.2);
}

// SEEK's limits: every trial is one FCN call, so no argument grants more
// trials than the call cap of 10^9 that holds for every command (the step
// limit of ten times the failure limit used to run up to INT_MAX).
TEST(SeekLimits, HeldToTheCallCap) {
    struct Case {
        double arg;
        int npar, mxfail, mxstep;
    } const cases[] = {
        {0, 5, 200, 2000},    // not given: 100 + 20 npar
        {-3, 2, 140, 1400},   // below 1 likewise
        {nan, 1, 120, 1200},  // not a number: not given
        {7.9, 3, 7, 70},      // truncated
        {1e8, 1, 100000000, 1000000000},
        {1e8 + 1, 1, 100000001, 1000000000},
        {2147483647, 1, 1000000000, 1000000000},
        {1e300, 1, 1000000000, 1000000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        int mxfail = -1, mxstep = -1;
        vdsklm(c.arg, c.npar, mxfail, mxstep);
        EXPECT_EQ(mxfail, c.mxfail);
        EXPECT_EQ(mxstep, c.mxstep);
    }
}

// JUMp moves each parameter by up to two errors; one whose error is not a
// number (left so by a fit that ran off to where FCN overflowed) stays put
// instead of becoming NaN, which no save file can hold, and the others move
// by the same draws as ever.
TEST_F(SeekTest, JumpKeepsAValueWithoutAnError) {
    Rec rec;
    rec.f = [](const double *x) { return x[0] * x[0] + x[1] * x[1]; };
    define(1, 0.5, 0.1);
    define(2, 0.5, 0.1);
    vd7err.errparab[1] = 0.25;
    vd7err.errparab[2] = nan;
    setseed(12345);
    int err = -1;
    vdexcm(fcnrec, "JUMP", nullptr, 0, &err, &rec);
    EXPECT_EQ(err, 0);
    // The first draw after 12345 is 0.23002402484416962: 2 (2r - 1) 0.25.
    EXPECT_DOUBLE_EQ(vd7ext.extval[1], 0.5 + 2 * (2 * 0.23002402484416962 - 1) * 0.25);
    EXPECT_EQ(vd7ext.extval[2], 0.5);
    lines();
}

}  // namespace
