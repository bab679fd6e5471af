// First derivatives by finite differences or from FCN, and the check of
// FCN's own gradient.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "errmatrix/errmatrix.h"
#include "fixture.h"
#include "platform/platform.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using vdtest::define;
using Lines = std::vector<std::string>;

class DerivTest : public vdtest::EngineTest {
  protected:
    // The latest message stored in the debug ring, or "" when there is none.
    static std::string last_debug() {
        if (vd7cnv.nwarn[2] == 0) return "";
        return std::string(vd7wrc.warntext[2][vd7wri.warnpos[2]].view());
    }
};

// Every x(1) FCN was called at, for the tests that look at the steps.
std::vector<double> seenx;

void square(int, double *, double *f, const double *x, int, void *) {
    seenx.push_back(x[0]);
    *f = x[0] * x[0];
}

// A smooth function of three parameters and its analytic gradient.
double smooth(const double *x, double *g) {
    const double a = x[0], b = x[1], c = x[2];
    g[0] = 2 * (a - 1) + b;
    g[1] = 6 * (b - 0.5) + a + std::cos(b);
    g[2] = 1 / c + 0.2 * c;
    return (a - 1) * (a - 1) + 3 * (b - 0.5) * (b - 0.5) + a * b + std::sin(b) + std::log(c) +
           0.1 * c * c;
}
void fsmooth(int, double *, double *f, const double *x, int, void *) {
    double g[3];
    *f = smooth(x, g);
}

TEST_F(DerivTest, NumericalGradientIsTheExternalDerivativeTimesTheSlope) {
    // A without limits, B and C with: internal derivative = df/dext *
    // dext/dint, the slope (hi - lo)/2 * cos(xint).
    define(1, "A", 0.3, 0.1);
    define(2, "B", 1.2, 0.1, -2, 3);
    define(3, "C", 7, 0.5, 0, 10);
    for (int strategy : {0, 1, 2}) {
        vd7cnv.strategy = strategy;
        vdderi(fsmooth, nullptr);
        double xv[3] = {vd7ext.extval[1], vd7ext.extval[2], vd7ext.extval[3]};
        double g[3];
        smooth(xv, g);
        const double slope[3] = {1, 2.5 * std::cos(vd7int.xint[2]), 5 * std::cos(vd7int.xint[3])};
        for (int i = 1; i <= 3; ++i) {
            const double want = g[i - 1] * slope[i - 1];
            EXPECT_NEAR(vd7der.grd[i], want, 1e-5 * std::fmax(1, std::fabs(want)))
                << "strategy " << strategy << " parameter " << i;
        }
        // The point itself is left as it was.
        EXPECT_EQ(vd7ext.extval[1], 0.3);
        EXPECT_NEAR(vd7ext.extval[2], 1.2, 1e-14);
        EXPECT_NEAR(vd7ext.extval[3], 7, 1e-14);
    }
    // The second derivative of the quadratic part without limits.
    EXPECT_NEAR(vd7der.g2[1], 2, 1e-4);
}

TEST_F(DerivTest, UserGradientIsConvertedWithoutCallingFcn) {
    define(1, "A", 0.3, 0.1);
    define(2, "MID", 2, 0.1, -1, 5);  // middle of its range: xint 0
    define(3, "OFF", 4, 0.1, -1, 5);
    vd7min.amin = 1;  // so that no first call is due
    vd7flg.gradmode = 1;
    vd7der.gfcn[1] = 1.5;
    vd7der.gfcn[2] = -2;
    vd7der.gfcn[3] = 3;
    const int calls = vd7cnv.nfcall;
    vdderi(square, nullptr);
    EXPECT_EQ(vd7cnv.nfcall, calls);
    EXPECT_EQ(vd7der.grd[1], 1.5);
    EXPECT_EQ(vd7int.xint[2], 0);
    EXPECT_EQ(vd7der.grd[2], -2 * 3.0);  // gfcn * (uplim - lolim)/2
    // At 4 of [-1, 5]: sin(xint) = 2/3, cos(xint) = sqrt(5)/3.
    EXPECT_NEAR(vd7der.grd[3], 3 * 3 * std::sqrt(5.0) / 3, 1e-12);
}

// f = C x s(x) with s = +-1 alternating with each power of ten of |x|: an odd
// function (the second difference is exactly 0) whose difference quotient
// flips sign at every tenfold step, so neither the steps nor the
// derivative ever settle.
void flipping(int, double *, double *f, const double *x, int, void *) {
    const double v = x[0];
    if (v == 0) {
        *f = 0;
        return;
    }
    const long p = std::lround(-std::log10(std::fabs(v)));
    *f = 1e6 * v * (p % 2 == 0 ? 1 : -1);
}

TEST_F(DerivTest, CallCountsFollowTheStrategy) {
    // x^2 from its definition at 1 (step 0.1): gstep 0.01, g2 200, grd 20.
    // Cycle 1 steps 0.001 and finds grd 2, far from 20.  Cycle 2 wants
    // sqrt(fres/2) = 6.9e-4 (fres = 2^-20), 0.45 away from 0.001: below the
    // step tolerance 0.5 of strategy 0, above 0.3 and 0.1, so strategies 1
    // and 2 take a second pair, whose gradient then agrees.  A second call
    // starts from grd 2 and stops after one pair for all strategies.
    // The flipping function (from xint 0, gstep 1e-12, g2 0) is capped at ten
    // times the last step each cycle and never converges: 2 pairs per cycle.
    struct Case {
        const char *what;
        vd_fcn fcn;
        bool flip;
        int first[3];   // calls of a first vdderi by strategy 0, 1, 2
        int second[3];  // and of a second one
    } cases[] = {
        {"x^2", square, false, {2, 4, 4}, {2, 2, 2}},
        {"flipping", flipping, true, {4, 6, 10}, {4, 6, 10}},
    };
    for (const Case &c : cases) {
        for (int strategy = 0; strategy <= 2; ++strategy) {
            vdinit(5, 6, 7);
            vd7flg.printlev = -1;
            define(1, "X", c.flip ? 0 : 1, 0.1);
            if (c.flip) {
                vd7der.gstep[1] = 1e-12;
                vd7der.g2[1] = 0;
                vd7der.grd[1] = 0;
            }
            vd7cnv.strategy = strategy;
            vdamin(c.fcn, nullptr);
            int calls = vd7cnv.nfcall;
            vdderi(c.fcn, nullptr);
            EXPECT_EQ(vd7cnv.nfcall - calls, c.first[strategy]) << c.what << " s" << strategy;
            if (c.flip) {
                // The last two estimates, +-1e6, in the non-convergence note.
                const std::string want =
                    strategy == 0 ? "First derivative not converged.   0.100E+07 -0.100E+07"
                                  : "First derivative not converged.  -0.100E+07  0.100E+07";
                EXPECT_EQ(last_debug().substr(0, want.size()), want) << "s" << strategy;
            } else {
                EXPECT_NEAR(vd7der.grd[1], 2, 1e-9);
                EXPECT_EQ(vd7cnv.nwarn[2], 0) << "s" << strategy;
            }
            calls = vd7cnv.nfcall;
            vdderi(c.fcn, nullptr);
            EXPECT_EQ(vd7cnv.nfcall - calls, c.second[strategy]) << c.what << " s" << strategy;
        }
    }
}

TEST_F(DerivTest, StepBounds) {
    const double eps2 = vd7cns.eps2;
    const double tiny = 8 * vd7cns.epsmac * vd7cns.epsmac;
    // A huge curvature asks for a step far below the lower bound, and the
    // upper bound 10 * |gstep| lies below it too: the lower bound wins, the
    // tiny one at 0 and 8 * eps2 * |xint| elsewhere.
    struct Case {
        double x0;
        double step;
    } cases[] = {{0, tiny}, {1e6, 8 * eps2 * 1e6}, {-3, 8 * eps2 * 3}};
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, "X", c.x0, 1);
        vdamin(square, nullptr);
        vd7der.g2[1] = 1e300;
        vd7der.gstep[1] = 1e-200;
        seenx.clear();
        vdderi(square, nullptr);
        ASSERT_GE(seenx.size(), 2u);
        EXPECT_EQ(seenx[0] - c.x0, c.step) << c.x0;
        EXPECT_EQ(c.x0 - seenx[1], c.step) << c.x0;
    }

    // A limited parameter on a flat function, which asks for a step of about
    // 6: the step grows tenfold from gstep 0.01 to 0.1, then stops at 0.5
    // internal units, and gstep stays negative.
    vdinit(5, 6, 7);
    vd7flg.printlev = -1;
    define(1, "L", 0, 1, -10, 10);
    vd7der.gstep[1] = -0.01;
    vd7der.g2[1] = 0;
    vd7cnv.strategy = 2;
    auto flat = [](int, double *, double *f, const double *, int, void *) { *f = 100; };
    vdderi(flat, nullptr);
    EXPECT_EQ(vd7der.gstep[1], -0.5);
    EXPECT_EQ(vd7der.grd[1], 0);
}

TEST_F(DerivTest, DebugPrintoutAndStaleMinimum) {
    define(1, "X", 1, 0.1);
    vd7min.amin = 3;  // not what FCN gives at the point (1)
    vd7flg.dbgopt[2] = 1;
    lines();
    const int calls = vd7cnv.nfcall;
    vdderi(square, nullptr);
    EXPECT_EQ(vd7min.amin, 1);
    EXPECT_EQ(last_debug().substr(0, 48), "function value differs from AMIN by     2.00    ");
    Lines got = lines();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], "  FIRST DERIVATIVE DEBUG PRINTOUT.  VDDERI");
    EXPECT_EQ(got[2], " PAR    DERIV     STEP      MINSTEP   OPTSTEP  D1-D2    2ND DRV");
    // One line per pair of calls, I4 + 2 G11.3 + 4 G10.2.
    EXPECT_EQ(static_cast<int>(got.size()) - 3, (vd7cnv.nfcall - calls - 1) / 2);
    EXPECT_EQ(got[3].size(), 4u + 22 + 40);
    EXPECT_EQ(got[3].substr(0, 15), "   1   2.00    ");
}

TEST_F(DerivTest, NonFiniteValuesEndAndNeverMoveToNaN) {
    // NaN everywhere, NaN or infinity away from the point: the iteration
    // stays bounded, and a second call does not step to a NaN point.
    auto nanall = [](int, double *, double *f, const double *x, int, void *) {
        seenx.push_back(x[0]);
        *f = std::numeric_limits<double>::quiet_NaN();
    };
    auto nanoff = [](int, double *, double *f, const double *x, int, void *) {
        seenx.push_back(x[0]);
        *f = x[0] == 1 ? 1 : std::numeric_limits<double>::quiet_NaN();
    };
    auto infoff = [](int, double *, double *f, const double *x, int, void *) {
        seenx.push_back(x[0]);
        *f = x[0] == 1 ? 1 : std::numeric_limits<double>::infinity();
    };
    for (vd_fcn fcn :
         {static_cast<vd_fcn>(nanall), static_cast<vd_fcn>(nanoff), static_cast<vd_fcn>(infoff)}) {
        for (int strategy = 0; strategy <= 2; ++strategy) {
            vdinit(5, 6, 7);
            vd7flg.printlev = -1;
            define(1, "X", 1, 0.1);
            define(2, "L", 1, 0.1, 0, 4);
            vd7cnv.strategy = strategy;
            seenx.clear();
            vdderi(fcn, nullptr);
            vdderi(fcn, nullptr);
            const int cycles[] = {2, 3, 5};
            EXPECT_LE(vd7cnv.nfcall, 1 + 2 * 2 * 2 * cycles[strategy]);
            for (double x : seenx) EXPECT_TRUE(std::isfinite(x));
            EXPECT_EQ(vd7int.xint[1], 1);
            EXPECT_EQ(vd7ext.extval[1], 1);
        }
    }
}

// ---------------------------------------------------------------------------
// The gradient check

// f = (a-1)^2 + 2(b-0.5)^2 + a b, with its gradient; how the gradient is
// spoilt is chosen through userarg.
enum Spoil { exact, wrong_b, missing_b, slightly_wrong_a, nan_a };
void fgrad(int, double *g, double *f, const double *x, int iflag, void *arg) {
    const double a = x[0], b = x[1];
    *f = (a - 1) * (a - 1) + 2 * (b - 0.5) * (b - 0.5) + a * b;
    if (iflag != 2) return;
    const Spoil how = *static_cast<Spoil *>(arg);
    g[0] = 2 * (a - 1) + b;
    if (how != missing_b) g[1] = 4 * (b - 0.5) + a;
    if (how == wrong_b) g[1] += 0.5;
    if (how == slightly_wrong_a) g[0] *= 1.02;
    if (how == nan_a) g[0] = std::numeric_limits<double>::quiet_NaN();
}

TEST_F(DerivTest, GradientCheckTable) {
    const std::string refuse[] = {"", " VELDAN DOES NOT ACCEPT DERIVATIVE CALCULATIONS BY FCN",
                                  " TO FORCE ACCEPTANCE, ENTER \"SET GRAD    1\"", ""};
    struct Case {
        Spoil how;
        const char *verdict[2];
        bool accepted;
    } cases[] = {
        {exact, {"GOOD", "GOOD"}, true},
        {wrong_b, {"GOOD", " BAD"}, false},
        {missing_b, {"GOOD", "NONE"}, false},
        // 2% off: within what a first numerical estimate changes by, but
        // far beyond the uncertainty of the numerical derivative.
        {slightly_wrong_a, {" BAD", "GOOD"}, false},
        {nan_a, {" BAD", "GOOD"}, false},
    };
    for (Case c : cases) {
        vdinit(5, 6, 7);
        define(1, "ALPHA", 0.3, 0.1);
        define(2, "BETA", 1.2, 0.1, -2, 3);
        vdamin(fgrad, &c.how);
        lines();
        const int calls = vd7cnv.nfcall;
        vdgrad(fgrad, &c.how);
        EXPECT_EQ(vd7flg.gradmode, c.accepted ? 1 : 0) << c.how;
        // One IFLAG 2 call, then vdhes1 at strategy 2: 2 to 12 per parameter.
        EXPECT_GE(vd7cnv.nfcall - calls, 1 + 4);
        EXPECT_LE(vd7cnv.nfcall - calls, 1 + 24);
        EXPECT_EQ(vd7cnv.strategy, 1);

        const double a = 0.3, b = vd7ext.extval[2];
        const double ga = 2 * (a - 1) + b;
        const double gb = (4 * (b - 0.5) + a) * 2.5 * std::cos(vd7int.xint[2]);
        EXPECT_NEAR(vd7der.grd[1], ga, 1e-8);
        EXPECT_NEAR(vd7der.grd[2], gb, 1e-8);
        double shown[2] = {c.how == slightly_wrong_a ? 1.02 * ga : ga,
                           c.how == wrong_b ? gb + 0.5 * 2.5 * std::cos(vd7int.xint[2]) : gb};
        if (c.how == missing_b) shown[1] = 0;
        if (c.how == nan_a) shown[0] = std::numeric_limits<double>::quiet_NaN();

        Lines got = lines();
        Lines want = {"", " CHECK OF GRADIENT CALCULATION IN FCN",
                      "            PARAMETER      G(IN FCN)   G(VELDAN)  DG(VELDAN)   AGREEMENT"};
        const char *names[2] = {"ALPHA     ", "BETA      "};
        for (int i = 1; i <= 2; ++i) {
            Line l;
            l.x(7).i(i, 5).x(2).a(names[i - 1], 10);
            l.e(shown[i - 1], 12, 4)
                .e(i == 1 ? ga : gb, 12, 4)
                .e(vd7der.gerr[i], 12, 4)
                .x(4)
                .a(c.verdict[i - 1], 4);
            want.emplace_back(l.view());
        }
        if (c.how == missing_b) {
            want.emplace_back("  AGREEMENT=NONE  MEANS FCN DID NOT CALCULATE THE DERIVATIVE");
        }
        if (!c.accepted) want.insert(want.end(), std::begin(refuse), std::end(refuse));
        EXPECT_EQ(got, want) << c.how;
    }
}

TEST_F(DerivTest, GradientAcceptedUncheckedWithPositiveArgument) {
    define(1, "ALPHA", 0.3, 0.1);
    lines();
    vd7arg.cmdarg[1] = 1;
    Spoil how = wrong_b;
    vdgrad(fgrad, &how);
    EXPECT_EQ(vd7flg.gradmode, 1);
    EXPECT_EQ(vd7cnv.nfcall, 0);
    EXPECT_TRUE(lines().empty());
}

// A parabola in one parameter about 1, where it is 0, for the sweeps below.
double qa = 1;
double qb = 1;
void parabola(int, double *, double *f, const double *x, int, void *) {
    seenx.push_back(x[0]);
    const double d = x[0] - 1;
    *f = qa * d * d + qb * d;
}

// What one vdderi at x = 1 leaves from a given memory (grd, g2, gstep): with
// the debug printout every test of the step iteration is made in full, and
// the result is the reference for the early decisions made without it.  The
// debug run's first call, at the point itself, is left out.
struct Outcome {
    double grd, g2, gstep;
    int calls;
    std::vector<double> x;
    bool operator==(const Outcome &o) const {
        return std::memcmp(&grd, &o.grd, 3 * sizeof(double)) == 0 && calls == o.calls && x == o.x;
    }
};

Outcome derive(int strategy, bool limited, double grd, double g2, double gstep, bool debug) {
    vdinit(5, 6, 7);
    vd7flg.printlev = -1;
    define(1, "X", 1, 0.1, limited ? -4 : 0, limited ? 6 : 0);
    vd7cnv.strategy = strategy;
    vdamin(parabola, nullptr);
    vd7der.grd[1] = grd;
    vd7der.g2[1] = g2;
    vd7der.gstep[1] = gstep;
    vd7flg.dbgopt[2] = debug ? 1 : 0;
    seenx.clear();
    const int calls = vd7cnv.nfcall;
    vdderi(parabola, nullptr);
    vd7flg.dbgopt[2] = 0;
    const int skip = debug ? 1 : 0;
    return {vd7der.grd[1], vd7der.g2[1], vd7der.gstep[1],
            static_cast<int>(vd7cnv.nfcall - calls - skip),
            std::vector<double>(seenx.begin() + skip, seenx.end())};
}

TEST_F(DerivTest, EarlyDecisionsOfTheStepIterationAreTheFullTests) {
    // Whether a derivative has settled, and whether the next step differs
    // enough from the last to be tried, are decided without the divisions
    // where the quotient is far from its tolerance.  Sweeps across both
    // tolerances, finely within some millionths of them and widely over the
    // scales, for all strategies and with the half-radian cap of a limited
    // parameter, must give the calls, points and results of the full tests.
    const double eps2 = vd7cns.eps2;
    const double fres = 8 * eps2 * 1;  // amin 0, up 1
    const double tols[3][2] = {{0.5, double(0.1f)},
                               {double(0.3f), double(0.05f)},
                               {double(0.1f), double(0.02f)}};  // steptol, gradtol
    int compared = 0;
    int decided[2] = {0, 0};  // sweeps whose outcome changed along the way
    for (int strategy = 0; strategy <= 2; ++strategy) {
        const double steptol = tols[strategy][0];
        const double gradtol = tols[strategy][1];
        // The first step is 0.1 |gstep| (the old curvature asks for less).
        const double gs0 = 0.01;
        const double h = std::fabs(double(0.1f) * gs0);
        // 1. The next step against the window (h / (1 + tol), h / (1 - tol)).
        for (double k : {1 / (1 + steptol), 1 / (1 - steptol)}) {
            std::vector<int> calls;
            for (int e = -400; e <= 400; ++e) {
                const double u = (h * k * (1 + 1e-8 * e)) * (h * k * (1 + 1e-8 * e));
                qa = 0.5 * (fres / u - eps2);
                qb = 1;
                const Outcome fast = derive(strategy, false, 0, 1e30, gs0, false);
                const Outcome full = derive(strategy, false, 0, 1e30, gs0, true);
                EXPECT_TRUE(fast == full) << "s" << strategy << " k " << k << " e " << e;
                calls.push_back(full.calls);
                ++compared;
            }
            if (calls.front() != calls.back()) ++decided[0];
        }
        // 2. The change of the derivative against its tolerance: the first
        // pair's derivative g is found from a first run's points.
        qa = 1;
        qb = 1;
        const Outcome probe = derive(strategy, false, 0, 1e30, gs0, false);
        double f1, f2;
        parabola(1, nullptr, &f1, &probe.x[0], 4, nullptr);
        parabola(1, nullptr, &f2, &probe.x[1], 4, nullptr);
        const double g = (f1 - f2) / (2 * h);
        const double b = std::fabs(g) + fres / h;
        std::vector<int> calls;
        for (int e = -400; e <= 400; ++e) {
            const double gprev = g + gradtol * b * (1 + 1e-8 * e);
            const Outcome fast = derive(strategy, false, gprev, 1e30, gs0, false);
            const Outcome full = derive(strategy, false, gprev, 1e30, gs0, true);
            EXPECT_TRUE(fast == full) << "s" << strategy << " e " << e;
            calls.push_back(full.calls);
            ++compared;
        }
        if (calls.front() != calls.back()) ++decided[1];
        // 3. Curvatures over twelve decades, free and limited (its steps
        // near the half radian), from a small and a large first step.
        for (bool limited : {false, true}) {
            for (double gs : {0.01, 4.0}) {
                for (int e = 0; e <= 600; ++e) {
                    qa = std::pow(10.0, -6 + 0.02 * e);
                    qb = 0.3;
                    const double gstep = limited ? -gs : gs;
                    const Outcome fast = derive(strategy, limited, 0.2, 1e30, gstep, false);
                    const Outcome full = derive(strategy, limited, 0.2, 1e30, gstep, true);
                    EXPECT_TRUE(fast == full) << "s" << strategy << " limited " << limited
                                              << " gstep " << gstep << " qa " << qa;
                    ++compared;
                }
            }
        }
        out.take();
    }
    // Each fine sweep crossed its tolerance: the decision changes within it.
    EXPECT_EQ(decided[0], 6);
    EXPECT_EQ(decided[1], 3);
    EXPECT_EQ(compared, 3 * (2 * 801 + 801 + 4 * 601));
}

}  // namespace
