// The status read-back: what vdstat returns against what the printed
// parameter report says and against the calls the function itself counts,
// for a fresh engine, a converged fit, a call-limit stop, a forced matrix and
// a sequence of commands; and that reading it back calls nothing, prints
// nothing and changes nothing.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "report/report.h"
#include "session/session.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "veldan.hpp"

extern "C" int vdtest_c_status(vd_status *st, int *fromop_offset);

namespace {

using namespace vdtest;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Test functions; userarg is a Counter, xval[k-1] is external parameter k.

// What the function saw: every call, and what vdstat said at each.
struct Counter {
    int calls = 0;
    std::vector<int> incmd;  // ncallscmd seen inside the function
    std::vector<int> total;  // ncalls seen inside the function
};

void seen(void *userarg) {
    Counter &c = *static_cast<Counter *>(userarg);
    vd_status st;
    vdstat(&st);
    c.incmd.push_back(st.ncallscmd);
    c.total.push_back(st.ncalls);
    ++c.calls;
}

// A correlated quadratic bowl with its minimum 3 at (1, -2).
void bowl(int, double *, double *fval, const double *x, int, void *userarg) {
    seen(userarg);
    const double u = x[0] - 1, v = x[1] + 2;
    *fval = 3 + u * u + u * v + 2 * v * v;
}

// Rosenbrock's valley, minimum 0 at (1, 1): far from (-1.2, 1) a few calls
// do not reach it.
void rosenbrock(int, double *, double *fval, const double *x, int, void *userarg) {
    seen(userarg);
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    *fval = 100 * a * a + b * b;
}

// A saddle at the origin: the second-derivative matrix diag(2, -2) is not
// positive-definite, so HESSE must force it.
void saddle(int, double *, double *fval, const double *x, int, void *userarg) {
    seen(userarg);
    *fval = x[0] * x[0] - x[1] * x[1];
}

// Positive curvature along each axis but a saddle along the diagonals: the
// matrix of second derivatives [[2, 4], [4, 2]] inverts, yet is indefinite.
void crossed(int, double *, double *fval, const double *x, int, void *userarg) {
    seen(userarg);
    *fval = x[0] * x[0] + 4 * x[0] * x[1] + x[1] * x[1];
}

// ---------------------------------------------------------------------------
// The report's two header lines and the column heading, read by column.

struct Report {
    bool found = false;
    std::string fcn;     // "unknown" or the G15.7 value
    std::string from;    // fromop, trailing blanks cut
    std::string status;  // cstatus, trailing blanks cut
    int calls = -1;      // since fromop was set
    int total = -1;
    std::string edm;   // "unknown" or the E10.2 value
    int covstat = -1;  // from the matrix wording; -1 when the lines do not tell
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t k = 0;
    while (k < s.size() && s[k] == ' ') ++k;
    return s.substr(k);
}

// The last report in the lines.
Report lastreport(const Lines &out) {
    Report r;
    size_t at = out.size();
    for (size_t k = 0; k < out.size(); ++k) {
        if (out[k].rfind(" FCN=", 0) == 0) at = k;
    }
    if (at == out.size() || at + 1 >= out.size()) return r;
    const std::string &h1 = out[at];
    const std::string &h2 = out[at + 1];
    if (h1.size() != 80 || h2.size() < 35) return r;
    // " FCN=" A15 " FROM " A8 "  STATUS=" A10 I6 " CALLS" I9 " TOTAL"
    if (h1.substr(20, 6) != " FROM " || h1.substr(34, 9) != "  STATUS=" ||
        h1.substr(59, 6) != " CALLS" || h1.substr(74, 6) != " TOTAL")
        return r;
    r.fcn = trim(h1.substr(5, 15));
    r.from = trim(h1.substr(26, 8));
    r.status = trim(h1.substr(43, 10));
    r.calls = std::atoi(h1.substr(53, 6).c_str());
    r.total = std::atoi(h1.substr(65, 9).c_str());
    // 21X "EDM=" A10, then the matrix wording.
    if (h2.substr(0, 25) != std::string(21, ' ') + "EDM=") return r;
    r.edm = trim(h2.substr(25, 10));
    const char *words[] = {"NO ERROR MATRIX", "ERR MATRIX APPROXIMATE", "ERR MATRIX NOT POS-DEF",
                           "ERROR MATRIX ACCURATE"};
    for (int c = 0; c < 4; ++c) {
        if (h2.find(words[c]) != std::string::npos) r.covstat = c;
    }
    // The uncertainty form stands for 1 or 3; the heading over the error
    // column tells them apart.
    if (r.covstat < 0 && h2.find("ERROR MATRIX UNCERTAINTY=") != std::string::npos) {
        for (size_t k = at + 2; k < out.size(); ++k) {
            if (out[k].rfind("  EXT PARAMETER ", 0) != 0) continue;
            const std::string head = out[k].size() >= 43 ? out[k].substr(29, 14) : "";
            if (head == "  APPROXIMATE ") r.covstat = 1;
            if (head == std::string(14, ' ')) r.covstat = 3;
            break;
        }
    }
    r.found = true;
    return r;
}

// The external numbers of the parameter rows of the last parameter table in
// the lines: each row starts with the number as I4.  Empty when the report
// says no parameter is defined; {-1} when there is no table at all.
// A positive integer printed right-aligned in the field, else -1.
int rightint(std::string_view field) {
    size_t k = 0;
    while (k < field.size() && field[k] == ' ') ++k;
    if (k == field.size()) return -1;
    int v = 0;
    for (; k < field.size(); ++k) {
        if (field[k] < '0' || field[k] > '9') return -1;
        v = 10 * v + (field[k] - '0');
    }
    return v > 0 ? v : -1;
}

std::vector<int> reportrows(const Lines &out) {
    size_t at = out.size();
    bool none = false;
    for (size_t k = 0; k < out.size(); ++k) {
        if (out[k].rfind("  NO.   NAME    ", 0) == 0) at = k, none = false;
        if (out[k] == " THERE ARE CURRENTLY NO PARAMETERS DEFINED") at = k, none = true;
    }
    if (at == out.size()) return {-1};
    std::vector<int> rows;
    for (size_t k = at + 1; !none && k < out.size() && out[k].size() >= 4; ++k) {
        const int e = rightint(std::string_view(out[k]).substr(0, 4));
        if (e < 0) break;
        rows.push_back(e);
    }
    return rows;
}

// The report's header agrees with what vdstat returns.  The printed values
// are rounded: G15.7 keeps 7 significant digits, E10.2 two.
void agrees(const Report &r, const vd_status &st) {
    ASSERT_TRUE(r.found) << "no report";
    if (r.fcn == "unknown") {
        EXPECT_TRUE(std::isnan(st.amin)) << st.amin;
    } else {
        const double v = std::strtod(r.fcn.c_str(), nullptr);
        EXPECT_NEAR(st.amin, v, 5.0e-7 * std::fabs(v) + 1e-300) << r.fcn;
    }
    if (r.edm == "unknown") {
        EXPECT_TRUE(std::isnan(st.edm)) << st.edm;
    } else {
        const double v = std::strtod(r.edm.c_str(), nullptr);
        EXPECT_NEAR(st.edm, v, 0.051 * std::fabs(v)) << r.edm;
    }
    EXPECT_EQ(r.from, st.fromop);
    EXPECT_EQ(r.status, st.cstatus);
    EXPECT_EQ(r.total, st.ncalls);
    if (r.covstat >= 0) {
        EXPECT_EQ(r.covstat, st.covstat);
    }
}

// Two read-backs of the same state: every member equal, NaN to NaN.
void samestatus(const vd_status &a, const vd_status &b) {
    auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
    EXPECT_TRUE(same(a.amin, b.amin)) << a.amin << " " << b.amin;
    EXPECT_TRUE(same(a.edm, b.edm)) << a.edm << " " << b.edm;
    EXPECT_EQ(a.up, b.up);
    EXPECT_EQ(a.nvar, b.nvar);
    EXPECT_EQ(a.ndef, b.ndef);
    EXPECT_EQ(a.nuext, b.nuext);
    EXPECT_EQ(a.covstat, b.covstat);
    EXPECT_EQ(a.minstat, b.minstat);
    EXPECT_EQ(a.ncalls, b.ncalls);
    EXPECT_EQ(a.ncallscmd, b.ncallscmd);
    EXPECT_STREQ(a.cstatus, b.cstatus);
    EXPECT_STREQ(a.fromop, b.fromop);
}

// The parameter table of the last report lists ndef parameters, the last of
// them numbered nuext.
void rowsagree(const Lines &out, const vd_status &st) {
    const std::vector<int> rows = reportrows(out);
    ASSERT_TRUE(rows.empty() || rows[0] != -1) << "no parameter table";
    EXPECT_EQ(static_cast<int>(rows.size()), st.ndef);
    EXPECT_EQ(rows.empty() ? 0 : rows.back(), st.nuext);
}

// The facade's status is the C struct's, member for member.
void sameasfacade(const vd_status &st) {
    const veldan::api::FitStatus f = veldan::api::status();
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(f.amin, st.amin)) << f.amin;
    EXPECT_TRUE(same(f.edm, st.edm)) << f.edm;
    EXPECT_EQ(f.up, st.up);
    EXPECT_EQ(f.nvar, st.nvar);
    EXPECT_EQ(f.ndef, st.ndef);
    EXPECT_EQ(f.nuext, st.nuext);
    EXPECT_EQ(f.covstat, st.covstat);
    EXPECT_EQ(f.minstat, st.minstat);
    EXPECT_EQ(f.ncalls, st.ncalls);
    EXPECT_EQ(f.ncallscmd, st.ncallscmd);
    EXPECT_EQ(f.cstatus, st.cstatus);
    EXPECT_EQ(f.fromop, st.fromop);
    EXPECT_EQ(f.valid(), st.minstat == 1 && st.covstat == 3);
}

vd_status stat() {
    vd_status st;
    std::memset(&st, 0x5a, sizeof st);  // nothing may be left as it was
    vdstat(&st);
    return st;
}

// A state group as it lies in memory, padding included.
template <class T>
std::vector<unsigned char> bytes(const T &group) {
    std::vector<unsigned char> b(sizeof group);
    std::memcpy(b.data(), &group, sizeof group);
    return b;
}

int run(vd_fcn fcn, Counter &c, const char *cmd, std::vector<double> args = {}) {
    int err = -1;
    vdexcm(fcn, cmd, args.data(), static_cast<int>(args.size()), &err, &c);
    return err;
}

class StatusTest : public EngineTest {};

// ---------------------------------------------------------------------------

TEST_F(StatusTest, FreshEngineHasNoMinimumNoMatrixAndNoCalls) {
    vd_status st = stat();
    EXPECT_TRUE(std::isnan(st.amin));
    EXPECT_TRUE(std::isnan(st.edm));
    EXPECT_EQ(st.up, 1.0);
    EXPECT_EQ(st.nvar, 0);
    EXPECT_EQ(st.ndef, 0);
    EXPECT_EQ(st.nuext, 0);
    EXPECT_EQ(st.covstat, 0);
    EXPECT_EQ(st.minstat, 0);
    EXPECT_EQ(st.ncalls, 0);
    EXPECT_EQ(st.ncallscmd, 0);
    EXPECT_STREQ(st.cstatus, "UNDEFINED");  // vdcler's word after vdrset's
    EXPECT_STREQ(st.fromop, "CLEAR");
    sameasfacade(st);
    EXPECT_FALSE(veldan::api::status().valid());

    // Variables 1, 5 and 6 and a constant 3, then 5 fixed; 2 and 4 never
    // defined.  The report of the definitions says the same.
    define(1, "alpha", 1, 0.1);
    define(3, "konst", 2, 0);
    define(5, "gamma", 3, 0.2, -10, 10);
    define(6, "delta", 4, 0.3);
    int fixerr = -1;
    veldan::vdfixp(2, fixerr);  // internal 2 is external 5
    ASSERT_EQ(fixerr, 0);
    lines();
    st = stat();
    EXPECT_EQ(st.nvar, 2);
    EXPECT_EQ(st.ndef, 4);
    EXPECT_EQ(st.nuext, 6);
    EXPECT_EQ(st.ncalls, 0);
    EXPECT_TRUE(std::isnan(st.amin));
    veldan::vdprin(5, veldan::vd7min.amin);
    const Lines out = lines();
    const Report r = lastreport(out);
    agrees(r, st);
    rowsagree(out, st);
    EXPECT_EQ(r.fcn, "unknown");
    EXPECT_EQ(r.edm, "unknown");
    EXPECT_EQ(r.covstat, 0);
    EXPECT_EQ(r.calls, 0);
    sameasfacade(st);
}

// Counting restarts with vdinit and with CLEar, which do not touch the count
// at the start of the command: the calls of the last command must not come
// out negative or stale.
TEST_F(StatusTest, CountsStartAgainAfterVdinitAndClear) {
    struct Case {
        const char *how;
        bool init;  // vdinit again, else the CLEar command
    };
    for (const Case c : {Case{"vdinit", true}, Case{"CLEAR", false}}) {
        SCOPED_TRACE(c.how);
        Counter n;
        define(1, "x", 0, 0.5);
        define(2, "y", 0, 0.5);
        ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
        ASSERT_GT(stat().ncalls, 0);
        if (c.init) {
            vdinit(5, 6, 7);
        } else {
            ASSERT_EQ(run(bowl, n, "CLEAR"), 0);
        }
        const vd_status st = stat();
        EXPECT_EQ(st.ncalls, 0);
        EXPECT_EQ(st.ncallscmd, 0);
        EXPECT_TRUE(std::isnan(st.amin));
        EXPECT_TRUE(std::isnan(st.edm));
        EXPECT_EQ(st.covstat, 0);
        EXPECT_EQ(st.minstat, 0);
        EXPECT_EQ(st.nvar, 0);
        EXPECT_EQ(st.ndef, 0);
        EXPECT_EQ(st.nuext, 0);
        EXPECT_STREQ(st.fromop, "CLEAR");
        EXPECT_STREQ(st.cstatus, "UNDEFINED");
        lines();
    }
}

// One command on a fresh set of parameters; its own report against vdstat,
// and the calls against those the function counted.
TEST_F(StatusTest, OneCommandAgreesWithItsReport) {
    struct Case {
        const char *what;
        vd_fcn fcn;
        double x0, y0;
        const char *cmd;
        std::vector<double> args;
        int errflag;
        const char *fromop, *cstatus;
        int covstat, minstat;
        bool valid;
    };
    const Case cases[] = {
        {"converged fit", bowl, 0, 0, "MIGRAD", {}, 0, "MIGRAD", "CONVERGED", 3, 1, true},
        {"call limit",
         rosenbrock,
         -1.2,
         1,
         "MIGRAD",
         {25},
         4,
         "MIGRAD",
         "CALL LIMIT",
         -1,
         -1,
         false},
        {"saddle", saddle, 0.5, 0.5, "HESSE", {}, 0, "HESSE", "NOT POSDEF", 2, 0, false},
        {"indefinite", crossed, 0.5, 0.5, "HESSE", {}, 0, "HESSE", "NOT POSDEF", 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        Counter n;
        define(1, "x", c.x0, 0.5);
        define(2, "y", c.y0, 0.5);
        lines();
        EXPECT_EQ(run(c.fcn, n, c.cmd, c.args), c.errflag);
        const Lines out = lines();
        const Report r = lastreport(out);
        const vd_status st = stat();
        agrees(r, st);
        // The report counts the calls since the operation began, which is
        // after the first call at the new start point; the command made both.
        int first = 0;
        for (const std::string &l : out) {
            if (l.find("FIRST CALL TO USER FUNCTION") != std::string::npos) ++first;
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(r.calls, st.ncallscmd - first);
        EXPECT_EQ(st.ncalls, n.calls);
        EXPECT_EQ(st.ncallscmd, n.calls);
        EXPECT_STREQ(st.fromop, c.fromop);
        EXPECT_STREQ(st.cstatus, c.cstatus);
        if (c.covstat >= 0) {
            EXPECT_EQ(st.covstat, c.covstat);
        }
        EXPECT_EQ(st.minstat, c.minstat);
        EXPECT_EQ(st.nvar, 2);
        EXPECT_EQ(st.ndef, 2);
        EXPECT_EQ(st.nuext, 2);
        EXPECT_EQ(st.up, 1.0);
        EXPECT_EQ(veldan::api::status().valid(), c.valid);
        sameasfacade(st);
    }
}

TEST_F(StatusTest, ConvergedFitHasTheKnownMinimum) {
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    const vd_status st = stat();
    EXPECT_NEAR(st.amin, 3, 1e-8);
    // Converged: below 0.001 times the tolerance 0.1 UP.
    EXPECT_GE(st.edm, 0);
    EXPECT_LE(st.edm, 0.001 * double(0.1f));
    EXPECT_EQ(st.covstat, 3);

    // The call limit is the one of the command: a stop there says so.
    vdinit(5, 6, 7);
    define(1, "x", -1.2, 0.5);
    define(2, "y", 1, 0.5);
    Counter m;
    ASSERT_EQ(run(rosenbrock, m, "MIGRAD", {25}), 4);
    EXPECT_EQ(veldan::vd7flg.callstat, 1);
    const vd_status s2 = stat();
    EXPECT_GE(s2.ncallscmd, 25);
    EXPECT_FALSE(std::isnan(s2.amin));
    EXPECT_GT(s2.amin, 0);  // the valley's floor is not reached in 25 calls
    lines();
}

// A sequence of commands: after each, the calls of that command alone and
// in total as the function counted them, and the header of a report printed
// then agrees.  Commands that change no fit leave fromop alone.
TEST_F(StatusTest, CallsOfEachCommandInASequence) {
    struct Step {
        const char *cmd;
        std::vector<double> args;
        const char *fromop;
        bool edmknown;
    };
    const Step steps[] = {
        {"MIGRAD", {}, "MIGRAD", true},
        {"HESSE", {}, "HESSE", true},
        {"SET STRATEGY", {2}, "HESSE", true},  // no calls, not a change of the fit
        {"SHOW FCN", {}, "HESSE", true},       // the minimum is known: no call
        {"FIX", {1}, "FIX", true},
        {"MIGRAD", {}, "MIGRAD", true},
        {"RELEASE", {1}, "RELease", false},  // forgets the distance, keeps the minimum
        {"MINOS", {}, "MINOS", true},
        {"CALL FCN", {3}, "CALl fcn", true},
        {"END", {}, "END", true},  // the final call was made already
    };
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.cmd);
        const int before = n.calls;
        run(bowl, n, s.cmd, s.args);
        const vd_status st = stat();
        EXPECT_EQ(st.ncalls, n.calls);
        EXPECT_EQ(st.ncallscmd, n.calls - before);
        EXPECT_STREQ(st.fromop, s.fromop);
        EXPECT_NEAR(st.amin, 3, 1e-6);
        EXPECT_EQ(std::isnan(st.edm), !s.edmknown) << st.edm;
        lines();
        veldan::vdprin(0, veldan::vd7min.amin);
        agrees(lastreport(lines()), st);
    }
    // MINOS and the rest did make calls: the sequence proves something.
    EXPECT_GT(n.calls, 50);
}

// Inside the function the calls of the current command are those completed
// before this one.
TEST_F(StatusTest, InsideTheFunctionTheCurrentCommandCounts) {
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    const int first = n.calls;
    ASSERT_EQ(run(bowl, n, "HESSE"), 0);
    ASSERT_GT(n.calls, first);
    for (int k = 0; k < n.calls; ++k) {
        const bool second = k >= first;
        EXPECT_EQ(n.incmd[k], second ? k - first : k) << "call " << k;
        EXPECT_EQ(n.total[k], k) << "call " << k;
    }
    lines();
}

// A command abandoned because the function threw: the fit reads back as
// the command found it, the calls it made before the throw are counted.
TEST_F(StatusTest, AbandonedCommandLeavesTheFitAndCountsItsCalls) {
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    const vd_status before = stat();
    lines();
    // Three calls come back, the fourth throws: the engine does not count it.
    auto throws = [](int np, double *g, double *f, const double *x, int flag, void *arg) {
        if (static_cast<Counter *>(arg)->calls == 3) throw std::runtime_error("user");
        bowl(np, g, f, x, flag, arg);
    };
    Counter m;
    int err = -1;
    EXPECT_THROW(vdexcm(throws, "HESSE", nullptr, 0, &err, &m), std::runtime_error);
    EXPECT_EQ(err, 5);
    EXPECT_EQ(m.calls, 3);  // the fourth threw before the function counted it
    const vd_status st = stat();
    EXPECT_EQ(st.ncallscmd, 3);
    EXPECT_EQ(st.ncalls, before.ncalls + 3);
    vd_status expect = before;
    expect.ncalls = st.ncalls;
    expect.ncallscmd = st.ncallscmd;
    samestatus(st, expect);
    lines();
    veldan::vdprin(5, veldan::vd7min.amin);
    agrees(lastreport(lines()), st);
}

// Reading the status calls no function, prints nothing and changes no state;
// a null pointer is ignored.
TEST_F(StatusTest, ReadsOnly) {
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    lines();
    const int calls = n.calls;
    using namespace veldan;
    const auto cnv = bytes(vd7cnv), mn = bytes(vd7min), flg = bytes(vd7flg), tit = bytes(vd7tit),
               npr = bytes(vd7npr), inx = bytes(vd7inx);
    vdstat(nullptr);
    const vd_status a = stat();
    sameasfacade(a);
    const vd_status b = stat();
    EXPECT_EQ(std::memcmp(&a, &b, offsetof(vd_status, cstatus)), 0);
    EXPECT_STREQ(a.cstatus, b.cstatus);
    EXPECT_STREQ(a.fromop, b.fromop);
    EXPECT_EQ(a.ncalls, calls);
    EXPECT_EQ(n.calls, calls);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(cnv, bytes(vd7cnv));
    EXPECT_EQ(mn, bytes(vd7min));
    EXPECT_EQ(flg, bytes(vd7flg));
    EXPECT_EQ(tit, bytes(vd7tit));
    EXPECT_EQ(npr, bytes(vd7npr));
    EXPECT_EQ(inx, bytes(vd7inx));
}

// From C: the struct has the same layout and the routine fills it.
TEST_F(StatusTest, UsableFromC) {
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    lines();
    vd_status fromc;
    std::memset(&fromc, 0, sizeof fromc);
    int off = -1;
    ASSERT_EQ(vdtest_c_status(&fromc, &off), static_cast<int>(sizeof(vd_status)));
    EXPECT_EQ(off, static_cast<int>(offsetof(vd_status, fromop)));
    const vd_status st = stat();
    EXPECT_EQ(std::memcmp(&fromc, &st, offsetof(vd_status, cstatus)), 0);
    EXPECT_STREQ(fromc.cstatus, "CONVERGED");
    EXPECT_STREQ(fromc.fromop, "MIGRAD");
    EXPECT_EQ(fromc.nuext, 2);
}

// The highest parameter number follows every way a definition comes and
// goes, as the parameter table shows it: definitions in any order, refused
// ones, redefinitions, FIX and RELease, SET PARameter, the facade's define,
// CLEar and vdinit.
TEST_F(StatusTest, HighestNumberFollowsEveryDefinition) {
    Counter n;
    auto command = [&](const char *cmd, std::vector<double> args) {
        return [&n, cmd, args] { run(bowl, n, cmd, args); };
    };
    auto definition = [](int k, double step, double lo = 0, double hi = 0) {
        return [=] { parm(k, "p", 1.5, step, lo, hi); };
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        int nuext, ndef;
    };
    const Step steps[] = {
        {"variable 3", definition(3, 0.1), 3, 1},
        {"constant 7", definition(7, 0), 7, 2},
        {"variable 2 below", definition(2, 0.1), 7, 3},
        {"number 101 refused", definition(101, 0.1), 7, 3},
        {"number 0 refused", definition(0, 0.1), 7, 3},
        {"equal limits refused", definition(9, 0.1, 4, 4), 7, 3},
        {"7 made variable", definition(7, 0.2, -5, 5), 7, 3},
        {"FIX 7", command("FIX", {7}), 7, 3},
        {"RELEASE 7", command("RELEASE", {7}), 7, 3},
        {"SET PARAMETER 7", command("SET PARAMETER", {7, 2.5}), 7, 3},
        {"SET PARAMETER 9 refused", command("SET PARAMETER", {9, 2.5}), 7, 3},
        {"facade define 12", [] { veldan::api::define(12, "twelve", 0, 1); }, 12, 4},
        {"3 made constant", definition(3, 0), 12, 4},
        {"CLEAR", command("CLEAR", {}), 0, 0},
        {"variable 4", definition(4, 0.1), 4, 1},
        {"vdinit", [] { vdinit(5, 6, 7); }, 0, 0},
        {"constant 100", definition(100, 0), 100, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        lines();
        const vd_status st = stat();
        EXPECT_EQ(st.nuext, s.nuext);
        EXPECT_EQ(st.ndef, s.ndef);
        veldan::vdprin(1, veldan::vd7min.amin);
        rowsagree(lines(), st);
        sameasfacade(st);
    }
    EXPECT_EQ(n.calls, 0);  // none of these commands evaluates the function
}

// vdstat reads the engine current in the thread: each of two engines keeps
// its own fit and is read back as its own report says, whichever was used
// last, and a new engine shows nothing left over from the memory it got.
TEST_F(StatusTest, ReadsTheCurrentEngine) {
    struct Owned {
        vd_engine *e;
        ~Owned() { vdedel(e); }  // the default engine is current again
    };
    // Memory that held other data, likely the new engine's: nothing in it
    // may show through.  Volatile stores, so that the block is not elided.
    void *dirty = std::malloc(sizeof(veldan::Engine));
    ASSERT_NE(dirty, nullptr);
    volatile unsigned char *fill = static_cast<unsigned char *>(dirty);
    for (std::size_t k = 0; k < sizeof(veldan::Engine); ++k) fill[k] = 0x5a;
    std::free(dirty);
    const Owned other{vdenew()};
    ASSERT_NE(other.e, nullptr);

    // The default engine converges.
    Counter n;
    define(1, "x", 0, 0.5);
    define(2, "y", 0, 0.5);
    ASSERT_EQ(run(bowl, n, "MIGRAD"), 0);
    const vd_status mine = stat();
    agrees(lastreport(lines()), mine);
    ASSERT_STREQ(mine.cstatus, "CONVERGED");

    ASSERT_EQ(vdeuse(other.e), 0);
    EXPECT_EQ(vdecur(), other.e);
    {
        // Before vdinit: no value, no parameter, no call, no word.
        const vd_status st = stat();
        EXPECT_TRUE(std::isnan(st.amin));
        EXPECT_TRUE(std::isnan(st.edm));
        EXPECT_EQ(st.up, 0);
        for (const int v :
             {st.nvar, st.ndef, st.nuext, st.covstat, st.minstat, st.ncalls, st.ncallscmd})
            EXPECT_EQ(v, 0);
        EXPECT_STREQ(st.cstatus, "");
        EXPECT_STREQ(st.fromop, "");
    }
    vd_status theirs;
    {
        // The other engine stops at its call limit on three parameters.
        Capture out6{6};
        vdinit(5, 6, 7);
        Counter m;
        define(1, "x", -1.2, 0.5);
        define(2, "y", 1, 0.5);
        define(4, "unused", 0, 0);
        out6.take();
        EXPECT_EQ(run(rosenbrock, m, "MIGRAD", {25}), 4);
        theirs = stat();
        agrees(lastreport(out6.take()), theirs);
        EXPECT_STREQ(theirs.cstatus, "CALL LIMIT");
        EXPECT_EQ(theirs.nuext, 4);
        EXPECT_EQ(theirs.ncalls, m.calls);
    }
    ASSERT_EQ(vdeuse(nullptr), 0);
    EXPECT_TRUE(lines().empty());  // the other engine printed on its own unit
    samestatus(stat(), mine);
    sameasfacade(mine);
    ASSERT_EQ(vdeuse(other.e), 0);
    samestatus(stat(), theirs);
    ASSERT_EQ(vdeuse(nullptr), 0);
    samestatus(stat(), mine);
}

// The engine's call counter runs past 2^31: started just below INT_MAX (as
// after some long commands), MIGRAD, SIMPLEX and HESse make exactly the
// calls they make from 0 (their limits count from their entry), a stored
// warning keeps its count, and vdstat reads the total as INT_MAX rather than
// a wrapped negative number while the command's own count stays exact.  (The
// counter was an int: the sanitizer build stopped at its overflow, a plain
// build wrapped it.)
TEST_F(StatusTest, CountsPastTwoToThe31) {
    struct Case {
        const char *cmd;
        std::vector<double> args;
    } const cases[] = {{"MIGRAD", {}}, {"SIMPLEX", {}}, {"HESSE", {}}, {"MIGRAD", {40}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        int from0 = 0;
        for (const long long start : {0LL, static_cast<long long>(INT_MAX) - 5}) {
            vdinit(5, 6, 7);
            define(1, "x", 0, 0.5);
            define(2, "y", 0, 0.5);
            veldan::vd7cnv.nfcall = start;
            Counter n;
            run(bowl, n, c.cmd, c.args);
            const long long made = veldan::vd7cnv.nfcall - start;
            EXPECT_EQ(made, n.calls);
            const vd_status st = stat();
            EXPECT_EQ(st.ncallscmd, n.calls);
            if (start == 0) {
                from0 = n.calls;
                EXPECT_EQ(st.ncalls, n.calls);
            } else {
                EXPECT_EQ(n.calls, from0);
                EXPECT_EQ(st.ncalls, INT_MAX);
                EXPECT_GT(veldan::vd7cnv.nfcall, static_cast<long long>(INT_MAX));
            }
        }
    }
    veldan::vd7cnv.nfcall = 3000000000LL;
    veldan::vd7log.warnon = false;  // stored, not printed
    veldan::vdwarn("W", "TEST", "a warning past 2^31 calls");
    const int slot = veldan::vd7wri.warnpos[1];
    EXPECT_EQ(veldan::vd7wri.warncalls[1][slot], 3000000000LL);
    lines();
}

// The conversion vdstat reads the counts through.
TEST(CallCount, SaturatesToTheIntFields) {
    const struct {
        long long n;
        int want;
    } cases[] = {{0, 0},
                 {123, 123},
                 {INT_MAX, INT_MAX},
                 {static_cast<long long>(INT_MAX) + 1, INT_MAX},
                 {1LL << 40, INT_MAX},
                 {LLONG_MAX, INT_MAX},
                 {-1, 0}};
    for (const auto &c : cases) EXPECT_EQ(veldan::vdsatc(c.n), c.want) << c.n;
}

}  // namespace
