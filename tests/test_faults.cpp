// Fault injection: the user function fails at one point of a MIGRAD, HESSE,
// MINOS run, for every point the run evaluates, by throwing or by returning
// NaN.  A throw ends its command with status 5 and the engine exactly as the
// command found it (the calls made stay counted), and running the command
// and the rest again gives the clean run bit for bit.  A NaN is a value the
// commands live with: each ends with status 0 or 4 and finite results, and
// the engine started afresh gives the clean run.  The worker pool and a
// caller's batch evaluator give the one-by-one outcome in every case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/session.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

using namespace veldan;

constexpr int npt = 3;  // the parameters FCN depends on

// a^2 + a b + 2 b^2 + 0.3 b^3 + (c - 0.5)^2 / 4 around a = 1, b = 2, with c
// limited: unequal MINOS errors, a matrix row in internal coordinates.
double bowl(const double *x) {
    const double a = x[0] - 1, b = x[1] - 2, c = x[2] - 0.5;
    return a * a + a * b + 2 * b * b + 0.3 * b * b * b + c * c / 4;
}

struct Point {
    double x[npt];
};

struct Injector {
    bool record = false;
    std::vector<Point> seen;  // the points of the clean run, in call order
    bool armed = false;
    Point fail{};
    bool nan = false;  // return NaN there instead of throwing
};

struct Failure : std::runtime_error {
    Failure() : std::runtime_error("injected") {}
};

void fcn(int, double *, double *f, const double *x, int, void *u) {
    Injector &in = *static_cast<Injector *>(u);
    if (in.record) {
        Point p;
        std::memcpy(p.x, x, sizeof p.x);
        in.seen.push_back(p);
    }
    if (in.armed && std::memcmp(x, in.fail.x, sizeof in.fail.x) == 0) {
        if (!in.nan) throw Failure();
        *f = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    *f = bowl(x);
}

// A caller's evaluator, point by point in this thread; a point that throws
// is reported as the first it could not evaluate.
int hook(int n, int npar, const double *xval, double *fval, int iflag, vd_fcn f, void *userarg,
         void *) {
    double grad[maxpar];
    for (int p = 0; p < n; ++p) {
        try {
            f(npar, grad, &fval[p], xval + maxpar * p, iflag, userarg);
        } catch (const Failure &) {
            return p + 1;
        }
    }
    return 0;
}

const char *const commands[] = {"MIGRAD", "HESSE", "MINOS"};

// The state groups of two images are the same, bit for bit; with counts
// false, the call and command counts, the stored messages and the command's
// record of itself aside (what an abandoned command keeps, and what differs
// after it).
std::string diff(const Image &x, const Image &y, bool counts) {
    std::string out;
    const auto eq = [&](const char *name, const auto &a, const auto &b) {
        if (std::memcmp(&a, &b, sizeof a) != 0) out += std::string(" ") + name;
    };
    Vd7cnv cnv = y.cnv;
    Vd7flg flg = y.flg;
    Vd7tit tit = y.tit;
    Vd7arg arg = y.arg;
    if (!counts) {
        // The command's record of itself: its word, its arguments and its
        // call limit, which it set before it began.
        tit.cmdword = x.tit.cmdword;
        arg = x.arg;
        cnv.maxcalls = x.cnv.maxcalls;
        cnv.nfcall = x.cnv.nfcall;
        cnv.nfcallcmd = x.cnv.nfcallcmd;
        cnv.nfcallfrom = x.cnv.nfcallfrom;
        cnv.nwarn[1] = x.cnv.nwarn[1];
        cnv.nwarn[2] = x.cnv.nwarn[2];
        flg.ncmd = x.flg.ncmd;
    }
    eq("nam", x.nam, y.nam);
    eq("ext", x.ext, y.ext);
    eq("err", x.err, y.err);
    eq("inx", x.inx, y.inx);
    eq("int", x.intv, y.intv);
    eq("fx1", x.fx1, y.fx1);
    eq("fx2", x.fx2, y.fx2);
    eq("fx3", x.fx3, y.fx3);
    eq("der", x.der, y.der);
    eq("var", x.var, y.var);
    eq("vat", x.vat, y.vat);
    eq("sim", x.sim, y.sim);
    eq("xcr", x.xcr, y.xcr);
    eq("cnv", x.cnv, cnv);
    eq("cns", x.cns, y.cns);
    eq("npr", x.npr, y.npr);
    eq("min", x.min, y.min);
    eq("log", x.log, y.log);
    eq("flg", x.flg, flg);
    eq("iou", x.iou, y.iou);
    eq("tit", x.tit, tit);
    eq("arg", x.arg, arg);
    eq("rpt", x.rpt, y.rpt);
    eq("cpt", x.cpt, y.cpt);
    if (counts) {
        eq("wri", x.wri, y.wri);
        eq("wrc", x.wrc, y.wrc);
    }
    eq("ran", x.ran, y.ran);
    return out;
}

// The state groups of two images are the same, bit for bit; with counts
// false, the call and command counts, the stored messages and the command's
// record of itself aside (what an abandoned command keeps, and what differs
// after it).
::testing::AssertionResult same(const Image &x, const Image &y, bool counts) {
    const std::string d = diff(x, y, counts);
    if (d.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "groups that differ:" << d;
}

enum class Eval { serial, pool, batch };

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        null = std::fopen("/dev/null", "w");
        ASSERT_NE(null, nullptr);
        e = vdenew();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vdeuse(e), 0);
    }
    void TearDown() override {
        vdeuse(nullptr);
        EXPECT_EQ(vdedel(e), 0);
        std::fclose(null);
    }
    // A new engine on the problem, batches as ev says: every run starts from
    // the same bytes, as a new program does.
    void start(Eval ev) {
        vdeuse(nullptr);
        ASSERT_EQ(vdedel(e), 0);
        e = vdenew();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(vdeuse(e), 0);
        vdattach(6, null);
        vdinit(5, 6, 7);
        vdwork(ev == Eval::pool ? 2 : 0);
        if (ev == Eval::batch) vdbtch(hook, nullptr);
        const double quiet = -1;
        int err = 0;
        vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
        double lo = 0, hi = 0, clo = -1, chi = 3;
        vdparm(1, "a", 0.5, 0.1, &lo, &hi, &err);
        vdparm(2, "b", 1.5, 0.2, &lo, &hi, &err);
        vdparm(3, "c", 1.0, 0.1, &clo, &chi, &err);
    }
    // One command; its status, and whether the injected failure reached here.
    int command(const char *cmd, Injector &in, bool &thrown) {
        int err = -1;
        thrown = false;
        try {
            vdexcm(fcn, cmd, nullptr, 0, &err, &in);
        } catch (const Failure &) {
            thrown = true;
        }
        return err;
    }
    vd_engine *e = nullptr;
    FILE *null = nullptr;
};

// What one run with a failure leaves, to compare evaluators by.
struct Outcome {
    std::vector<int> statuses;
    std::vector<Image> states;  // after each command (and each rerun)
};

TEST_F(FaultTest, EveryPointOfMigradHesseMinos) {
    Injector clean;
    clean.record = true;
    start(Eval::serial);
    std::vector<Image> cleanstate(3);
    for (int c = 0; c < 3; ++c) {
        bool thrown = false;
        ASSERT_EQ(command(commands[c], clean, thrown), 0) << commands[c];
        vdkeep(cleanstate[c]);
    }
    clean.record = false;
    const std::vector<Point> points = clean.seen;
    ASSERT_GT(points.size(), 50u);
    ASSERT_EQ(static_cast<size_t>(cleanstate[2].cnv.nfcall), points.size());

    int distinct = 0, abandoned[3] = {};
    Image before;
    for (size_t k = 0; k < points.size(); ++k) {
        // A point met before fails there: nothing new to see.
        bool earlier = false;
        for (size_t j = 0; j < k && !earlier; ++j)
            earlier = std::memcmp(points[j].x, points[k].x, sizeof points[k].x) == 0;
        if (earlier) continue;
        ++distinct;
        for (const bool nan : {false, true}) {
            Outcome serial;
            for (const Eval ev : {Eval::serial, Eval::pool, Eval::batch}) {
                SCOPED_TRACE(std::string(nan ? "NaN" : "throw") + " at call " +
                             std::to_string(k + 1) + ", evaluator " +
                             std::to_string(static_cast<int>(ev)));
                Injector in;
                in.armed = true;
                in.fail = points[k];
                in.nan = nan;
                start(ev);
                Outcome got;
                for (int c = 0; c < 3; ++c) {
                    vdkeep(before);
                    bool thrown = false;
                    int st = command(commands[c], in, thrown);
                    got.statuses.push_back(st);
                    if (!nan && st == 5) {
                        // Abandoned: the engine as the command found it, the
                        // exception passed on (not from a caller's evaluator,
                        // which reports a point it could not evaluate).
                        if (ev == Eval::serial) {
                            EXPECT_TRUE(thrown);
                            ++abandoned[c];
                        }
                        Image now;
                        vdkeep(now);
                        EXPECT_TRUE(same(before, now, false))
                            << commands[c] << " changed the state";
                        // The failure happens once; the rerun is clean.
                        in.armed = false;
                        st = command(commands[c], in, thrown);
                        got.statuses.push_back(st);
                    }
                    if (nan) {
                        EXPECT_TRUE(st == 0 || st == 4) << commands[c] << " status " << st;
                    } else {
                        EXPECT_EQ(st, 0) << commands[c];
                        EXPECT_FALSE(thrown);
                    }
                    got.states.emplace_back();
                    vdkeep(got.states.back());
                    // A MIGRAD that says it converged has a number for its
                    // minimum (a NaN at the start point leaves it nowhere to
                    // go: it fails, saying so).
                    const Image &s = got.states.back();
                    if (c == 0) {
                        EXPECT_EQ(s.flg.minstat, st == 0 ? 1 : -1);
                        if (st == 0) {
                            EXPECT_TRUE(std::isfinite(s.min.amin));
                        }
                    }
                    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::isfinite(s.ext.extval[i]));
                }
                if (!nan) {
                    // Thrown: the rerun is the clean run, the counts aside.
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_TRUE(same(cleanstate[c], got.states[c], false))
                            << "after " << commands[c];
                    }
                } else {
                    // The engine started afresh gives the clean run to the bit.
                    start(ev);
                    Injector none;
                    for (int c = 0; c < 3; ++c) {
                        bool thrown = false;
                        EXPECT_EQ(command(commands[c], none, thrown), 0);
                        Image now;
                        vdkeep(now);
                        EXPECT_TRUE(same(cleanstate[c], now, true)) << "fresh " << commands[c];
                    }
                }
                if (ev == Eval::serial) {
                    serial = got;
                    continue;
                }
                // Another evaluator: the one-by-one outcome to the bit, call
                // counts included (calls past the first failure in the
                // one-by-one order are not counted).
                EXPECT_EQ(got.statuses, serial.statuses);
                ASSERT_EQ(got.states.size(), serial.states.size());
                for (size_t c = 0; c < got.states.size(); ++c)
                    EXPECT_TRUE(same(serial.states[c], got.states[c], true)) << "state " << c;
            }
            if (::testing::Test::HasFailure()) return;  // one report is enough
        }
    }
    // Every command was hit.
    EXPECT_GT(distinct, 50);
    for (int c = 0; c < 3; ++c) EXPECT_GT(abandoned[c], 0) << commands[c];
}

}  // namespace
