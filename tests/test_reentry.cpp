// From inside the user function, the engine that runs the command can be
// read but not changed: what would change it is refused with a status (an
// exception in the facade) and the command ends as it would have without the
// attempt, bit for bit.  Another engine stays usable from FCN.  Engine
// handles are checked: a deleted or unknown one is refused, never followed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

// a^2 + a b + 2 b^2 around (1, 2): correlated, minimum 0.
double bowl(const double *x) {
    const double a = x[0] - 1, b = x[1] - 2;
    return a * a + a * b + 2 * b * b;
}

// What a fit leaves behind, every number bit for bit.
struct Snapshot {
    std::vector<double> numbers;
    std::vector<int> counts;
    std::string title;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot() {
    Snapshot s;
    for (int k = 1; k <= 2; ++k) {
        char name[11] = {};
        double v = 0, e = 0, lo = 0, hi = 0;
        int other = -2;
        vdpout(k, name, 10, &v, &e, &lo, &hi, &other);
        s.numbers.insert(s.numbers.end(), {v, e, lo, hi});
        s.counts.push_back(other);
        s.title += name;
    }
    vd_status st;
    vdstat(&st);
    s.numbers.insert(s.numbers.end(), {st.amin, st.edm, st.up});
    s.counts.insert(s.counts.end(), {st.nvar, st.ncalls, st.covstat, st.minstat});
    double emat[4];
    vdemat(emat, 2);
    s.numbers.insert(s.numbers.end(), emat, emat + 4);
    s.title += st.cstatus;
    return s;
}

// Start the current engine quietly on the bowl, with "bowl" as the title.
void start(FILE *out) {
    vdattach(6, out);
    vdinit(5, 6, 7);
    vdseti("bowl");
    double lo = 0, hi = 0;
    int err = -1;
    vdparm(1, "a", 0, 0.1, &lo, &hi, &err);
    vdparm(2, "b", 0, 0.1, &lo, &hi, &err);
}

// Residuals whose sum of squares has the bowl's minimum.
int bowlres(int, int nres, double *r, const double *x, void *) {
    r[0] = x[0] - 1;
    r[1] = x[1] - 2;
    r[2] = 0.5 * (x[0] + x[1] - 3);
    return nres;
}

// The user function of the hostile runs: at its third call it tries every
// routine that would change its own engine, and reads it.
struct Hostile {
    vd_engine *self = nullptr;  // the engine of the command (null: default)
    std::string savefile;
    long calls = 0;
    bool tried = false;
    std::vector<std::pair<std::string, int>> got;  // routine, status
    bool readok = false;
};

void hostilefcn(int, double *, double *fval, const double *x, int, void *u) {
    Hostile &h = *static_cast<Hostile *>(u);
    *fval = bowl(x);
    if (++h.calls != 3) return;
    h.tried = true;
    h.got.emplace_back("vdbusy", vdbusy());
    vdinit(5, 6, 7);
    vdseti("changed");
    int err = -1;
    double lo = 0, hi = 0;
    // Making b a constant in the middle of MIGRAD.
    vdparm(2, "b", 2, 0, &lo, &hi, &err);
    h.got.emplace_back("vdparm", err);
    err = -1;
    vdexcm(hostilefcn, "MIGRAD", nullptr, 0, &err, u);
    h.got.emplace_back("vdexcm MIGRAD", err);
    const double level = 3;
    err = -1;
    vdexcm(nullptr, "SET PRINTOUT", &level, 1, &err, nullptr);
    h.got.emplace_back("vdexcm SET", err);
    int nfound = 0;
    err = -1;
    vdcpts(hostilefcn, 1, 2, 8, nullptr, nullptr, 0, &nfound, &err, u);
    h.got.emplace_back("vdcpts", err);
    h.got.emplace_back("vdcpts nfound", nfound);
    err = -1;
    vdlsqf(bowlres, nullptr, 3, 0, 0, &err, nullptr);
    h.got.emplace_back("vdlsqf", err);
    char msg[200];
    h.got.emplace_back("vdload", vdload(h.savefile.c_str(), msg, sizeof msg));
    h.got.emplace_back("vdedel", vdedel(h.self));
    // Reading is allowed, and shows the point FCN is called at.
    double v = 0;
    vdpout(1, nullptr, 0, &v, nullptr, nullptr, nullptr, nullptr);
    vd_status st;
    vdstat(&st);
    h.readok = v == x[0] && st.nvar == 2 && st.ncallscmd == 2;
}

void cleanfcn(int, double *, double *fval, const double *x, int, void *) {
    *fval = bowl(x);
}

class ReentryTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        out = open_memstream(&buf, &size);
        ASSERT_NE(out, nullptr);
        path = ::testing::TempDir() + "reentry.sav";
        std::remove(path.c_str());
        // A save file for vdload to be refused on.
        if (GetParam()) {
            own = vdenew();
            ASSERT_NE(own, nullptr);
            ASSERT_EQ(vdeuse(own), 0);
        }
        start(out);
        char msg[200];
        ASSERT_EQ(vdsavf(path.c_str(), msg, sizeof msg), 0) << msg;
    }
    void TearDown() override {
        vdattach(6, stdout);
        vdeuse(nullptr);
        if (own) {
            EXPECT_EQ(vdedel(own), 0);
        }
        vdattach(6, stdout);
        std::fclose(out);
        std::free(buf);
        std::remove(path.c_str());
    }
    std::string text() {
        std::fflush(out);
        return std::string(buf, size);
    }
    vd_engine *own = nullptr;
    FILE *out = nullptr;
    char *buf = nullptr;
    size_t size = 0;
    std::string path;
};

// The default engine (false) and an engine of vdenew (true).
TEST_P(ReentryTest, WhatWouldChangeTheRunningEngineIsRefused) {
    int err = -1;
    vdexcm(cleanfcn, "MIGRAD", nullptr, 0, &err, nullptr);
    ASSERT_EQ(err, 0);
    const Snapshot clean = snapshot();

    start(out);
    Hostile h;
    h.self = own;
    h.savefile = path;
    err = -1;
    vdexcm(hostilefcn, "MIGRAD", nullptr, 0, &err, &h);
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(h.tried);
    EXPECT_TRUE(h.readok);
    const std::vector<std::pair<std::string, int>> expected = {
        {"vdbusy", 1},
        {"vdparm", 1},
        {"vdexcm MIGRAD", 6},
        {"vdexcm SET", 6},
        {"vdcpts", 6},
        {"vdcpts nfound", -1},
        {"vdlsqf", 3},
        {"vdload", 3},
        // Deleting the default engine is no request at all.
        {"vdedel", GetParam() ? 2 : 0},
    };
    EXPECT_EQ(h.got, expected);
    // Nothing of it reached the fit: b stayed variable, the title stayed.
    EXPECT_EQ(snapshot(), clean);
    EXPECT_EQ(vdbusy(), 0);
    const std::string t = text();
    for (const char *r : {"VDINIT", "VDSETI", "VDPARM", "VDEXCM", "VDLSQF"}) {
        EXPECT_NE(t.find(std::string(" VELDAN ERROR.  ") + r +
                         " REFUSED: THE ENGINE IS RUNNING A COMMAND.\n"),
                  std::string::npos)
            << r;
    }
    // And the engine is as usable as ever.
    start(out);
    vdexcm(cleanfcn, "MIGRAD", nullptr, 0, &err, nullptr);
    EXPECT_EQ(snapshot(), clean);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReentryTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "own" : "default"; });

// A least-squares fit is a command for its residual function: what would
// change the engine is refused there too, and the fit is the clean one.
TEST(Reentry, TheResidualFunctionOfALeastSquaresFit) {
    FILE *null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    start(null);
    int err = -1;
    vdlsqf(bowlres, nullptr, 3, 0, 0, &err, nullptr);
    ASSERT_EQ(err, 0);
    const Snapshot clean = snapshot();

    start(null);
    struct Ctx {
        long calls = 0;
        std::vector<int> got;
    } c;
    auto hostile = [](int npar, int nres, double *r, const double *x, void *u) {
        Ctx &c = *static_cast<Ctx *>(u);
        if (++c.calls == 3) {
            c.got.push_back(vdbusy());
            int e = -1;
            double lo = 0, hi = 0;
            vdparm(2, "b", 2, 0, &lo, &hi, &e);
            c.got.push_back(e);
            e = -1;
            vdexcm(cleanfcn, "MIGRAD", nullptr, 0, &e, nullptr);
            c.got.push_back(e);
            e = -1;
            vdlsqf(bowlres, nullptr, 3, 0, 0, &e, nullptr);
            c.got.push_back(e);
        }
        return bowlres(npar, nres, r, x, nullptr);
    };
    vdlsqf(hostile, nullptr, 3, 0, 0, &err, &c);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(c.got, (std::vector<int>{1, 1, 6, 3}));
    EXPECT_EQ(snapshot(), clean);
    EXPECT_EQ(vdbusy(), 0);
    vdattach(6, stdout);
    std::fclose(null);
}

// From FCN another engine can be used to the full, while the engine of the
// command, parked meanwhile, can be neither deleted nor taken by another
// thread; switching back to it is allowed.
TEST(Reentry, AnotherEngineFromInsideTheUserFunction) {
    vd_engine *a = vdenew(), *b = vdenew();
    ASSERT_TRUE(a && b);
    FILE *null = std::fopen("/dev/null", "w");
    ASSERT_EQ(vdeuse(a), 0);
    start(null);
    int err = -1;
    vdexcm(cleanfcn, "MIGRAD", nullptr, 0, &err, nullptr);
    const Snapshot clean = snapshot();

    start(null);
    struct Ctx {
        vd_engine *a, *b;
        FILE *null;
        long calls = 0;
        std::vector<int> got;
        Snapshot inner;
    } c{a, b, null, 0, {}, {}};
    auto fcn = [](int, double *, double *fval, const double *x, int, void *u) {
        Ctx &c = *static_cast<Ctx *>(u);
        *fval = bowl(x);
        if (++c.calls != 3) return;
        c.got.push_back(vdeuse(c.b));
        c.got.push_back(vdbusy());
        start(c.null);
        int e = -1;
        vdexcm(cleanfcn, "MIGRAD", nullptr, 0, &e, nullptr);
        c.got.push_back(e);
        c.inner = snapshot();
        c.got.push_back(vdedel(c.a));
        int other = -1;
        std::thread t([&] { other = vdeuse(c.a); });
        t.join();
        c.got.push_back(other);
        c.got.push_back(vdeuse(c.a));
        c.got.push_back(vdbusy());
    };
    vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &c);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(c.got, (std::vector<int>{0, 0, 0, 2, 1, 0, 1}));
    EXPECT_EQ(snapshot(), clean);
    EXPECT_EQ(c.inner, clean);  // the same fit on b, inside
    vdeuse(nullptr);
    EXPECT_EQ(vdedel(a), 0);
    EXPECT_EQ(vdedel(b), 0);
    std::fclose(null);
}

// The facade throws std::logic_error for each refused call, on an Engine
// object and through the free functions on the thread's engine.
TEST(Reentry, TheFacadeThrowsLogicError) {
    const std::string path = ::testing::TempDir() + "reentry_facade.sav";
    std::remove(path.c_str());
    auto f = [](std::span<const double> x) { return bowl(x.data()); };
    vd::Engine ref;
    ref.define(1, "a", 0, 0.1);
    ref.define(2, "b", 0, 0.1);
    ref.save(path);
    ASSERT_EQ(ref.run("MIGRAD", f), vd::Status::done);

    vd::Engine e;
    e.define(1, "a", 0, 0.1);
    e.define(2, "b", 0, 0.1);
    int calls = 0, thrown = 0;
    auto res = [](std::span<const double> x, std::span<double> r) {
        bowlres(0, 3, r.data(), x.data(), nullptr);
    };
    std::string first;
    vd::Param seen;
    auto hostile = [&](std::span<const double> x) {
        if (++calls == 3) {
            const std::vector<std::function<void()>> attempts = {
                [&] { e.define(2, "b", 2, 0); },
                [&] { e.init(); },
                [&] { e.title("changed"); },
                [&] { e.load(path); },
                [&] { e.run("MIGRAD", f); },
                [&] { vd::define(2, "b", 2, 0); },
                [&] { vd::init(); },
                [&] { vd::title("changed"); },
                [&] { vd::load(path); },
                [&] { vd::run("HESSE", f); },
                [&] { e.least_squares(res, 3); },
                [&] { vd::least_squares(res, 3); },
            };
            for (const auto &a : attempts) {
                try {
                    a();
                } catch (const std::logic_error &err) {
                    if (thrown++ == 0) first = err.what();
                }
            }
            seen = e.param(1);  // reading stays allowed
        }
        return bowl(x.data());
    };
    EXPECT_EQ(e.run("MIGRAD", hostile), vd::Status::done);
    EXPECT_EQ(thrown, 12);
    EXPECT_EQ(first,
              "veldan::api::Engine::define: the engine is running a command, and its user "
              "function cannot change it");
    EXPECT_TRUE(seen.defined);
    EXPECT_EQ(seen.name, "a");
    const vd::FitStatus a = ref.status(), b = e.status();
    EXPECT_EQ(a.amin, b.amin);
    EXPECT_EQ(a.ncalls, b.ncalls);
    EXPECT_TRUE(b.valid());
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(ref.param(k).value, e.param(k).value);
        EXPECT_EQ(ref.param(k).error, e.param(k).error);
    }
    std::remove(path.c_str());
}

// On a worker thread the engine FCN finds current stands for the one it
// evaluates for, and a caller's batch evaluator runs inside the command: both
// are refused alike, and the fit is that of the one-by-one run.
TEST(Reentry, WorkersAndABatchEvaluatorAreRefusedAlike) {
    struct Ctx {
        std::thread::id main;
        std::atomic<int> calls{0}, onworker{0}, busy{0}, refused{0}, tries{0};
    };
    auto fcn = [](int, double *, double *fval, const double *x, int, void *u) {
        Ctx &c = *static_cast<Ctx *>(u);
        *fval = bowl(x);
        ++c.calls;
        if (std::this_thread::get_id() == c.main) return;
        ++c.onworker;
        if (vdbusy()) ++c.busy;
        // One attempt is enough to see it refused (each prints its line).
        if (c.tries++ == 0) {
            double lo = 0, hi = 0;
            int err = -1;
            vdparm(2, "b", 2, 0, &lo, &hi, &err);
            if (err == 1) ++c.refused;
        }
    };
    auto hook = [](int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn f,
                   void *userarg, void *batcharg) {
        Ctx &c = *static_cast<Ctx *>(batcharg);
        if (vdbusy()) ++c.busy;
        if (c.tries++ == 0) {
            double lo = 0, hi = 0;
            int err = -1;
            vdparm(2, "b", 2, 0, &lo, &hi, &err);
            if (err == 1) ++c.refused;
        }
        double grad[100];
        for (int p = 0; p < npt; ++p) f(npar, grad, &fval[p], xval + 100 * p, iflag, userarg);
        return 0;
    };
    FILE *null = std::fopen("/dev/null", "w");
    auto fit = [&](int how, Ctx &c) {
        vd_engine *e = vdenew();
        EXPECT_EQ(vdeuse(e), 0);
        start(null);
        if (how == 1) vdwork(3);
        if (how == 2) vdbtch(hook, &c);
        c.main = std::this_thread::get_id();
        int err = -1;
        vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &c);
        vdexcm(fcn, "HESSE", nullptr, 0, &err, &c);
        EXPECT_EQ(err, 0);
        const Snapshot s = snapshot();
        vdeuse(nullptr);
        EXPECT_EQ(vdedel(e), 0);
        return s;
    };
    Ctx serial, pool, batch;
    const Snapshot one = fit(0, serial);
    EXPECT_EQ(fit(1, pool), one);
    EXPECT_GT(pool.onworker.load(), 0);
    EXPECT_EQ(pool.busy.load(), pool.onworker.load());
    EXPECT_EQ(pool.refused.load(), 1);
    EXPECT_EQ(fit(2, batch), one);
    EXPECT_GT(batch.busy.load(), 0);
    EXPECT_EQ(batch.refused.load(), 1);
    std::fclose(null);
}

// A deleted or unknown handle is refused by every routine that takes one,
// and no later engine gets a handle used before.
TEST(Handles, DeletedAndUnknownHandlesAreRefused) {
    vd_engine *e = vdenew();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vdeuse(e), 0);
    EXPECT_EQ(vdecur(), e);
    ASSERT_EQ(vdeuse(nullptr), 0);
    ASSERT_EQ(vdedel(e), 0);
    vd_engine *unknown = reinterpret_cast<vd_engine *>(std::uintptr_t{0x5a5a5a5a});
    for (vd_engine *h : {e, unknown}) {
        EXPECT_EQ(vdeuse(h), 3);
        EXPECT_EQ(vdedel(h), 3);
        EXPECT_EQ(vdecur(), nullptr);
    }
    std::vector<vd_engine *> later;
    for (int k = 0; k < 50; ++k) {
        later.push_back(vdenew());
        ASSERT_NE(later.back(), nullptr);
        EXPECT_NE(later.back(), e);
        EXPECT_EQ(vdeuse(e), 3);
        if (k % 2) {
            EXPECT_EQ(vdedel(later.back()), 0);
        }
    }
    for (size_t k = 0; k < later.size(); ++k) EXPECT_EQ(vdedel(later[k]), k % 2 ? 3 : 0);
    EXPECT_EQ(vdecur(), nullptr);
}

}  // namespace
