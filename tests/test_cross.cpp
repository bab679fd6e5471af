// The crossing-point search on lines set up the way MINOS sets them, against
// profiles known in closed form: a correlated quadratic chi-square (the
// crossing is the parabolic error), a Poisson likelihood, profiles without a
// crossing, a limit before the crossing, functions that are not a number; and
// the routine that makes sure of a minimum and an error matrix.
#include <cfenv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "quad3.h"
#include "state/state.h"

namespace {

using namespace veldan;
using namespace vdtest;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Test functions.  xval[k-1] is external parameter k.

// Poisson likelihood of n events, mean mu: f = mu - n ln mu, up = 0.5.
double nevents = 10;
double poissonf(double mu) {
    return mu - nevents * std::log(mu);
}
void poisson(int, double *, double *fval, const double *xval, int, void *) {
    *fval = poissonf(xval[0]);
}

// The crossing of poissonf with fmin + 0.5 between lo and hi, by bisection.
double poissoncross(double lo, double hi) {
    const double target = poissonf(nevents) + 0.5;
    const bool rising = poissonf(hi) > poissonf(lo);
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        if ((poissonf(mid) > target) == rising)
            hi = mid;
        else
            lo = mid;
    }
    return 0.5 * (lo + hi);
}

// Falls along the whole line.
void falling(int, double *, double *fval, const double *xval, int, void *) {
    *fval = -xval[0];
}

// Two plateaus, 3 from x = -0.2 on and 2 below: two points of equal value
// and no slope between them.
void plateau(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] >= -0.2 ? 3.0 : 2.0;
}

// x^2 (a parameter of error 1 about 0).
void square(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] * xval[0];
}

// A circle of radius 1 in the plane of the first two parameters.
void circle(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] * xval[0] + xval[1] * xval[1];
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Never a number.
void nowhere(int, double *, double *fval, const double *, int, void *) {
    *fval = nan;
}

// x^2, but not a number beyond x = 0.7: from x = 0.2 the search evaluates
// 0.4 and 0.6, then its secant step takes it into the hole.
void holed(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] > 0.7 ? nan : xval[0] * xval[0];
}

// quad3, but not a number wherever x1 lies more than half an error above
// its minimum: the inner minimizations see nothing but NaN.
void quadcliff(int npar, double *g, double *fval, const double *xval, int iflag, void *u) {
    quad3(npar, g, fval, xval, iflag, u);
    if (xval[0] > qc[0] + 0.5 * std::sqrt(qinv(0, 0))) *fval = nan;
}

// ---------------------------------------------------------------------------

class CrossTest : public vdtest::EngineTest {
  protected:
    void command(vd_fcn f, const char *cmd, std::vector<double> args = {}) {
        int err = -1;
        vdexcm(f, cmd, args.data(), static_cast<int>(args.size()), &err, nullptr);
    }

    // The line MINOS searches for one side of external parameter ipar, from
    // the current minimum: the parameter fixed at x0 + frac * e (e its
    // parabolic error, frac signed), the others moved along their correlation
    // with it, t = 0 at the first step and t = -1 at the minimum.  Inner
    // minimizations get the quiet mode's strategy and tolerance.
    struct Side {
        double x0, e;
    };
    Side minosline(int ipar, double frac) {
        const int q = vd7inx.intofext[ipar];
        const int n = vd7npr.npar;
        for (int i = 1; i <= n; ++i) vd7int.xtmp[i] = vd7int.xint[i];
        vdinex(vd7int.xtmp);
        const double x0 = vd7ext.extval[ipar];
        const double e = vd7err.errparab[q];
        double shift[maxvar + 1] = {};
        const double c = std::sqrt(vd7min.up / vd7var.vhmat[packed(q, q)]);
        for (int i = 1, k = 0; i <= n; ++i) {
            if (i != q) shift[++k] = c * vd7var.vhmat[packed(i, q)];
        }
        int fixerr = -1;
        vdfixp(q, fixerr);
        EXPECT_EQ(fixerr, 0);
        const double step = frac * e;
        vd7ext.extval[ipar] = x0 + step;
        for (int i = 1; i <= vd7npr.npar; ++i) {
            vd7int.xint[i] = vd7int.xtmp[i] + (step / e) * shift[i];
        }
        vd7xcr.crpar1 = ipar;
        vd7xcr.crpar2 = 0;
        vd7xcr.crxmid = x0 + step;
        vd7xcr.crxdir = step;
        vd7cnv.maxcalls = 500;
        vd7cnv.strategy = 0;
        vd7min.tolsave = 0.5 * double(0.1f) * vd7min.up;
        return {x0, e};
    }

    // One parameter, fixed: every evaluation of the search is one FCN call.
    // The line x = mid + t dir, the minimum taken as amin.
    void bareline(double amin, double mid, double dir) {
        int fixerr = -1;
        vdfixp(1, fixerr);
        ASSERT_EQ(fixerr, 0);
        ASSERT_EQ(vd7npr.npar, 0);
        vd7min.amin = amin;
        vd7xcr.crpar1 = 1;
        vd7xcr.crpar2 = 0;
        vd7xcr.crxmid = mid;
        vd7xcr.crxdir = dir;
    }

    // Run the search; count its evaluations by their trace lines.
    struct Result {
        double tcross;
        int crstat;
        std::vector<double> f, t;  // value and position of each evaluation
        Lines out;
        bool divzero;
    };
    Result cross(vd_fcn f) {
        vd7flg.dbgopt[6] = 1;
        Result r{};
        lines();
        std::feclearexcept(FE_DIVBYZERO);
        vdcros(f, r.tcross, r.crstat, nullptr);
        r.divzero = std::fetestexcept(FE_DIVBYZERO) != 0;
        r.out = lines();
        for (const std::string &l : r.out) {
            if (l.rfind(" VDCROS: calls=", 0) != 0) continue;
            // A,I8,A,F10.5,A,2F10.5: the value and the position at the end.
            r.f.push_back(std::stod(l.substr(46, 10)));
            r.t.push_back(std::stod(l.substr(56, 10)));
        }
        return r;
    }
    static bool has(const Lines &l, const std::string &s) {
        for (const std::string &x : l)
            if (x == s) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// Quadratic profile.  From a first point frac errors from the minimum, the
// parabolic guess sqrt(up / (f - amin)) - 1 is the exact crossing: frac 1
// ends at once (tcross = 0, the one evaluation the first guess needs), 0.5
// and 2 after the second point confirms it; 0.4 would guess 1.5, beyond the
// first step's clamp at 1, and closes in by a secant and a parabola fit.
TEST_F(CrossTest, QuadraticProfileCrossesAtTheParabolicError) {
    struct Case {
        int ipar;
        double frac;  // signed: the side
        int evals;
    };
    const Case cases[] = {{1, 1.0, 1}, {2, -1.0, 1}, {1, 0.5, 2}, {3, -2.0, 2}, {2, 0.4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE("parameter " + std::to_string(c.ipar) + " frac " + std::to_string(c.frac));
        vdinit(5, 6, 7);
        define(1, "X1", 0.0, 0.5);
        define(2, "X2", 0.0, 0.5);
        define(3, "X3", 0.0, 0.5);
        command(quad3, "MIGRAD");
        ASSERT_EQ(vd7flg.covstat, 3);
        const double amin = vd7min.amin;
        const Side side = minosline(c.ipar, c.frac);
        const double sigma = std::sqrt(qinv(c.ipar - 1, c.ipar - 1));
        ASSERT_NEAR(side.e, sigma, 1e-6 * sigma);

        const Result r = cross(quad3);
        EXPECT_EQ(r.crstat, 0);
        EXPECT_FALSE(r.divzero);
        EXPECT_EQ(static_cast<int>(r.f.size()), c.evals);
        const double err = vd7xcr.crxmid - side.x0 + r.tcross * vd7xcr.crxdir;
        EXPECT_NEAR(err, c.frac > 0 ? sigma : -sigma, 1e-4 * sigma);
        if (c.frac == 1.0 || c.frac == -1.0) {
            EXPECT_NEAR(r.tcross, 0, 1e-5);
        }
        // The search leaves amin at the last profile value, and the others at
        // their conditional minimum there: a_j + (A^-1)_jk / (A^-1)_kk dx_k.
        EXPECT_NEAR(vd7min.amin, amin + std::pow((1 + r.t.back()) * c.frac, 2), 1e-4);
        const int k = c.ipar - 1;
        const double dxk = vd7ext.extval[c.ipar] - qc[k];
        for (int j = 0; j < 3; ++j) {
            if (j == k) continue;
            EXPECT_NEAR(vd7ext.extval[j + 1], qc[j] + qinv(j, k) / qinv(k, k) * dxk, 1e-3);
        }
        // The line itself is left as it was.
        EXPECT_EQ(vd7xcr.crpar1, c.ipar);
        EXPECT_EQ(vd7xcr.crxdir, c.frac * side.e);
    }
}

// The end report under debug option 6: the heading of the line, and the
// first point (four times up above the minimum) lowered to the plot's top.
TEST_F(CrossTest, EndReportNamesTheLineAndLowersHighPoints) {
    define(1, "X1", 0.0, 0.5);
    define(2, "X2", 0.0, 0.5);
    define(3, "X3", 0.0, 0.5);
    command(quad3, "MIGRAD");
    minosline(3, -2.0);
    const double ftarget = vd7min.amin + 1;
    const Result r = cross(quad3);
    ASSERT_EQ(r.crstat, 0);
    EXPECT_TRUE(has(r.out, "  NEGATIVE MINOS ERROR, PARAMETER   3"));
    EXPECT_TRUE(has(r.out, "          POINTS LABELLED \"+\" WERE TOO HIGH TO PLOT."));
    EXPECT_FALSE(has(r.out, "          RIGHTMOST POINT IS UP AGAINST LIMIT."));
    // The trace aims at amin + up.
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out[0].rfind(" VDCROS: calls=", 0), 0u);
    EXPECT_NEAR(std::stod(r.out[0].substr(30, 10)), ftarget, 1e-5);
}

// Poisson likelihood: the profile is not a parabola, and the two errors
// differ; both must match the closed form's crossings.  The search stops
// within 0.01 in t of a point whose value lies within 0.01 up of the target,
// and the slope of the profile in t is about 1 there: 0.015 errors at most.
TEST_F(CrossTest, PoissonLikelihoodCrossings) {
    for (const double n : {3.0, 10.0, 50.0}) {
        for (const double sig : {1.0, -1.0}) {
            SCOPED_TRACE("n " + std::to_string(n) + " side " + std::to_string(sig));
            vdinit(5, 6, 7);
            nevents = n;
            define(1, "MU", n + 0.3 * std::sqrt(n), 0.1 * std::sqrt(n));
            command(poisson, "SET ERR", {0.5});
            command(poisson, "MIGRAD");
            ASSERT_EQ(vd7flg.minstat, 1);
            const Side side = minosline(1, sig);
            // The parabolic error of mu - n ln mu at its minimum is sqrt(n).
            ASSERT_NEAR(side.e, std::sqrt(n), 1e-3 * std::sqrt(n));
            const Result r = cross(poisson);
            ASSERT_EQ(r.crstat, 0);
            EXPECT_FALSE(r.divzero);
            EXPECT_LE(static_cast<int>(r.f.size()), 13);
            const double err = vd7xcr.crxmid - side.x0 + r.tcross * vd7xcr.crxdir;
            const double root =
                sig > 0 ? poissoncross(n, n + 10 * std::sqrt(n)) : poissoncross(1e-9 * n, n);
            EXPECT_NEAR(err, root - n, 0.015 * side.e);
            // The asymmetry of the likelihood: the upper error is the larger.
            if (sig > 0) {
                EXPECT_GT(err, side.e);
            } else {
                EXPECT_GT(err, -side.e);
            }
        }
    }
}

// A profile that falls along the line never gets a slope of the right sign:
// the search moves on from each newest point by 0.2, 0.4, 0.6, ... until 13
// points are evaluated, then gives up.
TEST_F(CrossTest, FallingProfileFindsNoSlope) {
    define(1, "X", 0.0, 0.1);
    bareline(0.0, 0.0, 1.0);
    const int calls = vd7cnv.nfcall;
    const Result r = cross(falling);
    EXPECT_EQ(r.crstat, 3);
    EXPECT_FALSE(r.divzero);
    EXPECT_EQ(vd7cnv.nfcall - calls, 13);
    // 0, the first guess cut to 1, then the slope search.
    const double want[] = {0, 1, 1.2, 1.6, 2.2, 3.0, 4.0, 5.2, 6.6, 8.2, 10.0, 12.0, 14.2};
    ASSERT_EQ(r.t.size(), std::size(want));
    for (size_t k = 0; k < r.t.size(); ++k) EXPECT_NEAR(r.t[k], want[k], 1e-5) << k;
    EXPECT_TRUE(has(r.out, " VELDAN WARNING IN VDCROS    "));
    EXPECT_TRUE(has(r.out, " ============== Cannot find slope of the right sign"));
    // Without variable parameters amin is not the profile's to change.
    EXPECT_EQ(vd7min.amin, 0.0);
}

// Two points of equal value after the newest one has replaced the farthest:
// the secant has no slope.  The search fails instead of dividing by zero.
// (t = 0 gives 3; the guess sqrt(1/3) - 1 gives 2; the secant then lands
// on the lower plateau again.)
TEST_F(CrossTest, ZeroSecantSlopeFailsWithoutDividing) {
    define(1, "X", 0.0, 0.1);
    bareline(0.0, 0.0, 1.0);
    const Result r = cross(plateau);
    EXPECT_EQ(r.crstat, 3);
    EXPECT_FALSE(r.divzero);
    ASSERT_EQ(r.f.size(), 3u);
    EXPECT_EQ(r.f[0], 3.0);
    EXPECT_EQ(r.f[1], 2.0);
    EXPECT_EQ(r.f[2], 2.0);
}

// Limits: the search never evaluates beyond the limit, and a profile still
// at or below the target there means the crossing lies beyond it (crstat 1,
// tcross at the limit).  A limit within 0.01 of the start ends the search
// after the first evaluation.
TEST_F(CrossTest, LimitBeforeTheCrossing) {
    struct Case {
        double mid, dir, up;  // the line and the parameter's upper limit
        double tmax;
        int evals;
    };
    const Case cases[] = {{0.25, 0.25, 0.5, 1.0, 3}, {0.5, 0.5, 0.502, 0.004, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.up));
        vdinit(5, 6, 7);
        define(1, "X", 0.1, 0.1, -5.0, c.up);
        bareline(0.0, c.mid, c.dir);
        const Result r = cross(square);
        EXPECT_EQ(r.crstat, 1);
        ASSERT_EQ(static_cast<int>(r.t.size()), c.evals);
        for (double t : r.t) EXPECT_LE(c.mid + t * c.dir, c.up);
        EXPECT_NEAR(r.tcross, c.evals == 1 ? 0.0 : (c.up - c.mid) / c.dir, 1e-12);
        EXPECT_TRUE(has(r.out, "          RIGHTMOST POINT IS UP AGAINST LIMIT."));
    }
}

// A contour line in the plane of two parameters, through the circle of
// radius 1: x = 0.6, y = t crosses at t = 0.8.  The first evaluated point is
// labelled "." (no minimum is drawn for a two-parameter line).
TEST_F(CrossTest, TwoParameterLine) {
    define(1, "X", 0.0, 0.1);
    define(2, "Y", 0.0, 0.1);
    int fixerr = -1;
    vdfixp(1, fixerr);
    vdfixp(1, fixerr);
    ASSERT_EQ(vd7npr.npar, 0);
    vd7min.amin = 0;
    vd7xcr = {0.6, 0.0, 0.0, 1.0, 1, 2};
    vd7flg.dbgopt[6] = 0;
    double tcross = -1;
    int crstat = -1;
    vdcros(circle, tcross, crstat, nullptr);
    EXPECT_EQ(crstat, 0);
    EXPECT_NEAR(tcross, 0.8, 0.01);
    EXPECT_EQ(vd7rpt.ptx[1], 0.0);
    EXPECT_EQ(vd7rpt.pty[1], 1.0);
    EXPECT_EQ(vd7cpt.ptch[1], ' ');
    EXPECT_EQ(vd7rpt.ptx[2], 0.0);
    EXPECT_DOUBLE_EQ(vd7rpt.pty[2], 0.36);
    EXPECT_EQ(vd7cpt.ptch[2], '.');
    EXPECT_EQ(vd7cpt.ptch[3], 'A');
}

// Functions that are not a number: the search ends with crstat 3, after few
// evaluations, whether the values come straight from FCN or through the
// inner minimizations.
TEST_F(CrossTest, NotANumberEndsTheSearch) {
    struct Case {
        const char *name;
        vd_fcn f;
        bool inner;  // other parameters minimized
    };
    const Case cases[] = {{"never a number", nowhere, false},
                          {"a hole after the start", holed, false},
                          {"inner minimizations on NaN", quadcliff, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdinit(5, 6, 7);
        int calls = 0;
        if (c.inner) {
            define(1, "X1", 0.0, 0.5);
            define(2, "X2", 0.0, 0.5);
            define(3, "X3", 0.0, 0.5);
            command(quad3, "MIGRAD");
            minosline(1, 1.0);
            calls = vd7cnv.nfcall;
        } else {
            define(1, "X", 0.0, 0.1);
            bareline(0.0, 0.2, 0.2);
            calls = vd7cnv.nfcall;
        }
        const Result r = cross(c.f);
        EXPECT_EQ(r.crstat, 3);
        EXPECT_FALSE(r.divzero);
        EXPECT_LE(static_cast<int>(r.t.size()), 13);
        // Every evaluation is bounded by the inner call limit.
        EXPECT_LE(vd7cnv.nfcall - calls, 13 * (vd7cnv.maxcalls + 200));
        for (double t : r.t) EXPECT_FALSE(std::isnan(t));
    }
}

// A line through a parameter the engine does not have is not searched.
TEST_F(CrossTest, LineOutsideTheParametersIsRefused) {
    define(1, "X", 0.0, 0.1);
    bareline(0.0, 0.0, 1.0);
    for (const int k : {0, -3, maxpar + 1}) {
        vd7xcr.crpar1 = k;
        const int calls = vd7cnv.nfcall;
        double tcross = -1;
        int crstat = -1;
        vdcros(square, tcross, crstat, nullptr);
        EXPECT_EQ(crstat, 3);
        EXPECT_EQ(vd7cnv.nfcall, calls);
    }
}

// ---------------------------------------------------------------------------
// vdeval without variable parameters is one FCN call at the point of the
// line, and leaves amin alone.
TEST_F(CrossTest, EvaluationWithoutVariableParameters) {
    define(1, "X", 0.0, 0.1);
    bareline(-7.0, 1.0, 0.5);
    const int calls = vd7cnv.nfcall;
    double f = 0;
    int evstat = -1;
    vdeval(square, 2.0, f, evstat, nullptr);
    EXPECT_EQ(vd7cnv.nfcall, calls + 1);
    EXPECT_EQ(vd7ext.extval[1], 2.0);
    EXPECT_EQ(f, 4.0);
    EXPECT_EQ(evstat, 0);
    EXPECT_EQ(vd7min.amin, -7.0);
}

// ---------------------------------------------------------------------------
// vdcuve.

// With no minimum it says so and minimizes; the matrix it leaves is usable.
TEST_F(CrossTest, UsableMatrixMinimizesFirst) {
    define(1, "X1", 0.0, 0.5);
    define(2, "X2", 0.0, 0.5);
    define(3, "X3", 0.0, 0.5);
    vd7min.tolerance = 0.1;
    vd7cnv.maxcalls = 1000;
    const std::string from(vd7tit.fromop.view());
    lines();
    vdcuve(quad3, nullptr);
    const Lines out = lines();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], " FUNCTION MUST BE MINIMIZED BEFORE CALLING " + from);
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_GE(vd7flg.covstat, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(vd7ext.extval[k + 1], qc[k], 1e-3);
    EXPECT_NEAR(vd7min.amin, 3.0, 1e-6);
}

// An accurate matrix after a successful minimization is kept: no call.
TEST_F(CrossTest, UsableMatrixKeepsAnAccurateOne) {
    define(1, "X1", 0.0, 0.5);
    define(2, "X2", 0.0, 0.5);
    define(3, "X3", 0.0, 0.5);
    command(quad3, "MIGRAD");
    ASSERT_EQ(vd7flg.covstat, 3);
    ASSERT_EQ(vd7flg.minstat, 1);
    vd7var.vhmat[2] = 0.123;  // a marker the routine must not touch
    const int calls = vd7cnv.nfcall;
    lines();
    vdcuve(quad3, nullptr);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7cnv.nfcall, calls);
    EXPECT_EQ(vd7var.vhmat[2], 0.123);
}

// An approximate or forced matrix is replaced by a computed one, and the
// parabolic errors follow it.
TEST_F(CrossTest, UsableMatrixComputesOneWhenNotAccurate) {
    for (const int covstat : {0, 1, 2}) {
        SCOPED_TRACE("covstat " + std::to_string(covstat));
        vdinit(5, 6, 7);
        define(1, "X1", 0.0, 0.5);
        define(2, "X2", 0.0, 0.5);
        define(3, "X3", 0.0, 0.5);
        command(quad3, "MIGRAD");
        ASSERT_EQ(vd7flg.minstat, 1);
        vd7flg.covstat = covstat;
        for (int i = 1; i <= 6; ++i) vd7var.vhmat[i] = i == 1 || i == 3 || i == 6 ? 9.0 : 0.0;
        for (int i = 1; i <= 3; ++i) vd7err.errparab[i] = 3.0;
        const int calls = vd7cnv.nfcall;
        vdcuve(quad3, nullptr);
        EXPECT_GT(vd7cnv.nfcall, calls);
        EXPECT_EQ(vd7flg.covstat, 3);
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= i; ++j) {
                EXPECT_NEAR(vd7var.vhmat[packed(i, j)], qinv(i - 1, j - 1), 1e-5);
            }
            EXPECT_NEAR(vd7err.errparab[i], std::sqrt(qinv(i - 1, i - 1)), 1e-5);
        }
    }
}

}  // namespace
