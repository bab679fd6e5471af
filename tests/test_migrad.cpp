// The variable-metric minimizer against functions with known minima and
// covariances, its exits and status words, its printout and the quiet mode
// of inner minimizations; and the example's two fits against an independent
// minimization of the same chi-square.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "errmatrix/errmatrix.h"
#include "fcnk0.h"
#include "fixture.h"
#include "minimize/minimize.h"
#include "quad3.h"
#include "state/state.h"

namespace {

using namespace veldan;
using namespace vdtest;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Test functions.  xval[k-1] is external parameter k.

// Rosenbrock's valley, minimum 0 at (1, 1).
double rosen(double x, double y) {
    return 100 * (y - x * x) * (y - x * x) + (1 - x) * (1 - x);
}
void rosenbrock(int, double *, double *fval, const double *xval, int, void *) {
    *fval = rosen(xval[0], xval[1]);
}

// Parameter 1 wants 2 (inside [-1, 5]) with error 0.5, parameter 2 wants -1.
void inside(int, double *, double *fval, const double *xval, int, void *) {
    const double u = (xval[0] - 2) / 0.5;
    *fval = u * u + (xval[1] + 1) * (xval[1] + 1);
}

// Parameter 1 wants 3, beyond its upper limit 1; parameter 2 wants 1.
void beyond(int, double *, double *fval, const double *xval, int, void *) {
    *fval = (xval[0] - 3) * (xval[0] - 3) + (xval[1] - 1) * (xval[1] - 1);
}

// A round bowl: at (0, 0) every central difference is exactly zero.
void bowl(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] * xval[0] + xval[1] * xval[1];
}

// A double well with minima 0 at x = -1 and x = 1 and a maximum at 0.
void well(int, double *, double *fval, const double *xval, int, void *) {
    const double u = xval[0] * xval[0] - 1;
    *fval = u * u;
}

// A bowl under deterministic noise of amplitude 0.01: near its bottom no
// line search can find a lower value, while the noisy gradient keeps the
// estimated distance to the minimum large.
double noise(double a, double b) {
    std::uint64_t u, v;
    std::memcpy(&u, &a, sizeof u);
    std::memcpy(&v, &b, sizeof v);
    std::uint64_t h =
        (u * 0x9E3779B97F4A7C15ull) ^ ((v + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull);
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}
void noisybowl(int, double *, double *fval, const double *xval, int, void *) {
    *fval = xval[0] * xval[0] + xval[1] * xval[1] + 1e-2 * noise(xval[0], xval[1]);
}

// quad3 with its own gradient (iflag 2), recording the codes it is called with.
std::vector<int> iflags;
void quad3grad(int npar, double *grad, double *fval, const double *xval, int iflag, void *u) {
    iflags.push_back(iflag);
    quad3(npar, grad, fval, xval, iflag, u);
    if (iflag == 2) {
        for (int i = 0; i < 3; ++i) {
            grad[i] = 0;
            for (int j = 0; j < 3; ++j) grad[i] += 2 * qa[i][j] * (xval[j] - qc[j]);
        }
    }
}

// Not a number anywhere.
void nowhere(int, double *, double *fval, const double *, int, void *) {
    *fval = std::numeric_limits<double>::quiet_NaN();
}

// A bowl around (1, 0) that is not a number for x > 0.3.
void cliff(int, double *, double *fval, const double *xval, int, void *) {
    const double x = xval[0], y = xval[1];
    *fval = x > 0.3 ? std::numeric_limits<double>::quiet_NaN() : (x - 1) * (x - 1) + y * y;
}

// ---------------------------------------------------------------------------

class MigradTest : public vdtest::EngineTest {
  protected:
    void restart() {
        vdinit(5, 6, 7);
        lines();
    }
    // What the executor prepares for MIGRAD without arguments.
    void arm() {
        const int n = vd7npr.npar;
        vd7cnv.maxcalls = 200 + 100 * n + 5 * n * n;
        vd7min.tolerance = double(0.1f) * vd7min.up;
        vd7min.tolsave = vd7min.tolerance;
    }
    void migrad(vd_fcn f) {
        arm();
        vdmigr(f, nullptr);
    }
    static int find(const Lines &l, const std::string &s, int from = 0) {
        for (int k = from; k < static_cast<int>(l.size()); ++k)
            if (l[static_cast<size_t>(k)] == s) return k;
        return -1;
    }
    // Is a message of this kind (1 warning, 2 debug) in the store?
    static bool stored(int kind, const std::string &orig, const std::string &text) {
        const int n = std::min(vd7cnv.nwarn[kind], 10);
        for (int s = 1; s <= n; ++s) {
            if (vd7wrc.warnorig[kind][s] == orig && vd7wrc.warntext[kind][s] == text) return true;
        }
        return false;
    }
    static double ext(int k) { return vd7ext.extval[k]; }
    static double vh(int i, int j) { return vd7var.vhmat[packed(i, j)]; }
};

// From several starts and with two error definitions the minimum is found,
// and after the verifying second-derivative matrix V equals A^-1 and the
// errors are sqrt(up * V_ii): both independent of the path taken.
TEST_F(MigradTest, CorrelatedQuadraticGivesTheClosedFormCovariance) {
    struct Case {
        double x0[3];
        double up;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1.0}, {{5, 5, -5}, 1.0}, {{-3, 4, 10}, 0.5}, {{1.5, -2, 0.5}, 4.0}};
    double inv[3][3];
    quad3inverse(inv);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x0[0]);
        restart();
        vd7min.up = c.up;
        vd7flg.printlev = 0;
        define(1, "A", c.x0[0], 0.1);
        define(2, "B", c.x0[1], 0.1);
        define(3, "C", c.x0[2], 0.1);
        migrad(quad3);
        EXPECT_EQ(vd7flg.minstat, 1);
        EXPECT_EQ(vd7tit.cstatus, "CONVERGED ");
        EXPECT_EQ(vd7tit.fromop, "MIGRAD  ");
        EXPECT_EQ(vd7flg.covstat, 3);
        EXPECT_EQ(vd7flg.callstat, 0);
        EXPECT_LT(vd7cnv.nfcall, vd7cnv.maxcalls);
        double emat[9];
        vdemat(emat, 3);
        for (int i = 1; i <= 3; ++i) {
            const double err = std::sqrt(c.up * inv[i - 1][i - 1]);
            EXPECT_NEAR(ext(i), qc[i - 1], 1e-3 * err) << i;
            EXPECT_NEAR(vd7err.errparab[i], err, 1e-6) << i;
            for (int j = 1; j <= 3; ++j) {
                EXPECT_NEAR(vh(i, j), inv[i - 1][j - 1], 1e-6) << i << j;
                EXPECT_NEAR(emat[(j - 1) * 3 + (i - 1)], c.up * inv[i - 1][j - 1], 1e-6);
            }
        }
        EXPECT_NEAR(vd7min.amin, 3.0, 1e-8);
        EXPECT_GE(vd7min.edm, 0);
        EXPECT_LT(vd7min.edm, double(0.001f) * vd7min.tolsave);
    }
}

// Rosenbrock's valley from three starts, with each strategy.  At the point
// found the verifying matrix must match twice the inverse of the closed-form
// Hessian there.
TEST_F(MigradTest, RosenbrockValleyWithEachStrategy) {
    const double starts[][2] = {{-1.2, 1.0}, {2.0, -1.0}, {0.0, 0.0}};
    for (int strategy = 0; strategy <= 2; ++strategy) {
        for (const auto &s : starts) {
            SCOPED_TRACE(testing::Message() << "strategy " << strategy << " start " << s[0]);
            restart();
            vd7flg.printlev = 0;
            vd7cnv.strategy = strategy;
            define(1, "X", s[0], 0.1);
            define(2, "Y", s[1], 0.1);
            migrad(rosenbrock);
            const Lines out = lines();
            EXPECT_EQ(vd7flg.minstat, 1);
            EXPECT_EQ(vd7tit.cstatus, "CONVERGED ");
            EXPECT_NEAR(ext(1), 1.0, 1e-2);
            EXPECT_NEAR(ext(2), 1.0, 2e-2);
            EXPECT_LT(vd7min.amin, 1e-4);
            // Only strategies 1 and 2 verify; strategy 0 may have been
            // raised to 1 by a failed line search, and then verifies too.
            const bool verified =
                find(out, " MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.") >= 0;
            if (strategy == 2) {
                EXPECT_TRUE(verified);
            }
            if (strategy == 0 && vd7cnv.strategy == 0) {
                EXPECT_FALSE(verified);
            }
            if (vd7flg.covstat == 3 && verified) {
                // The valley is ill-conditioned, so compare the Hessian
                // recovered from V (H = 2 V^-1) rather than V itself.
                const double x = ext(1), y = ext(2);
                const double h11 = 1200 * x * x - 400 * y + 2, h12 = -400 * x, h22 = 200;
                const double det = vh(1, 1) * vh(2, 2) - vh(1, 2) * vh(1, 2);
                EXPECT_NEAR(2 * vh(2, 2) / det, h11, 1e-3 * h11);
                EXPECT_NEAR(-2 * vh(1, 2) / det, h12, 1e-3 * std::fabs(h12));
                EXPECT_NEAR(2 * vh(1, 1) / det, h22, 1e-3 * h22);
            }
        }
    }
}

// A limited parameter with its minimum inside the limits ends there, with
// the error mapped back through the transformation; one whose minimum lies
// beyond a limit ends at that limit with a converged fit of the other.
TEST_F(MigradTest, LimitedParameters) {
    vd7flg.printlev = 0;
    define(1, "X", 0.0, 0.1, -1.0, 5.0);
    define(2, "Y", 0.0, 0.1);
    migrad(inside);
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_NEAR(ext(1), 2.0, 1e-3 * 0.5);
    EXPECT_NEAR(ext(2), -1.0, 1e-3);
    EXPECT_NEAR(vd7err.errparab[1], 0.5, 0.5 * 0.01);
    EXPECT_NEAR(vd7err.errparab[2], 1.0, 1e-6);

    restart();
    vd7flg.printlev = 0;
    define(1, "X", 0.5, 0.1, 0.0, 1.0);
    define(2, "Y", 0.0, 0.1);
    migrad(beyond);
    const Lines out = lines();
    EXPECT_GT(ext(1), 0.999);
    EXPECT_LE(ext(1), 1.0);
    EXPECT_NEAR(ext(2), 1.0, 1e-3);
    EXPECT_NEAR(vd7min.amin, 4.0, 1e-2);
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_EQ(vd7tit.cstatus, "CONVERGED ");
    EXPECT_EQ(vd7flg.callstat, 0);
}

// No variable parameter: nothing is printed, called or changed.
TEST_F(MigradTest, NoVariableParameterReturnsAtOnce) {
    define(1, "C", 2.0, 0.0);  // a constant
    lines();
    const int calls = vd7cnv.nfcall;
    arm();
    vdmigr(bowl, nullptr);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7cnv.nfcall, calls);
    EXPECT_EQ(vd7tit.fromop, "PARAMETR");
    EXPECT_EQ(vd7tit.cstatus, "RESET     ");
    EXPECT_EQ(vd7flg.minstat, 0);
}

// A small call limit stops the minimization at the start of an iteration.
TEST_F(MigradTest, CallLimit) {
    for (int printlev : {0, -1}) {
        restart();
        vd7flg.printlev = printlev;
        define(1, "X", -1.2, 0.1);
        define(2, "Y", 1.0, 0.1);
        arm();
        vd7cnv.maxcalls = 10;
        vdmigr(rosenbrock, nullptr);
        const Lines out = lines();
        EXPECT_EQ(vd7tit.cstatus, "CALL LIMIT");
        EXPECT_EQ(vd7flg.callstat, 1);
        EXPECT_EQ(vd7flg.minstat, -1);
        EXPECT_NE(vd7flg.covstat, 3);
        if (printlev == 0) {
            const int k = find(out, " CALL LIMIT EXCEEDED IN MIGRAD.");
            ASSERT_GE(k, 0);
            EXPECT_EQ(find(out, " MIGRAD TERMINATED WITHOUT CONVERGENCE."), k + 1);
            bool report = false;
            for (const std::string &l : out) {
                if (l.rfind(" FCN=", 0) == 0 && l.find("STATUS=CALL LIMIT") != std::string::npos)
                    report = true;
            }
            EXPECT_TRUE(report) << "final report missing";
        } else {
            EXPECT_TRUE(out.empty());
        }
        // The limit is looked at only between iterations: one line search
        // and one gradient at most past it.
        EXPECT_LT(vd7cnv.nfcall, 10 + 11 + 2 * 3 * 2 + 1);
    }
}

// With the exact matrix of a quadratic (V = A^-1 after the verification,
// covchg 0) the estimated distance at a displaced point is the true
// vertical distance f - fmin.  A call limit reached right after the start
// of the pass keeps that estimate, and a failure never leaves the matrix
// marked accurate.
TEST_F(MigradTest, EdmOfTheExactMatrixIsTheVerticalDistance) {
    vd7flg.printlev = 0;
    define(1, "A", 0.0, 0.1);
    define(2, "B", 0.0, 0.1);
    define(3, "C", 0.0, 0.1);
    migrad(quad3);
    ASSERT_EQ(vd7flg.covstat, 3);
    ASSERT_EQ(vd7min.covchg, 0.0);
    const double delta[3] = {0.3, -0.2, 0.1};
    for (int i = 1; i <= 3; ++i) vd7ext.extval[i] = qc[i - 1] + delta[i - 1];
    vdamin(quad3, nullptr);
    const double rise = vd7min.amin - 3;
    arm();
    vd7cnv.maxcalls = 1;
    vdmigr(quad3, nullptr);
    EXPECT_EQ(vd7tit.cstatus, "CALL LIMIT");
    EXPECT_NEAR(vd7min.edm, rise, 1e-6 * rise);
    EXPECT_EQ(vd7flg.covstat, 1);
    EXPECT_EQ(vd7flg.minstat, -1);
}

// At a point where every central difference is zero the first iteration
// reports the zero gradient and converges; strategy 1 still verifies.
// The printout of a top-level MIGRAD at print level 1, in order.
TEST_F(MigradTest, ZeroGradientStartAndThePrintout) {
    define(1, "X", 0.0, 0.1);
    define(2, "Y", 0.0, 0.1);
    vdamin(bowl, nullptr);
    lines();
    migrad(bowl);
    const Lines out = lines();
    EXPECT_TRUE(stored(2, "MIGRAD", " FIRST DERIVATIVES OF FCN ARE ALL ZERO"));
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_EQ(ext(1), 0.0);
    EXPECT_EQ(ext(2), 0.0);
    EXPECT_NEAR(vh(1, 1), 1.0, 1e-9);
    EXPECT_NEAR(vh(2, 2), 1.0, 1e-9);
    EXPECT_NEAR(vh(1, 2), 0.0, 1e-9);

    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0],
              " START MIGRAD MINIMIZATION.  STRATEGY 1.  CONVERGENCE WHEN EDM .LT. 0.10E-03");
    // The report at the start of the pass: no matrix yet, so no EDM.
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2].substr(0, 40), " FCN=   0.000000     FROM MIGRAD    STAT");
    EXPECT_EQ(out[3].substr(0, 35), "                     EDM= unknown  ");
    const int conv = find(out, " MIGRAD MINIMIZATION HAS CONVERGED.");
    ASSERT_GT(conv, 3);
    EXPECT_EQ(out[static_cast<size_t>(conv - 1)], "");
    EXPECT_EQ(out[static_cast<size_t>(conv + 1)], "");
    EXPECT_EQ(out[static_cast<size_t>(conv + 2)],
              " MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.");
    // The final report follows, headed by the converged status.
    bool report = false;
    for (int k = conv; k < static_cast<int>(out.size()); ++k) {
        const std::string &l = out[static_cast<size_t>(k)];
        if (l.rfind(" FCN=   0.000000     FROM MIGRAD    STATUS=CONVERGED ", 0) == 0) report = true;
    }
    EXPECT_TRUE(report);
    EXPECT_GE(find(out, " PARAMETER  CORRELATION COEFFICIENTS", conv), 0);
}

// Away from a minimum with no curvature there yet: line searches along the
// parameters of non-positive g2 come first.
TEST_F(MigradTest, NegativeCurvatureStartSearchesAlongTheParameter) {
    vd7flg.printlev = 0;
    define(1, "X", 0.0, 0.1);
    migrad(well);
    EXPECT_TRUE(stored(2, "VDMIGR", "Negative G2 line search"));
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_NEAR(std::fabs(ext(1)), 1.0, 1e-3);
    EXPECT_LT(vd7min.amin, 1e-6);
}

// An inner minimization (limmode 1) prints what a top-level one prints two
// print levels lower, and never verifies its result.
TEST_F(MigradTest, InnerMinimizationIsTwoLevelsQuieter) {
    // Strategy 0: neither run verifies, so the output must be identical.
    for (int level = -1; level <= 1; ++level) {
        SCOPED_TRACE(level);
        Lines outer, inner;
        int callsouter = 0;
        for (int lim = 0; lim <= 1; ++lim) {
            restart();
            vd7cnv.strategy = 0;
            define(1, "A", 0.0, 0.1);
            define(2, "B", 0.0, 0.1);
            define(3, "C", 0.0, 0.1);
            vdamin(quad3, nullptr);
            lines();
            vd7flg.printlev = level + 2 * lim;
            vd7cnv.limmode = lim;
            migrad(quad3);
            EXPECT_EQ(vd7flg.minstat, 1);
            (lim == 0 ? outer : inner) = lines();
            if (lim == 0) callsouter = vd7cnv.nfcall;
            if (lim == 1) {
                EXPECT_EQ(vd7cnv.nfcall, callsouter);
            }
        }
        EXPECT_EQ(inner, outer);
        if (level == 1) {
            EXPECT_GE(find(inner, " MIGRAD MINIMIZATION HAS CONVERGED."), 0);
        }
        if (level == -1) {
            EXPECT_TRUE(inner.empty());
        }
    }
    // Strategy 1 at print level 3: the top-level run verifies, the inner
    // one does not and costs fewer calls.
    int calls[2] = {0, 0};
    for (int lim = 0; lim <= 1; ++lim) {
        restart();
        define(1, "A", 0.0, 0.1);
        define(2, "B", 0.0, 0.1);
        define(3, "C", 0.0, 0.1);
        vd7flg.printlev = 3;
        vd7cnv.limmode = lim;
        migrad(quad3);
        const Lines out = lines();
        EXPECT_EQ(vd7flg.minstat, 1);
        EXPECT_EQ(find(out, " MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.") >= 0, lim == 0);
        EXPECT_EQ(find(out,
                       " START MIGRAD MINIMIZATION.  STRATEGY 1.  CONVERGENCE WHEN EDM .LT. "
                       "0.10E-03") >= 0,
                  true);
        calls[lim] = vd7cnv.nfcall;
    }
    EXPECT_LT(calls[1], calls[0]);
}

// When FCN supplies its own derivatives it is asked for them (iflag 2)
// before every new gradient, and the fit ends where the numerical one does.
TEST_F(MigradTest, UserGradient) {
    vd7flg.printlev = 0;
    define(1, "A", 0.0, 0.1);
    define(2, "B", 0.0, 0.1);
    define(3, "C", 0.0, 0.1);
    vd7flg.gradmode = 1;
    iflags.clear();
    migrad(quad3grad);
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_EQ(iflags.size(), static_cast<size_t>(vd7cnv.nfcall));
    const auto twos = std::count(iflags.begin(), iflags.end(), 2);
    EXPECT_GE(twos, 2) << "the start and at least one iteration";
    EXPECT_EQ(twos + std::count(iflags.begin(), iflags.end(), 4),
              static_cast<std::ptrdiff_t>(iflags.size()));
    double inv[3][3];
    quad3inverse(inv);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(ext(i), qc[i - 1], 1e-3 * std::sqrt(inv[i - 1][i - 1]));
        for (int j = 1; j <= i; ++j) EXPECT_NEAR(vh(i, j), inv[i - 1][j - 1], 1e-6);
    }
}

// Debug option 4: the diagonal starting matrix 2/g2 (for this quadratic
// 1/A_ii) and the change of the matrix at each update.
TEST_F(MigradTest, DebugPrintout) {
    vd7flg.printlev = 0;
    define(1, "A", 0.0, 0.1);
    define(2, "B", 0.0, 0.1);
    define(3, "C", 0.0, 0.1);
    vd7flg.dbgopt[4] = 1;
    migrad(quad3);
    const Lines out = lines();
    const int k = find(out, " DEBUG VDMIGR, STARTING MATRIX DIAGONAL,  VHMAT=");
    ASSERT_GE(k, 0);
    EXPECT_EQ(out[static_cast<size_t>(k + 1)],
              "   0.50       0.0      0.67       0.0       0.0       1.0    ");
    int changes = 0;
    for (const std::string &l : out) {
        if (l.rfind(" RELATIVE CHANGE IN COV. MATRIX=", 0) == 0) {
            ++changes;
            EXPECT_EQ(l.size(), 38u);
            EXPECT_EQ(l.back(), '%');
        }
    }
    EXPECT_GE(changes, 1);
    const int v1 = find(out, " VHMAT 1 =");
    ASSERT_GE(v1, 0);
    EXPECT_EQ(out[static_cast<size_t>(v1 + 1)].size(), 101u) << "ten G10.3 values";
}

// Six-parameter extended Rosenbrock: its steps take the switch term almost
// every iteration, and with a limit on one parameter the internal values differ.
void rosen6(int, double *, double *fval, const double *xval, int, void *) {
    double f = 0;
    for (int k = 0; k < 6; k += 2) f += rosen(xval[k], xval[k + 1]);
    *fval = f;
}

// The debug printout shows V between the rank-two update and the switch
// term, which the quiet run adds in one pass: both must end on the same bits.
TEST_F(MigradTest, DebugPrintoutLeavesTheFitAlone) {
    struct Run {
        double x[6], v[21], amin, edm;
        int nfcn;
    };
    auto run = [&](bool debug) {
        fresh_state();
        vdinit(5, 6, 7);
        vd7flg.printlev = 0;
        const char *names[6] = {"A", "B", "C", "D", "E", "F"};
        for (int k = 1; k <= 6; ++k)
            define(k, names[k - 1], k % 2 ? -1.2 : 1.0, 0.1, k == 3 ? -3.0 : 0.0,
                   k == 3 ? 2.0 : 0.0);
        vd7flg.dbgopt[4] = debug ? 1 : 0;
        migrad(rosen6);
        vd7flg.dbgopt[4] = 0;
        lines();
        Run r{};
        for (int k = 0; k < 6; ++k) r.x[k] = ext(k + 1);
        for (int k = 0; k < 21; ++k) r.v[k] = vd7var.vhmat[k + 1];
        r.amin = vd7min.amin;
        r.edm = vd7min.edm;
        r.nfcn = vd7cnv.nfcall;
        return r;
    };
    const Run quiet = run(false);
    const Run loud = run(true);
    EXPECT_EQ(quiet.nfcn, loud.nfcn);
    EXPECT_EQ(std::memcmp(quiet.x, loud.x, sizeof quiet.x), 0);
    EXPECT_EQ(std::memcmp(quiet.v, loud.v, sizeof quiet.v), 0);
    EXPECT_EQ(std::memcmp(&quiet.amin, &loud.amin, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&quiet.edm, &loud.edm, sizeof(double)), 0);
    EXPECT_LT(quiet.amin, 0.01) << "far down the valley from 72.6, through many updates";
}

// A matrix left over that is not positive-definite is dropped with a
// warning, and the minimization starts again from the diagonal.
TEST_F(MigradTest, StartingMatrixNotPositiveDefinite) {
    vd7flg.printlev = 0;
    define(1, "A", 0.0, 0.1);
    define(2, "B", 0.0, 0.1);
    define(3, "C", 0.0, 0.1);
    vdamin(quad3, nullptr);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= i; ++j) vd7var.vhmat[packed(i, j)] = i == j ? -1.0 : 0.0;
    vd7flg.covstat = 1;
    vd7min.covchg = 0.2;
    lines();
    migrad(quad3);
    const Lines out = lines();
    const int k = find(out, " VELDAN WARNING IN MIGRAD");
    ASSERT_GE(k, 0);
    EXPECT_EQ(out[static_cast<size_t>(k + 1)], " ============== STARTING MATRIX NOT POS-DEFINITE.");
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_NEAR(ext(1), qc[0], 1e-3);
    EXPECT_NEAR(ext(2), qc[1], 1e-3);
    EXPECT_NEAR(ext(3), qc[2], 1e-3);
}

// Strategy 0, and a line search that can find nothing lower while the
// estimated distance is still large: MIGRAD says it will try strategy 1,
// and strategy 1 stays in force after the command.
TEST_F(MigradTest, StrategyZeroFailureRaisesTheStrategy) {
    vd7flg.printlev = 0;
    vd7cnv.strategy = 0;
    define(1, "X", 1.0, 0.1);
    define(2, "Y", 1.0, 0.1);
    migrad(noisybowl);
    const Lines out = lines();
    EXPECT_GE(find(out, " MIGRAD FAILS WITH STRATEGY=0.   WILL TRY WITH STRATEGY=1."), 0);
    EXPECT_EQ(vd7cnv.strategy, 1);
    EXPECT_NE(vd7flg.covstat, 0) << "the restart computes a full matrix";
    EXPECT_LT(vd7cnv.nfcall, vd7cnv.maxcalls + 50);
}

// A function that is not a number ends the minimization as a failure,
// quickly and inside the call limit, and leaves the engine usable.
TEST_F(MigradTest, NotANumberEndsInFailure) {
    const vd_fcn fcns[] = {nowhere, cliff};
    for (vd_fcn f : fcns) {
        for (int strategy = 0; strategy <= 2; ++strategy) {
            restart();
            vd7flg.printlev = -1;
            vd7cnv.strategy = strategy;
            define(1, "X", 0.0, 0.1);
            define(2, "Y", 0.5, 0.1);
            migrad(f);
            EXPECT_LE(vd7cnv.nfcall, vd7cnv.maxcalls + 50);
            if (f == nowhere) {
                EXPECT_EQ(vd7flg.minstat, -1);
            }
            // Never beyond the cliff edge with a value that is a number.
            if (!std::isnan(vd7min.amin)) {
                EXPECT_LE(ext(1), 0.3);
            }
            lines();
        }
    }
}

// ---------------------------------------------------------------------------
// The example's fits, against a plain Nelder-Mead minimization of fcnk0.

double chisq(const double *xval) {
    double grad[maxpar] = {};
    double f = 0;
    fcnk0(0, grad, &f, xval, 4, nullptr);
    return f;
}

// Minimizes chisq over the external parameters idx[0..n-1] of x, restarting
// the simplex at the best point until it no longer improves.
void neldermead(double *x, const int *idx, int n) {
    double best = chisq(x);
    for (int restart = 0; restart < 50; ++restart) {
        double p[4][3], y[4];
        for (int v = 0; v <= n; ++v) {
            for (int k = 0; k < n; ++k) p[v][k] = x[idx[k]] + (v == k + 1 ? 0.05 : 0.0);
            double xv[maxpar];
            std::copy(x, x + maxpar, xv);
            for (int k = 0; k < n; ++k) xv[idx[k]] = p[v][k];
            y[v] = chisq(xv);
        }
        auto eval = [&](const double *q) {
            double xv[maxpar];
            std::copy(x, x + maxpar, xv);
            for (int k = 0; k < n; ++k) xv[idx[k]] = q[k];
            return chisq(xv);
        };
        for (int it = 0; it < 20000; ++it) {
            int hi = 0, lo = 0;
            for (int v = 1; v <= n; ++v) {
                if (y[v] > y[hi]) hi = v;
                if (y[v] < y[lo]) lo = v;
            }
            int nh = lo;
            for (int v = 0; v <= n; ++v) {
                if (v != hi && y[v] > y[nh]) nh = v;
            }
            double size = 0;
            for (int v = 0; v <= n; ++v) {
                for (int k = 0; k < n; ++k) size = std::max(size, std::fabs(p[v][k] - p[lo][k]));
            }
            if (size < 1e-13) break;
            double cen[3] = {}, r[3], e[3], c[3];
            for (int v = 0; v <= n; ++v) {
                if (v == hi) continue;
                for (int k = 0; k < n; ++k) cen[k] += p[v][k] / n;
            }
            for (int k = 0; k < n; ++k) r[k] = 2 * cen[k] - p[hi][k];
            const double yr = eval(r);
            if (yr < y[lo]) {
                for (int k = 0; k < n; ++k) e[k] = 3 * cen[k] - 2 * p[hi][k];
                const double ye = eval(e);
                const double *take = ye < yr ? e : r;
                for (int k = 0; k < n; ++k) p[hi][k] = take[k];
                y[hi] = std::min(ye, yr);
            } else if (yr < y[nh]) {
                for (int k = 0; k < n; ++k) p[hi][k] = r[k];
                y[hi] = yr;
            } else {
                for (int k = 0; k < n; ++k) c[k] = 0.5 * (cen[k] + p[hi][k]);
                const double yc = eval(c);
                if (yc < y[hi]) {
                    for (int k = 0; k < n; ++k) p[hi][k] = c[k];
                    y[hi] = yc;
                } else {
                    for (int v = 0; v <= n; ++v) {
                        if (v == lo) continue;
                        for (int k = 0; k < n; ++k) p[v][k] = 0.5 * (p[v][k] + p[lo][k]);
                        y[v] = eval(p[v]);
                    }
                }
            }
        }
        int lo = 0;
        for (int v = 1; v <= n; ++v) {
            if (y[v] < y[lo]) lo = v;
        }
        const bool better = y[lo] < best;
        for (int k = 0; k < n; ++k) x[idx[k]] = p[lo][k];
        best = std::min(best, y[lo]);
        if (!better && restart > 2) break;
    }
}

TEST_F(MigradTest, ExampleFitsAgreeWithAnIndependentMinimization) {
    define(1, "Re(X)", 0.0, double(0.1f));
    define(2, "Im(X)", 0.0, double(0.1f));
    define(5, "Delta M", double(0.535f), double(0.1f));
    define(10, "T Kshort", double(0.892f), 0.0);
    define(11, "T Klong", double(518.3f), 0.0);
    int flag = -1;
    int userarg = 0;
    const double one = 1, five = 5;
    vdexcm(fcnk0, "CALL FCN", &one, 1, &flag, &userarg);
    vdexcm(fcnk0, "FIX", &five, 1, &flag, &userarg);
    ASSERT_EQ(flag, 0);
    vd7flg.printlev = 0;
    lines();

    double ref[maxpar];
    std::copy(vd7ext.extval + 1, vd7ext.extval + 1 + maxpar, ref);
    const int idx[3] = {0, 1, 4};  // external 1, 2 and 5

    // First fit: Delta M fixed at its start value.
    int calls0 = vd7cnv.nfcall;
    migrad(fcnk0);
    EXPECT_EQ(vd7flg.minstat, 1);
    ASSERT_EQ(vd7npr.npar, 2);
    neldermead(ref, idx, 2);
    EXPECT_LE(vd7min.amin, chisq(ref) + 1e-6);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_NEAR(ext(i), ref[i - 1], 1e-3 * vd7err.errparab[i]) << i;
    }
    RecordProperty("fit1_calls", vd7cnv.nfcall - calls0);

    // Second fit: all three free, from where the first ended.
    vdexcm(fcnk0, "RELEASE", &five, 1, &flag, &userarg);
    ASSERT_EQ(vd7npr.npar, 3);
    vd7flg.printlev = 0;
    lines();
    calls0 = vd7cnv.nfcall;
    migrad(fcnk0);
    EXPECT_EQ(vd7flg.minstat, 1);
    neldermead(ref, idx, 3);
    EXPECT_LE(vd7min.amin, chisq(ref) + 1e-6);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(ext(idx[i - 1] + 1), ref[idx[i - 1]], 1e-3 * vd7err.errparab[i]) << i;
    }
    RecordProperty("fit2_calls", vd7cnv.nfcall - calls0);
}

}  // namespace
