// Automatic differentiation for the facade (veldan_ad.hpp): every rule of the
// dual numbers against its derivative in closed form, gradients and
// Jacobians against closed forms and finite differences in one pass and in
// chunks, and the routes into the engine: MIGRAD on the exact gradient with
// the engine's check of it, and least squares on the exact Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include "veldan.hpp"
#include "veldan_ad.hpp"

namespace {

namespace vd = veldan::api;
namespace ad = veldan::ad;

using D2 = ad::dual<2>;
using D5 = ad::dual<5>;

// f(a, b) with its partial derivatives in closed form, at one point.
struct Rule {
    const char *name;
    double (*f)(double, double);
    D2 (*fd)(D2, D2);
    D5 (*fd5)(D5, D5);
    double (*fa)(double, double);
    double (*fb)(double, double);
    double a, b;
};

#define RULE(name, expr, da, db, a0, b0)                                                  \
    Rule {                                                                                \
        name, [](double a, double b) -> double { return expr; },                          \
            [](D2 a, D2 b) -> D2 { return expr; }, [](D5 a, D5 b) -> D5 { return expr; }, \
            [](double a, double b) -> double {                                            \
                (void)a;                                                                  \
                (void)b;                                                                  \
                return da;                                                                \
            },                                                                            \
            [](double a, double b) -> double {                                            \
                (void)a;                                                                  \
                (void)b;                                                                  \
                return db;                                                                \
            },                                                                            \
            a0, b0                                                                        \
    }

using std::acos, std::asin, std::atan, std::atan2, std::cbrt, std::cos, std::cosh, std::erf,
    std::erfc, std::exp, std::expm1, std::fabs, std::hypot, std::log, std::log10, std::log1p,
    std::log2, std::pow, std::sin, std::sinh, std::sqrt, std::tan, std::tanh;

const Rule rules[] = {
    RULE("a+b", a + b, 1, 1, 0.3, -1.7),
    RULE("a-b", a - b, 1, -1, 0.3, -1.7),
    RULE("a*b", a *b, b, a, 0.3, -1.7),
    RULE("a/b", a / b, 1 / b, -a / (b * b), 0.3, -1.7),
    RULE("2-a*3+b/4", 2 - a * 3 + b / 4, -3, 0.25, 0.3, -1.7),
    RULE("5/a", 5 / a + 0 * b, -5 / (a * a), 0, 0.7, 1),
    RULE("-a", -a + 0 * b, -1, 0, 0.7, 1),
    RULE("exp", exp(a *b), b *exp(a *b), a *exp(a *b), 0.4, 1.3),
    RULE("expm1", expm1(a) * b, exp(a) * b, expm1(a), 1e-3, 2),
    RULE("log", log(a) * b, b / a, log(a), 2.5, 0.5),
    RULE("log1p", log1p(a) + b, 1 / (1 + a), 1, 1e-4, 0.5),
    RULE("log10", log10(a) + b, 1 / (a * std::log(10.0)), 1, 7, 0.5),
    RULE("log2", log2(a) + b, 1 / (a * std::log(2.0)), 1, 7, 0.5),
    RULE("sqrt", sqrt(a *b), 0.5 * b / sqrt(a * b), 0.5 * a / sqrt(a * b), 2, 3),
    RULE("cbrt", cbrt(a) + b, 1 / (3 * cbrt(a) * cbrt(a)), 1, -8, 1),
    RULE("pow(a,2.5)", pow(a, 2.5) + b, 2.5 * pow(a, 1.5), 1, 1.7, 0),
    RULE("pow(a,3)", pow(a, 3) + b, 3 * a * a, 1, -1.7, 0),
    RULE("pow(2,b)", pow(2.0, b) + a, 1, std::log(2.0) * pow(2.0, b), 0, 1.3),
    RULE("pow(a,b)", pow(a, b), b *pow(a, b - 1), log(a) * pow(a, b), 1.9, 0.6),
    RULE("sin", sin(a) * b, cos(a) * b, sin(a), 0.9, 2),
    RULE("cos", cos(a) * b, -sin(a) * b, cos(a), 0.9, 2),
    RULE("tan", tan(a) + b, 1 / (cos(a) * cos(a)), 1, 0.9, 2),
    RULE("asin", asin(a) + b, 1 / sqrt(1 - a * a), 1, 0.3, 2),
    RULE("acos", acos(a) + b, -1 / sqrt(1 - a * a), 1, 0.3, 2),
    RULE("atan", atan(a) + b, 1 / (1 + a * a), 1, 3, 2),
    RULE("atan2", atan2(a, b), b / (a * a + b * b), -a / (a * a + b * b), -0.5, -2),
    RULE("hypot", hypot(a, b), a / hypot(a, b), b / hypot(a, b), 3, -4),
    RULE("sinh", sinh(a) + b, cosh(a), 1, -1.1, 2),
    RULE("cosh", cosh(a) + b, sinh(a), 1, -1.1, 2),
    RULE("tanh", tanh(a) * b, b / (cosh(a) * cosh(a)), tanh(a), -1.1, 2),
    RULE("erf", erf(a) + b, 2 / sqrt(M_PI) * exp(-a * a), 1, 0.8, 2),
    RULE("erfc", erfc(a) + b, -2 / sqrt(M_PI) * exp(-a * a), 1, 0.8, 2),
    RULE("fabs<0", fabs(a) * b, -b, fabs(a), -0.8, 2),
    RULE("fabs>0", fabs(a) * b, b, fabs(a), 0.8, 2),
    RULE("a<b?a:b", a < b ? a : b, 1, 0, 0.5, 2),
};

TEST(AdRules, EveryRuleGivesItsClosedForm) {
    for (const Rule &r : rules) {
        SCOPED_TRACE(r.name);
        const D2 y = r.fd(D2(r.a, 0), D2(r.b, 1));
        // The value is the plain function's to the last bit.
        EXPECT_EQ(y.v, r.f(r.a, r.b));
        const double ga = r.fa(r.a, r.b), gb = r.fb(r.a, r.b);
        EXPECT_NEAR(y.d[0], ga, 1e-14 * (1 + std::fabs(ga)));
        EXPECT_NEAR(y.d[1], gb, 1e-14 * (1 + std::fabs(gb)));
        // And an independent check of the closed form itself.
        const double h = 1e-6;
        const double fda = (r.f(r.a + h, r.b) - r.f(r.a - h, r.b)) / (2 * h);
        const double fdb = (r.f(r.a, r.b + h) - r.f(r.a, r.b - h)) / (2 * h);
        EXPECT_NEAR(y.d[0], fda, 1e-7 * (1 + std::fabs(fda)));
        EXPECT_NEAR(y.d[1], fdb, 1e-7 * (1 + std::fabs(fdb)));
    }
}

// Every derivative of a dual is its own computation: the same rule with the
// seeds in other places (the second of a pair of derivatives, and the odd
// last one of five) gives the same bits there and exact zeros elsewhere.
// Chunks of any width rest on this.
TEST(AdRules, EveryRuleGivesTheSameBitsInEveryPlace) {
    for (const Rule &r : rules) {
        SCOPED_TRACE(r.name);
        const D2 y2 = r.fd(D2(r.a, 0), D2(r.b, 1));
        const D5 y5 = r.fd5(D5(r.a, 1), D5(r.b, 4));
        EXPECT_EQ(y5.v, y2.v);
        EXPECT_EQ(y5.d[1], y2.d[0]);
        EXPECT_EQ(y5.d[4], y2.d[1]);
        for (int k : {0, 2, 3}) EXPECT_EQ(y5.d[k], 0) << k;
    }
}

// The extended Rosenbrock function and its gradient in closed form.
const auto rosen = [](auto x) {
    using T = typename decltype(x)::value_type;
    T f = 0;
    for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
        const T t1 = 10 * (x[i + 1] - x[i] * x[i]);
        const T t2 = 1 - x[i];
        f += t1 * t1 + t2 * t2;
    }
    return f;
};

std::vector<double> rosen_grad(const std::vector<double> &x) {
    std::vector<double> g(x.size(), 0);
    for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
        const double t1 = 10 * (x[i + 1] - x[i] * x[i]);
        g[i] = -40 * x[i] * t1 - 2 * (1 - x[i]);
        g[i + 1] = 20 * t1;
    }
    return g;
}

TEST(AdGradient, ClosedFormInOnePassAndInChunks) {
    // 2 .. 16 parameters in one pass of a width; 20, 38 and 100 in chunks of
    // 8, the last one short.
    for (std::size_t n : {2u, 4u, 6u, 10u, 16u, 20u, 38u, 100u, 102u}) {
        SCOPED_TRACE(n);
        std::vector<double> x(n), g(n, -99);
        for (std::size_t i = 0; i < n; ++i) x[i] = 0.1 * static_cast<double>(i) - 1.2;
        const double f = ad::gradient(rosen, x, g);
        EXPECT_EQ(f, rosen(std::span<const double>(x)));
        const std::vector<double> want = rosen_grad(x);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_NEAR(g[i], want[i], 1e-12 * (1 + std::fabs(want[i])));
    }
}

TEST(AdGradient, FixedCountAndWrongSizes) {
    std::vector<double> x = {-1.2, 1, 0.5, 0.3}, g(4);
    const double f = ad::gradient<4>(rosen, x, g);
    EXPECT_EQ(f, rosen(std::span<const double>(x)));
    EXPECT_EQ(g, rosen_grad(x));
    std::vector<double> short_g(3);
    EXPECT_THROW(ad::gradient(rosen, x, short_g), std::invalid_argument);
    EXPECT_THROW(ad::gradient<3>(rosen, x, g), std::invalid_argument);
}

// Residuals (y_i - a exp(-b t_i) - c) / e_i, with a parameter between them
// that the model does not use.
struct Decay {
    std::vector<double> t, y, e;
    Decay() {
        for (int i = 0; i < 40; ++i) {
            const double ti = 0.25 * i;
            t.push_back(ti);
            y.push_back(3 * std::exp(-0.7 * ti) + 0.5 + 0.01 * std::sin(7.0 * i));
            e.push_back(0.01 + 0.001 * i);
        }
    }
    template <class T>
    void operator()(std::span<const T> p, std::span<T> r) const {
        using std::exp;
        for (std::size_t i = 0; i < t.size(); ++i)
            r[i] = (y[i] - p[0] * exp(-p[1] * t[i]) - p[3]) / e[i];
    }
    // The closed-form Jacobian, column k at k m.
    std::vector<double> jac(std::span<const double> p) const {
        const std::size_t m = t.size();
        std::vector<double> j(4 * m, 0);
        for (std::size_t i = 0; i < m; ++i) {
            const double ex = std::exp(-p[1] * t[i]);
            j[i] = -ex / e[i];
            j[m + i] = p[0] * t[i] * ex / e[i];
            j[3 * m + i] = -1 / e[i];
        }
        return j;
    }
};

TEST(AdJacobian, ClosedFormAllColumnsAndChosenOnes) {
    const Decay d;
    const std::size_t m = d.t.size();
    const std::vector<double> p = {2.5, 0.9, 7, 0.4};
    const std::vector<double> want = d.jac(p);
    std::vector<double> r(m), j(4 * m, -99), plain(m);
    ad::jacobian(d, p, r, j);
    d(std::span<const double>(p), std::span<double>(plain));
    EXPECT_EQ(r, plain);
    for (std::size_t k = 0; k < 4 * m; ++k)
        EXPECT_NEAR(j[k], want[k], 1e-12 * (1 + std::fabs(want[k])));

    // Columns 0 and 3 only: the others are left as they were.
    ad::Jacobian jac;
    std::vector<double> j2(4 * m, -99);
    const int cols[] = {0, 3};
    jac(d, p, r, j2, cols);
    for (std::size_t i = 0; i < m; ++i) {
        EXPECT_NEAR(j2[i], want[i], 1e-12 * (1 + std::fabs(want[i])));
        EXPECT_EQ(j2[m + i], -99);
        EXPECT_NEAR(j2[3 * m + i], want[3 * m + i], 1e-12 * (1 + std::fabs(want[3 * m + i])));
    }
    std::vector<double> small(4 * m - 1);
    EXPECT_THROW(jac(d, p, r, small), std::invalid_argument);
}

// The same residuals one at a time.
struct DecayAt {
    const Decay *d;
    template <class T>
    T operator()(std::span<const T> p, std::size_t i) const {
        using std::exp;
        return (d->y[i] - p[0] * exp(-p[1] * d->t[i]) - p[3]) / d->e[i];
    }
};

TEST(AdJacobian, ResidualsOneAtATimeGiveTheSameColumns) {
    const Decay d;
    const std::size_t m = d.t.size();
    const std::vector<double> p = {2.5, 0.9, 7, 0.4};
    std::vector<double> r1(m), r2(m), j1(4 * m, -99), j2(4 * m, -99);
    ad::Jacobian jac;
    jac(d, p, r1, j1);
    jac(ad::per_residual(DecayAt{&d}), p, r2, j2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(j1, j2);
    // Chosen columns, more than one chunk of them: 17 parameters, the
    // model's four among them, the rest left alone.
    std::vector<double> q(17, 0.5);
    q[0] = 2.5, q[1] = 0.9, q[3] = 0.4;
    std::vector<double> j3(17 * m, -99);
    std::vector<int> cols;
    for (int k = 0; k < 17; ++k)
        if (k != 2) cols.push_back(k);
    jac(ad::per_residual(DecayAt{&d}), q, r2, j3, cols);
    const std::vector<double> want = d.jac(std::span<const double>(q.data(), 4));
    for (std::size_t i = 0; i < m; ++i) {
        EXPECT_EQ(j3[i], want[i]);
        EXPECT_EQ(j3[2 * m + i], -99);
        EXPECT_EQ(j3[3 * m + i], want[3 * m + i]);
        EXPECT_EQ(j3[9 * m + i], 0);
    }
}

// A function whose derivatives are not those of its values: the dual path
// sees value(x) as a constant, so d/dx of value(x) x comes out as x, not 2x.
const auto wrong = [](auto x) {
    using T = typename decltype(x)::value_type;
    T f = ad::value(x[0]) * x[0] + (x[1] - 1) * (x[1] - 1);
    return f;
};

const auto quad4 = [](auto x) {
    // A correlated quadratic with its minimum at (1, 2, 3, 4).
    using T = typename decltype(x)::value_type;
    T f = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const T u = x[i] - static_cast<double>(i + 1);
        f += u * u * static_cast<double>(i + 1);
        if (i > 0) f += 0.5 * u * (x[i - 1] - static_cast<double>(i));
    }
    return f;
};

TEST(AdEngine, MigradOnTheExactGradientCheckedByTheEngine) {
    auto fresh = [](vd::Engine &fit) {
        for (int k = 1; k <= 4; ++k) fit.define(k, "p" + std::to_string(k), 0.5 * k, 0.1);
    };
    vd::Engine fd, exact;
    fresh(fd);
    fresh(exact);
    ASSERT_EQ(fd.run("MIGRAD", [](std::span<const double> x) { return quad4(x); }),
              vd::Status::done);
    ASSERT_TRUE(ad::set_gradient(exact, quad4));
    ASSERT_EQ(exact.run("MIGRAD", ad::function(quad4)), vd::Status::done);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(exact.param(k).value, k, 1e-6);
        // Finite differences end farther off, within their EDM.
        EXPECT_NEAR(fd.param(k).value, k, 1e-2);
        EXPECT_NEAR(exact.param(k).error, fd.param(k).error, 1e-3 * fd.param(k).error);
    }
    EXPECT_TRUE(exact.status().valid());
    EXPECT_LT(exact.status().ncallscmd, fd.status().ncallscmd);
}

TEST(AdEngine, GradientThatDisagreesIsRefusedAndNothingElseChanges) {
    vd::Engine fit(vd::Output::memory);
    fit.define(1, "x", 0.8, 0.1);
    fit.define(2, "y", 0.5, 0.1);
    EXPECT_FALSE(ad::set_gradient(fit, wrong));
    const std::string text = fit.output();
    const std::size_t line = text.find("1  x  ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(text.substr(text.find('\n', line) - 4, 4), " BAD");
    EXPECT_EQ(fit.param(1).value, 0.8);
    EXPECT_EQ(fit.param(2).value, 0.5);
    // The engine goes on with its own derivatives, to the right minimum.
    ASSERT_EQ(fit.run("MIGRAD", ad::function(wrong)), vd::Status::done);
    EXPECT_NEAR(fit.param(1).value, 0, 1e-4);
    EXPECT_NEAR(fit.param(2).value, 1, 1e-4);
}

TEST(AdEngine, LeastSquaresOnTheExactJacobian) {
    const Decay d;
    const int m = static_cast<int>(d.t.size());
    auto fresh = [](vd::Engine &fit) {
        fit.define(1, "a", 2, 0.1);
        fit.define(2, "b", 1, 0.1);
        fit.define(3, "unused", 7, 0);  // a constant between the variables
        fit.define(4, "c", 0, 0.1);
    };
    vd::Engine hand, exact;
    fresh(hand);
    fresh(exact);
    auto resid = [&](std::span<const double> p, std::span<double> r) { d(p, r); };
    auto jac = [&](std::span<const double> p, std::span<double> j) {
        const std::vector<double> w = d.jac(p);
        for (std::size_t k = 0; k < w.size(); ++k) j[k] = w[k];
    };
    ASSERT_EQ(hand.least_squares(resid, jac, m), vd::Status::done);
    ASSERT_EQ(ad::least_squares(exact, d, m), vd::Status::done);
    for (int k : {1, 2, 4}) {
        EXPECT_NEAR(exact.param(k).value, hand.param(k).value,
                    1e-9 * (1 + std::fabs(hand.param(k).value)));
        EXPECT_NEAR(exact.param(k).error, hand.param(k).error, 1e-7 * hand.param(k).error);
    }
    EXPECT_EQ(exact.param(3).value, 7);
    EXPECT_EQ(exact.status().ncallscmd, hand.status().ncallscmd);
    EXPECT_EQ(exact.status().fromop, "LEASTSQ");

    // One at a time: the same arithmetic, so the same fit to the last bit.
    vd::Engine each;
    fresh(each);
    ASSERT_EQ(ad::least_squares(each, ad::per_residual(DecayAt{&d}), m), vd::Status::done);
    for (int k : {1, 2, 4}) {
        EXPECT_EQ(each.param(k).value, exact.param(k).value);
        EXPECT_EQ(each.param(k).error, exact.param(k).error);
    }
}

// The Hessian of quad4 in closed form: diagonal 2 (i + 1), 0.5 beside it.
double quad4_hessian(int i, int j) {
    if (i == j) return 2.0 * (i + 1);
    return std::abs(i - j) == 1 ? 0.5 : 0;
}

// The 4 x 4 inverse by Gauss-Jordan, for the closed-form covariance.
std::vector<double> inverse4(std::vector<double> a) {
    std::vector<double> b(16, 0);
    for (int i = 0; i < 4; ++i) b[i * 4 + i] = 1;
    for (int c = 0; c < 4; ++c) {
        const double p = a[c * 4 + c];
        for (int k = 0; k < 4; ++k) {
            a[c * 4 + k] /= p;
            b[c * 4 + k] /= p;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r * 4 + c];
            for (int k = 0; k < 4; ++k) {
                a[r * 4 + k] -= f * a[c * 4 + k];
                b[r * 4 + k] -= f * b[c * 4 + k];
            }
        }
    }
    return b;
}

// A non-quadratic function of three parameters, one of them limited.
const auto bumpy = [](auto x) {
    using std::exp, std::cos;
    using T = typename decltype(x)::value_type;
    const T u = x[0] - 1, w = x[1] + 0.5, z = x[2] - 0.2;
    T f = u * u + 2 * w * w + 3 * z * z + 0.3 * u * w + 0.2 * exp(u * z) + 0.1 * u * u * u * u +
          0.05 * cos(w);
    return f;
};

TEST(AdHesse, FromGradientsAgainstClosedFormAndFunctionValues) {
    struct Case {
        const char *name;
        bool limits;
    };
    for (const Case c : {Case{"free", false}, Case{"limited", true}}) {
        SCOPED_TRACE(c.name);
        auto fresh = [&](vd::Engine &fit) {
            for (int k = 1; k <= 4; ++k)
                // Limited parameters at the minimum, where the Hessian in
                // internal coordinates is the external one transformed
                // (the gradient there is 0).
                fit.define(k, "p" + std::to_string(k), c.limits ? k : k + 0.2, 0.1,
                           c.limits ? -10 : 0, c.limits ? 10 : 0);
        };
        vd::Engine grad, values;
        fresh(grad);
        fresh(values);
        const int before = grad.status().ncalls;
        ASSERT_EQ(ad::hesse(grad, quad4), vd::Status::done);
        EXPECT_EQ(grad.status().ncalls - before, 2 * 4 + 1);
        ASSERT_EQ(values.run("HESSE", [](std::span<const double> x) { return quad4(x); }),
                  vd::Status::done);
        EXPECT_EQ(grad.status().covstat, 3);
        EXPECT_EQ(grad.status().fromop, "HESSE");
        std::vector<double> h(16);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) h[i * 4 + j] = quad4_hessian(i, j);
        const std::vector<double> inv = inverse4(h);
        std::vector<double> cg(16), cv(16);
        ASSERT_EQ(grad.covariance(cg, 4), 4);
        ASSERT_EQ(values.covariance(cv, 4), 4);
        for (int k = 0; k < 16; ++k) {
            // Covariance 2 H^-1 for UP = 1; from gradients to rounding, from
            // values within HESSE's own accuracy.
            EXPECT_NEAR(cg[k], 2 * inv[k], 1e-8) << k;
            EXPECT_NEAR(cv[k], 2 * inv[k], 1e-4) << k;
        }
    }
}

TEST(AdHesse, FromGradientsAgreesWithFunctionValuesOffTheQuadratic) {
    vd::Engine grad, values;
    for (vd::Engine *e : {&grad, &values}) {
        e->define(1, "u", 0.9, 0.1);
        e->define(2, "w", -0.4, 0.1);
        e->define(3, "z", 0.3, 0.1, -1, 2);
        ASSERT_EQ(e->run("MIGRAD", [](std::span<const double> x) { return bumpy(x); }),
                  vd::Status::done);
    }
    ASSERT_EQ(ad::hesse(grad, bumpy), vd::Status::done);
    ASSERT_EQ(values.run("HESSE", [](std::span<const double> x) { return bumpy(x); }),
              vd::Status::done);
    std::vector<double> cg(9), cv(9);
    grad.covariance(cg, 3);
    values.covariance(cv, 3);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(cg[k], cv[k], 1e-4 * std::sqrt(cv[0] * cv[8])) << k;
    EXPECT_NEAR(grad.status().edm, values.status().edm, 1e-6);
}

TEST(AdHesse, BadGradientsLeaveTheEngineAsItWas) {
    vd::Engine fit(vd::Output::memory);
    fit.define(1, "a", 0.5, 0.1);
    fit.define(2, "b", 0.5, 0.1);
    auto f = [](std::span<const double> x) { return x[0] * x[0] + x[1] * x[1]; };
    ASSERT_EQ(fit.run("MIGRAD", f), vd::Status::done);
    std::vector<double> c0(4), c1(4);
    fit.covariance(c0, 2);
    const vd::FitStatus s0 = fit.status();
    // NaN for b once it steps up from the minimum (the fourth gradient);
    // nothing for b at all.
    const double b0 = fit.param(2).value;
    auto nan = [b0](std::span<const double> x, std::span<double> g, int) {
        g[0] = 2 * x[0];
        g[1] = x[1] > b0 ? std::nan("") : 2 * x[1];
        return x[0] * x[0] + x[1] * x[1];
    };
    auto none = [](std::span<const double> x, std::span<double> g, int) {
        g[0] = 2 * x[0];
        return x[0] * x[0] + x[1] * x[1];
    };
    EXPECT_EQ(ad::hesse(fit, nan), vd::Status::missed);
    EXPECT_NE(fit.output().find("DERIVATIVE FOR PARAMETER 2 IS NOT FINITE"), std::string::npos);
    EXPECT_EQ(ad::hesse(fit, none), vd::Status::refused);
    EXPECT_NE(fit.output().find("NO DERIVATIVE FOR PARAMETER 2"), std::string::npos);
    fit.covariance(c1, 2);
    EXPECT_EQ(c0, c1);
    EXPECT_EQ(fit.status().fromop, s0.fromop);
    EXPECT_EQ(fit.param(2).value, b0);
    EXPECT_EQ(fit.status().ncalls, s0.ncalls + 4 + 1);
}

static_assert(ad::differentiable<decltype(rosen)>);
static_assert(ad::differentiable_residuals<Decay>);
static_assert(!ad::differentiable<double (*)(std::span<const double>)>);
static_assert(!ad::differentiable_residuals<void (*)(std::span<const double>, std::span<double>)>);
static_assert(ad::differentiable_residuals<ad::PerResidual<DecayAt>>);
static_assert(!ad::differentiable_residuals<DecayAt>);

}  // namespace
