// Independent engines: fits in different threads, and engines of their own
// used alternately in one thread, give exactly the results of the same fits
// run one after the other; the Engine object's quiet output, its name checks
// and a user function that throws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "veldan.hpp"

namespace {

namespace vd = veldan::api;

struct Def {
    int parno;
    const char *name;
    double value, step, lower, upper;
};

struct Cmd {
    const char *text;
    std::vector<double> args;
};

// One fit: its parameters, its function and the commands run on it.
struct Problem {
    const char *label;
    std::vector<Def> defs;
    std::function<double(std::span<const double>)> f;
    std::vector<Cmd> cmds;
};

// Everything a fit leaves behind, compared bit for bit.
struct Result {
    std::vector<int> statuses;
    std::vector<double> numbers;  // values, errors, MINOS errors, covariance
    long calls = 0;
    std::string text;  // the printed reports
};

double sq(double x) {
    return x * x;
}

double rosen(std::span<const double> x, int n) {
    double s = 0;
    for (int i = 0; i + 1 < n; ++i) s += 100 * sq(x[i + 1] - sq(x[i])) + sq(1 - x[i]);
    return s;
}

std::vector<Problem> problems() {
    std::vector<Problem> p;
    p.push_back({"quadratic at (-3, 5)",
                 {{1, "x", 0, 0.1, 0, 0}, {2, "y", 0, 0.1, 0, 0}},
                 [](std::span<const double> x) { return sq(x[0] + 3) + 2 * sq(x[1] - 5); },
                 {{"MIGRAD", {}}, {"MINOS", {}}}});
    p.push_back({"Rosenbrock",
                 {{1, "a", -1.2, 0.1, 0, 0}, {2, "b", 1, 0.1, 0, 0}},
                 [](std::span<const double> x) { return rosen(x, 2); },
                 {{"MIGRAD", {}}, {"HESSE", {}}}});
    p.push_back({"extended Rosenbrock, 6 limited",
                 {{1, "x1", -1.2, 0.1, -5, 5},
                  {2, "x2", 1, 0.1, -5, 5},
                  {3, "x3", -1.2, 0.1, -5, 5},
                  {4, "x4", 1, 0.1, -5, 5},
                  {5, "x5", -1.2, 0.1, -5, 5},
                  {6, "x6", 1, 0.1, -5, 5}},
                 [](std::span<const double> x) { return rosen(x, 6); },
                 {{"MIGRAD", {}}, {"HESSE", {}}}});
    p.push_back({"likelihood, UP 0.5",
                 {{1, "mean", 1, 0.1, 0, 0}, {2, "sigma", 2, 0.1, 0.1, 10}},
                 [](std::span<const double> x) {
                     static const double data[] = {1.2, 0.7, 2.1, 1.9, 0.3, 1.4, 1.1, 2.5};
                     double s = 0;
                     for (double d : data) s += sq((d - x[0]) / x[1]) / 2 + std::log(x[1]);
                     return s;
                 },
                 {{"SET ERR", {0.5}}, {"MIGRAD", {}}, {"MINOS", {}}}});
    p.push_back({"correlated quadratic, strategy 2",
                 {{1, "p1", 1, 0.5, 0, 0},
                  {2, "p2", 1, 0.5, 0, 0},
                  {3, "p3", 1, 0.5, 0, 0},
                  {4, "p4", 1, 0.5, 0, 0}},
                 [](std::span<const double> x) {
                     double s = 0;
                     for (int i = 0; i < 4; ++i) s += (i + 1) * sq(x[i] - i);
                     return s + 0.5 * x[0] * x[1] + 0.3 * x[2] * x[3];
                 },
                 {{"SET STRATEGY", {2}}, {"MIGRAD", {}}, {"HESSE", {}}}});
    p.push_back({"fixed parameter and MINOS of one",
                 {{1, "u", 2, 0.2, 0, 0}, {2, "v", 3, 0.2, 0, 0}, {3, "w", 1, 0.2, 0, 0}},
                 [](std::span<const double> x) {
                     return sq(x[0] - 1) + sq(x[1] - x[0]) * 3 + sq(x[2] - 2) * x[1] * x[1];
                 },
                 {{"FIX", {3}}, {"MIGRAD", {}}, {"RELEASE", {3}}, {"MIGRAD", {}}, {"MINOS", {2}}}});
    p.push_back({"simplex, random search, improve",
                 {{1, "s", 3, 0.5, 0, 0}, {2, "t", -2, 0.5, 0, 0}},
                 [](std::span<const double> x) {
                     return sq(x[0] * x[0] - 1) + sq(x[1] - 0.5) + 0.1 * x[0];
                 },
                 {{"SET RANDOM", {4711}},
                  {"SIMPLEX", {}},
                  {"SEEK", {200}},
                  {"MIGRAD", {}},
                  {"IMPROVE", {50}}}});
    p.push_back({"call limit stop",
                 {{1, "a", -1.2, 0.1, 0, 0}, {2, "b", 1, 0.1, 0, 0}},
                 [](std::span<const double> x) { return rosen(x, 2); },
                 {{"MIGRAD", {30}}, {"SCAN", {1}}}});
    return p;
}

// Values, errors, MINOS errors and the covariance as the engine now holds
// them, through the free functions (on the current engine).
void collect(Result &r, int nparams) {
    for (int k = 1; k <= nparams; ++k) {
        const vd::Param p = vd::param(k);
        const vd::Errors e = vd::errors(k);
        r.numbers.insert(r.numbers.end(), {p.value, p.error, p.lower, p.upper, e.plus, e.minus,
                                           e.parabolic, e.global});
    }
    std::vector<double> cov(100);
    vd::covariance(cov, 10);
    r.numbers.insert(r.numbers.end(), cov.begin(), cov.end());
}

// The fit through the free functions on the calling thread's current engine,
// its reports kept in memory.
Result run_free(const Problem &pb) {
    Result r;
    vd::BufferUnit out(6);
    vd::init(5, 6, 7);
    for (const Def &d : pb.defs) vd::define(d.parno, d.name, d.value, d.step, d.lower, d.upper);
    auto f = [&](std::span<const double> x) {
        ++r.calls;
        return pb.f(x);
    };
    for (const Cmd &c : pb.cmds) r.statuses.push_back(static_cast<int>(vd::run(c.text, f, c.args)));
    collect(r, static_cast<int>(pb.defs.size()));
    r.text = std::string(out.text());
    return r;
}

// The same fit, one step at a time, on an Engine object of its own.
struct Stepper {
    const Problem &pb;
    vd::Engine eng{vd::Output::memory};
    Result r;
    std::size_t next = 0;

    explicit Stepper(const Problem &p) : pb(p) {
        // The print level vdinit gives, as the free-function runs have.
        eng.run("SET PRINTOUT", [](std::span<const double>) { return 0.0; }, {1});
        eng.clear_output();
        for (const Def &d : pb.defs) eng.define(d.parno, d.name, d.value, d.step, d.lower, d.upper);
    }
    bool step() {
        if (next == pb.cmds.size()) return false;
        const Cmd &c = pb.cmds[next++];
        auto f = [&](std::span<const double> x) {
            ++r.calls;
            return pb.f(x);
        };
        r.statuses.push_back(static_cast<int>(eng.run(c.text, f, c.args)));
        return true;
    }
    Result finish() {
        while (step()) {
        }
        const int n = static_cast<int>(pb.defs.size());
        for (int k = 1; k <= n; ++k) {
            const vd::Param p = eng.param(k);
            const vd::Errors e = eng.errors(k);
            r.numbers.insert(r.numbers.end(), {p.value, p.error, p.lower, p.upper, e.plus, e.minus,
                                               e.parabolic, e.global});
        }
        std::vector<double> cov(100);
        eng.covariance(cov, 10);
        r.numbers.insert(r.numbers.end(), cov.begin(), cov.end());
        r.text = eng.output();
        return r;
    }
};

Result run_engine(const Problem &pb) {
    Stepper s(pb);
    return s.finish();
}

// Bit for bit: NaN equals NaN, and -0 differs from +0.
void expect_identical(const Result &a, const Result &b, const char *label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(a.statuses, b.statuses);
    EXPECT_EQ(a.calls, b.calls);
    ASSERT_EQ(a.numbers.size(), b.numbers.size());
    EXPECT_EQ(0,
              std::memcmp(a.numbers.data(), b.numbers.data(), a.numbers.size() * sizeof(double)));
    EXPECT_EQ(a.text, b.text);
}

TEST(Engines, ProblemsConvergeWhereExpected) {
    // The fits are sound ones: the serial results are worth comparing with.
    const std::vector<Problem> ps = problems();
    const Result q = run_free(ps[0]);
    EXPECT_NEAR(q.numbers[0], -3, 1e-4);
    EXPECT_NEAR(q.numbers[8], 5, 1e-4);
    EXPECT_NE(q.text.find("MIGRAD MINIMIZATION HAS CONVERGED"), std::string::npos);
    const Result lim = run_free(ps[7]);
    EXPECT_EQ(lim.statuses[0], static_cast<int>(vd::Status::missed));
}

TEST(Engines, EightThreadsGiveTheSerialResultsBitForBit) {
    const std::vector<Problem> ps = problems();
    std::vector<Result> serial;
    for (const Problem &p : ps) serial.push_back(run_free(p));

    // Each thread runs its fit twice on its own default engine and once on
    // an Engine object, all threads at once.
    std::vector<Result> a(ps.size()), b(ps.size()), c(ps.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ps.size(); ++i)
        threads.emplace_back([&, i] {
            a[i] = run_free(ps[i]);
            c[i] = run_engine(ps[i]);
            b[i] = run_free(ps[i]);
        });
    for (std::thread &t : threads) t.join();

    for (std::size_t i = 0; i < ps.size(); ++i) {
        expect_identical(serial[i], a[i], ps[i].label);
        expect_identical(serial[i], b[i], ps[i].label);
        // An Engine prints no banner, and its first report line differs
        // (the SET PRINTOUT echo went before clear_output), so its numbers
        // and calls are compared, and its reports with its own serial run.
        EXPECT_EQ(serial[i].numbers, c[i].numbers) << ps[i].label;
        EXPECT_EQ(serial[i].calls, c[i].calls) << ps[i].label;
        EXPECT_EQ(serial[i].statuses, c[i].statuses) << ps[i].label;
    }
}

TEST(Engines, InterleavedEnginesGiveTwoSequentialPrograms) {
    const std::vector<Problem> ps = problems();
    for (std::size_t i = 0; i + 1 < ps.size(); i += 2) {
        const Result first = run_engine(ps[i]);
        const Result second = run_engine(ps[i + 1]);
        Stepper x(ps[i]), y(ps[i + 1]);
        // Between the two, the thread's default engine runs a fit of its own.
        bool more = true;
        while (more) {
            more = x.step();
            more = y.step() || more;
            (void)run_free(ps[0]);
        }
        expect_identical(first, x.finish(), ps[i].label);
        expect_identical(second, y.finish(), ps[i + 1].label);
    }
}

TEST(Engines, FitInsideTheUserFunctionOfAnother) {
    // The outer function's value at each point comes from an inner fit on
    // an engine of its own: a profile over the inner parameter.
    vd::Engine inner;
    inner.define(1, "z", 0, 0.1);
    auto outer_f = [&](std::span<const double> x) {
        const double a = x[0];
        inner.init();
        inner.define(1, "z", 0, 0.1);
        inner.run("MIGRAD", [a](std::span<const double> z) { return sq(z[0] - a); });
        return sq(inner.param(1).value - 2) + 1;
    };
    vd::Engine outer;
    outer.define(1, "a", 0, 0.1);
    EXPECT_EQ(outer.run("MIGRAD", outer_f), vd::Status::done);
    EXPECT_NEAR(outer.param(1).value, 2, 1e-3);
    EXPECT_NEAR(outer.param(1).error, 1, 1e-2);
    EXPECT_EQ(outer.param(1).name, "a");
    EXPECT_EQ(inner.param(1).name, "z");
    EXPECT_FALSE(inner.param(2).defined);
}

TEST(EngineObject, QuietAndMemoryEnginesPrintNothingUnasked) {
    auto f = [](std::span<const double> x) { return sq(x[0] - 1); };
    vd::Engine mem(vd::Output::memory);
    EXPECT_EQ(mem.output(), "");  // no banner
    mem.define(1, "x", 0, 0.1);
    EXPECT_EQ(mem.run("MIGRAD", f), vd::Status::done);
    EXPECT_EQ(mem.output().find("MIGRAD MINIMIZATION HAS CONVERGED"), std::string::npos);

    mem.run("SET PRINTOUT", f, {1});
    mem.clear_output();
    mem.run("MIGRAD", f);
    const std::string text = mem.output();
    EXPECT_NE(text.find("MIGRAD MINIMIZATION HAS CONVERGED"), std::string::npos) << text;

    // A quiet engine leaves the thread's own output unit alone.
    vd::BufferUnit out(6);
    vd::init(5, 6, 7);
    const std::size_t before = out.text().size();
    vd::Engine quiet;
    quiet.define(1, "x", 0, 0.1);
    quiet.run("MIGRAD", f);
    quiet.run("SHOW COVARIANCE", f);
    EXPECT_EQ(out.text().size(), before);
    EXPECT_NEAR(quiet.param(1).value, 1, 1e-6);
}

TEST(EngineObject, NamesTheEngineWouldCutOrConfuseAreRefused) {
    vd::Engine eng;
    EXPECT_TRUE(eng.define(1, "abcdefghij", 1, 0.1));  // exactly 10
    EXPECT_TRUE(eng.define(2, "short     ", 1, 0.1));  // trailing blanks are no part of it
    EXPECT_THROW(eng.define(3, "abcdefghijk", 1, 0.1), std::invalid_argument);
    EXPECT_THROW(eng.define(3, "short", 1, 0.1), std::invalid_argument);
    EXPECT_THROW(eng.define(3, "abcdefghij", 1, 0.1), std::invalid_argument);
    EXPECT_FALSE(eng.param(3).defined);           // nothing was defined by a refusal
    EXPECT_TRUE(eng.define(2, "short", 2, 0.1));  // the same parameter again
    EXPECT_EQ(eng.param(2).value, 2);
    try {
        eng.define(4, "much_too_long_name", 1, 0.1);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("much_too_long_name"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("10 characters"), std::string::npos);
    }
    // The free function keeps the engine's own behaviour: the name is cut.
    vd::BufferUnit out(6);
    vd::init(5, 6, 7);
    EXPECT_TRUE(vd::define(1, "abcdefghijk", 1, 0.1));
    EXPECT_EQ(vd::param(1).name, "abcdefghij");
}

TEST(EngineObject, AThrowingFunctionEndsTheCommandAndLeavesTheEngineUsable) {
    auto f = [](std::span<const double> x) { return sq(x[0] - 1) + sq(x[1] + 2) + x[0] * x[1]; };
    vd::Engine ref, eng(vd::Output::memory);
    for (vd::Engine *e : {&ref, &eng}) {
        e->define(1, "x", 0, 0.1);
        e->define(2, "y", 0, 0.1);
        e->run("SET PRINTOUT", f, {0});
    }
    int calls = 0;
    auto bad = [&](std::span<const double> x) {
        if (++calls == 15) throw std::domain_error("no value here");
        return f(x);
    };
    EXPECT_THROW(eng.run("MIGRAD", bad), std::domain_error);
    EXPECT_NE(eng.output().find("THE USER FUNCTION THREW AN EXCEPTION. COMMAND ABANDONED: MIGRAD"),
              std::string::npos);
    // Left as the command found it: the starting point, no minimum.
    EXPECT_EQ(eng.param(1).value, 0);
    EXPECT_EQ(eng.param(2).value, 0);

    // And usable: the same fit then gives the reference's results exactly.
    EXPECT_EQ(ref.run("MIGRAD", f), vd::Status::done);
    EXPECT_EQ(eng.run("MIGRAD", f), vd::Status::done);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(ref.param(k).value, eng.param(k).value);
        EXPECT_EQ(ref.param(k).error, eng.param(k).error);
    }

    // Through the C routine the status is 5 when the exception arrives.
    vd::Engine c;
    c.define(1, "x", 0, 0.1);
    c.define(2, "y", 0, 0.1);
    const vd_engine *h = c.handle();
    vd_engine *prev = vdecur();
    ASSERT_EQ(vdeuse(const_cast<vd_engine *>(h)), 0);
    int err = -1;
    calls = 0;
    auto trampoline = [](int, double *, double *fval, const double *, int, void *) {
        (void)fval;
        throw std::runtime_error("from C");
    };
    EXPECT_THROW(vdexcm(trampoline, "MIGRAD", nullptr, 0, &err, nullptr), std::runtime_error);
    EXPECT_EQ(err, 5);
    vdeuse(prev);
}

TEST(EngineObject, StatusAndShownValuesAreTheEnginesOwn) {
    vd::Engine a, b;
    a.define(1, "x", 0, 0.1);
    a.define(3, "z", 0, 0.1);  // FCN is shown parameters 1 to 3
    std::size_t shown = 0;
    auto f = [&](std::span<const double> x) {
        shown = x.size();
        return sq(x[0] - 1) + sq(x[2] + 1);
    };
    EXPECT_TRUE(std::isnan(a.status().amin));
    EXPECT_EQ(a.run("MIGRAD", f), vd::Status::done);
    EXPECT_EQ(shown, 3u);
    const vd::FitStatus sa = a.status(), sb = b.status();
    EXPECT_TRUE(sa.valid());
    EXPECT_EQ(sa.nvar, 2);
    EXPECT_EQ(sa.nuext, 3);
    EXPECT_EQ(sa.cstatus, "CONVERGED");
    EXPECT_FALSE(sb.valid());  // b has no fit of its own
    EXPECT_EQ(sb.nvar, 0);
    EXPECT_TRUE(std::isnan(sb.amin));
}

TEST(EngineObject, SaveAndLoadCarryAFitToAnotherEngine) {
    auto f = [](std::span<const double> x) {
        return sq(x[0] - 1) / 0.04 + sq(x[1] + 2) / 0.25 + (x[0] - 1) * (x[1] + 2);
    };
    const std::string path = ::testing::TempDir() + "engines_roundtrip.sav";
    std::remove(path.c_str());
    vd::Engine a;
    a.define(1, "x", 0, 0.1);
    a.define(2, "y", 0, 0.1, -10, 10);
    a.run("MIGRAD", f);
    a.run("MINOS", f);
    a.save(path);
    EXPECT_THROW(a.save(path), std::runtime_error);  // never overwritten

    vd::Engine b;
    b.load(path);
    EXPECT_EQ(b.param(2).name, "y");
    EXPECT_EQ(b.param(2).upper, 10);
    EXPECT_EQ(b.status().covstat, 1);  // a file's matrix is approximate
    b.run("MINOS", f);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_NEAR(b.errors(k).plus, a.errors(k).plus, 1e-3 * a.errors(k).plus);
        EXPECT_NEAR(b.errors(k).minus, a.errors(k).minus, -1e-3 * a.errors(k).minus);
    }
    EXPECT_THROW(b.load(path + ".missing"), std::runtime_error);
    std::remove(path.c_str());
}

TEST(EngineObject, AnEngineIsCurrentInOneThreadAtATime) {
    vd_engine *e = vdenew();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vdeuse(e), 0);
    EXPECT_EQ(vdecur(), e);
    int other_use = -1, other_del = -1;
    std::thread t([&] {
        other_use = vdeuse(e);
        other_del = vdedel(e);
    });
    t.join();
    EXPECT_EQ(other_use, 1);
    EXPECT_EQ(other_del, 1);
    EXPECT_EQ(vdeuse(nullptr), 0);
    EXPECT_EQ(vdecur(), nullptr);
    EXPECT_EQ(vdedel(e), 0);
}

}  // namespace
