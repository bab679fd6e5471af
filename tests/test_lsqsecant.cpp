// The secant model of the least-squares minimizer's second-order term: the
// update against the conditions that define it (the secant condition,
// symmetry, a change of rank two within span{w, y}, nothing learnt from a
// step along which the gradient fell), the augmented Newton step and J'v
// from the QR factors against the same products formed from J itself, and
// fits of residuals that stay large, where Gauss-Newton alone converges
// slowly, against their minimum found by bisection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fixture.h"
#include "leastsq/leastsq.h"
#include "vdlib.h"

namespace {

using veldan::col;
using veldan::maxvar;

// A symmetric n x n matrix (n rows, 1-based) times v.
std::vector<double> times(int n, const std::vector<double> &a, const std::vector<double> &v) {
    std::vector<double> out(size_t(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) out[i] += col(a.data(), n, j)[i] * v[j];
    return out;
}

double dot(int n, const std::vector<double> &a, const std::vector<double> &b) {
    double s = 0;
    for (int j = 1; j <= n; ++j) s += a[j] * b[j];
    return s;
}

struct SecCase {
    int n;
    double sscale;  // the size of S before the update
    bool falling;   // y's <= 0: the update must leave S alone
};

class SecantUpdate : public ::testing::TestWithParam<SecCase> {};

TEST_P(SecantUpdate, MeetsItsDefiningConditions) {
    const SecCase c = GetParam();
    const int n = c.n;
    std::mt19937 gen(17 + n);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> smat(size_t(n) * n + 1, 0.0), s(n + 1), ys(n + 1), y(n + 1);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i)
            col(smat.data(), n, j)[i] = col(smat.data(), n, i)[j] = c.sscale * u(gen);
    for (int j = 1; j <= n; ++j) {
        s[j] = u(gen);
        ys[j] = 0.1 * u(gen);
        y[j] = s[j] * (1 + std::fabs(u(gen)));  // y's > 0, y not along s
    }
    if (c.falling)
        for (int j = 1; j <= n; ++j) y[j] = -y[j];
    const std::vector<double> before = smat;
    const std::vector<double> ss = times(n, smat, s);
    veldan::vdlsec(n, smat.data(), s.data(), ys.data(), y.data());
    if (c.falling) {
        EXPECT_EQ(smat, before);
        return;
    }
    // S_new s = ysharp, and S_new symmetric.
    const std::vector<double> sn = times(n, smat, s);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(sn[i], ys[i], 1e-12 * (1 + c.sscale)) << i;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i < j; ++i)
            EXPECT_NEAR(col(smat.data(), n, j)[i], col(smat.data(), n, i)[j],
                        1e-14 * (1 + c.sscale));
    // The sizing factor min(1, |s'ysharp| / |s'S s|) applied to the old S,
    // then a change that vanishes on every v orthogonal to both y and w =
    // ysharp - tau S s.
    const double sss = dot(n, s, ss);
    const double tau = std::min(1.0, std::fabs(dot(n, s, ys)) / std::fabs(sss));
    if (n < 3) return;
    std::vector<double> w(n + 1), v(n + 1);
    for (int j = 1; j <= n; ++j) {
        w[j] = ys[j] - tau * ss[j];
        v[j] = u(gen);
    }
    // v less its projections on y and w (Gram-Schmidt).
    std::vector<double> e1 = y, e2 = w;
    const double y2 = dot(n, y, y);
    const double wy = dot(n, w, y);
    for (int j = 1; j <= n; ++j) e2[j] -= wy / y2 * y[j];
    const double e22 = dot(n, e2, e2);
    const double vy = dot(n, v, e1), ve = dot(n, v, e2);
    for (int j = 1; j <= n; ++j) v[j] -= vy / y2 * e1[j] + ve / e22 * e2[j];
    std::vector<double> scaled = before;
    for (size_t k = 1; k < scaled.size(); ++k) scaled[k] *= tau;
    const std::vector<double> a = times(n, smat, v), b = times(n, scaled, v);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(a[i], b[i], 1e-12 * (1 + c.sscale)) << i;
    if (c.sscale > 10) {
        EXPECT_LT(tau, 1);  // a large S is cut back
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SecantUpdate,
                         ::testing::Values(SecCase{1, 0, false}, SecCase{3, 0.01, false},
                                           SecCase{10, 1, false}, SecCase{10, 100, false},
                                           SecCase{maxvar, 1, false}, SecCase{4, 1, true}));

// The factors of a J with columns of very different sizes (so that the
// pivoting reorders them) through vdlfac, as a fit takes them.
struct Factored {
    veldan::Lsq w;
    std::vector<double> j;  // J itself, m x n
};

void factor(Factored &f, int m, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    f.w.m = m;
    f.w.n = n;
    f.w.jac.assign(size_t(m) * n + 1, 0.0);
    f.w.r.assign(size_t(m) + 1, 0.0);
    f.w.wq.assign(size_t(m) + 1, 0.0);
    for (int k = 1; k <= n; ++k)
        for (int i = 1; i <= m; ++i) col(f.w.jac.data(), m, k)[i] = u(gen) * std::pow(10.0, k % 4);
    for (int i = 1; i <= m; ++i) f.w.r[i] = u(gen);
    f.j = f.w.jac;
    veldan::vdlfac(f.w);
}

// J'v from J itself, by parameter.
std::vector<double> jtv(const Factored &f, const std::vector<double> &v) {
    const int m = f.w.m, n = f.w.n;
    std::vector<double> g(n + 1, 0.0);
    for (int k = 1; k <= n; ++k)
        for (int i = 1; i <= m; ++i) g[k] += col(f.j.data(), m, k)[i] * v[i];
    return g;
}

struct Shape {
    int m, n;
};

class SecantFactors : public ::testing::TestWithParam<Shape> {};

TEST_P(SecantFactors, GradientAndAugmentedStepAsFromJ) {
    const Shape c = GetParam();
    const int m = c.m, n = c.n;
    Factored f;
    factor(f, m, n, 5 + m);
    // J'r from Q'r, and J'v of another v through Q' as the fit takes it.
    double g[maxvar + 1];
    veldan::vdlgrd(f.w.fac, n, f.w.fac.qtf, g);
    const std::vector<double> g0 = jtv(f, f.w.r);
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(g[k], g0[k], 1e-12 * (1 + std::fabs(g0[k]))) << k;
    std::vector<double> v(m + 1), qv(m + 1);
    for (int i = 1; i <= m; ++i) v[i] = qv[i] = std::cos(3.0 * i);
    veldan::vdlqtb(m, n, f.w.jac.data(), qv.data());
    double gv[maxvar + 1];
    veldan::vdlgrd(f.w.fac, n, qv.data(), gv);
    const std::vector<double> gv0 = jtv(f, v);
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(gv[k], gv0[k], 1e-12 * (1 + std::fabs(gv0[k]))) << k;

    // (J'J + S) step = -g with a symmetric indefinite S that keeps the sum
    // positive definite, checked by forming J'J from J.
    std::vector<double> jj(size_t(n) * n + 1, 0.0), smat(size_t(n) * n + 1, 0.0);
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
            double s = 0;
            for (int i = 1; i <= m; ++i) s += col(f.j.data(), m, a)[i] * col(f.j.data(), m, b)[i];
            col(jj.data(), n, b)[a] = s;
        }
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
            col(smat.data(), n, b)[a] =
                0.1 * std::sqrt(col(jj.data(), n, a)[a] * col(jj.data(), n, b)[b]) *
                (std::cos(double(a - b)) - (a == b ? 0.5 : 0.0));
    double step[maxvar + 1];
    ASSERT_TRUE(veldan::vdlaug(f.w.fac, n, smat.data(), g, step));
    std::vector<double> st(step, step + n + 1);
    const std::vector<double> h1 = times(n, jj, st), h2 = times(n, smat, st);
    for (int k = 1; k <= n; ++k)
        EXPECT_NEAR(h1[k] + h2[k], -g[k], 1e-9 * (1 + std::fabs(g[k]))) << k;

    // An S that takes J'J's curvature away along a direction leaves no
    // minimum: refused.
    std::vector<double> neg = jj;
    for (size_t k = 1; k < neg.size(); ++k) neg[k] = -1.5 * neg[k];
    EXPECT_FALSE(veldan::vdlaug(f.w.fac, n, neg.data(), g, step));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SecantFactors,
                         ::testing::Values(Shape{1, 1}, Shape{6, 2}, Shape{30, 5}, Shape{80, 10},
                                           Shape{200, maxvar}));

// r_i = exp(a t_i) - y_i at t = 1, 2, 3 with y = (2, 4, y3): for y3 = 8
// the residuals vanish at a = ln 2, for y3 = -1 and -2 they stay large and
// Gauss-Newton alone converges to the minimum at the rates 0.47 and 0.83
// (Dennis and Schnabel, Numerical Methods for Unconstrained Optimization
// and Nonlinear Equations, 1983, section 10.2).
struct Expo {
    double y3;
};

extern "C" int expo_resid(int, int nres, double *r, const double *xval, void *userarg) {
    const Expo &e = *static_cast<Expo *>(userarg);
    const double y[3] = {2, 4, e.y3};
    for (int i = 0; i < nres; ++i) r[i] = std::exp(xval[0] * (i + 1)) - y[i];
    return nres;
}

extern "C" int expo_jac(int, int nres, double *jac, const double *xval, void *) {
    for (int i = 0; i < nres; ++i) jac[i] = (i + 1) * std::exp(xval[0] * (i + 1));
    return nres;
}

// The minimum: the root of the gradient sum_i r_i t_i exp(a t_i), by
// bisection on [-3, 1.5].
double expo_minimum(double y3) {
    const double y[3] = {2, 4, y3};
    auto g = [&](double a) {
        double s = 0;
        for (int i = 0; i < 3; ++i)
            s += (std::exp(a * (i + 1)) - y[i]) * (i + 1) * std::exp(a * (i + 1));
        return s;
    };
    double lo = -3, hi = 1.5;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        if ((g(mid) > 0) == (g(lo) > 0)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

struct ExpoCase {
    double y3;
    long maxcalls;  // well below the calls of linear convergence at its rate
};

class LargeResiduals : public vdtest::EngineTest, public ::testing::WithParamInterface<ExpoCase> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const double quiet[] = {-1};
        int err = 0;
        vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
    }
};

TEST_P(LargeResiduals, UserJacobianReachesTheMinimumQuickly) {
    const ExpoCase c = GetParam();
    const double amin = expo_minimum(c.y3);
    vdtest::define(1, "a", 1, 0.1);
    Expo e{c.y3};
    int err = -1;
    vdlsqf(expo_resid, expo_jac, 3, 0, 0, &err, &e);
    ASSERT_EQ(err, 0);
    double a = 0, ea = 0;
    vdpout(1, nullptr, 0, &a, &ea, nullptr, nullptr, nullptr);
    // Converged: within 1e-7 of the value, however slowly Gauss-Newton
    // alone would approach it.
    EXPECT_NEAR(a, amin, 1e-7 * std::max(std::fabs(amin), 0.1)) << c.y3;
    vd_status st;
    vdstat(&st);
    EXPECT_STREQ(st.cstatus, "CONVERGED");
    EXPECT_LE(st.ncalls, c.maxcalls) << c.y3;
}

// Calls: a Jacobian and a trial per step, and the 2 of the final check of
// the Jacobian.  From a = 1 linear convergence at 0.47 needs some 25 steps
// to 1e-7, at 0.83 some 90.
INSTANTIATE_TEST_SUITE_P(Fits, LargeResiduals,
                         ::testing::Values(ExpoCase{8, 30}, ExpoCase{-1, 30}, ExpoCase{-2, 40}));

}  // namespace
