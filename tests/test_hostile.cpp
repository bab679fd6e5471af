// Hostile user functions against every analysis command: values that are not
// numbers, infinite or huge values, a function without any slope, one that
// ignores a parameter and ones that jump.  Each command must end within what
// it may spend, return a status of the command language, say where it
// failed, and leave the engine fit for a clean minimization afterwards.
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Every hostile function counts its calls here; past hanglimit it throws, so
// that a command that would never end fails the test at once instead of
// running into the test runner's timeout.
constexpr long hanglimit = 1000000;
struct Hang {};
struct Counter {
    long calls = 0;
};
void tick(void *userarg) {
    Counter &c = *static_cast<Counter *>(userarg);
    if (++c.calls > hanglimit) throw Hang{};
}

// The quadratic the hostile functions are built on, minimum 0 at
// (1, 2, 0.5) with the first two parameters correlated.
double bowl(const double *x, int n) {
    const double a = x[0] - 1, b = x[1] - 2;
    double f = a * a + a * b + 2 * b * b;
    if (n == 3) f += (x[2] - 0.5) * (x[2] - 0.5);
    return f;
}

// Not a number beyond x1 = 2, where a bowl centred beyond it pulls.
void nanregion(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    const double a = x[0] - 3, b = x[1] + 1, c = x[2] - 0.5;
    *fval = x[0] > 2 ? nan : a * a + 2 * b * b + c * c;
}

// Not a number at every 7th call, wherever it is.
void nanevery7(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = static_cast<Counter *>(u)->calls % 7 == 0 ? nan : bowl(x, 3);
}

// Infinite beyond the line x1 + x2 = 3; the bowl's centre lies beyond it.
void infregion(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    const double a = x[0] - 2, b = x[1] - 2;
    *fval = x[0] + x[1] > 3 ? inf : a * a + b * b;
}

// 1e300 for negative x1, close to the start.
void huge(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = x[0] < 0 ? 1e300 : bowl(x, 3);
}

// The same value everywhere.
void flat(int, double *, double *fval, const double *, int, void *u) {
    tick(u);
    *fval = 5;
}

// The second of three parameters takes no part.
void ignores(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    const double a = x[0] - 1, c = x[2] - 0.5;
    *fval = a * a + c * c;
}

// A bowl with a step of 4 at x1 = 0.5: the lowest values lie just left of
// the step, which the function never attains.
void jump(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    const double a = x[0] - 1, b = x[1] - 2;
    *fval = a * a + b * b + (x[0] < 0.5 ? 0 : 4);
}

// A staircase: piecewise constant, no slope anywhere between its jumps.
void stairs(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = std::floor(x[0]) * std::floor(x[0]) + std::floor(x[1]) * std::floor(x[1]);
}

// Not a number anywhere.
void nanall(int, double *, double *fval, const double *, int, void *u) {
    tick(u);
    *fval = nan;
}

// Infinite everywhere but at the start.
void infall(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = x[0] == 0 && x[1] == 0 ? 1 : inf;
}

// Minus 1e300 beyond x1 = 1.
void neghuge(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = x[0] > 1 ? -1e300 : bowl(x, 2);
}

// Exactly the value by which the engine marks "no value yet", beyond
// x1 = 0.5.
void marker(int, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = x[0] > 0.5 ? -54321 : bowl(x, 2);
}

struct Par {
    double start, step, lo, hi;
};

// Statuses in the order of the command table below.
constexpr int ncmd = 11;
struct Function {
    const char *name;
    vd_fcn fcn;
    std::vector<Par> pars;  // the last one with limits
    int fresh[ncmd];        // status of each command on a fresh definition
    int after[ncmd];        // ... and after a MIGRAD of the same function
};

// What the engine does with each function, command by command:
//                     MIG SIM MINI HES MINO SEE SCA SCR IMP CON VDC
const Function functions[] = {
    {"nanregion",
     nanregion,
     {{0, 0.5, 0, 0}, {0, 0.5, 0, 0}, {0, 0.3, -2, 2}},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 4, 4, 0, 0, 0, 0, 0, 4, 0, 4}},
    {"nanevery7",
     nanevery7,
     {{0, 0.5, 0, 0}, {0, 0.5, 0, 0}, {0, 0.3, -2, 2}},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4}},
    {"nanall",
     nanall,
     {{0, 0.5, 0, 0}, {0, 0.5, -3, 5}},
     {4, 4, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 4, 4, 0, 0, 0, 0, 0, 4, 0, 4}},
    {"infregion",
     infregion,
     {{0, 0.5, 0, 0}, {0, 0.5, -4, 4}},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4}},
    // After MIGRAD the second derivatives are not finite and the map finds a
    // range of zero width.
    {"infall",
     infall,
     {{0, 0.5, 0, 0}, {0, 0.5, -3, 5}},
     {4, 4, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 4, 4, 0, 0, 0, 0, 0, 4, 3, 4}},
    {"huge",
     huge,
     {{0.2, 0.5, 0, 0}, {0, 0.5, 0, 0}, {0, 0.3, -2, 2}},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4}},
    // MIGRAD falls off the cliff to -1e300, where the errors all but vanish
    // and the map finds a range of zero width.
    {"neghuge",
     neghuge,
     {{0, 0.5, 0, 0}, {0, 0.5, -3, 5}},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 4}},
    {"marker",
     marker,
     {{0, 0.5, 0, 0}, {0, 0.5, -3, 5}},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4}},
    {"flat",
     flat,
     {{0, 0.5, 0, 0}, {1, 0.5, -3, 3}},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4}},
    {"ignores",
     ignores,
     {{0, 0.5, 0, 0}, {0, 0.5, 0, 0}, {0, 0.3, -1, 3}},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4},
     {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4}},
    // MIGRAD settles in the bowl right of the step, at (1, 2).
    {"jump",
     jump,
     {{0, 0.5, 0, 0}, {0, 0.5, -3, 5}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"stairs",
     stairs,
     {{0.3, 0.5, 0, 0}, {2.7, 0.5, -3, 5}},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4},
     {4, 0, 4, 0, 0, 0, 0, 0, 4, 0, 4}},
};

// What a command may spend, for npar variable parameters, with the default
// call limit m = 200 + 100 npar + 5 npar^2 of the executor.  A minimizer may
// pass its limit by what one iteration and the verifying second-derivative
// matrix cost; the bounds are generous but finite.
long calllimit(int n) {
    return 200 + 100 * n + 5 * n * n;
}
long hessecost(int n) {
    return 200 + 100 * n * n;
}

// An outcome the command may have, with the line that must say so: the
// status, cstatus afterwards (null: the command leaves it alone), and a text
// that some line holds; a text "STATUS=..." must be in the last report.
struct Outcome {
    int status;
    const char *cstatus;
    const char *line;
};

struct Command {
    const char *label;
    const char *word;
    std::vector<double> args;
    long (*bound)(int n);
    std::vector<Outcome> outcomes;
};

const std::vector<Outcome> minimized = {
    {0, "CONVERGED", "STATUS=CONVERGED"},
    {4, "FAILED", "STATUS=FAILED"},
    {4, "NOT POSDEF", "STATUS=NOT POSDEF"},
    {4, "CALL LIMIT", "STATUS=CALL LIMIT"},
};

const Command commands[ncmd] = {
    {"MIGRAD", "MIGRAD", {}, [](int n) { return 2 * calllimit(n) + hessecost(n); }, minimized},
    {"SIMPLEX",
     "SIMPLEX",
     {},
     [](int n) { return calllimit(n) + 10L * n; },
     {{0, "PROGRESS", "STATUS=PROGRESS"},
      {0, "UNCHANGED", "STATUS=UNCHANGED"},
      {4, "CALL LIMIT", "STATUS=CALL LIMIT"}}},
    {"MINIMIZE", "MINIMIZE", {}, [](int n) { return 3 * calllimit(n) + hessecost(n); }, minimized},
    {"HESSE",
     "HESSE",
     {},
     hessecost,
     {{0, "OK", "STATUS=OK"},
      {0, "NOT POSDEF", "STATUS=NOT POSDEF"},
      {0, "FAILED", "VDHESS FAILS AND WILL RETURN DIAGONAL MATRIX."}}},
    // (2 npar + 2) call limits, with a minimization before them and one
    // after a lower minimum.
    {"MINOS",
     "MINOS",
     {},
     [](int n) { return (2 * n + 5) * calllimit(n) + 3 * hessecost(n); },
     {{0, "SUCCESSFUL", "STATUS=SUCCESSFUL"},
      {0, "PROBLEMS", "MINOS ERROR NOT CALCULATED"},
      {0, "FAILURE", "MINOS ERROR NOT CALCULATED"},
      {4, nullptr, "TOO MANY FUNCTION CALLS. MINOS GIVES UP"}}},
    // Its own trial limit, 10 (100 + 20 npar), and a first call.
    {"SEEK",
     "SEEK",
     {},
     [](int n) { return 10 * (100 + 20L * n) + 1; },
     {{0, "IMPROVEMNT", "STATUS=IMPROVEMNT"}, {0, "UNCHANGED", "STATUS=UNCHANGED"}}},
    // Every parameter, at most 103 grid points each, and a first call.
    {"SCAN",
     "SCAN",
     {},
     [](int n) { return 103L * n + 1; },
     {{0, "IMPROVED", "STATUS=IMPROVED"}, {0, "NO CHANGE", "STATUS=NO CHANGE"}}},
    // The first parameter over a range that meets the hostile regions, so
    // that the plot gets their values: 41 points and a first call.
    {"SCANRANGE",
     "SCAN",
     {1, 41, -5, 5},
     [](int) { return 42L; },
     {{0, "IMPROVED", "STATUS=IMPROVED"}, {0, "NO CHANGE", "STATUS=NO CHANGE"}}},
    // A minimization and the matrix first, the attempts, and the MINIMIZE
    // that follows a new minimum.
    {"IMPROVE",
     "IMPROVE",
     {},
     [](int n) { return 5 * calllimit(n) + 2 * hessecost(n); },
     {{0, "CONVERGED", "STATUS=CONVERGED"},
      {4, "RESET", "IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM"},
      {4, "FAILED", "STATUS=FAILED"},
      {4, "NOT POSDEF", "STATUS=NOT POSDEF"},
      {4, "CALL LIMIT", "STATUS=CALL LIMIT"}}},
    // The grid, at most 115 by 115 points, and the matrix it may need first.
    {"CONTOUR",
     "CONTOUR",
     {1, 2},
     [](int n) { return 115L * 115 + hessecost(n) + 1; },
     {{0, nullptr, "X-AXIS: PARAMETER"}, {3, nullptr, "CONTOUR RANGE OF ZERO WIDTH.  IGNORED."}}},
    // 100 (n + 5) (npar + 1) for the points, with the minimization and the
    // four MINOS searches before them.
    {"VDCONTOUR",
     "VDCONTOUR",
     {1, 2, 8},
     [](int n) { return 100L * (8 + 5) * (n + 1) + 8 * calllimit(n) + 2 * hessecost(n); },
     {{0, "SUCCESSFUL", "POINTS ON CONTOUR.   FMIN="},
      {4, "FAILED", "VDCONT UNABLE TO FIND FOUR POINTS."},
      {4, "INCOMPLETE", "VDCONT CANNOT FIND NEXT POINT ON CONTOUR."}}},
};

struct Case {
    int fn;      // index into functions
    int cmd;     // index into commands
    bool after;  // after a MIGRAD of the same function
};

std::string casename(const ::testing::TestParamInfo<Case> &info) {
    return std::string(functions[info.param.fn].name) + "_" + commands[info.param.cmd].label +
           (info.param.after ? "_after" : "_fresh");
}

bool contains(const std::vector<std::string> &out, const std::string &text) {
    for (const std::string &l : out)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The last report's status line, or empty when none was printed.
std::string laststatus(const std::vector<std::string> &out) {
    for (auto it = out.rbegin(); it != out.rend(); ++it)
        if (it->find("STATUS=") != std::string::npos) return *it;
    return {};
}

// The bowl on two or three parameters, its minimum 0 at (1, 2, 0.5).
void clean(int npar, double *, double *fval, const double *x, int, void *u) {
    tick(u);
    *fval = bowl(x, npar);
}

class HostileTest : public vdtest::EngineTest, public ::testing::WithParamInterface<Case> {
  protected:
    // Defines P1..Pn, or with clean Q1..Qn without limits at 0.
    void define(const Function &f, bool cleanstart) {
        for (size_t k = 0; k < f.pars.size(); ++k) {
            const Par &p = f.pars[k];
            double lo = cleanstart ? 0 : p.lo, hi = cleanstart ? 0 : p.hi;
            const std::string name = (cleanstart ? "Q" : "P") + std::to_string(k + 1);
            int err = -1;
            vdparm(static_cast<int>(k + 1), name.c_str(), cleanstart ? 0 : p.start, p.step, &lo,
                   &hi, &err);
            ASSERT_EQ(err, 0) << name;
        }
    }
    // Runs one command and counts its calls; false when it never ends.
    static bool run(vd_fcn fcn, const Command &c, int &status, long &calls) {
        Counter counter;
        status = -1;
        try {
            vdexcm(fcn, c.word, c.args.data(), static_cast<int>(c.args.size()), &status, &counter);
        } catch (const Hang &) {
            calls = counter.calls;
            return false;
        }
        calls = counter.calls;
        return true;
    }
};

TEST_P(HostileTest, EndsWithinItsCallsSaysHowAndLeavesTheEngineUsable) {
    const Case &p = GetParam();
    const Function &f = functions[p.fn];
    const Command &c = commands[p.cmd];
    const int n = static_cast<int>(f.pars.size());
    define(f, false);
    int status = -1;
    // SEEK and IMPROVE draw random numbers, whose sequence would otherwise
    // run on from the tests before.
    const double seed = 12345;
    vdexcm(f.fcn, "SET RANDOM", &seed, 1, &status, nullptr);
    ASSERT_EQ(status, 0);
    long calls = 0;
    if (p.after) {
        ASSERT_TRUE(run(f.fcn, commands[0], status, calls)) << "MIGRAD never ends";
        EXPECT_LE(calls, commands[0].bound(n));
    }
    lines();

    ASSERT_TRUE(run(f.fcn, c, status, calls)) << c.word << " passed " << hanglimit << " calls";
    const std::vector<std::string> out = lines();
    const std::string cstatus(vd7tit.cstatus.trimmed());
    RecordProperty("calls", static_cast<int>(calls));
    RecordProperty("errflag", status);
    RecordProperty("cstatus", cstatus);

    EXPECT_LE(calls, c.bound(n)) << c.word << " spent more than it may";
    EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 4) << status;
    EXPECT_EQ(status, p.after ? f.after[p.cmd] : f.fresh[p.cmd]);

    // The outcome is one the command knows, and its output says so.
    const Outcome *seen = nullptr;
    for (const Outcome &o : c.outcomes)
        if (o.status == status && (o.cstatus == nullptr || cstatus == o.cstatus)) seen = &o;
    ASSERT_NE(seen, nullptr) << c.word << " ended with status " << status << " and '" << cstatus
                             << "'";
    const std::string line = seen->line;
    if (line.rfind("STATUS=", 0) == 0) {
        EXPECT_NE(laststatus(out).find(line), std::string::npos) << laststatus(out);
    } else {
        EXPECT_TRUE(contains(out, line)) << line;
    }
    for (const std::string &l : out) EXPECT_EQ(l.find("UNKNOWN COMMAND"), std::string::npos) << l;

    // The same engine takes a clean problem on the same parameters.
    define(f, true);
    EXPECT_EQ(vd7npr.npar, n);
    ASSERT_TRUE(run(clean, commands[0], status, calls));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vd7tit.cstatus, "CONVERGED ");
    const double centre[3] = {1, 2, 0.5};
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(vd7ext.extval[k], centre[k - 1], 1e-3) << k;
    EXPECT_NEAR(vd7min.amin, 0, 1e-6);
}

std::vector<Case> allcases() {
    std::vector<Case> v;
    for (int f = 0; f < static_cast<int>(std::size(functions)); ++f)
        for (int c = 0; c < ncmd; ++c)
            for (bool after : {false, true}) v.push_back({f, c, after});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTest, ::testing::ValuesIn(allcases()), casename);

// The guard itself: a function past the hang limit throws, and the throw
// comes out of the command, so that a command that would never end fails
// its test instead of running into the runner's timeout.
TEST(HostileGuard, ACallCounterPastTheLimitThrows) {
    Counter c;
    c.calls = hanglimit - 1;
    EXPECT_NO_THROW(tick(&c));
    EXPECT_THROW(tick(&c), Hang);
}

class HostileGuardTest : public vdtest::EngineTest {};

TEST_F(HostileGuardTest, TheThrowLeavesTheCommand) {
    double lo = 0, hi = 0;
    int err = -1;
    vdparm(1, "A", 0, 0.5, &lo, &hi, &err);
    vdparm(2, "B", 0, 0.5, &lo, &hi, &err);
    Counter c;
    c.calls = hanglimit - 5;
    int status = -1;
    EXPECT_THROW(vdexcm(flat, "MIGRAD", nullptr, 0, &status, &c), Hang);
    EXPECT_EQ(c.calls, hanglimit + 1);
}

}  // namespace
