// vdmnpa: the MINOS command with each parameter's analysis on a copy of the
// engine.  The references are the engine's own sequential MINOS: the whole
// command where no analysis remembers another's derivative steps (two
// variable parameters) or where a lower minimum sends it back to
// minimization, and otherwise the command for each parameter alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/vdstate.h"
#include "vdlib.h"
#include "veldan.hpp"

namespace {

// A curved valley in a and b, c leaning on a, d against its upper limit.
// Pure, so that it may run on several threads at once.
void fcn(int, double *, double *fval, const double *x, int, void *) {
    const double a = x[0], b = x[1], c = x[2], d = x[3];
    *fval = 10 * (b - a * a) * (b - a * a) + (1 - a) * (1 - a) + (c - 0.5 * a) * (c - 0.5 * a) +
            0.3 * c * c * c * c + 4 * (d - 1) * (d - 1);
}

// A local minimum at x = 0 and a deeper one near x = 2.3 (y follows x, z
// leans on it): the positive search of x finds the deeper one.
void deep(int, double *, double *fval, const double *x, int, void *) {
    const double p = x[0] * x[0] - x[0] * x[0] * x[0] + 0.2 * x[0] * x[0] * x[0] * x[0];
    const double d = x[1] - x[0];
    const double e = x[2] - 0.1 * x[0];
    *fval = p + d * d + e * e;
}

// fcn, throwing where only the positive search of c goes.
void throws(int n, double *g, double *fval, const double *x, int f, void *u) {
    if (x[2] > 1.2) throw std::runtime_error("no value here");
    fcn(n, g, fval, x, f, u);
}

using Quiet = vdtest::QuietEngine;

int run(vd_fcn f, const char *cmd, std::vector<double> args = {}) {
    int err = -1;
    vdexcm(f, cmd, args.data(), static_cast<int>(args.size()), &err, nullptr);
    return err;
}

// Everything a caller can read back, as bits.
std::vector<double> snap(int npar) {
    std::vector<double> s;
    for (int k = 1; k <= npar; ++k) {
        double v, e, lo, hi, ep, en, er, gc;
        int other;
        vdpout(k, nullptr, 0, &v, &e, &lo, &hi, &other);
        vderrs(k, &ep, &en, &er, &gc);
        s.insert(s.end(), {v, e, lo, hi, double(other), ep, en, er, gc});
    }
    double m[16] = {};
    vdemat(m, 4);
    s.insert(s.end(), m, m + 16);
    vd_status st;
    vdstat(&st);
    s.insert(s.end(), {double(st.ncalls), double(st.covstat), double(st.minstat), st.amin, st.edm});
    for (const char *c = st.cstatus; *c; ++c) s.push_back(*c);
    return s;
}

bool same(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Set up e: the four parameters (those in fixed fixed), at the minimum with
// an accurate matrix, at print level lev.
void setup(vd_engine *e, vd_fcn f, int lev, std::vector<double> fixed = {}) {
    vdeuse(e);
    run(f, "SET PRINTOUT", {-1});
    int err;
    double lo = 0, hi = 0;
    vdparm(1, "a", 0.5, 0.1, &lo, &hi, &err);
    vdparm(2, "b", 0.3, 0.1, &lo, &hi, &err);
    vdparm(3, "c", 0.1, 0.1, &lo, &hi, &err);
    lo = -2;
    hi = 1.2;
    vdparm(4, "d", 0.5, 0.1, &lo, &hi, &err);
    if (!fixed.empty()) run(f, "FIX", fixed);
    run(f, "MIGRAD");
    run(f, "HESSE");
    run(f, "SET PRINTOUT", {double(lev)});
    vdeuse(nullptr);
}

// Maps of tasks: in reverse order in the calling thread; through unaligned
// copies of the bytes, as another process would get them; failing; and
// returning two results swapped.
int reverse(int n, const void *tasks, void *results, size_t size, vd_fcn f, void *u, void *) {
    for (int k = n - 1; k >= 0; --k) {
        if (vdmnrt(static_cast<const char *>(tasks) + k * size,
                   static_cast<char *>(results) + k * size, f, u) != 0) {
            return k + 1;
        }
    }
    return 0;
}
int shipped(int n, const void *tasks, void *results, size_t size, vd_fcn f, void *u, void *) {
    std::vector<char> in(size + 1), out(size + 1);
    for (int k = 0; k < n; ++k) {
        std::memcpy(in.data() + 1, static_cast<const char *>(tasks) + k * size, size);
        if (vdmnrt(in.data() + 1, out.data() + 1, f, u) != 0) return k + 1;
        std::memcpy(static_cast<char *>(results) + k * size, out.data() + 1, size);
    }
    return 0;
}
int failing(int, const void *, void *, size_t, vd_fcn, void *, void *) {
    return 2;
}
int swapped(int n, const void *tasks, void *results, size_t size, vd_fcn f, void *u, void *a) {
    const int rc = reverse(n, tasks, results, size, f, u, a);
    std::vector<char> t(size);
    std::memcpy(t.data(), results, size);
    std::memcpy(results, static_cast<char *>(results) + size, size);
    std::memcpy(static_cast<char *>(results) + size, t.data(), size);
    return rc;
}

struct Way {
    const char *name;
    int nworkers;
    vd_mnmap map;
};
const Way ways[] = {{"threads", 3, nullptr},
                    {"serial", 0, nullptr},
                    {"reverse map", 0, reverse},
                    {"shipped map", 0, shipped}};

// Two variable parameters: the sequential command remembers no derivative
// step of one analysis into the other, so the whole command must come out
// the same, line for line, and so must what comes after it.
TEST(ParallelMinos, TwoParametersAsTheSequentialCommand) {
    for (const int lev : {1, 2, 3}) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(w.name) + " print level " + std::to_string(lev));
            Quiet seq, par;
            setup(seq.e, fcn, lev, {1, 2});
            setup(par.e, fcn, lev, {1, 2});
            vdeuse(seq.e);
            EXPECT_EQ(run(fcn, "MINOS"), 0);
            const std::vector<double> expect = snap(4);
            vdeuse(par.e);
            int err = -1;
            vdmnpa(fcn, nullptr, 0, w.nworkers, w.map, nullptr, &err, nullptr);
            EXPECT_EQ(err, 0);
            EXPECT_TRUE(same(snap(4), expect));
            // Then on: messages, derivative steps and all.
            for (vd_engine *e : {seq.e, par.e}) {
                vdeuse(e);
                run(fcn, "RELEASE", {1});
                run(fcn, "MIGRAD");
                run(fcn, "SHOW WARNINGS");
            }
            const std::vector<double> after = snap(4);
            vdeuse(seq.e);
            EXPECT_TRUE(same(snap(4), after));
            vdeuse(nullptr);
            EXPECT_EQ(par.text(), seq.text());
            if (lev >= 1) {
                EXPECT_NE(par.text().find("EXCEEDS ITS LIMIT."), std::string::npos);
            }
        }
    }
}

// Four: every parameter's errors are those of the command for it alone, run
// on the state before, and the calls add up.  The list's ignored number is
// reported in its place, and it takes a place: with four variable
// parameters, the list's fifth number (2) is not read.
TEST(ParallelMinos, EachParameterAsTheCommandForItAlone) {
    Quiet base;
    setup(base.e, fcn, 0);
    std::vector<std::vector<double>> alone;
    std::vector<std::string> texts;
    vd_status st0;
    vdeuse(base.e);
    vdstat(&st0);
    long calls = 0;
    for (int p : {3, 1, 4}) {
        Quiet one;
        vdeuse(base.e);
        vdecpy(one.e);
        vdeuse(one.e);
        run(fcn, "MINOS", {0, double(p)});
        vd_status st;
        vdstat(&st);
        calls += st.ncalls - st0.ncalls;
        double ep, en, er, gc;
        vderrs(p, &ep, &en, &er, &gc);
        alone.push_back({ep, en});
    }
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        Quiet par;
        vdeuse(base.e);
        vdecpy(par.e);
        vdeuse(par.e);
        const double args[6] = {0, 3, 1, 9, 4, 2};
        int err = -1;
        vdmnpa(fcn, args, 6, w.nworkers, w.map, nullptr, &err, nullptr);
        EXPECT_EQ(err, 0);
        int m = 0;
        double e2[4];
        vderrs(2, &e2[0], &e2[1], &e2[2], &e2[3]);
        EXPECT_EQ(e2[0], 0);
        EXPECT_EQ(e2[1], 0);
        for (int p : {3, 1, 4}) {
            double ep, en, er, gc;
            vderrs(p, &ep, &en, &er, &gc);
            EXPECT_EQ(ep, alone[m][0]) << p;
            EXPECT_EQ(en, alone[m][1]) << p;
            ++m;
        }
        vd_status st;
        vdstat(&st);
        EXPECT_EQ(st.ncalls, st0.ncalls + calls);
        EXPECT_STREQ(st.cstatus, "PROBLEMS");  // d's positive error is beyond its limit
        vdeuse(nullptr);
        const std::string t = par.text();
        // The ignored number is reported after the analyses of 3 and 1 and
        // before the table.
        const size_t ign = t.find(" PARAMETER NUMBER     9 NOT VARIABLE. IGNORED.");
        EXPECT_NE(ign, std::string::npos);
        EXPECT_LT(ign, t.find("EXCEEDS ITS LIMIT."));
        EXPECT_NE(t.find("STATUS=PROBLEMS"), std::string::npos);
    }
}

// A lower minimum met by one analysis: the command is the sequential one
// from the state before, banner, new minimization and all.
TEST(ParallelMinos, LowerMinimumRunsTheSequentialCommand) {
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        Quiet seq, par;
        for (vd_engine *e : {seq.e, par.e}) {
            vdeuse(e);
            int err;
            double lo = -3.0, hi = 3.1;
            vdparm(1, "x", -0.3, 0.1, &lo, &hi, &err);
            lo = hi = 0;
            vdparm(2, "y", 0.0, 0.1, &lo, &hi, &err);
            vdparm(3, "z", 0.0, 0.1, &lo, &hi, &err);
            run(deep, "MIGRAD");
        }
        vdeuse(seq.e);
        const int status = run(deep, "MINOS");
        const std::vector<double> expect = snap(3);
        vdeuse(par.e);
        int err = -1;
        vdmnpa(deep, nullptr, 0, w.nworkers, w.map, nullptr, &err, nullptr);
        EXPECT_EQ(err, status);
        EXPECT_TRUE(same(snap(3), expect));
        vdeuse(nullptr);
        EXPECT_EQ(par.text(), seq.text());
        EXPECT_NE(par.text().find(" NEW MINIMUM FOUND."), std::string::npos);
    }
}

// A map that fails, results out of order, a user function that throws on a
// thread: status 5 and the engine as the command found it; the exception
// goes on to the caller.
TEST(ParallelMinos, FailuresLeaveTheEngineAsItWas) {
    struct Case {
        const char *name;
        vd_fcn f;
        int nworkers;
        vd_mnmap map;
        bool throws;
    };
    const Case cases[] = {{"failing map", fcn, 0, failing, false},
                          {"results swapped", fcn, 0, swapped, false},
                          {"FCN throws on a thread", throws, 3, nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quiet par;
        setup(par.e, fcn, 1);
        vdeuse(par.e);
        const std::vector<double> before = snap(4);
        int err = -1;
        bool thrown = false;
        try {
            vdmnpa(c.f, nullptr, 0, c.nworkers, c.map, nullptr, &err, nullptr);
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws);
        if (!c.throws) {
            EXPECT_EQ(err, 5);
        }
        std::vector<double> now = snap(4);
        // Only the status words tell of the abandoned command.
        EXPECT_TRUE(same(std::vector<double>(now.begin(), now.begin() + 4 * 9 + 16),
                         std::vector<double>(before.begin(), before.begin() + 4 * 9 + 16)));
        vdeuse(nullptr);
    }
}

// x's profile has a bump one parabolic error out, so the inner minimizations
// of its analysis store a debug message of the line search; the messages of
// the analyses must come out stored as the sequential command stores them,
// call counts and all, and each once (the last analysis's own image is one
// of those read).
void bump(int, double *, double *fval, const double *x, int, void *) {
    const double b = (x[0] - 1) / 0.2;
    const double d = x[1] - 0.3 * x[0];
    *fval = x[0] * x[0] + 3 * std::exp(-b * b) + d * d;
}

std::string messages() {
    using namespace veldan;
    std::string t;
    for (int k = 1; k <= 2; ++k) {
        t += std::to_string(vd7cnv.nwarn[k]) + " " + std::to_string(vd7wri.warnpos[k]) + ":";
        for (int s = 1; s <= 10; ++s) {
            t += " " + std::to_string(vd7wri.warncalls[k][s]) + " " +
                 std::string(vd7wrc.warnorig[k][s].view()) +
                 std::string(vd7wrc.warntext[k][s].view());
        }
        t += "\n";
    }
    return t;
}

TEST(ParallelMinos, MessagesStoredAsTheSequentialCommandStoresThem) {
    Quiet seq, par;
    for (vd_engine *e : {seq.e, par.e}) {
        vdeuse(e);
        run(bump, "SET NOWARNINGS");
        int err;
        double lo = 0, hi = 0;
        vdparm(1, "x", 0.1, 0.1, &lo, &hi, &err);
        vdparm(2, "y", 0.1, 0.1, &lo, &hi, &err);
        run(bump, "MIGRAD");
    }
    // x first, and x last: its message then comes after y's calls.
    for (const std::vector<double> &args : {std::vector<double>{0, 1, 2}, {0, 2, 1}}) {
        Quiet ref;
        vdeuse(seq.e);
        vdecpy(ref.e);
        vdeuse(ref.e);
        run(bump, "MINOS", args);
        const std::string expect = messages();
        const std::vector<double> state = snap(2);
        EXPECT_NE(expect.find("VDLINE"), std::string::npos);
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(w.name) + " list " + std::to_string(args[1]));
            Quiet one;
            vdeuse(par.e);
            vdecpy(one.e);
            vdeuse(one.e);
            int err = -1;
            vdmnpa(bump, args.data(), 3, w.nworkers, w.map, nullptr, &err, nullptr);
            EXPECT_EQ(err, 0);
            EXPECT_EQ(messages(), expect);
            EXPECT_TRUE(same(snap(2), state));
        }
    }
    vdeuse(nullptr);
}

// The facade: a lambda declared thread-safe by the threads it is given.
TEST(ParallelMinos, FacadeAsTheSequentialCommand) {
    namespace vd = veldan::api;
    auto f = [](std::span<const double> x) {
        const double d = x[1] - x[0] * x[0];
        return 10 * d * d + (1 - x[0]) * (1 - x[0]) + 0.1 * x[1] * x[1] * x[1] * x[1];
    };
    vd::Engine seq, par;
    for (vd::Engine *e : {&seq, &par}) {
        e->define(1, "a", 0.5, 0.1);
        e->define(2, "b", 0.3, 0.1);
        e->run("MIGRAD", f);
    }
    EXPECT_EQ(seq.run("MINOS", f), vd::Status::done);
    EXPECT_EQ(par.minos_parallel(f, 4), vd::Status::done);
    for (int k = 1; k <= 2; ++k) {
        const vd::Errors a = par.errors(k), b = seq.errors(k);
        EXPECT_EQ(a.plus, b.plus) << k;
        EXPECT_EQ(a.minus, b.minus) << k;
        EXPECT_LT(a.minus, 0);
    }
}

TEST(ParallelMinos, ForeignTasksAreRefused) {
    std::vector<char> junk(vdmnsz(), 0);
    std::vector<char> out(vdmnsz());
    EXPECT_EQ(vdmnrt(junk.data(), out.data(), fcn, nullptr), 1);
    EXPECT_EQ(vdmnrt(nullptr, out.data(), fcn, nullptr), 1);
}

}  // namespace
