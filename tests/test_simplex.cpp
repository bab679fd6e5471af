// The simplex minimizer: minima of functions whose answer is known, the
// construction of the starting simplex, the expansion and contraction
// choices, the flat-function block, the call limit and the final centroid.
#include <array>
#include <cmath>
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

// The user function as a test sees it: the first three parameters in, the
// value out; every call's point is kept.
struct Rec {
    std::function<double(const double *)> f;
    std::vector<std::array<double, 3>> x;
};

void fcnrec(int, double *, double *fval, const double *xval, int iflag, void *userarg) {
    auto *r = static_cast<Rec *>(userarg);
    EXPECT_EQ(iflag, 4);
    r->x.push_back({xval[0], xval[1], xval[2]});
    *fval = r->f(xval);
}

int count(const Lines &l, const std::string &s) {
    int n = 0;
    for (const auto &x : l) n += x == s;
    return n;
}

int countprefix(const Lines &l, const std::string &s) {
    int n = 0;
    for (const auto &x : l) n += x.rfind(s, 0) == 0;
    return n;
}

class SimplexTest : public vdtest::EngineTest {
  protected:
    // Parameter k at value v with step s, limits lo..hi (both 0: none).
    static void define(int k, double v, double s, double lo = 0, double hi = 0) {
        int err = -1;
        vdparm(k, ("P" + std::to_string(k)).c_str(), v, s, &lo, &hi, &err);
        ASSERT_EQ(err, 0);
    }
    // The call limit and tolerance that the executor sets for SIMplex
    // without arguments.
    static void limits() {
        const int n = vd7npr.npar;
        vd7cnv.maxcalls = 200 + 100 * n + 5 * n * n;
        vd7min.tolerance = double(0.1f) * vd7min.up;
    }
    void run(Rec &r) {
        lines();
        vdsimp(fcnrec, &r);
    }
};

// Minima of quadratics and of Rosenbrock's valley: the answer is known in
// closed form; the simplex converges to within its spread tolerance.
TEST_F(SimplexTest, FindsKnownMinima) {
    struct Case {
        const char *name;
        int npar;
        std::array<double, 3> start;
        std::array<double, 3> lo, hi;  // limits, 0 and 0: none
        double tol;                    // 0: the default 0.1 up
        std::function<double(const double *)> f;
        std::array<double, 3> xmin;
        double fmin;
        double dx;  // how close the point must be
    };
    const Case cases[] = {
        // Correlated: the matrix (1 1.5; 1.5 4) is positive definite.
        {"correlated quadratic",
         2,
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         0,
         [](const double *x) {
             const double u = x[0] - 1, v = x[1] + 2;
             return 1 + u * u + 4 * v * v + 3 * u * v;
         },
         {1, -2, 0},
         1,
         0.6},
        // Three parameters, the second with limits around its minimum.
        {"quadratic with limits",
         3,
         {2, 0.5, -1},
         {0, -1, 0},
         {0, 3, 0},
         1e-8,
         [](const double *x) {
             const double u = x[0] - 1, v = x[1] - 1.5, w = x[2] + 0.5;
             return 2 + u * u + 2 * v * v + 3 * w * w + u * v + 0.5 * v * w;
         },
         {1, 1.5, -0.5},
         2,
         1e-3},
        {"Rosenbrock",
         2,
         {-1.2, 1, 0},
         {0, 0, 0},
         {0, 0, 0},
         1e-12,
         [](const double *x) {
             const double a = x[1] - x[0] * x[0], b = 1 - x[0];
             return 100 * a * a + b * b;
         },
         {1, 1, 0},
         0,
         1e-3},
    };
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        for (int k = 1; k <= c.npar; ++k) define(k, c.start[k - 1], 0.5, c.lo[k - 1], c.hi[k - 1]);
        limits();
        if (c.tol > 0) {
            vd7min.tolerance = c.tol;
            vd7cnv.maxcalls = 5000;
        }
        Rec r{c.f, {}};
        run(r);
        EXPECT_EQ(vd7flg.minstat, 1) << c.name;
        EXPECT_EQ(vd7flg.callstat, 0) << c.name;
        EXPECT_LT(vd7min.amin - c.fmin, vd7min.tolerance) << c.name;
        EXPECT_LT(vd7min.edm, vd7min.tolerance) << c.name;
        for (int k = 1; k <= c.npar; ++k) {
            EXPECT_NEAR(vd7ext.extval[k], c.xmin[k - 1], c.dx) << c.name << " parameter " << k;
        }
        // The engine stands at its best point: the value there is amin.
        double x[maxpar];
        for (int k = 1; k <= maxpar; ++k) x[k - 1] = vd7ext.extval[k];
        EXPECT_EQ(c.f(x), vd7min.amin) << c.name;
        EXPECT_EQ(vd7tit.fromop, "SIMPLEX") << c.name;
        EXPECT_EQ(vd7tit.cstatus, "PROGRESS") << c.name;
        EXPECT_TRUE(lines().empty()) << c.name;
    }
}

// The points of the first calls, worked out by hand from the construction
// and cycle rules, for one parameter starting at 0 with step 1.
TEST_F(SimplexTest, TrialPointsFollowTheRules) {
    const double m04 = -0.4000000059604645;  // -0.4 in single precision
    struct Case {
        const char *name;
        std::function<double(const double *)> f;
        std::vector<double> x;  // the first points FCN sees
    };
    const Case cases[] = {
        // Three failures: the third trial, at 0.16 steps, becomes the vertex.
        {"three failures", [](const double *x) { return x[0] * x[0]; }, {0, 1, m04, m04 * m04}},
        // Six successes at most, the step growing by 3 each time.  Then the
        // reflection through the far vertex, the expansion, and the
        // parabola through them at factor 5: a linear function gives
        // a = -728 * 4, b = -1092 * 2.  The next reflection starts from it.
        {"linear, parabolic factor accepted",
         [](const double *x) { return -x[0]; },
         {0, 1, 4, 13, 40, 121, 364, 728, 1092, 1820, 3276}},
        // Concave along the line: the factor is negative (-7), below 4, so
        // no parabolic point; the expanded point is taken and the next
        // cycle reflects through it.
        {"concave, expansion accepted",
         [](const double *x) { return -x[0] * x[0]; },
         {0, 1, 4, 13, 40, 121, 364, 728, 1092, 1820, 2548}},
        // Reflections that fail, contractions that are kept, one that is
        // better than the best vertex, and a reflection 2 best - worst.
        {"contractions",
         [](const double *x) { return (x[0] - 3.3) * (x[0] - 3.3); },
         {0, 1, 4, 13, 8, 2, 6, 3, 2, 3.5}},
        // The contraction from 0 towards 1 meets a bump: a new simplex is
        // built around the best point 1, with the simplex extent 1 as step.
        {"failed contraction",
         [](const double *x) {
             const double u = x[0] - 0.9, b = (x[0] - 0.5) / 0.1;
             return u * u + 3 * std::exp(-b * b);
         },
         {0, 1, 4, 2, 0.5, 2, 1 + m04}},
    };
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, 0, 1);
        limits();
        vd7cnv.maxcalls = 40;
        Rec r{c.f, {}};
        run(r);
        ASSERT_GE(r.x.size(), c.x.size()) << c.name;
        for (size_t k = 0; k < c.x.size(); ++k) {
            EXPECT_DOUBLE_EQ(r.x[k][0], c.x[k]) << c.name << " call " << k + 1;
        }
    }
}

TEST_F(SimplexTest, OneParameterConvergesOnAParabola) {
    vd7flg.printlev = -1;
    define(1, 0, 1);
    limits();
    Rec r{[](const double *x) { return 5 + (x[0] - 3.3) * (x[0] - 3.3); }, {}};
    run(r);
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_LT(vd7min.amin, 5 + vd7min.tolerance);
    EXPECT_NEAR(vd7int.xint[1], 3.3, std::sqrt(vd7min.tolerance));
}

// A flat function: every vertex has the same value.  The block comes from
// the construction and from each of the two cycles that convergence needs,
// whatever the print level.
TEST_F(SimplexTest, FlatFunctionPrintsTheBlock) {
    const Lines block = {
        "   FUNCTION VALUE DOES NOT SEEM TO DEPEND ON ANY OF THE  2 VARIABLE PARAMETERS.",
        "          VERIFY THAT STEP SIZES ARE BIG ENOUGH AND CHECK FCN LOGIC.",
        " *******************************************************************************",
        " *******************************************************************************",
        "",
    };
    vd7flg.printlev = -1;
    define(1, 0, 1);
    define(2, 0, 1);
    limits();
    Rec r{[](const double *) { return 7.0; }, {}};
    run(r);
    const Lines l = lines();
    ASSERT_EQ(l.size(), 3 * block.size());
    for (size_t k = 0; k < l.size(); ++k) EXPECT_EQ(l[k], block[k % block.size()]) << k;
    EXPECT_EQ(vd7flg.minstat, 1);
    EXPECT_EQ(vd7min.edm, 0);
    EXPECT_EQ(vd7tit.cstatus, "UNCHANGED");
    // The steps keep the construction's last values: three failures leave
    // -0.4^3 * 3 of the start step.
    const double m04 = double(-0.4f);
    EXPECT_DOUBLE_EQ(vd7int.dirstep[1], 3 * (m04 * (m04 * (m04 * 1))));
}

TEST_F(SimplexTest, CallLimitEndsTheSearch) {
    vd7flg.printlev = 0;
    define(1, -1.2, 0.5);
    define(2, 1, 0.5);
    limits();
    vd7min.tolerance = 1e-12;
    vd7cnv.maxcalls = 30;
    Rec r{[](const double *x) {
              const double a = x[1] - x[0] * x[0], b = 1 - x[0];
              return 100 * a * a + b * b;
          },
          {}};
    const int c0 = vd7cnv.nfcall + 1;  // after the first call at the start point
    run(r);
    const Lines l = lines();
    EXPECT_EQ(count(l, " SIMPLEX TERMINATES WITHOUT CONVERGENCE."), 1);
    EXPECT_EQ(count(l, " SIMPLEX MINIMIZATION HAS CONVERGED."), 0);
    EXPECT_EQ(vd7flg.minstat, -1);
    EXPECT_EQ(vd7flg.callstat, 1);
    EXPECT_EQ(vd7tit.cstatus, "CALL LIMIT");
    // The limit is tested at the start of a cycle: one cycle of at most
    // three calls, or a contraction and a new construction of at most 8 per
    // parameter, and the centroid can run past it.
    const int used = vd7cnv.nfcall - c0;
    EXPECT_GT(used, vd7cnv.maxcalls);
    EXPECT_LE(used, vd7cnv.maxcalls + 2 + 8 * 2 + 1);
    EXPECT_EQ(static_cast<int>(r.x.size()), vd7cnv.nfcall);
}

// After convergence the centroid of the simplex is evaluated; a centroid far
// below the vertices starts a new simplex around it.  The flat function with
// a narrow well where the final centroid of the first simplex lies,
// (0.08, 0.08), worked out as for the flat function above.
TEST_F(SimplexTest, LowCentroidStartsANewSimplex) {
    vd7flg.printlev = 0;
    define(1, 0, 1);
    define(2, 0, 1);
    limits();
    Rec r{[](const double *x) {
              const double u = x[0] - 0.08, v = x[1] - 0.08;
              return u * u + v * v < 0.005 * 0.005 ? 0.0 : 1.0;
          },
          {}};
    run(r);
    const Lines l = lines();
    EXPECT_EQ(vd7min.amin, 0);
    EXPECT_NEAR(vd7int.xint[1], 0.08, 0.005);
    EXPECT_NEAR(vd7int.xint[2], 0.08, 0.005);
    // The start point, three trials per parameter, two cycles of a
    // reflection and a contraction, then the centroid; the new simplex
    // around it starts with the extent 0.16 of the old one as step.
    // (The third trial lies at 0.16 in single precision squared.)
    const double s16 = double(-0.4f) * double(-0.4f);
    ASSERT_GE(r.x.size(), 13u);
    EXPECT_NEAR(r.x[11][0], s16 / 2, 1e-15);
    EXPECT_NEAR(r.x[11][1], s16 / 2, 1e-15);
    EXPECT_NEAR(r.x[12][0], s16 / 2 + s16, 1e-15);
    EXPECT_NEAR(r.x[12][1], s16 / 2, 1e-15);
    // The first simplex converged, and the search went on.
    const int exits = count(l, " SIMPLEX MINIMIZATION HAS CONVERGED.") +
                      count(l, " SIMPLEX TERMINATES WITHOUT CONVERGENCE.");
    EXPECT_GE(count(l, " SIMPLEX MINIMIZATION HAS CONVERGED."), 1);
    EXPECT_GE(exits, 2);
    EXPECT_EQ(countprefix(l, " FCN="), 1);
}

// What each print level shows: the start line and the final report from 0,
// the report after each construction from 1; nothing but flat blocks at -1.
TEST_F(SimplexTest, PrintLevels) {
    const std::string start = " START SIMPLEX MINIMIZATION.    CONVERGENCE WHEN EDM .LT.  0.10E+00";
    struct Case {
        int printlev;
        int starts;
        int reports;  // at least
        int reportsmax;
    };
    const Case cases[] = {{-1, 0, 0, 0}, {0, 1, 1, 1}, {1, 1, 2, 100}};
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        define(1, 0, 1);
        define(2, 0, 1);
        vd7flg.printlev = c.printlev;
        limits();
        Rec r{[](const double *x) { return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); },
              {}};
        run(r);
        const Lines l = lines();
        EXPECT_EQ(count(l, start), c.starts) << c.printlev;
        EXPECT_EQ(count(l, " SIMPLEX MINIMIZATION HAS CONVERGED."), c.starts) << c.printlev;
        const int reports = countprefix(l, " FCN=");
        EXPECT_GE(reports, c.reports) << c.printlev;
        EXPECT_LE(reports, c.reportsmax) << c.printlev;
        if (c.printlev < 0) {
            EXPECT_TRUE(l.empty());
        }
    }
}

TEST_F(SimplexTest, NoVariableParametersDoesNothing) {
    define(1, 2, 0);  // a constant
    limits();
    Rec r{[](const double *) { return 1.0; }, {}};
    run(r);
    EXPECT_TRUE(r.x.empty());
    EXPECT_TRUE(lines().empty());
}

// A function that gives no number, everywhere or in part of the space: the
// search ends within its call limit and the engine stays at a point whose
// value is a number.
TEST_F(SimplexTest, NotANumberNeitherHangsNorCrashes) {
    const std::function<double(const double *)> fs[] = {
        [](const double *) { return nan; },
        [](const double *x) { return x[0] > 2 ? nan : (x[0] - 3) * (x[0] - 3) + x[1] * x[1]; },
        [](const double *x) { return x[0] < 0.5 ? 1.0 : nan; },
    };
    int k = 0;
    for (const auto &f : fs) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, 0, 1);
        define(2, 0, 1);
        limits();
        Rec r{f, {}};
        run(r);
        EXPECT_LE(static_cast<int>(r.x.size()), 1 + vd7cnv.maxcalls + 2 + 8 * 2 + 1) << k;
        EXPECT_TRUE(std::isfinite(vd7int.xint[1]) && std::isfinite(vd7int.xint[2])) << k;
        if (k == 1) {
            EXPECT_LT(vd7min.amin, 1 + vd7min.tolerance);
            EXPECT_LE(vd7int.xint[1], 2);
        }
        ++k;
    }
}

}  // namespace
