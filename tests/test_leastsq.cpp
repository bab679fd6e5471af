// The least-squares minimizer from the residuals: its result against closed
// forms, the engine's state afterwards (read back, and used by the commands
// that follow), bad input that must leave the state as it was, and the
// Jacobian's columns evaluated in batches bit for bit as one by one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"
#include "vdlib.h"
#include "veldan.hpp"

namespace {

using vdtest::define;

// Data of a straight line y = a + b x with errors of their own, and of a
// decay y = a exp(-b x) + c with a deterministic scatter.
struct Data {
    std::vector<double> x, y, e;
};

Data line_data() {
    Data d;
    for (int i = 0; i < 10; ++i) {
        d.x.push_back(i);
        d.y.push_back(1.5 + 0.7 * i + 0.3 * std::sin(3.0 * i));
        d.e.push_back(0.2 + 0.05 * (i % 3));
    }
    return d;
}

Data decay_data(int m) {
    Data d;
    for (int i = 0; i < m; ++i) {
        const double x = 5.0 * i / m;
        d.x.push_back(x);
        d.y.push_back(3.0 * std::exp(-1.3 * x) + 0.5 + 0.02 * std::sin(7.0 * i));
        d.e.push_back(0.02);
    }
    return d;
}

// What the residual functions see.
struct User {
    const Data *d = nullptr;
    bool decay = false;
    std::atomic<long> calls{0};
    long nan_at = -1;    // this call's residuals are NaN
    long throw_at = -1;  // this call throws
    long short_at = -1;  // from this call on, one residual fewer
};

double model(const User &u, const double *p, double x) {
    return u.decay ? p[0] * std::exp(-p[1] * x) + p[2] : p[0] + p[1] * x;
}

extern "C" int resid(int, int nres, double *r, const double *xval, void *userarg) {
    User &u = *static_cast<User *>(userarg);
    const long k = ++u.calls;
    if (k == u.throw_at) throw std::runtime_error("residuals failed");
    for (int i = 0; i < nres; ++i) r[i] = (u.d->y[i] - model(u, xval, u.d->x[i])) / u.d->e[i];
    if (k == u.nan_at) r[0] = std::nan("");
    return u.short_at >= 0 && k >= u.short_at ? nres - 1 : nres;
}

// The decay's Jacobian, by external parameter.
extern "C" int decay_jac(int ncol, int nres, double *jac, const double *xval, void *userarg) {
    User &u = *static_cast<User *>(userarg);
    ++u.calls;
    for (int i = 0; i < nres; ++i) {
        const double x = u.d->x[i], e = u.d->e[i], ex = std::exp(-xval[1] * x);
        jac[i] = -ex / e;
        jac[nres + i] = xval[0] * x * ex / e;
        if (ncol >= 3) jac[2 * nres + i] = -1 / e;
    }
    return nres;
}

int nres_of(const User &u) {
    return int(u.d->y.size());
}

int lsq(User &u, int maxcalls = 0, vd_rjac jac = nullptr) {
    int err = -1;
    vdlsqf(resid, jac, nres_of(u), maxcalls, 0, &err, &u);
    return err;
}

int command(const char *cmd, std::vector<double> args, User &u, vd_residuals &rs) {
    rs = {resid, nres_of(u), &u};
    int err = -1;
    vdexcm(vdrssq, cmd, args.data(), int(args.size()), &err, &rs);
    return err;
}

vd_status status() {
    vd_status st;
    vdstat(&st);
    return st;
}

std::vector<double> values(int n) {
    std::vector<double> v;
    for (int k = 1; k <= n; ++k) {
        double x = 0, e = 0;
        vdpout(k, nullptr, 0, &x, &e, nullptr, nullptr, nullptr);
        v.push_back(x);
        v.push_back(e);
    }
    return v;
}

class LeastSquares : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const double quiet[] = {-1};
        int err = 0;
        vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
    }
    void decay(double lo = 0, double hi = 0) {
        define(1, "a", 1, 0.1);
        define(2, "b", 0.5, 0.05, lo, hi);
        define(3, "c", 0, 0.1);
    }
};

// The straight line: values and error matrix (J'J)^-1 in closed form, the
// status of a finished minimization, F at the minimum met again by the FCN
// the commands take, UP scaling the errors, and HESSE after the fit finding
// the same matrix (F is exactly quadratic).
TEST_F(LeastSquares, StraightLineIsTheClosedForm) {
    const Data d = line_data();
    double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (size_t i = 0; i < d.x.size(); ++i) {
        const double w = 1 / (d.e[i] * d.e[i]);
        s += w, sx += w * d.x[i], sxx += w * d.x[i] * d.x[i];
        sy += w * d.y[i], sxy += w * d.x[i] * d.y[i];
    }
    const double del = s * sxx - sx * sx;
    const double a = (sxx * sy - sx * sxy) / del, b = (s * sxy - sx * sy) / del;
    const double cov[4] = {sxx / del, -sx / del, -sx / del, s / del};

    define(1, "a", 0, 1);
    define(2, "b", 0, 1);
    User u;
    u.d = &d;
    ASSERT_EQ(lsq(u), 0);
    const vd_status st = status();
    EXPECT_STREQ(st.fromop, "LEASTSQ");
    EXPECT_STREQ(st.cstatus, "CONVERGED");
    EXPECT_EQ(st.covstat, 3);
    EXPECT_EQ(st.minstat, 1);
    EXPECT_EQ(st.ncalls, u.calls.load());
    EXPECT_LT(st.edm, 1e-12);
    const std::vector<double> v = values(2);
    // Converged: each parameter within a millionth of its deviation.
    EXPECT_NEAR(v[0], a, 1e-6 * std::sqrt(cov[0]));
    EXPECT_NEAR(v[2], b, 1e-6 * std::sqrt(cov[3]));
    double emat[4];
    vdemat(emat, 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(emat[k], cov[k], 1e-9 * std::fabs(cov[k])) << k;

    vd_residuals rs{resid, nres_of(u), &u};
    double f = 0;
    const double p[2] = {v[0], v[2]};
    vdrssq(2, nullptr, &f, p, 4, &rs);
    EXPECT_EQ(f, st.amin);

    ASSERT_EQ(command("SET ERRDEF", {4}, u, rs), 0);
    const std::vector<double> v4 = values(2);
    EXPECT_NEAR(v4[1], 2 * v[1], 1e-12 * v[1]);
    ASSERT_EQ(command("SET ERRDEF", {1}, u, rs), 0);

    ASSERT_EQ(command("HESSE", {}, u, rs), 0);
    EXPECT_EQ(status().covstat, 3);
    vdemat(emat, 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(emat[k], cov[k], 1e-6 * std::fabs(cov[k])) << k;
}

// On a nonlinear fit MINOS after the least-squares fit gives the intervals
// that MINOS gives after MIGRAD, to MINOS's tolerance.
TEST_F(LeastSquares, MinosAfterItAsAfterMigrad) {
    const Data d = decay_data(40);
    User u;
    u.d = &d;
    u.decay = true;
    vd_residuals rs;
    double after[2][6];
    for (int pass = 0; pass < 2; ++pass) {
        vdtest::fresh_state();
        vdinit(5, 6, 7);
        ASSERT_EQ(command("SET PRINT", {-1}, u, rs), 0);
        decay();
        if (pass == 0) {
            ASSERT_EQ(lsq(u), 0);
        } else {
            ASSERT_EQ(command("MIGRAD", {}, u, rs), 0);
        }
        ASSERT_EQ(command("MINOS", {}, u, rs), 0);
        for (int k = 1; k <= 3; ++k) {
            double par = 0, gc = 0;
            vderrs(k, &after[pass][2 * k - 2], &after[pass][2 * k - 1], &par, &gc);
        }
    }
    for (int k = 0; k < 6; ++k) {
        EXPECT_NE(after[0][k], 0) << k;
        EXPECT_NEAR(after[0][k], after[1][k], 1e-3 * std::fabs(after[1][k])) << k;
    }
}

// The user's Jacobian, through the limits' transformation by the chain
// rule, finds the minimum and the matrix of the differences; a fixed
// parameter stays where it is and its column is not used.
TEST_F(LeastSquares, UserJacobianLimitsAndFixedParameters) {
    const Data d = decay_data(40);
    std::vector<double> got[2];
    for (int pass = 0; pass < 2; ++pass) {
        vdtest::fresh_state();
        vdinit(5, 6, 7);
        User u;
        u.d = &d;
        u.decay = true;
        vd_residuals rs;
        ASSERT_EQ(command("SET PRINT", {-1}, u, rs), 0);
        decay(0.1, 5);
        ASSERT_EQ(lsq(u, 0, pass == 0 ? nullptr : decay_jac), 0);
        got[pass] = values(3);
        EXPECT_EQ(status().covstat, 3);
    }
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[1][k], got[0][k], 1e-7 * std::fabs(got[0][k])) << k;
    EXPECT_NEAR(got[0][2], 1.3, 0.01);

    User u;
    u.d = &d;
    u.decay = true;
    vd_residuals rs;
    ASSERT_EQ(command("FIX", {3}, u, rs), 0);
    ASSERT_EQ(lsq(u, 0, decay_jac), 0);
    EXPECT_EQ(values(3)[4], got[1][4]);
    EXPECT_EQ(status().nvar, 2);
}

// Bad input: each refused or abandoned with a line of its own and the
// status documented, the engine's state as before the call (but for the
// calls made, which stay counted).
TEST_F(LeastSquares, BadInputLeavesTheStateAsItWas) {
    const Data d = decay_data(40);
    struct Case {
        const char *what;
        int nres;  // 0: the data's
        long throw_at, short_at, nan_at;
        int want;
        const char *line;
    } cases[] = {
        {"fewer residuals than parameters", 2, -1, -1, -1, 3,
         "LEAST SQUARES REFUSED: 2 RESIDUALS FOR 3 VARIABLE PARAMETERS."},
        {"count changes", 0, -1, 6, -1, 3,
         "LEAST SQUARES ABANDONED: THE RESIDUAL FUNCTION GAVE 39 RESIDUALS, NOT 40."},
        {"not finite at the start", 0, -1, -1, 1, 3,
         "LEAST SQUARES REFUSED: THE RESIDUALS ARE NOT ALL FINITE AT THE START POINT."},
        {"throws", 0, 7, -1, -1, 5,
         "LEAST SQUARES ABANDONED: THE USER FUNCTION THREW AN EXCEPTION."},
    };
    decay();
    User u0;
    u0.d = &d;
    u0.decay = true;
    vd_residuals rs;
    ASSERT_EQ(command("MIGRAD", {}, u0, rs), 0);
    lines();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const vd_status before = status();
        const std::vector<double> v = values(3);
        User u;
        u.d = &d;
        u.decay = true;
        u.throw_at = c.throw_at;
        u.short_at = c.short_at;
        u.nan_at = c.nan_at;
        int err = -1;
        const int nres = c.nres ? c.nres : nres_of(u);
        if (c.throw_at > 0) {
            EXPECT_THROW(vdlsqf(resid, nullptr, nres, 0, 0, &err, &u), std::runtime_error);
        } else {
            vdlsqf(resid, nullptr, nres, 0, 0, &err, &u);
        }
        EXPECT_EQ(err, c.want);
        const std::vector<std::string> out = lines();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], std::string(11, ' ') + c.line);
        const vd_status after = status();
        EXPECT_EQ(values(3), v);
        EXPECT_EQ(after.amin, before.amin);
        EXPECT_EQ(after.edm, before.edm);
        EXPECT_EQ(after.covstat, before.covstat);
        EXPECT_EQ(after.minstat, before.minstat);
        EXPECT_STREQ(after.fromop, before.fromop);
        EXPECT_STREQ(after.cstatus, before.cstatus);
        // A call that throws is not counted, as for FCN.
        EXPECT_EQ(after.ncalls, before.ncalls + u.calls.load() - (c.throw_at > 0));
    }
    int err = -1;
    vdlsqf(nullptr, nullptr, 40, 0, 0, &err, nullptr);
    EXPECT_EQ(err, 3);
}

// A trial point whose residuals are not finite is a failed trial, as such
// an FCN value is for the other minimizers: the fit goes on to the minimum.
// A call limit ends the fit as for MIGRAD, within the limit.
TEST_F(LeastSquares, NotFiniteTrialAndCallLimit) {
    const Data d = decay_data(40);
    decay();
    User clean;
    clean.d = &d;
    clean.decay = true;
    ASSERT_EQ(lsq(clean), 0);
    const std::vector<double> want = values(3);

    vdtest::fresh_state();
    vdinit(5, 6, 7);
    decay();
    User u;
    u.d = &d;
    u.decay = true;
    u.nan_at = 5;  // the start, three Jacobian columns, then the first trial
    ASSERT_EQ(lsq(u), 0);
    EXPECT_GT(u.calls.load(), clean.calls.load());
    const std::vector<double> got = values(3);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-8 * std::fabs(want[k])) << k;

    vdtest::fresh_state();
    vdinit(5, 6, 7);
    decay();
    User lim;
    lim.d = &d;
    lim.decay = true;
    EXPECT_EQ(lsq(lim, 12), 4);
    const vd_status st = status();
    EXPECT_STREQ(st.cstatus, "CALL LIMIT");
    EXPECT_EQ(st.minstat, -1);
    EXPECT_LE(lim.calls.load(), 12);
    EXPECT_EQ(st.ncalls, lim.calls.load());
}

// A straight line's Jacobian made wrong on purpose: how is one of the
// table's ways.
enum class Wrong { none, sign, scale, column, model };
struct LineJac {
    const Data *d;
    Wrong how;
    long calls = 0;
    bool single = false;  // residuals rounded to single precision
};
extern "C" int line_jac(int, int nres, double *jac, const double *, void *userarg) {
    LineJac &u = *static_cast<LineJac *>(userarg);
    ++u.calls;
    for (int i = 0; i < nres; ++i) {
        const double x = u.d->x[i], e = u.d->e[i];
        jac[i] = -1 / e;
        jac[nres + i] = -x / e;
        switch (u.how) {
            case Wrong::none:
                break;
            case Wrong::sign:
                jac[i] = -jac[i], jac[nres + i] = -jac[nres + i];
                break;
            case Wrong::scale:
                jac[nres + i] *= 3;
                break;
            case Wrong::column:
                jac[nres + i] = 0;
                break;
            case Wrong::model:
                jac[nres + i] = -x * x / e;
                break;  // of a + b x^2
        }
    }
    return nres;
}
extern "C" int line_resid(int, int nres, double *r, const double *xval, void *userarg) {
    LineJac &u = *static_cast<LineJac *>(userarg);
    ++u.calls;
    for (int i = 0; i < nres; ++i) {
        r[i] = (u.d->y[i] - xval[0] - xval[1] * u.d->x[i]) / u.d->e[i];
        if (u.single) r[i] = double(float(r[i]));
    }
    return nres;
}

// A Jacobian that is not that of the residuals never ends a fit as
// converged, wherever it leaves the parameters (at the start, where the
// wrong model's Gauss-Newton step predicts a decrease as large as F and no
// trial finds one; or at a point of the wrong model's minimum): the fit
// fails, and its line says that the Jacobian and the residuals disagree,
// for which parameter where one column shows it.  The right Jacobian is
// not touched by the check.
TEST_F(LeastSquares, WrongJacobianIsAFailureNamedAsSuch) {
    const Data d = line_data();
    struct Case {
        Wrong how;
        int want;
        const char *line;  // the end of the fit's line
        bool single = false;
    } cases[] = {
        {Wrong::none, 0, nullptr},
        // Residuals to single precision: the check's differences still see
        // the right Jacobian.
        {Wrong::none, 0, nullptr, true},
        {Wrong::sign, 4, "DISAGREE FOR PARAMETER a."},
        {Wrong::scale, 4, nullptr},  // creeps along b until the call limit
        {Wrong::column, 4, "DISAGREE FOR PARAMETER b."},
        {Wrong::model, 4, "DISAGREE FOR PARAMETER b."},
    };
    const double lev[] = {0};
    int err = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.how));
        vdtest::fresh_state();
        vdinit(5, 6, 7);
        vdexcm(nullptr, "SET PRINT", lev, 1, &err, nullptr);
        define(1, "a", 0, 1);
        define(2, "b", 0, 1);
        lines();
        LineJac u{&d, c.how};
        u.single = c.single;
        vdlsqf(line_resid, line_jac, int(d.y.size()), 0, 0, &err, &u);
        EXPECT_EQ(err, c.want);
        const vd_status st = status();
        EXPECT_EQ(st.ncalls, u.calls);
        const std::vector<std::string> out = lines();
        if (c.want == 0) {
            EXPECT_STREQ(st.cstatus, "CONVERGED");
            continue;
        }
        EXPECT_EQ(st.minstat, -1);
        EXPECT_NE(st.covstat, 3);
        if (c.line == nullptr) continue;
        EXPECT_STREQ(st.cstatus, "FAILED");
        bool named = false;
        for (const std::string &l : out)
            named = named ||
                    (l.find(" LEAST SQUARES: THE JACOBIAN AND THE RESIDUALS") == 0 &&
                     l.size() >= std::strlen(c.line) &&
                     l.compare(l.size() - std::strlen(c.line), std::string::npos, c.line) == 0);
        EXPECT_TRUE(named);
    }
}

// Parameters started exactly on a limit, where the transformation's
// derivative is 0, and a minimum on a limit: the fit converges to the
// constrained minimum of the straight line (b on its upper limit, a the
// weighted mean of y - x there), with an EDM that says so, in no more calls
// than MIGRAD takes from the same start to the same minimum.
TEST_F(LeastSquares, StartOnALimitAndMinimumOnALimit) {
    Data d = line_data();
    for (size_t i = 0; i < d.x.size(); ++i) d.y[i] = 2 + 1.6 * d.x[i] + 0.3 * std::sin(3.0 * i);
    double sw = 0, swy = 0;
    for (size_t i = 0; i < d.x.size(); ++i) {
        const double w = 1 / (d.e[i] * d.e[i]);
        sw += w, swy += w * (d.y[i] - d.x[i]);
    }
    const double a = swy / sw;
    double fmin = 0;
    for (size_t i = 0; i < d.x.size(); ++i) fmin += std::pow((d.y[i] - a - d.x[i]) / d.e[i], 2);
    struct Case {
        double a0, b0;
    } cases[] = {{2, 1}, {2, 0.5}, {3, 1}, {5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a0) + " " + std::to_string(c.b0));
        long calls[2];
        for (int pass = 0; pass < 2; ++pass) {
            vdtest::fresh_state();
            vdinit(5, 6, 7);
            const double quiet[] = {-1};
            int err = -1;
            vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
            define(1, "a", c.a0, 0.1, 2, 5);
            define(2, "b", c.b0, 0.1, 0, 1);
            LineJac u{&d, Wrong::none};
            if (pass == 0) {
                vdlsqf(line_resid, nullptr, int(d.y.size()), 0, 0, &err, &u);
            } else {
                vd_residuals rs{line_resid, int(d.y.size()), &u};
                vdexcm(vdrssq, "MIGRAD", nullptr, 0, &err, &rs);
            }
            ASSERT_EQ(err, 0) << pass;
            calls[pass] = u.calls;
            const vd_status st = status();
            EXPECT_NEAR(st.amin, fmin, 1e-9 * fmin) << pass;
            const std::vector<double> v = values(2);
            // (MIGRAD's own tolerance leaves a some 2e-5 off.)
            EXPECT_NEAR(v[0], a, pass == 0 ? 1e-7 : 1e-4) << pass;
            EXPECT_NEAR(v[2], 1, 1e-9) << pass;
            if (pass == 0) {
                EXPECT_STREQ(st.cstatus, "CONVERGED");
                EXPECT_LT(st.edm, 1e-6);
            }
        }
        EXPECT_LE(calls[0], calls[1]);
    }
}

// After the fit the engine's derivative steps are those MIGRAD leaves, so
// that the first HESSE is as accurate as after MIGRAD: on a decay with
// scatter above its errors (F/ndf about 1.4, where the Gauss-Newton errors
// (J'J)^-1 the fit reports are short of the full curvature's) HESSE's
// errors are the exact second derivatives' to 3e-4 (the steps of HESSE's
// own size left them some 3e-3 off), and the fit's own are those of J'J
// alone.
TEST_F(LeastSquares, HesseAfterItIsTheExactCurvature) {
    Data d;
    const int m = 200;
    for (int i = 0; i < m; ++i) {
        const double x = 5.0 * i / m;
        d.x.push_back(x);
        d.e.push_back(0.05);
        d.y.push_back(3 * std::exp(-1.3 * x) + 0.5 + 0.085 * std::sin(37.0 * i));
    }
    decay();
    User u;
    u.d = &d;
    u.decay = true;
    ASSERT_EQ(lsq(u), 0);
    const std::vector<double> v = values(3);
    // J'J and the full matrix J'J + sum r_i r_i'' at the minimum.
    double jj[3][3] = {}, hh[3][3] = {};
    for (int i = 0; i < m; ++i) {
        const double x = d.x[i], e = d.e[i], ex = std::exp(-v[2] * x);
        const double r = (d.y[i] - v[0] * ex - v[4]) / e;
        const double j[3] = {-ex / e, v[0] * x * ex / e, -1 / e};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) jj[a][b] += j[a] * j[b];
        hh[0][1] += r * x * ex / e;
        hh[1][1] += -r * v[0] * x * x * ex / e;
    }
    hh[1][0] = hh[0][1];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) hh[a][b] += jj[a][b];
    // The diagonal of the inverse of a symmetric 3 x 3 matrix.
    auto invdiag = [](const double(&h)[3][3], int k) {
        const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                           h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                           h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        return (h[a][a] * h[b][b] - h[a][b] * h[b][a]) / det;
    };
    vd_status st = status();
    ASSERT_GT(st.amin / (m - 3), 1.3);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(v[2 * k + 1], std::sqrt(invdiag(jj, k)), 1e-9 * v[2 * k + 1]) << k;
    vd_residuals rs;
    ASSERT_EQ(command("HESSE", {}, u, rs), 0);
    EXPECT_EQ(status().covstat, 3);
    const std::vector<double> h = values(3);
    double gap = 0;
    for (int k = 0; k < 3; ++k) {
        const double exact = std::sqrt(invdiag(hh, k));
        EXPECT_NEAR(h[2 * k + 1], exact, 3e-4 * exact) << k;
        gap = std::max(gap, std::fabs(v[2 * k + 1] - exact) / exact);
    }
    // The fit's own errors, J'J's, are further off than that.
    EXPECT_GT(gap, 2e-3);
}

// A model of ten parameters (line, exponential, Gaussian peak, sine) over
// many points with Gaussian scatter, and its Jacobian.
struct Mix {
    std::vector<double> x, y;
    long res = 0, jac = 0;
    long repeats = 0;  // residuals asked for at the point of the call before
    double last[10] = {};
};
double mix(const double *p, double x, double *d) {
    const double e = std::exp(-p[3] * x), z = (x - p[5]) / p[6], g = std::exp(-0.5 * z * z);
    const double a = p[8] * x + p[9];
    d[0] = 1, d[1] = x, d[2] = e, d[3] = -p[2] * x * e, d[4] = g, d[5] = p[4] * g * z / p[6];
    d[6] = p[4] * g * z * z / p[6], d[7] = std::sin(a), d[8] = p[7] * x * std::cos(a);
    d[9] = p[7] * std::cos(a);
    return p[0] + p[1] * x + p[2] * e + p[4] * g + p[7] * std::sin(a);
}
extern "C" int mix_resid(int, int nres, double *r, const double *p, void *u) {
    Mix &k = *static_cast<Mix *>(u);
    ++k.res;
    k.repeats += std::equal(p, p + 10, k.last);
    std::copy(p, p + 10, k.last);
    double d[10];
    for (int i = 0; i < nres; ++i) r[i] = (k.y[i] - mix(p, k.x[i], d)) / 0.1;
    return nres;
}
extern "C" int mix_jac(int, int nres, double *j, const double *p, void *u) {
    Mix &k = *static_cast<Mix *>(u);
    ++k.jac;
    double d[10];
    for (int i = 0; i < nres; ++i) {
        mix(p, k.x[i], d);
        for (int c = 0; c < 10; ++c) j[size_t(c) * size_t(nres) + size_t(i)] = -d[c] / 0.1;
    }
    return nres;
}

// With many residuals the tolerance's share of F (1e-12 F/ndf) is below
// the rounding of F itself, and a decrease the linear model predicts below
// that cannot be seen in any trial: the fit ends there instead of taking
// trial after trial judged by noise (10^5 residuals of the model above
// took 11 Jacobians and 21 trials, the last six Jacobians each with trials
// rejected, to bring EDM from 7e-10 to 9e-12 with F = 1e5).
TEST_F(LeastSquares, ManyResidualsEndWhereFCanShowNoMore) {
    Mix k;
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> n01(0, 1);
    const double truth[10] = {1, 0.2, 3, 0.7, 2, 5, 0.8, 0.5, 2.0, 0.3};
    const double start[10] = {0.8, 0.25, 2.5, 0.6, 1.5, 5.3, 1.0, 0.4, 2.05, 0.2};
    const int m = 100000;
    double d[10];
    for (int i = 0; i < m; ++i) {
        k.x.push_back(10.0 * (i + 0.5) / m);
        k.y.push_back(mix(truth, k.x.back(), d) + 0.1 * n01(rng));
    }
    for (int c = 0; c < 10; ++c) {
        const std::string name = "p" + std::to_string(c + 1);
        define(c + 1, name.c_str(), start[c], 0.1 * std::fabs(start[c]));
    }
    int err = -1;
    vdlsqf(mix_resid, mix_jac, m, 0, 0, &err, &k);
    ASSERT_EQ(err, 0);
    const vd_status st = status();
    // Residual calls: the start, the trials, and the check of the Jacobian
    // (one per parameter; its own Jacobian call is among k.jac).
    const long trials = k.res - 1 - 10;
    // (At most one trial rejected on the way.)
    EXPECT_LE(trials, k.jac);
    EXPECT_LE(k.jac, 8);
    EXPECT_LT(st.edm, 4 * veldan::vd7cns.epsmac * st.amin);
    // A trial rejected where the next one takes the same step (the region
    // shrank but not below it) is not evaluated twice.
    EXPECT_EQ(k.repeats, 0);
}

// A looser tolerance saves calls and stops within what it allows: F above
// the minimum by at most the tolerance's share of F (EDM estimates that
// distance), each parameter within the standard deviations that allows,
// the errors as at the minimum.  (A tolerance loose enough for forward
// differences once took more calls than the default: the fit switched to
// central differences and still held every parameter to 1e-7 of itself.)
TEST_F(LeastSquares, LooserToleranceTakesNoMoreCallsAndStopsWithinIt) {
    struct Fit {
        double f;
        std::vector<double> v;  // value, error, value, error, ...
        long calls;
    };
    Mix k;
    for (int i = 0; i < 1000; ++i) {
        const double x = 10.0 * (i + 0.5) / 1000;
        const double truth[10] = {1, 0.2, 3, 0.7, 2, 5, 0.8, 0.5, 2.0, 0.3};
        double d[10];
        k.x.push_back(x);
        k.y.push_back(mix(truth, x, d) + 0.1 * std::sin(37.0 * i));
    }
    const Data dd = decay_data(200);
    User u;
    u.d = &dd;
    u.decay = true;
    for (int model = 0; model < 2; ++model) {
        const int n = model == 0 ? 10 : 3;
        const int m = model == 0 ? 1000 : 200;
        auto fit = [&](double tol) {
            if (model == 0) {
                const double start[10] = {0.8, 0.25, 2.5, 0.6, 1.5, 5.3, 1.0, 0.4, 2.05, 0.2};
                for (int c = 0; c < 10; ++c) {
                    const std::string name = "p" + std::to_string(c + 1);
                    define(c + 1, name.c_str(), start[c], 0.1 * std::fabs(start[c]));
                }
            } else {
                int err = -1;
                vdexcm(nullptr, "CLEAR", nullptr, 0, &err, nullptr);
                define(1, "a", 1, 0.1);
                define(2, "b", 0.5, 0.05);
                define(3, "c", 0, 0.1);
            }
            const long before = model == 0 ? k.res : long(u.calls);
            int err = -1;
            vdlsqf(model == 0 ? mix_resid : resid, nullptr, m, 0, tol, &err,
                   model == 0 ? static_cast<void *>(&k) : static_cast<void *>(&u));
            EXPECT_EQ(err, 0) << model << " " << tol;
            return Fit{status().amin, values(n), (model == 0 ? k.res : long(u.calls)) - before};
        };
        const Fit best = fit(1e-20);
        long calls = fit(0).calls;
        for (const double tol : {1e-10, 1e-8, 1e-6, 1e-4}) {
            const Fit got = fit(tol);
            const double allowed = tol * best.f / (m - n);
            EXPECT_LE(got.calls, calls) << model << " " << tol;
            EXPECT_LE(got.f - best.f, allowed) << model << " " << tol;
            for (int c = 0; c < n; ++c) {
                const double sd = best.v[2 * c + 1];
                EXPECT_LE(std::fabs(got.v[2 * c] - best.v[2 * c]), 2 * std::sqrt(allowed) * sd)
                    << model << " " << tol << " " << c;
                EXPECT_NEAR(got.v[2 * c + 1], sd, 1e-2 * sd) << model << " " << tol << " " << c;
            }
            calls = got.calls;
        }
        // Forward differences' eight digits suffice from 1e-8 on: fewer calls
        // than the default's central differences.
        EXPECT_LT(calls, fit(0).calls) << model;
    }
}

// A caller's evaluator that calls the engine's function for every point,
// in reverse order.
int batches = 0;
extern "C" int reverse_batch(int npt, int npar, const double *xval, double *fval, int iflag,
                             vd_fcn fcn, void *userarg, void *) {
    ++batches;
    double grad[100];
    for (int p = npt - 1; p >= 0; --p) fcn(npar, grad, &fval[p], xval + 100 * p, iflag, userarg);
    return 0;
}

// One that computes values without the function: no residuals to be had.
extern "C" int copying_batch(int npt, int npar, const double *xval, double *fval, int iflag,
                             vd_fcn fcn, void *userarg, void *) {
    double grad[100], x[100];
    for (int p = 0; p < npt; ++p) {
        std::memcpy(x, xval + 100 * p, sizeof x);
        fcn(npar, grad, &fval[p], x, iflag, userarg);
    }
    return 0;
}

// The Jacobian's columns through workers or a caller's evaluator: every
// value, error, F, EDM and call count the one-by-one run's, bit for bit.
// (A suite of its own, so that the thread sanitizer's run takes it.)
class LeastSquaresParallel : public LeastSquares {};

TEST_F(LeastSquaresParallel, BatchesGiveTheSameBits) {
    const Data d = decay_data(200);
    struct Run {
        std::vector<double> v;
        double amin, edm;
        long calls;
        int err;
    };
    auto run = [&](int workers, vd_batch batch) {
        vdtest::fresh_state();
        vdinit(5, 6, 7);
        vdwork(workers);
        if (batch) vdbtch(batch, nullptr);
        decay(0.01, 10);
        User u;
        u.d = &d;
        u.decay = true;
        Run r;
        r.err = lsq(u);
        r.v = values(3);
        const vd_status st = status();
        r.amin = st.amin;
        r.edm = st.edm;
        r.calls = u.calls.load();
        vdwork(0);
        return r;
    };
    const Run serial = run(0, nullptr);
    ASSERT_EQ(serial.err, 0);
    batches = 0;
    for (const Run &r : {run(4, nullptr), run(0, reverse_batch)}) {
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(std::memcmp(r.v.data(), serial.v.data(), sizeof(double) * 6), 0);
        EXPECT_EQ(std::memcmp(&r.amin, &serial.amin, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&r.edm, &serial.edm, sizeof(double)), 0);
        EXPECT_EQ(r.calls, serial.calls);
    }
    EXPECT_GT(batches, 2);
    lines();
    const Run bad = run(0, copying_batch);
    EXPECT_EQ(bad.err, 5);
    const std::vector<std::string> out = lines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), std::string(11, ' ') +
                              "LEAST SQUARES ABANDONED: THE BATCH EVALUATOR DID NOT CALL THE "
                              "RESIDUAL FUNCTION.");
}

// The facade: a lambda's residuals, with and without its Jacobian, fitted on
// an engine object of its own; the sum of squares for the commands after it
// meets F at the minimum to the last bit, and MINOS runs on it.  A lambda
// that throws passes its exception on.
TEST(LeastSquaresFacade, LambdaResidualsAndTheCommandsAfterThem) {
    const Data d = decay_data(40);
    const int m = int(d.y.size());
    auto resid = [&](std::span<const double> p, std::span<double> r) {
        for (int i = 0; i < m; ++i)
            r[i] = (d.y[i] - p[0] * std::exp(-p[1] * d.x[i]) - p[2]) / d.e[i];
    };
    auto jac = [&](std::span<const double> p, std::span<double> j) {
        for (int i = 0; i < m; ++i) {
            const double ex = std::exp(-p[1] * d.x[i]);
            j[i] = -ex / d.e[i];
            j[m + i] = p[0] * d.x[i] * ex / d.e[i];
            j[2 * m + i] = -1 / d.e[i];
        }
    };
    veldan::api::Engine plain, withjac;
    for (veldan::api::Engine *e : {&plain, &withjac}) {
        ASSERT_TRUE(e->define(1, "a", 1, 0.1));
        ASSERT_TRUE(e->define(2, "b", 0.5, 0.05));
        ASSERT_TRUE(e->define(3, "c", 0, 0.1));
    }
    ASSERT_EQ(plain.least_squares(resid, m), veldan::api::Status::done);
    ASSERT_EQ(withjac.least_squares(resid, jac, m), veldan::api::Status::done);
    for (int k = 1; k <= 3; ++k) {
        const veldan::api::Param a = plain.param(k), b = withjac.param(k);
        EXPECT_NEAR(b.value, a.value, 1e-8 * std::fabs(a.value)) << k;
        EXPECT_NEAR(b.error, a.error, 1e-6 * a.error) << k;
    }
    const veldan::api::FitStatus st = plain.status();
    EXPECT_TRUE(st.valid());
    EXPECT_EQ(st.fromop, "LEASTSQ");
    auto f = veldan::api::sum_of_squares(resid, m);
    const double p[3] = {plain.param(1).value, plain.param(2).value, plain.param(3).value};
    EXPECT_EQ(f(std::span<const double>(p, 3)), st.amin);
    ASSERT_EQ(plain.run("MINOS", f), veldan::api::Status::done);
    for (int k = 1; k <= 3; ++k) {
        const veldan::api::Errors e = plain.errors(k);
        EXPECT_NEAR(e.plus, e.parabolic, 0.1 * e.parabolic) << k;
        EXPECT_NEAR(-e.minus, e.parabolic, 0.1 * e.parabolic) << k;
    }
    auto boom = [&](std::span<const double>, std::span<double>) -> void {
        throw std::runtime_error("no residuals");
    };
    EXPECT_THROW(plain.least_squares(boom, m), std::runtime_error);
}

}  // namespace
