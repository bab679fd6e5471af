// Whatever reports a valid minimum must be at one.  Over random convex
// functions whose minimum is known in closed form (a positive-definite
// quadratic plus quartic terms, all zero at the centre), random starts and
// limits, every command that ends with status 0 and a converged
// minimization is checked independently: the reported value is FCN's own at
// the reported point, that point is within MIGRAD's tolerance of the true
// minimum, a fresh HESse there finds its distance to the minimum small, and
// an accurate matrix gives the true errors.  The same holds after a save
// file edited at random (values moved, the matrix shrunk or bent) is loaded,
// and with a user gradient that is wrong on purpose, offered through SET
// GRAdient and its check.
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "splitmix.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using vdtest::Rng;

constexpr int nmax = 6;

// f(x) = f0 + q'Aq + sum w_i q_i^4 with q = x - c: convex, its one minimum
// f0 at c, its second-derivative matrix there 2A, so the covariance matrix
// for UP 1 is A^-1.  The user gradient adds gshift (0: exact).
struct Problem {
    int n = 0;
    double c[nmax] = {}, a[nmax][nmax] = {}, w[nmax] = {}, f0 = 0;
    double gshift[nmax] = {};
    double gscale[nmax] = {1, 1, 1, 1, 1, 1};
    double err[nmax] = {};  // sqrt of the diagonal of A^-1
};

void fcn(int, double *grad, double *fval, const double *x, int iflag, void *user) {
    const Problem &p = *static_cast<const Problem *>(user);
    double q[nmax];
    for (int i = 0; i < p.n; ++i) q[i] = x[i] - p.c[i];
    double f = p.f0;
    for (int i = 0; i < p.n; ++i) {
        double s = 0;
        for (int j = 0; j < p.n; ++j) s += p.a[i][j] * q[j];
        f += q[i] * s + p.w[i] * q[i] * q[i] * q[i] * q[i];
        if (iflag == 2)
            grad[i] = p.gscale[i] * (2 * s + 4 * p.w[i] * q[i] * q[i] * q[i]) + p.gshift[i];
    }
    *fval = f;
}

// The inverse of a symmetric positive-definite matrix by Gauss-Jordan.
void invert(int n, const double (&a)[nmax][nmax], double (&inv)[nmax][nmax]) {
    double m[nmax][2 * nmax] = {};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) m[i][j] = a[i][j];
        m[i][n + i] = 1;
    }
    for (int k = 0; k < n; ++k) {
        const double d = m[k][k];
        for (int j = 0; j < 2 * n; ++j) m[k][j] /= d;
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            const double r = m[i][k];
            for (int j = 0; j < 2 * n; ++j) m[i][j] -= r * m[k][j];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) inv[i][j] = m[i][n + j];
}

Problem randomproblem(Rng &r) {
    Problem p;
    p.n = 1 + r.below(nmax);
    double b[nmax][nmax], s[nmax];
    for (int i = 0; i < p.n; ++i) {
        s[i] = std::pow(10.0, r.range(-1, 1));
        p.c[i] = r.range(-5, 5);
        for (int j = 0; j < p.n; ++j) b[i][j] = r.range(-1, 1);
    }
    for (int i = 0; i < p.n; ++i) {
        for (int j = 0; j < p.n; ++j) {
            double t = i == j ? 0.2 : 0;
            for (int k = 0; k < p.n; ++k) t += b[k][i] * b[k][j];
            p.a[i][j] = s[i] * s[j] * t;
        }
    }
    p.f0 = r.below(2) ? r.range(-100, 100) : 0;
    double inv[nmax][nmax];
    invert(p.n, p.a, inv);
    // The quartic terms add at most 5% to the function one error away, so
    // that the curvature a finite-difference step sees is the minimum's.
    for (int i = 0; i < p.n; ++i) {
        p.err[i] = std::sqrt(inv[i][i]);
        const double e2 = p.err[i] * p.err[i];
        p.w[i] = r.below(2) ? r.range(0, 0.05) / (e2 * e2) : 0;
    }
    return p;
}

int run(Problem &p, const char *cmd, std::vector<double> args = {}) {
    int flag = -1;
    vdexcm(fcn, cmd, args.data(), static_cast<int>(args.size()), &flag, &p);
    return flag;
}

// Random start within a few errors, some parameters with limits around the
// minimum (never closer than two errors to it), and the start inside them.
void definerandom(Rng &r, Problem &p, bool limited[nmax]) {
    for (int i = 0; i < p.n; ++i) {
        const double e = p.err[i];
        double x = p.c[i] + r.range(-4, 4) * e;
        double lo = 0, hi = 0;
        limited[i] = r.below(3) == 0;
        if (limited[i]) {
            lo = p.c[i] - r.range(2, 10) * e;
            hi = p.c[i] + r.range(2, 10) * e;
            x = std::fmin(std::fmax(x, lo + 0.1 * (hi - lo)), hi - 0.1 * (hi - lo));
        }
        char name[16];  // what vdparm reads of it: 10 characters
        std::snprintf(name, sizeof name, "p%d", i + 1);
        vdtest::define(i + 1, name, x, r.range(0.1, 1) * e, lo, hi);
    }
}

struct Tally {
    int cases = 0, valid = 0, accurate = 0;
};

// The independent checks of a reported valid minimum; bound is the largest
// distance above the minimum the command's tolerance allows.
void checkvalid(Problem &p, const bool limited[nmax], double bound, Tally &t) {
    vd_status st;
    vdstat(&st);
    ++t.valid;
    double x[maxpar] = {}, e[nmax] = {};
    for (int i = 0; i < p.n; ++i) {
        vdpout(i + 1, nullptr, 0, &x[i], &e[i], nullptr, nullptr, nullptr);
    }
    double f = 0;
    fcn(p.n, nullptr, &f, x, 4, &p);
    EXPECT_EQ(f, st.amin) << "the reported value is not FCN's at the reported point";
    EXPECT_LE(f - p.f0, bound) << "reported valid " << f - p.f0 << " above the minimum";
    // The reported matrix, when called accurate, gives the true errors
    // (UP 1: the square roots of the diagonal of A^-1); limited parameters
    // are compared as they are away from their limits.
    if (st.covstat == 3) {
        ++t.accurate;
        for (int i = 0; i < p.n; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_NEAR(e[i], p.err[i], (limited[i] ? 0.3 : 0.15) * p.err[i]);
        }
    }
    // A fresh HESse at the point: its distance to the minimum is small too.
    const double quiet = -1;
    int err = 0;
    vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
    run(p, "HESSE");
    vdstat(&st);
    EXPECT_LE(st.edm, bound) << "HESse finds the minimum " << st.edm << " away";
}

class ValidityTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        char tmpl[] = "/tmp/vdvalidXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void start(Problem &p) {
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
        run(p, "SET PRINTOUT", {-1});
    }
    fs::path dir;
};

// MIGRAD with each strategy, SIMPLEX, MINImize, and IMPROVE after MIGRAD.
// SIMPLEX is held only to its value: its convergence is the spread of its
// vertices, not a distance to the minimum, and on these ill-conditioned
// functions the method can collapse well above the minimum (McKinnon, 1998)
// while its vertices agree.
TEST_F(ValidityTest, MinimizersReportOnlyTrueMinima) {
    struct Way {
        const char *cmd;
        int strategy;
        double bound;  // f - fmin a converged minimum may be above the minimum
    } const ways[] = {
        {"MIGRAD", 0, 2e-3},   {"MIGRAD", 1, 2e-3},      {"MIGRAD", 2, 2e-3},
        {"MINIMIZE", 1, 2e-3}, {"SIMPLEX", 1, HUGE_VAL}, {"IMPROVE", 1, 2e-3},
    };
    Tally t;
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(w.cmd) + " strategy " + std::to_string(w.strategy) + " seed " +
                         std::to_string(seed));
            Rng r{seed};
            Problem p = randomproblem(r);
            bool limited[nmax];
            start(p);
            run(p, "SET STRATEGY", {double(w.strategy)});
            definerandom(r, p, limited);
            if (std::string(w.cmd) == "IMPROVE" && run(p, "MIGRAD") != 0) continue;
            ++t.cases;
            const int st = run(p, w.cmd);
            if (st == 0 && vd7flg.minstat == 1) checkvalid(p, limited, w.bound, t);
        }
    }
    lines();
    // Most of these easy minima are found: the checks are not vacuous.
    EXPECT_GT(t.valid, t.cases * 3 / 4) << t.valid << " of " << t.cases;
    EXPECT_GT(t.accurate, t.valid / 2);
}

// A fit saved, the file edited at random, loaded (now and then with a value
// moved by SET PARameter after it), and MIGRAD run with a random strategy:
// what it reports valid is a true minimum.
TEST_F(ValidityTest, EditedSaveFilesMisleadNoMinimizer) {
    Tally t;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng r{seed * 7919};
        Problem p = randomproblem(r);
        bool limited[nmax];
        start(p);
        definerandom(r, p, limited);
        if (run(p, "MIGRAD") != 0) continue;
        const fs::path f = dir / ("fit" + std::to_string(seed) + ".sav");
        char msg[300];
        ASSERT_EQ(vdsavf(f.c_str(), msg, sizeof msg), 0) << msg;
        Lines rec = vdtest::readlines(f);
        fs::remove(f);
        const int n = p.n, cov = 3 + n + 1;
        ASSERT_EQ(rec[cov].substr(0, 14), "SET COVARIANCE");
        // A value of the matrix, by its packed index from 1.
        auto setv = [&](int k, double v) {
            rec[cov + 1 + (k - 1) / 7].replace(11 * ((k - 1) % 7), 11,
                                               std::string(Line().e(v, 11, 4).view()));
        };
        auto getv = [&](int k) {
            return std::stod(rec[cov + 1 + (k - 1) / 7].substr(11 * ((k - 1) % 7), 11));
        };
        const int edit = r.below(5);
        // Values moved by a few errors (kept inside the limits).
        if (edit != 2) {
            for (int i = 0; i < n; ++i) {
                if (r.below(2)) continue;
                std::string &l = rec[3 + i];
                double v = std::stod(l.substr(18, 13)) + r.range(-5, 5) * p.err[i];
                if (l.size() > 31 + 13) {
                    const double lo = std::stod(l.substr(44, 13)), hi = std::stod(l.substr(57, 13));
                    v = std::fmin(std::fmax(v, lo + 0.05 * (hi - lo)), hi - 0.05 * (hi - lo));
                }
                l.replace(18, 13, std::string(Line().e(v, 13, 5).view()));
            }
        }
        if (edit == 1 || edit == 2) {  // the diagonal shrunk
            const double by = std::pow(10.0, -r.range(1, 20));
            for (int i = 1; i <= n; ++i) setv(packed(i, i), getv(packed(i, i)) * by);
        } else if (edit == 3 && n >= 2) {  // one correlation made almost 1 or -1
            const int i = 2 + r.below(n - 1), j = 1 + r.below(i - 1);
            const double c = (r.below(2) ? 1 : -1) * r.range(0.99, 0.99999);
            setv(packed(i, j), c * std::sqrt(getv(packed(i, i)) * getv(packed(j, j))));
        } else if (edit == 4) {  // one variance shrunk
            const int i = 1 + r.below(n);
            setv(packed(i, i), getv(packed(i, i)) * std::pow(10.0, -r.range(1, 12)));
        }
        const fs::path g = dir / ("edited" + std::to_string(seed) + ".sav");
        {
            std::ofstream out(g);
            for (const std::string &l : rec) out << l << '\n';
        }
        start(p);
        const int strategy = r.below(3);
        run(p, "SET STRATEGY", {double(strategy)});
        const int ld = vdload(g.c_str(), msg, sizeof msg);
        fs::remove(g);
        ASSERT_EQ(ld, 0) << msg;
        // Now and then a value moved after the load instead.
        if (r.below(4) == 0) {
            const int i = r.below(n);
            double v = 0;
            vdpout(i + 1, nullptr, 0, &v, nullptr, nullptr, nullptr, nullptr);
            run(p, "SET PARAMETER", {double(i + 1), v + r.range(-3, 3) * p.err[i]});
        }
        ++t.cases;
        SCOPED_TRACE("edit " + std::to_string(edit) + " strategy " + std::to_string(strategy));
        if (run(p, "MIGRAD") == 0 && vd7flg.minstat == 1) checkvalid(p, limited, 2e-3, t);
    }
    lines();
    EXPECT_GT(t.valid, t.cases / 2) << t.valid << " of " << t.cases;
}

// A user gradient, exact or wrong by a shift or a scale, offered through
// SET GRAdient with its check: whatever MIGRAD then reports valid is a true
// minimum of the function (a wrong gradient the check lets through is too
// close to the true one to matter).
TEST_F(ValidityTest, WrongUserGradientsMisleadNoMinimizer) {
    Tally t;
    int refused = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng r{seed * 104729};
        Problem p = randomproblem(r);
        const int kind = r.below(4);  // 0 exact, 1 a small shift, 2 a large one, 3 a sign
        for (int i = 0; i < p.n; ++i) {
            const double g = 2 * p.a[i][i] * p.err[i];  // a typical gradient a few errors away
            p.gshift[i] = kind == 1 ? r.range(-1e-7, 1e-7) * g : kind == 2 ? r.range(-1, 1) * g : 0;
        }
        bool limited[nmax];
        start(p);
        const int strategy = r.below(3);
        run(p, "SET STRATEGY", {double(strategy)});
        definerandom(r, p, limited);
        if (kind == 3) p.gscale[r.below(p.n)] = -1;  // one component's sign
        run(p, "SET GRADIENT");
        refused += vd7flg.gradmode == 0;
        ++t.cases;
        SCOPED_TRACE("kind " + std::to_string(kind) + " strategy " + std::to_string(strategy));
        if (run(p, "MIGRAD") == 0 && vd7flg.minstat == 1) checkvalid(p, limited, 2e-3, t);
    }
    lines();
    EXPECT_GT(t.valid, t.cases / 2);
    EXPECT_GT(refused, 10);  // the large shifts are refused by the check
}

}  // namespace
