// Batches of independent evaluations: whatever evaluates them (worker
// threads, a caller's evaluator), every result, printed line, stored message
// and call count must be the one-by-one run's, bit for bit, and a failing
// call must end the command as the first failure in the one-by-one order.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "evaluate/evaluate.h"
#include "fixture.h"
#include "identity/cases.h"
#include "state/state.h"
#include "veldan.hpp"

namespace {

using namespace veldan;
using vdfits::Case;
using vdfits::Cmd;
using vdfits::Fn;

// What FCN sees, gathered from any thread: the calls and a hash of the
// multiset of (iflag, all 100 values, result), so that the order in which
// the workers happen to run does not matter but every call does.
struct Probe {
    int n = 0;
    bool gradient = false;
    bool rough = false;  // a ripple on the scale of the derivative steps
    std::atomic<long> calls{0};
    std::atomic<std::uint64_t> sum{0};
    // Points (bit for bit) at which FCN throws, with the message it throws.
    std::map<std::string, std::string> bad;
};

std::string key(const double *xval) {
    return std::string(reinterpret_cast<const char *>(xval), sizeof(double) * maxpar);
}

void record(Probe &pr, const double *xval, int iflag, double f) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](const void *p, size_t len) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < len; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    };
    mix(&iflag, sizeof iflag);
    mix(xval, sizeof(double) * maxpar);
    mix(&f, sizeof f);
    pr.calls.fetch_add(1, std::memory_order_relaxed);
    pr.sum.fetch_add(h, std::memory_order_relaxed);
}

void maythrow(const Probe &pr, const double *xval) {
    if (pr.bad.empty()) return;
    const auto it = pr.bad.find(key(xval));
    if (it != pr.bad.end()) throw std::runtime_error(it->second);
}

extern "C" void rosen(int, double *grad, double *fval, const double *xval, int iflag, void *arg) {
    Probe &pr = *static_cast<Probe *>(arg);
    maythrow(pr, xval);
    const double f = vdfits::rosen(pr.n, pr.gradient, grad, xval, iflag);
    *fval = f;
    record(pr, xval, iflag, f);
}

// Rosenbrock in all parameters but the first, which nothing depends on: its
// second derivative is zero, and HESSE falls back to a diagonal matrix.
extern "C" void flat(int, double *grad, double *fval, const double *xval, int iflag, void *arg) {
    Probe &pr = *static_cast<Probe *>(arg);
    maythrow(pr, xval);
    const double f = vdfits::rosen(pr.n, false, grad, xval, iflag, 1);
    *fval = f;
    record(pr, xval, iflag, f);
}

extern "C" void quad(int, double *grad, double *fval, const double *xval, int iflag, void *arg) {
    Probe &pr = *static_cast<Probe *>(arg);
    maythrow(pr, xval);
    const double f = vdfits::quad(pr.n, pr.gradient, pr.rough, grad, xval, iflag);
    *fval = f;
    record(pr, xval, iflag, f);
}

vd_fcn fcn(Fn fn) {
    switch (fn) {
        case Fn::rosen:
            return rosen;
        case Fn::quad:
            return quad;
        case Fn::flat:
            return flat;
    }
    return nullptr;
}

// A caller's evaluator: the points last to first, from this thread, so that
// nothing can depend on the order of evaluation.  It counts its batches and
// remembers the largest, and fails at a point listed in bad.
struct Hook {
    std::atomic<int> batches{0};
    std::atomic<int> largest{0};
    const Probe *refuse = nullptr;  // points it reports as failed
};

extern "C" int hook(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn fcn,
                    void *userarg, void *batcharg) {
    Hook &h = *static_cast<Hook *>(batcharg);
    h.batches.fetch_add(1);
    if (npt > h.largest.load()) h.largest.store(npt);
    int first = 0;
    for (int p = npt - 1; p >= 0; --p) {
        const double *x = xval + p * maxpar;
        if (h.refuse && h.refuse->bad.count(key(x))) {
            first = p + 1;
            continue;
        }
        double grad[maxpar] = {};
        fcn(npar, grad, &fval[p], x, iflag, userarg);
    }
    return first;
}

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        vdfits::rosen4,
        vdfits::rosen6_limits,
        vdfits::rosen6_some_limits,
        vdfits::rosen4_gradient,
        {"quad5 up 0.5 print 3",
         Fn::quad,
         5,
         0,
         false,
         {{"SET ERRORDEF", {0.5}},
          {"SET PRINT", {3}},
          {"MIGRAD", {}},
          {"HESSE", {}},
          {"MINOS", {}}}},
        {"quad6 fixed, warnings kept",
         Fn::quad,
         6,
         2,
         false,
         {{"SET NOWARNINGS", {}},
          {"FIX", {3}},
          {"MIGRAD", {}},
          {"MINOS", {}},
          {"RELEASE", {3}},
          {"MIGRAD", {}},
          {"HESSE", {}},
          {"SET WARNINGS", {}}}},
        {"rosen2 derivative debug",
         Fn::rosen,
         2,
         2,
         false,
         {{"SET DEBUG", {2}},
          {"SET DEBUG", {3}},
          {"SET DEBUG", {5}},
          {"MIGRAD", {}},
          {"HESSE", {}}}},
        // Derivatives that do not settle: their messages are kept with the
        // call count of the one-by-one order.
        {"quad8 rough",
         Fn::quad,
         8,
         0,
         false,
         {{"SET PRINT", {-1}}, {"SET STRATEGY", {0}}, {"MIGRAD", {}}, {"HESSE", {}}},
         true},
        {"rosen5 first ignored",
         Fn::flat,
         5,
         0,
         false,
         {{"SET NOWARNINGS", {}}, {"MIGRAD", {}}, {"HESSE", {}}, {"SET WARNINGS", {}}},
         false,
         true},
        // More points than one batch holds, in the mixed terms of HESSE.
        {"rosen20 limits", Fn::rosen, 20, 1, false, {{"MIGRAD", {}}, {"HESSE", {}}}},
        // The grid points of SCAN (more than one batch holds, one found
        // lower) and of the contour map's rows (more than one batch too).
        {"rosen4 scans and map",
         Fn::rosen,
         4,
         2,
         false,
         {{"SET PRINT", {1}},
          {"SCAN", {}},
          {"SCAN", {2, 150, -3, 4}},
          {"MIGRAD", {}},
          {"SET WIDTH", {130}},
          {"CONTOUR", {1, 2}},
          {"SCAN", {3, 20}}}},
        vdfits::quad50,
    };
    return all;
}

std::string hex(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " %a", x);
    return buf;
}

// Everything a run leaves: its printed lines, statuses, exceptions, the
// engine's results and stored messages in hexadecimal, and what FCN saw.
struct Outcome {
    std::string text;
    long calls = 0;
    std::uint64_t sum = 0;
};

void results(std::string &t, int n) {
    t += "nfcall " + std::to_string(vd7cnv.nfcall) + hex(vd7min.amin) + hex(vd7min.edm) + "\n";
    for (int k = 1; k <= n; ++k) {
        double val = 0, err = 0, lo = 0, hi = 0, ep = 0, en = 0, epar = 0, gc = 0;
        int other = 0;
        vdpout(k, nullptr, 0, &val, &err, &lo, &hi, &other);
        vderrs(k, &ep, &en, &epar, &gc);
        t += std::to_string(other) + hex(val) + hex(err) + hex(ep) + hex(en) + hex(epar) + hex(gc) +
             "\n";
    }
    for (int k = 1; k <= vd7npr.npar * (vd7npr.npar + 1) / 2; ++k) t += hex(vd7var.vhmat[k]);
    t += "\nmessages";
    for (int kind = 1; kind <= 2; ++kind) {
        t += " " + std::to_string(vd7cnv.nwarn[kind]);
        for (int s = 1; s <= 10; ++s) {
            t += " " + std::to_string(vd7wri.warncalls[kind][s]) + " " +
                 std::string(vd7wrc.warntext[kind][s].view());
        }
    }
    t += "\n";
}

class ParallelTest : public vdtest::EngineTest {
  protected:
    void TearDown() override { vdwork(0); }

    // Outcome a case from a fresh engine with the evaluator set by `use`.
    template <class Use>
    Outcome run(const Case &c, Use use, Probe &pr) {
        vdtest::fresh_state();
        vd7ran = {};
        vdinit(5, 6, 7);
        use();
        pr.n = c.n;
        pr.gradient = c.gradient;
        pr.rough = c.rough;
        pr.calls = 0;
        pr.sum = 0;
        for (int k = 1; k <= c.n; ++k) vdfits::define(c, k);
        Outcome r;
        for (const Cmd &cmd : c.cmds) {
            int err = -1;
            std::string thrown = "-";
            try {
                vdexcm(fcn(c.fn), cmd.word, cmd.args.data(), int(cmd.args.size()), &err, &pr);
            } catch (const std::exception &e) {
                thrown = e.what();
            }
            r.text += std::string("== ") + cmd.word + " status " + std::to_string(err) +
                      " thrown " + thrown + "\n";
            for (const std::string &l : lines()) r.text += l + "\n";
            results(r.text, c.n);
        }
        r.calls = pr.calls;
        r.sum = pr.sum;
        return r;
    }
};

TEST_F(ParallelTest, EveryEvaluatorGivesTheOneByOneRunBitForBit) {
    for (const Case &c : cases()) {
        Probe pr;
        const Outcome serial = run(
            c, [] { vdwork(0); }, pr);
        for (int k : {1, 2, 8}) {
            const Outcome par = run(
                c, [k] { vdwork(k); }, pr);
            EXPECT_EQ(par.text, serial.text) << c.name << " with " << k << " workers";
            if (c.gives_up) continue;
            EXPECT_EQ(par.calls, serial.calls) << c.name << " with " << k << " workers";
            EXPECT_EQ(par.sum, serial.sum) << c.name << " with " << k << " workers";
        }
        Hook h;
        const Outcome own = run(
            c, [&h] { vdbtch(hook, &h); }, pr);
        EXPECT_EQ(own.text, serial.text) << c.name << " with a caller's evaluator";
        if (!c.gives_up) {
            EXPECT_EQ(own.calls, serial.calls) << c.name << " with a caller's evaluator";
            EXPECT_EQ(own.sum, serial.sum) << c.name << " with a caller's evaluator";
        }
        EXPECT_GT(h.batches.load(), 0) << c.name;
        if (c.n >= 4 && !c.gradient) {
            // The gradient's parameters share batches: more than one pair.
            EXPECT_GT(h.largest.load(), 2) << c.name;
        }
    }
}

TEST_F(ParallelTest, SettingsBelongToTheEngine) {
    EXPECT_EQ(vdwcnt(), 0);
    EXPECT_EQ(vdwork(-1), 1);
    EXPECT_EQ(vdwork(257), 1);
    EXPECT_EQ(vdwork(3), 0);
    EXPECT_EQ(vdwcnt(), 3);
    vdinit(5, 6, 7);
    EXPECT_EQ(vdwcnt(), 3) << "vdinit starts the fit afresh, not the platform";
    vd_engine *e = vdenew();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(vdeuse(e), 0);
    EXPECT_EQ(vdwcnt(), 0) << "a new engine evaluates one by one";
    Hook h;
    vdbtch(hook, &h);
    EXPECT_EQ(vdwcnt(), 0);
    ASSERT_EQ(vdeuse(nullptr), 0);
    EXPECT_EQ(vdwcnt(), 3);
    ASSERT_EQ(vdedel(e), 0);
    vdbtch(hook, &h);
    EXPECT_EQ(vdwcnt(), 0) << "a caller's evaluator replaces the workers";
    vdbtch(nullptr, nullptr);
    EXPECT_FALSE(vdbpar());
}

// The points the one-by-one run evaluates, in its order.
std::vector<std::string> trace(const Case &c) {
    struct Rec {
        Probe pr;
        std::vector<std::string> pts;
    };
    static Rec *cur = nullptr;
    Rec rec;
    cur = &rec;
    auto fcn = [](int np, double *g, double *f, const double *x, int fl, void *) {
        cur->pts.push_back(key(x));
        rosen(np, g, f, x, fl, &cur->pr);
    };
    rec.pr.n = c.n;
    vdtest::fresh_state();
    vdinit(5, 6, 7);
    for (int k = 1; k <= c.n; ++k) {
        double lo = 0, hi = 0;
        const std::string name = "X" + std::to_string(k);
        int err = 0;
        vdparm(k, name.c_str(), k % 2 == 1 ? -1.2 : 1.0, 0.1, &lo, &hi, &err);
    }
    for (const Cmd &cmd : c.cmds) {
        int err = -1;
        vdexcm(fcn, cmd.word, cmd.args.data(), int(cmd.args.size()), &err, nullptr);
    }
    cur = nullptr;
    vdtest::fresh_state();
    return rec.pts;
}

TEST_F(ParallelTest, TheFirstFailureInTheOneByOneOrderEndsTheCommand) {
    // FCN throws at two points; the one-by-one run meets `early` first.
    // Pairs are taken from the gradients (a later cycle of an early
    // parameter against the first cycle of a later one, which a batch of
    // all parameters evaluates sooner) and from HESSE's mixed points.
    const Case c{"rosen8", Fn::rosen, 8, 0, false, {{"MIGRAD", {}}, {"HESSE", {}}}};
    const std::vector<std::string> pts = trace(c);
    lines();  // what the tracing run printed
    std::map<std::string, int> seen;
    for (const std::string &p : pts) ++seen[p];
    std::vector<size_t> once;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (seen[pts[i]] == 1) once.push_back(i);
    }
    ASSERT_GT(once.size(), 40u);
    const size_t picks[][2] = {
        {1, 14}, {2, 15}, {3, 12}, {5, 9}, {8, 13}, {20, 21}, {once.size() - 8, once.size() - 2}};
    for (const auto &pk : picks) {
        const size_t early = once[pk[0]];
        const size_t late = once[pk[1]];
        Probe pr;
        pr.bad[pts[early]] = "early";
        pr.bad[pts[late]] = "late";
        const Outcome serial = run(
            c, [] { vdwork(0); }, pr);
        ASSERT_NE(serial.text.find("thrown early"), std::string::npos) << early;
        for (int k : {1, 2, 8}) {
            const Outcome par = run(
                c, [k] { vdwork(k); }, pr);
            EXPECT_EQ(par.text, serial.text)
                << "calls " << early << ", " << late << " with " << k << " workers";
        }
        // A caller's evaluator that reports the same points as failed ends
        // the command alike, with status 5 and nothing thrown.
        Probe quiet;
        Hook h;
        h.refuse = &pr;
        const Outcome own = run(
            c, [&h] { vdbtch(hook, &h); }, quiet);
        std::string expect = serial.text;
        for (size_t at; (at = expect.find("thrown early")) != std::string::npos;)
            expect.replace(at, 12, "thrown -");
        // and says that the evaluator failed, not that FCN threw.
        const std::string threw = "THE USER FUNCTION THREW AN EXCEPTION.";
        for (size_t at; (at = expect.find(threw)) != std::string::npos;)
            expect.replace(at, threw.size(), "THE BATCH EVALUATOR FAILED AT A POINT.");
        EXPECT_EQ(own.text, expect) << "calls " << early << ", " << late;
    }
}

TEST_F(ParallelTest, TheFacadeSetsWorkers) {
    // sum (i + 1) (x_i - i)^2: the minimum at x_i = i, errors 1/sqrt(i + 1).
    auto f = [](std::span<const double> x) {
        double s = 0;
        for (int i = 0; i < 6; ++i) s += (i + 1) * (x[i] - i) * (x[i] - i);
        return s;
    };
    std::vector<double> seen[2];
    for (int w : {0, 4}) {
        namespace api = veldan::api;
        api::init();
        for (int k = 1; k <= 6; ++k) ASSERT_TRUE(api::define(k, "x" + std::to_string(k), 3, 0.5));
        ASSERT_TRUE(api::workers(w));
        EXPECT_EQ(api::workers(), w);
        EXPECT_EQ(api::run("MIGRAD", f), api::Status::done);
        EXPECT_EQ(api::run("HESSE", f), api::Status::done);
        for (int k = 1; k <= 6; ++k) {
            const api::Param p = api::param(k);
            EXPECT_NEAR(p.value, k - 1, 1e-5) << k;
            EXPECT_NEAR(p.error, 1 / std::sqrt(double(k)), 1e-6) << k;
            seen[w > 0].push_back(p.value);
            seen[w > 0].push_back(p.error);
        }
    }
    EXPECT_FALSE(veldan::api::workers(-1));
    EXPECT_EQ(0, std::memcmp(seen[0].data(), seen[1].data(), sizeof(double) * seen[0].size()));
    lines();
}

TEST_F(ParallelTest, AnEngineObjectKeepsItsOwnWorkers) {
    // Two engine objects fit the same function, one with workers; the
    // thread's default engine stays one by one.
    auto f = [](std::span<const double> x) {
        double s = 0;
        for (int i = 0; i < 8; ++i) s += (x[i] - 0.5 * i) * (x[i] - 0.5 * i) * (1 + 0.1 * i);
        return s + 0.3 * x[0] * x[1];
    };
    namespace api = veldan::api;
    api::Engine one, many;
    ASSERT_TRUE(many.workers(8));
    EXPECT_EQ(many.workers(), 8);
    EXPECT_EQ(one.workers(), 0);
    EXPECT_EQ(vdwcnt(), 0);
    for (api::Engine *e : {&one, &many}) {
        for (int k = 1; k <= 8; ++k) ASSERT_TRUE(e->define(k, "x" + std::to_string(k), 2, 0.3));
        EXPECT_EQ(e->run("MIGRAD", f), api::Status::done);
        EXPECT_EQ(e->run("HESSE", f), api::Status::done);
    }
    for (int k = 1; k <= 8; ++k) {
        const api::Param a = one.param(k), b = many.param(k);
        EXPECT_EQ(0, std::memcmp(&a.value, &b.value, sizeof(double))) << k;
        EXPECT_EQ(0, std::memcmp(&a.error, &b.error, sizeof(double))) << k;
    }
    many.init();
    EXPECT_EQ(many.workers(), 8);
}

}  // namespace
