// Hostile settings and definitions: page settings and grid sizes held to
// their bounds, print levels at the ends of the integer range, and limits,
// values and steps that would leave a parameter without finite numbers,
// refused on every route with the parameter as it was.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A bowl with its minimum at (1, 2, 3), the first two correlated.
void bowl(int, double *, double *fval, const double *x, int, void *userarg) {
    ++*static_cast<long *>(userarg);
    const double a = x[0] - 1, b = x[1] - 2, c = x[2] - 3;
    *fval = a * a + a * b + 2 * b * b + c * c;
}

class HostileInputTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        vdtest::define(1, "X", 0, 0.5);
        vdtest::define(2, "Y", 0, 0.5, -10, 10);
        vdtest::define(3, "Z", 0, 0.5);
        lines();
    }
    int run(const char *cmd, std::vector<double> args = {}) {
        int flag = -1;
        vdexcm(bowl, cmd, args.data(), static_cast<int>(args.size()), &flag, &calls);
        return flag;
    }
    // The lines of one command without its three echo lines.
    Lines report(const char *cmd, std::vector<double> args = {}) {
        run(cmd, args);
        Lines l = lines();
        l.erase(l.begin(), l.begin() + std::min<size_t>(3, l.size()));
        return l;
    }
    long calls = 0;
};

// SET WIDth and SET LINes far beyond their bounds print the reports they print
// at the bounds, and those stay within what a page can show.
TEST_F(HostileInputTest, PageSettingsAboveTheirBoundsGiveBoundedReports) {
    struct {
        const char *set;
        double bound;
    } settings[] = {{"SET WIDTH", 250}, {"SET LINES", 500}};
    struct {
        const char *cmd;
        std::vector<double> args;
    } reports[] = {
        {"SHOW COV", {}},
        {"SCAN", {1}},
        {"SCAN", {2, 101, -20, 20}},
        {"CONTOUR", {1, 2}},
        {"VDCONTOUR", {1, 2, 8}},
        {"SHOW WIDTH", {}},
        {"SHOW LINES", {}},
    };
    for (const auto &s : settings) {
        for (const auto &r : reports) {
            std::vector<Lines> seen;
            for (const double arg : {1e10, s.bound}) {
                vdtest::fresh_state();
                vdinit(5, 6, 7);
                SetUp();
                run("MIGRAD");
                lines();
                run(s.set, {arg});
                lines();
                seen.push_back(report(r.cmd, r.args));
            }
            EXPECT_EQ(seen[0], seen[1]) << s.set << " then " << r.cmd;
            EXPECT_LE(seen[0].size(), 600u) << s.set << " then " << r.cmd;
            for (const std::string &l : seen[0]) EXPECT_LE(l.size(), 140u) << r.cmd << ": " << l;
        }
    }
}

TEST_F(HostileInputTest, ShowReportsTheSettingHeldToItsBound) {
    run("SET WIDTH", {1e10});
    run("SET LINES", {1e10});
    lines();
    EXPECT_EQ(report("SHOW WIDTH"), Lines{"          PAGE WIDTH IS SET TO 250 COLUMNS"});
    EXPECT_EQ(report("SHOW LINES"), Lines{"          PAGE LENGTH IS SET TO 500 LINES"});
}

// The grid of the contour map is held to 114 rows and columns: a grid of
// 1e10 costs the FCN calls of 114, (114 + 1)^2 of them, not more.
TEST_F(HostileInputTest, ContourMapGridIsHeld) {
    run("MIGRAD");
    lines();
    long before = calls;
    const Lines huge = report("CONTOUR", {1, 2, 2, 1e10});
    const long hugecalls = calls - before;
    before = calls;
    const Lines bound = report("CONTOUR", {1, 2, 2, 114});
    EXPECT_EQ(calls - before, 115 * 115);
    EXPECT_EQ(hugecalls, 115 * 115);
    EXPECT_EQ(huge, bound);
}

// SET LINes stores any length below its bound; the contour map takes one at
// the bottom of the integer range as any other short page (under the
// sanitizers: without an overflow).
TEST_F(HostileInputTest, PageLengthAtTheBottomOfTheIntegerRange) {
    run("MIGRAD");
    lines();
    std::vector<Lines> seen;
    for (const double len : {-inf, 0.0}) {
        run("SET LINES", {len});
        lines();
        seen.push_back(report("CONTOUR", {1, 2}));
    }
    EXPECT_EQ(seen[0], seen[1]);
}

// SET PRIntout stores any level; at the ends of the integer range the
// commands that print a level or two lower inside MINOS and VDCONTOUR
// behave as at -1 and at 5, the lowest level at which the inner
// minimizations print everything (under the sanitizers: without an
// overflow).
TEST_F(HostileInputTest, PrintLevelsAtTheEndsOfTheIntegerRange) {
    struct {
        double extreme;
        double plain;
    } cases[] = {{double(INT_MIN), -1}, {-1e300, -1}, {double(INT_MAX), 5}, {1e300, 5}};
    for (const auto &c : cases) {
        std::vector<Lines> seen;
        for (const double level : {c.extreme, c.plain}) {
            vdtest::fresh_state();
            vdinit(5, 6, 7);
            SetUp();
            run("SET PRINT", {level});
            run("FIX", {3});
            run("MIGRAD");
            run("MINOS");
            run("VDCONTOUR", {1, 2, 6});
            run("RELEASE", {3});
            Lines l = lines();
            l.erase(l.begin(), l.begin() + std::min<size_t>(3, l.size()));  // the echo of SET
            seen.push_back(l);
        }
        EXPECT_EQ(seen[0], seen[1]) << c.extreme;
    }
}

// ---------------------------------------------------------------------------
// Definitions that cannot stay finite.

// The state a refused definition must leave as it was.
struct ParamState {
    Vd7nam nam;
    Vd7ext ext;
    Vd7inx inx;
    Vd7int intv;
    Vd7der der;
    Vd7err err;
    Vd7var var;
    Vd7npr npr;
    double amin, edm, up;  // of vd7min; the tolerance is the command's own
    Vd7fx1 fx1;
    int covstat;
};

ParamState snapshot() {
    ParamState s{};
    s.nam = vd7nam;
    s.ext = vd7ext;
    s.inx = vd7inx;
    s.intv = vd7int;
    s.der = vd7der;
    s.err = vd7err;
    s.var = vd7var;
    s.npr = vd7npr;
    s.amin = vd7min.amin;
    s.edm = vd7min.edm;
    s.up = vd7min.up;
    s.fx1 = vd7fx1;
    s.covstat = vd7flg.covstat;
    return s;
}

// Byte for byte, so that a NaN that crept in counts as a change.
bool same(const ParamState &a, const ParamState &b) {
    return std::memcmp(&a.nam, &b.nam, sizeof a.nam) == 0 &&
           std::memcmp(&a.ext, &b.ext, sizeof a.ext) == 0 &&
           std::memcmp(&a.inx, &b.inx, sizeof a.inx) == 0 &&
           std::memcmp(&a.intv, &b.intv, sizeof a.intv) == 0 &&
           std::memcmp(&a.der, &b.der, sizeof a.der) == 0 &&
           std::memcmp(&a.err, &b.err, sizeof a.err) == 0 &&
           std::memcmp(&a.var, &b.var, sizeof a.var) == 0 &&
           std::memcmp(&a.npr, &b.npr, sizeof a.npr) == 0 &&
           std::memcmp(&a.amin, &b.amin, sizeof a.amin) == 0 &&
           std::memcmp(&a.edm, &b.edm, sizeof a.edm) == 0 && a.up == b.up &&
           std::memcmp(&a.fx1, &b.fx1, sizeof a.fx1) == 0 && a.covstat == b.covstat;
}

const char *const span = "SPAN OR MIDPOINT OF LIMITS NOT FINITE";
const char *const beyond = "VALUE TOO FAR BEYOND THE LIMITS";

// Each case: value, step and limits for the definition routine; the limits
// (and the value, for SET PARameter) the commands get; the reason printed.
struct Bad {
    double value, step, lo, hi;
    const char *why;
};
const Bad bad[] = {
    {1, 1, -1e308, 1e308, span},                       // span overflows
    {1e300, 1, 1e308, 1.7e308, span},                  // midpoint overflows
    {0, 1, -1.7e308, 1.7e308, span},                   // both
    {1.7e308, 1, -1e308, -0.5e308, beyond},            // value - lower overflows
    {-1.7e308, 1, 0.5e308, 1e308, beyond},             // the same below
    {0, 1, -inf, 1, "LIMITS NOT FINITE"},              //
    {0, 1, 1, nan, "LIMITS NOT FINITE"},               //
    {nan, 1, -1, 1, "VALUE NOT FINITE"},               //
    {inf, 0, 0, 0, "VALUE NOT FINITE"},                // also for a constant
    {0, nan, -1, 1, "STEP NOT FINITE"},                //
    {0, nan, 0, 0, "STEP NOT FINITE"},                 //
    {1e308, 1e308, 0, 0, "INTERNAL STEP NOT FINITE"},  // value + step overflows
    {0, inf, 0, 0, "STEP NOT FINITE"},                 //
    {40, inf, 0, 40, "STEP NOT FINITE"},               //
    {-0.0, 1e308, 0, 0, "INTERNAL STEP NOT FINITE"},   // the mean of two steps overflows
};

TEST_F(HostileInputTest, DefinitionRoutineRefusesAndKeepsTheParameter) {
    run("MIGRAD");
    lines();
    for (const Bad &b : bad) {
        for (const int k : {2, 4}) {  // a redefinition and a new parameter
            const ParamState before = snapshot();
            double lo = b.lo, hi = b.hi;
            int err = -1;
            vdparm(k, "NEW", b.value, b.step, &lo, &hi, &err);
            EXPECT_EQ(err, 1) << b.why << " " << b.value;
            EXPECT_EQ(lines(), (Lines{"",
                                      std::string(" DEFINITION OF PARAMETER   ") +
                                          std::to_string(k) + " IGNORED: " + b.why + ".",
                                      ""}));
            EXPECT_TRUE(same(before, snapshot())) << b.why << " " << b.value;
        }
    }
    // The fit goes on where it was.
    EXPECT_EQ(vd7flg.covstat, 3);
    EXPECT_EQ(vd7tit.cstatus, "CONVERGED ");
}

// A fixed parameter keeps its place on the fixed list: a refused
// redefinition does not release it.
TEST_F(HostileInputTest, RefusedRedefinitionOfAFixedParameterLeavesItFixed) {
    run("FIX", {2});
    lines();
    const ParamState before = snapshot();
    EXPECT_EQ(vdtest::parm(2, "Y", 1, 1, -1e308, 1e308), 1);
    EXPECT_TRUE(same(before, snapshot()));
    EXPECT_EQ(vd7fx1.nfixed, 1);
}

TEST_F(HostileInputTest, SetLimitsRefusesAndKeepsTheParameter) {
    run("MIGRAD");
    lines();
    for (const Bad &b : bad) {
        if (b.why != span && b.why != beyond) continue;
        // The value that makes the case is the parameter's own.
        double lo = 0, hi = 0;
        int err = -1;
        vdparm(3, "Z", b.value, 0.5, &lo, &hi, &err);
        if (err != 0) continue;
        run("MIGRAD");
        lines();
        for (const double k : {3.0, 0.0}) {  // one parameter, and all of them
            const ParamState before = snapshot();
            EXPECT_EQ(run("SET LIMITS", {k, b.lo, b.hi}), 0);
            const Lines said = lines();
            const std::string refusal =
                std::string(" LIMITS OF PARAMETER   3 NOT CHANGED: ") + b.why + ".";
            EXPECT_NE(std::find(said.begin(), said.end(), refusal), said.end())
                << b.why << " " << b.value << " SET LIM " << k;
            if (k != 0) {
                EXPECT_TRUE(same(before, snapshot())) << b.why << " " << b.value;
            }
            EXPECT_EQ(vd7inx.partype[3], 1);
            EXPECT_EQ(std::memcmp(&vd7ext.extval[3], &before.ext.extval[3], sizeof(double)), 0);
        }
    }
}

// The fault as it was met: SET LIMITS 1 -1e308 1e308 made the next MIGRAD
// leave the parameter at NaN.  Now the limits are refused and the fit finds
// the minimum.
TEST_F(HostileInputTest, RefusedLimitsLeaveAFitThatConverges) {
    EXPECT_EQ(run("SET LIMITS", {1, -1e308, 1e308}), 0);
    EXPECT_EQ(lines().back(),
              " LIMITS OF PARAMETER   1 NOT CHANGED: SPAN OR MIDPOINT OF LIMITS NOT FINITE.");
    EXPECT_EQ(vd7inx.partype[1], 1);
    EXPECT_EQ(run("MIGRAD"), 0);
    EXPECT_NEAR(vd7ext.extval[1], 1, 1e-3);
    EXPECT_NEAR(vd7ext.extval[2], 2, 1e-3);
    EXPECT_TRUE(std::isfinite(vd7min.edm));
}

TEST_F(HostileInputTest, SetParameterRefusesAValueWithoutFiniteTransform) {
    vdtest::define(4, "W", -0.75e308, 1, -1e308, -0.5e308);
    run("MIGRAD");
    lines();
    const ParamState before = snapshot();
    EXPECT_EQ(report("SET PARAMETER", {4, 1.7e308}),
              (Lines{" VALUE OF PARAMETER   4 NOT CHANGED: VALUE TOO FAR BEYOND THE "
                     "LIMITS.",
                     ""}));
    EXPECT_TRUE(same(before, snapshot()));
    // Beyond the limits but with a finite transform: moved inside, as before.
    EXPECT_EQ(run("SET PARAMETER", {4, 0}), 0);
    EXPECT_LE(vd7ext.extval[4], -0.5e308);
}

// Wide limits that keep every number finite are taken as before, with the
// warning about limits more than 1e7 apart.
TEST_F(HostileInputTest, WideButFiniteLimitsAreTaken) {
    EXPECT_EQ(vdtest::parm(4, "W", 1e300, 1, -1e301, 1e301), 0);
    EXPECT_EQ(vdtest::parm(5, "V", 0, 1, -0.8e308, 0.8e308), 0);
    EXPECT_EQ(run("SET LIMITS", {1, -1e307, 1e307}), 0);
    EXPECT_EQ(vd7inx.partype[1], 4);
    EXPECT_EQ(vd7inx.partype[4], 4);
    EXPECT_EQ(vd7inx.partype[5], 4);
    for (int i = 1; i <= vd7npr.npar; ++i) EXPECT_TRUE(std::isfinite(vd7int.xint[i])) << i;
}

}  // namespace
