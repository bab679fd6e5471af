// The C++ fitting layer veldan_fit.hpp and its costs: fits against closed
// forms (a weighted line, the mean and width of a Gaussian, Poisson counts,
// an exponential lifetime, a binomial fraction, correlated measurements), the
// costs against their definitions and their Jacobians against finite
// differences, the problems a Result names, the mistakes users make, the
// printed tables, and engines in threads of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "veldan_fit.hpp"

namespace {

namespace fit = veldan::fit;

std::string text(const auto &v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Where f(x) - target changes sign between lo and hi, by bisection.
double root(const std::function<double(double)> &f, double lo, double hi) {
    const bool up = f(hi) > f(lo);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((f(mid) > 0) == up)
            hi = mid;
        else
            lo = mid;
    }
    return 0.5 * (lo + hi);
}

std::vector<double> normal_sample(std::size_t n, double mean, double sigma, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(mean, sigma);
    std::vector<double> v(n);
    for (double &x : v) x = d(gen);
    return v;
}

std::vector<double> exponential_sample(std::size_t n, double tau, unsigned seed) {
    std::mt19937 gen(seed);
    std::exponential_distribution<double> d(1 / tau);
    std::vector<double> v(n);
    for (double &x : v) x = d(gen);
    return v;
}

double average(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / v.size();
}

// -- closed forms --------------------------------------------------------------

struct LineCase {
    const char *name;
    std::vector<double> x, y, sigma;
};

class FitApiLine : public ::testing::TestWithParam<LineCase> {};

// Weighted least squares of y = a + b x: the normal equations give the
// values and the covariance (their inverse), by MIGRAD and by least squares.
TEST_P(FitApiLine, ValuesAndCovarianceAreTheNormalEquations) {
    const LineCase &c = GetParam();
    double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        const double w = 1 / (c.sigma[i] * c.sigma[i]);
        s += w, sx += w * c.x[i], sxx += w * c.x[i] * c.x[i], sy += w * c.y[i],
            sxy += w * c.x[i] * c.y[i];
    }
    const double det = s * sxx - sx * sx;
    const double a = (sxx * sy - sx * sxy) / det, b = (s * sxy - sx * sy) / det;
    const double vaa = sxx / det, vbb = s / det, vab = -sx / det;

    fit::LeastSquares cost(c.x, c.y, c.sigma,
                           [](double x, double a, double b) { return a + b * x; }, {"a", "b"});
    for (bool lsq : {false, true}) {
        SCOPED_TRACE(lsq ? "least_squares" : "migrad");
        fit::Engine e(cost);
        e.define("b", 0.5, 0.1).define("a", 0.0, 0.1);  // any order binds by name
        const fit::Result r = lsq ? e.least_squares() : e.migrad();
        ASSERT_TRUE(r.valid()) << r;
        EXPECT_TRUE(r.problems.empty()) << r;
        EXPECT_EQ(e.number("a"), 1);
        EXPECT_NEAR(e["a"].value, a, 1e-6 * std::sqrt(vaa));
        EXPECT_NEAR(e.values()["b"], b, 1e-6 * std::sqrt(vbb));
        EXPECT_NEAR(e.errors()["a"], std::sqrt(vaa), 1e-4 * std::sqrt(vaa));
        const fit::Matrix m = e.covariance();
        ASSERT_EQ(m.names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_NEAR(m("b", "b"), vbb, 1e-4 * vbb);
        EXPECT_NEAR(m("a", "b"), vab, 1e-4 * std::fabs(vab));
        EXPECT_NEAR(e.correlation()("b", "a"), vab / std::sqrt(vaa * vbb), 1e-4);
        EXPECT_DOUBLE_EQ(r.up, 1.0);
        EXPECT_EQ(r.fromop, lsq ? "LEASTSQ" : "MIGRAD");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FitApiLine,
    ::testing::Values(LineCase{"four", {1, 2, 3, 4}, {2.1, 3.9, 6.2, 7.8}, {0.1, 0.1, 0.1, 0.1}},
                      LineCase{"unequal_errors",
                               {-2, -1, 0, 1, 2, 5},
                               {-3.1, -0.9, 1.2, 2.8, 5.3, 10.7},
                               {0.3, 0.1, 0.2, 0.5, 0.1, 1.0}}),
    [](const auto &i) { return std::string(i.param.name); });

// The mean and width of a Gaussian sample by likelihood: the sample mean and
// the root-mean-square deviation, with errors sigma / sqrt(n) and sigma /
// sqrt(2 n) (UP 0.5, taken from the cost).
TEST(FitApiClosedForm, GaussianMeanAndWidth) {
    const std::vector<double> x = normal_sample(400, 3.0, 2.0, 7);
    double m = 0;
    for (double v : x) m += v;
    m /= x.size();
    double s2 = 0;
    for (double v : x) s2 += (v - m) * (v - m);
    const double s = std::sqrt(s2 / x.size()), n = x.size();

    fit::UnbinnedNLL nll(x,
                         [](double x, double mu, double sigma) {
                             return std::exp(-0.5 * (x - mu) * (x - mu) / (sigma * sigma)) /
                                    (std::sqrt(2 * M_PI) * sigma);
                         },
                         {"mu", "sigma"});
    fit::Engine e(nll);
    e.define("mu", 2.0).define("sigma", 1.5, 0.1, {.lower = 0.1, .upper = 10});
    const fit::Result r = e.migrad();
    ASSERT_TRUE(r.valid()) << r;
    EXPECT_DOUBLE_EQ(e.errordef(), 0.5);
    e.hesse();
    // Within the tolerance of convergence, a small part of an error.
    EXPECT_NEAR(e["mu"].value, m, 1e-3 * s / std::sqrt(n));
    EXPECT_NEAR(e["sigma"].value, s, 1e-3 * s / std::sqrt(2 * n));
    EXPECT_NEAR(e["mu"].error, s / std::sqrt(n), 1e-3 * s / std::sqrt(n));
    EXPECT_NEAR(e["sigma"].error, s / std::sqrt(2 * n), 2e-3 * s / std::sqrt(2 * n));
    EXPECT_NEAR(e.correlation()("mu", "sigma"), 0.0, 1e-3);
}

// A Poisson rate from counts in bins of different widths: the total over the
// total width, and MINOS's interval where the likelihood ratio rises by 0.5,
// found here by bisection.
TEST(FitApiClosedForm, PoissonRateAndItsMinosInterval) {
    const std::vector<double> counts = {3, 0, 7, 2, 5}, edges = {0, 1, 1.5, 3, 4, 6};
    const double total = 17, width = 6;
    fit::ExtendedBinnedNLL cost(counts, edges, [](double x, double rate) { return rate * x; },
                                {"rate"});
    fit::Engine e(cost, {{"rate", 1.0}});
    ASSERT_TRUE(e.migrad().valid());
    const double rhat = total / width;
    EXPECT_NEAR(e["rate"].value, rhat, 1e-3 * std::sqrt(total) / width);
    EXPECT_NEAR(e["rate"].error, std::sqrt(total) / width, 1e-3 * std::sqrt(total) / width);
    const fit::Result r = e.minos("rate");
    EXPECT_TRUE(r.problems.empty()) << r;
    // Half the deviance rises by 0.5 at the ends of the interval.
    auto rise = [&](double rate) {
        return rate * width - total - total * std::log(rate * width / total) - 0.5;
    };
    const double lo = root(rise, 0.3 * rhat, rhat), hi = root(rise, rhat, 3 * rhat);
    const fit::Param p = e["rate"];
    EXPECT_EQ(p.minos_upper_status, fit::Minos_status::valid);
    EXPECT_NEAR(p.minos_lower, lo - rhat, 1e-3 * (rhat - lo));
    EXPECT_NEAR(p.minos_upper, hi - rhat, 1e-3 * (hi - rhat));
}

// An exponential lifetime from unbinned times: the mean time, error tau /
// sqrt(n), and the MINOS interval of the likelihood's rise by 0.5.
TEST(FitApiClosedForm, ExponentialLifetime) {
    const std::vector<double> t = exponential_sample(200, 2.5, 11);
    const double mean = average(t);
    const double n = t.size();

    fit::UnbinnedNLL nll(
        t, [](double t, std::span<const double> p) { return std::exp(-t / p[0]) / p[0]; },
        std::vector<std::string>{"tau"});
    fit::Engine e(nll);
    e.define("tau", 1.0, 0.1, {.lower = 0.01, .upper = 100});
    ASSERT_TRUE(e.migrad().valid());
    EXPECT_NEAR(e["tau"].value, mean, 1e-4 * mean);
    EXPECT_NEAR(e["tau"].error, mean / std::sqrt(n), 2e-3 * mean / std::sqrt(n));
    ASSERT_TRUE(e.minos().problems.empty());
    auto rise = [&](double tau) {
        return n * (std::log(tau) + mean / tau) - n * (std::log(mean) + 1) - 0.5;
    };
    const double lo = root(rise, 0.5 * mean, mean), hi = root(rise, mean, 2 * mean);
    EXPECT_NEAR(e["tau"].minos_lower, lo - mean, 2e-3 * (mean - lo));
    EXPECT_NEAR(e["tau"].minos_upper, hi - mean, 2e-3 * (hi - mean));
}

// A fraction from two bins by the multinomial likelihood: n1 / N with error
// sqrt(p (1 - p) / N); the cost is 0 at the fit, a perfect one.
TEST(FitApiClosedForm, BinomialFraction) {
    const std::vector<double> counts = {30, 70}, edges = {0, 1, 2};
    fit::BinnedNLL cost(counts, edges,
                        [](double x, double p) { return x <= 1 ? p * x : p + (1 - p) * (x - 1); },
                        {"p"});
    fit::Engine e(cost);
    e.define("p", 0.5, 0.05);
    ASSERT_TRUE(e.migrad().valid());
    ASSERT_TRUE(e.hesse().valid());
    EXPECT_NEAR(e["p"].value, 0.3, 1e-3 * std::sqrt(0.21 / 100));
    EXPECT_NEAR(e["p"].error, std::sqrt(0.3 * 0.7 / 100), 1e-3 * std::sqrt(0.21 / 100));
    EXPECT_NEAR(e.status().minimum, 0.0, 1e-8);
}

// Correlated measurements of one value: the generalised least-squares mean
// (1' C^-1 y) / (1' C^-1 1) with variance 1 / (1' C^-1 1).
TEST(FitApiClosedForm, CorrelatedMeasurementsByTheirCovariance) {
    const std::vector<double> x = {0, 1}, y = {1.0, 2.0}, cov = {1.0, 0.6, 0.6, 4.0};
    const double det = 1.0 * 4.0 - 0.36;
    const double i11 = 4.0 / det, i12 = -0.6 / det, i22 = 1.0 / det;
    const double sw = i11 + 2 * i12 + i22;
    const double mean = ((i11 + i12) * y[0] + (i12 + i22) * y[1]) / sw;
    fit::LeastSquares cost(x, y, fit::Covariance{cov}, [](double, double m) { return m; }, {"m"});
    for (bool lsq : {false, true}) {
        fit::Engine e(cost, {{"m", 0.0}});
        ASSERT_TRUE((lsq ? e.least_squares() : e.migrad()).valid());
        EXPECT_NEAR(e["m"].value, mean, 1e-6);
        EXPECT_NEAR(e["m"].error, std::sqrt(1 / sw), 1e-5);
    }
}

// The extended likelihood of decay times: the number expected is the count
// itself (error sqrt(n)), the lifetime the mean time, and the two do not
// correlate.
TEST(FitApiClosedForm, ExtendedUnbinnedCountAndLifetime) {
    const std::vector<double> t = exponential_sample(150, 1.5, 5);
    const double mean = average(t);
    const double n = t.size();
    fit::ExtendedUnbinnedNLL cost(
        t, [](double t, double n, double tau) { return n * std::exp(-t / tau) / tau; },
        [](std::span<const double> p) { return p[0]; }, {"n", "tau"});
    fit::Engine e(cost, {{"n", 100.0}, {"tau", 1.0}});
    ASSERT_TRUE(e.migrad().valid());
    EXPECT_NEAR(e["n"].value, n, 1e-3 * std::sqrt(n));
    EXPECT_NEAR(e["tau"].value, mean, 1e-3 * mean / std::sqrt(n));
    ASSERT_TRUE(e.hesse().valid());
    EXPECT_NEAR(e["n"].error, std::sqrt(n), 2e-3 * std::sqrt(n));
    EXPECT_NEAR(e["tau"].error, mean / std::sqrt(n), 2e-3 * mean / std::sqrt(n));
    EXPECT_NEAR(e.correlation()("n", "tau"), 0.0, 1e-3);
}

// A plane z = a + b u + c v through points of two columns: the normal
// equations, solved here by Cramer's rule.
TEST(FitApiClosedForm, PlaneThroughTwoColumns) {
    const std::vector<double> u = {0, 1, 2, 0, 1, 2, 3}, v = {0, 0, 0, 1, 1, 2, 3},
                              z = {1.1, 2.9, 5.2, 4.1, 5.8, 10.1, 15.2};
    double m[3][3] = {}, r[3] = {};
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double row[3] = {1, u[i], v[i]};
        for (int j = 0; j < 3; ++j) {
            r[j] += row[j] * z[i];
            for (int k = 0; k < 3; ++k) m[j][k] += row[j] * row[k];
        }
    }
    auto det3 = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double sol[3];
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
        sol[k] = det3(t) / det3(m);
    }
    fit::LeastSquares cost(fit::columns(u, v), z, 1.0,
                           [](std::span<const double> x, double a, double b, double c) {
                               return a + b * x[0] + c * x[1];
                           },
                           {"a", "b", "c"});
    fit::Engine e(cost, {{"a", 0}, {"b", 0}, {"c", 0}});
    ASSERT_TRUE(e.least_squares().valid());
    EXPECT_NEAR(e["a"].value, sol[0], 1e-6);
    EXPECT_NEAR(e["b"].value, sol[1], 1e-6);
    EXPECT_NEAR(e["c"].value, sol[2], 1e-6);
}

// -- costs ---------------------------------------------------------------------

// Two lines sharing a slope: the sum takes the union of the names, in their
// first order, and its value is the sum of the parts.  With equal errors the
// common slope is (Sxy1 + Sxy2) / (Sxx1 + Sxx2) about each line's own means.
TEST(FitApiCosts, TwoLinesSharingASlope) {
    const std::vector<double> x1 = {0, 1, 2, 3}, y1 = {1.0, 3.1, 4.9, 7.2};
    const std::vector<double> x2 = {1, 2, 4}, y2 = {-1.1, 1.0, 5.1};
    fit::LeastSquares l1(x1, y1, 0.2, [](double x, double a, double b) { return a + b * x; },
                         {"a1", "b"});
    fit::LeastSquares l2(x2, y2, 0.2, [](double x, double a, double b) { return a + b * x; },
                         {"a2", "b"});
    auto both = l1 + l2;
    ASSERT_EQ(std::vector<std::string>(both.names().begin(), both.names().end()),
              (std::vector<std::string>{"a1", "b", "a2"}));
    const double p[] = {0.5, 1.8, -2.0}, p1[] = {0.5, 1.8}, p2[] = {-2.0, 1.8};
    EXPECT_DOUBLE_EQ(both(p), l1(p1) + l2(p2));
    EXPECT_EQ(both.ndata(), 7u);
    EXPECT_DOUBLE_EQ(both.errordef(), 1.0);

    auto sxy = [](const std::vector<double> &x, const std::vector<double> &y, double &sxx) {
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
        mx /= x.size(), my /= y.size();
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            s += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
        return s;
    };
    double sxx = 0;
    const double s = sxy(x1, y1, sxx) + sxy(x2, y2, sxx);
    fit::Engine e(both, {{"a1", 0}, {"a2", 0}, {"b", 1}});
    ASSERT_TRUE(e.least_squares().valid());
    EXPECT_NEAR(e["b"].value, s / sxx, 1e-7);
    EXPECT_NEAR(e["b"].error, 0.2 / std::sqrt(sxx), 1e-6);
}

// Parts of different error definitions are put on the chi-square scale: a
// likelihood counts twice; parts that agree keep theirs.  A constraint's
// residuals square up to its value.
TEST(FitApiCosts, ErrordefsOfSums) {
    const std::vector<double> t = {0.5, 1.5, 0.2, 3.0};
    fit::UnbinnedNLL nll(t, [](double t, double tau) { return std::exp(-t / tau) / tau; }, {"tau"});
    fit::NormalConstraint c("tau", 1.0, 0.5);
    const double p[] = {1.3};
    auto mixed = nll + c;
    EXPECT_DOUBLE_EQ(mixed.errordef(), 1.0);
    EXPECT_DOUBLE_EQ(mixed.scales()[0], 2.0);
    EXPECT_DOUBLE_EQ(mixed(p), 2 * nll(p) + c(p));
    auto same = nll + nll;
    EXPECT_DOUBLE_EQ(same.errordef(), 0.5);
    EXPECT_DOUBLE_EQ(same(p), 2 * nll(p));
    auto flat = nll + c + nll;  // flattened: three parts
    EXPECT_EQ(std::tuple_size_v<std::decay_t<decltype(flat.parts())>>, 3u);
    double r[1];
    c.residuals(p, r);
    EXPECT_DOUBLE_EQ(r[0] * r[0], c(p));
    EXPECT_DOUBLE_EQ(c(p), (1.3 - 1.0) * (1.3 - 1.0) / 0.25);
    // An Engine made with the mixed sum fits on UP 1.
    fit::Engine e(mixed, {{"tau", 1.0}});
    EXPECT_DOUBLE_EQ(e.errordef(), 1.0);
    fit::Engine e2(nll, {{"tau", 1.0}});
    EXPECT_DOUBLE_EQ(e2.errordef(), 0.5);
}

struct LossCase {
    fit::Loss loss;
    double (*rho)(double);
};

class FitApiLoss : public ::testing::TestWithParam<LossCase> {};

// The robust cost is the sum of rho(r^2); the residuals square up to it, and
// the Jacobian formed from the model's derivatives matches central
// differences of the residuals.
TEST_P(FitApiLoss, CostResidualsAndJacobianAgree) {
    const LossCase &lc = GetParam();
    const std::vector<double> x = {0, 1, 2, 3, 4}, y = {0.1, 1.2, 1.9, 9.0, 4.1};
    const std::vector<double> err = {0.5, 0.5, 0.4, 0.5, 0.6};
    fit::LeastSquares cost(
        x, y, err, [](double x, double a, double b) { return a + b * x; }, {"a", "b"}, lc.loss);
    cost.set_model_jacobian([&](std::span<const double>, std::span<double> dm) {
        for (std::size_t i = 0; i < x.size(); ++i) dm[i] = 1, dm[x.size() + i] = x[i];
    });
    const double p[] = {0.3, 0.9};
    double expect = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = (y[i] - p[0] - p[1] * x[i]) / err[i];
        expect += lc.rho(r * r);
    }
    EXPECT_NEAR(cost(p), expect, 1e-12 * expect);
    std::vector<double> r(5), jac(10);
    cost.residuals(p, r);
    double sq = 0;
    for (double v : r) sq += v * v;
    EXPECT_NEAR(sq, expect, 1e-12 * expect);
    cost.jacobian(p, jac);
    for (int k = 0; k < 2; ++k) {
        const double h = 1e-6;
        double pu[] = {p[0], p[1]}, pd[] = {p[0], p[1]};
        pu[k] += h, pd[k] -= h;
        std::vector<double> ru(5), rd(5);
        cost.residuals(pu, ru);
        cost.residuals(pd, rd);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(jac[k * 5 + i], (ru[i] - rd[i]) / (2 * h), 1e-6) << i;
    }
    // The cost's gradient from the same derivatives, 2 J^T r, against central
    // differences of the cost itself.
    ASSERT_TRUE(cost.has_gradient());
    double g[2];
    cost.gradient(p, g);
    for (int k = 0; k < 2; ++k) {
        const double h = 1e-6;
        double pu[] = {p[0], p[1]}, pd[] = {p[0], p[1]};
        pu[k] += h, pd[k] -= h;
        EXPECT_NEAR(g[k], (cost(pu) - cost(pd)) / (2 * h), 1e-5 * (1 + std::fabs(g[k]))) << k;
    }
    // The fit with the Jacobian ends where the one by finite differences does.
    fit::LeastSquares plain(
        x, y, err, [](double x, double a, double b) { return a + b * x; }, {"a", "b"}, lc.loss);
    fit::Engine ej(cost, {{"a", 0}, {"b", 1}});
    fit::Engine ef(plain, {{"a", 0}, {"b", 1}});
    ASSERT_TRUE(ej.least_squares().converged());
    ASSERT_TRUE(ef.least_squares().converged());
    EXPECT_NEAR(ej["b"].value, ef["b"].value, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, FitApiLoss,
    ::testing::Values(
        LossCase{fit::Loss::linear, [](double z) { return z; }},
        LossCase{fit::Loss::soft_l1, [](double z) { return 2 * (std::sqrt(1 + z) - 1); }},
        LossCase{fit::Loss::huber, [](double z) { return z <= 1 ? z : 2 * std::sqrt(z) - 1; }},
        LossCase{fit::Loss::cauchy, [](double z) { return std::log1p(z); }},
        LossCase{fit::Loss::arctan, [](double z) { return std::atan(z); }}));

// Exact derivatives handed to MIGRAD: a constraint with a covariance and a
// sum of it with a line give gradients that match central differences; the
// fit with them ends where the one without does; a gradient of the wrong
// sign is an error at the engine's check, after which the engine's own
// derivatives serve.
TEST(FitApiCosts, GradientsOfCostsAndSumsReachMigrad) {
    const std::vector<double> cov = {0.04, 0.01, 0.01, 0.09};
    fit::NormalConstraint nc({"a", "b"}, {0.5, 1.5}, fit::Covariance{cov});
    const std::vector<double> x = {0, 1, 2, 3}, y = {0.4, 2.1, 3.4, 5.2};
    auto line_of = [&](double sign) {
        fit::LeastSquares line(x, y, 0.2, [](double x, double a, double b) { return a + b * x; },
                               {"a", "b"});
        line.set_model_jacobian([&x, sign](std::span<const double>, std::span<double> dm) {
            for (std::size_t i = 0; i < x.size(); ++i) dm[i] = sign, dm[x.size() + i] = sign * x[i];
        });
        return line;
    };
    auto sum = line_of(1) + nc;
    ASSERT_TRUE(sum.has_gradient());
    const double p[] = {0.3, 1.2};
    for (const auto &[what, f] :
         std::vector<std::pair<const char *, std::function<double(const double *, double *)>>>{
             {"constraint",
              [&](const double *q, double *g) {
                  if (g) nc.gradient(std::span<const double>(q, 2), std::span<double>(g, 2));
                  return nc(std::span<const double>(q, 2));
              }},
             {"sum", [&](const double *q, double *g) {
                  if (g) sum.gradient(std::span<const double>(q, 2), std::span<double>(g, 2));
                  return sum(std::span<const double>(q, 2));
              }}}) {
        double g[2];
        f(p, g);
        for (int k = 0; k < 2; ++k) {
            const double h = 1e-6;
            double pu[] = {p[0], p[1]}, pd[] = {p[0], p[1]};
            pu[k] += h, pd[k] -= h;
            EXPECT_NEAR(g[k], (f(pu, nullptr) - f(pd, nullptr)) / (2 * h),
                        1e-5 * (1 + std::fabs(g[k])))
                << what << " " << k;
        }
    }
    fit::LeastSquares plain(x, y, 0.2, [](double x, double a, double b) { return a + b * x; },
                            {"a", "b"});
    fit::Engine with(sum, {{"a", 0.0}, {"b", 1.0}});
    fit::Engine without(plain + nc, {{"a", 0.0}, {"b", 1.0}});
    const fit::Result rw = with.migrad(), ro = without.migrad();
    ASSERT_TRUE(rw.valid()) << rw;
    ASSERT_TRUE(ro.valid()) << ro;
    EXPECT_NEAR(with["b"].value, without["b"].value, 1e-3 * without["b"].error);
    EXPECT_NEAR(with["b"].error, without["b"].error, 1e-3 * without["b"].error);
    EXPECT_LT(rw.ncalls_command, ro.ncalls_command);  // MIGRAD's own, the check aside

    fit::Engine wrong(line_of(-1), {{"a", 0.0}, {"b", 1.0}});
    try {
        wrong.migrad();
        ADD_FAILURE() << "a wrong gradient was taken";
    } catch (const std::invalid_argument &ex) {
        EXPECT_NE(std::string(ex.what()).find("disagrees"), std::string::npos) << ex.what();
    }
    EXPECT_TRUE(wrong.migrad().valid());
    EXPECT_NEAR(wrong["b"].value, without["b"].value, 0.2);
}

// Bad data are refused where the cost is made, with what is wrong.
TEST(FitApiCosts, BadDataAreRefusedWithTheReason) {
    const std::vector<double> x = {1, 2, 3}, y = {1, 2, 3}, y2 = {1, 2}, bad = {1, NAN, 3};
    const std::vector<double> zero = {0.1, 0.0, 0.1};
    auto line = [](double x, double a, double b) { return a + b * x; };
    struct Case {
        const char *what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"same length",
         [&] {
             fit::LeastSquares c(x, y2, 0.1, line, {"a", "b"});
         }},
        {"finite",
         [&] {
             fit::LeastSquares c(x, bad, 0.1, line, {"a", "b"});
         }},
        {"must be positive",
         [&] {
             fit::LeastSquares c(x, y, zero, line, {"a", "b"});
         }},
        {"repeat 'a'",
         [&] {
             fit::LeastSquares c(x, y, 0.1, line, {"a", "a"});
         }},
        {"takes 2 parameters, but 3",
         [&] {
             fit::LeastSquares<decltype(line), 2> c(x, y, 0.1, line,
                                                    std::vector<std::string>{"a", "b", "c"});
         }},
        {"one x value per point",
         [&] {
             fit::LeastSquares c(fit::columns(x, y), y, 0.1, line, {"a", "b"});
         }},
        {"one edge more",
         [&] { fit::BinnedNLL c(y, y, [](double x, double p) { return p * x; }, {"p"}); }},
        {"must increase",
         [&] {
             const std::vector<double> e = {0, 2, 1, 3};
             fit::ExtendedBinnedNLL c(y, e, [](double x, double p) { return p * x; }, {"p"});
         }},
        {"not positive-definite",
         [&] {
             const std::vector<double> cov = {1, 2, 2, 1};
             fit::NormalConstraint c({"a", "b"}, {0, 0}, fit::Covariance{cov});
         }},
    };
    for (const Case &c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "not refused: " << c.what;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

// -- the engine: names, mistakes, problems ------------------------------------

// A cost that counts its calls.
struct Counted {
    fit::LeastSquares<double (*)(double, double, double), 2> cost;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    double operator()(std::span<const double> p) const {
        ++*calls;
        return cost(p);
    }
    std::span<const std::string> names() const { return cost.names(); }
    double errordef() const { return 1; }
};

double line_model(double x, double a, double b) {
    return a + b * x;
}

TEST(FitApiEngine, MistakesAreExceptionsBeforeAnyCall) {
    const std::vector<double> x = {1, 2, 3}, y = {1, 2, 3.2};
    Counted c{fit::LeastSquares<double (*)(double, double, double), 2>(x, y, 0.1, &line_model,
                                                                       {"a", "b"})};
    fit::Engine e(c);
    e.define("a", 0.0);
    struct Case {
        const char *what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"'b' is not defined", [&] { e.migrad(); }},
        {"'b' is not defined", [&] { e.hesse(); }},
        {"'b' is not defined", [&] { e.scan("a"); }},
        {"the cost has no parameter 'c'; its parameters are a, b", [&] { e.define("c", 1.0); }},
        {"'a' is defined already", [&] { e.define("a", 2.0); }},
        {"longer than 10", [&] { e.define("abcdefghijk", 1.0); }},
        {"must be given both", [&] { e.define("b", 1.0, 0.1, {.lower = 0}); }},
        {"lower < upper", [&] { e.define("b", 1.0, 0.1, {.lower = 2, .upper = 1}); }},
        {"must be finite", [&] { e.define("b", NAN); }},
    };
    for (const Case &k : cases) {
        try {
            k.act();
            ADD_FAILURE() << "no exception: " << k.what;
        } catch (const std::invalid_argument &ex) {
            EXPECT_NE(std::string(ex.what()).find(k.what), std::string::npos) << ex.what();
        }
    }
    EXPECT_EQ(*c.calls, 0);
    EXPECT_THROW(e.param("b"), std::out_of_range);
    e.define("b", 1.0);
    EXPECT_TRUE(e.migrad().valid());
    EXPECT_GT(*c.calls, 0);
}

// A plain function takes its parameters in the order of definition; a
// parameter defined twice is refused, and so is a command the engine
// refuses.
TEST(FitApiEngine, PlainFunctionAndRefusedCommands) {
    fit::Engine e([](std::span<const double> p) {
        return (p[0] - 3) * (p[0] - 3) + 4 * (p[1] + 1) * (p[1] + 1);
    });
    e.define("u", 0.0, 0.5).define("v", 0.0, 0.5);
    EXPECT_THROW(e.define("u", 1.0), std::invalid_argument);
    const fit::Result r = e.migrad();
    ASSERT_TRUE(r.valid());
    EXPECT_NEAR(e["u"].value, 3, 1e-5);
    EXPECT_NEAR(e["v"].error, 0.5, 1e-5);
    EXPECT_EQ(e.names(), (std::vector<std::string>{"u", "v"}));
    // The scan's points lie on the function, the other parameter where it is;
    // the contour's on the ellipse where it is the minimum plus UP.
    const fit::Scan sc = e.scan("u", 9);
    ASSERT_GE(sc.x.size(), 4u);  // the engine rounds its grid
    for (std::size_t i = 0; i < sc.x.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(sc.x[i - 1], sc.x[i]);
        }
        const double v = e["v"].value;
        EXPECT_NEAR(sc.f[i], (sc.x[i] - 3) * (sc.x[i] - 3) + 4 * (v + 1) * (v + 1), 1e-12);
    }
    const fit::Contour c = e.contour("u", "v", 8);
    ASSERT_EQ(c.x.size(), 8u);
    for (std::size_t i = 0; i < c.x.size(); ++i)
        EXPECT_NEAR((c.x[i] - 3) * (c.x[i] - 3) + 4 * (c.y[i] + 1) * (c.y[i] + 1), 1.0, 1e-3);
    EXPECT_THROW(e.contour("u", "v", 2), fit::CommandError);
    e.fix("v");
    EXPECT_TRUE(e["v"].fixed);
    EXPECT_THROW(e.minos("v"), std::invalid_argument);
    e.release("v");
    EXPECT_TRUE(e["v"].variable());
    e.set_value("u", 1.0);
    EXPECT_DOUBLE_EQ(e["u"].value, 1.0);
    e.set_limits("u", -5, 5);
    EXPECT_EQ(e["u"].lower, -5.0);
    e.set_limits("u");
    EXPECT_FALSE(e["u"].lower.has_value());
    EXPECT_EQ(e.run("NOSUCHCOMMAND"), veldan::api::Status::refused);
    EXPECT_TRUE(e.text().empty());  // quiet: nothing kept
    // Output::text keeps the engine's reports.
    fit::Engine shown([](std::span<const double> p) { return p[0] * p[0]; }, fit::Output::text);
    shown.define("x", 1.0);
    shown.migrad();
    EXPECT_NE(shown.text().find("MIGRAD MINIMIZATION HAS CONVERGED"), std::string::npos);
    // The user function's exception reaches the caller, the engine usable.
    fit::Engine t([](std::span<const double> p) -> double {
        if (p[0] < 0.2) throw std::domain_error("out of range");
        return p[0] * p[0];
    });
    t.define("x", 0.5, 1.0);
    EXPECT_THROW(t.migrad(), std::domain_error);
    EXPECT_DOUBLE_EQ(t["x"].value, 0.5);  // as the command found it
}

// The named causes of a doubtful fit, and the option to throw them.
TEST(FitApiEngine, ProblemsNameTheirCauses) {
    auto rosen = [](std::span<const double> p) {
        return 100 * (p[1] - p[0] * p[0]) * (p[1] - p[0] * p[0]) + (1 - p[0]) * (1 - p[0]);
    };
    {
        fit::Engine e(rosen);
        e.define("x", -1.2, 0.1).define("y", 1.0, 0.1);
        const fit::Result r = e.migrad({.maxcalls = 10});
        EXPECT_TRUE(r.call_limit);
        ASSERT_TRUE(r.has(fit::Cause::call_limit)) << r;
        EXPECT_EQ(r.problems[0].text, "the call limit was reached before convergence (CALL LIMIT)");
        try {
            e.migrad({.maxcalls = 10, .throw_on_problem = true});
            ADD_FAILURE() << "no FitError";
        } catch (const fit::FitError &ex) {
            EXPECT_TRUE(ex.result().has(fit::Cause::call_limit));
            EXPECT_EQ(std::string(ex.what()).rfind("MIGRAD: the call limit", 0), 0u) << ex.what();
        }
    }
    {
        // The minimum at x = 3 lies beyond the upper limit 2.
        fit::Engine e([](std::span<const double> p) { return (p[0] - 3) * (p[0] - 3); });
        e.define("x", 0.0, 0.1, {.lower = -2, .upper = 2});
        const fit::Result r = e.migrad();
        ASSERT_TRUE(r.has(fit::Cause::at_limit)) << r;
        EXPECT_EQ(r.at_limit, (std::vector<std::string>{"x"}));
        EXPECT_TRUE(e["x"].at_limit);
    }
    {
        // The MINOS interval of a lifetime cut by a tight upper limit.
        const std::vector<double> t = {0.5, 1.5, 0.2, 3.0, 1.1};
        fit::UnbinnedNLL nll(t, [](double t, double tau) { return std::exp(-t / tau) / tau; },
                             {"tau"});
        fit::Engine e(nll);
        e.define("tau", 1.0, 0.1, {.lower = 0.1, .upper = 1.5});
        ASSERT_TRUE(e.migrad().converged());
        const fit::Result r = e.minos();
        ASSERT_TRUE(r.has(fit::Cause::minos_at_limit)) << r;
        EXPECT_EQ(e["tau"].minos_upper_status, fit::Minos_status::at_limit);
        EXPECT_TRUE(std::isnan(e["tau"].minos_upper));
        EXPECT_EQ(e["tau"].minos_lower_status, fit::Minos_status::valid);
        EXPECT_NE(text(r).find("the MINOS interval of tau is cut by its upper limit"),
                  std::string::npos);
        e.throw_on_problems(true);
        EXPECT_THROW(e.minos(), fit::FitError);
    }
}

// Save and load carry a fit to another engine of the same cost; a file of
// other parameters is refused with a cost that names its own.
TEST(FitApiEngine, SaveAndLoadByName) {
    const std::vector<double> x = {1, 2, 3, 4}, y = {2.1, 3.9, 6.2, 7.8};
    fit::LeastSquares cost(x, y, 0.1, [](double x, double a, double b) { return a + b * x; },
                           {"a", "b"});
    fit::Engine e(cost, {{"a", 0}, {"b", 1}});
    ASSERT_TRUE(e.migrad().valid());
    const auto dir =
        std::filesystem::temp_directory_path() / ("vdfitapi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "line.sav").string();
    std::filesystem::remove(path);
    e.save(path);
    fit::Engine back(cost);
    EXPECT_NE(back.load(path).find("error matrix"), std::string::npos);
    EXPECT_NEAR(back["b"].value, e["b"].value, 1e-9);
    EXPECT_EQ(back.names(), (std::vector<std::string>{"a", "b"}));
    fit::LeastSquares other(x, y, 0.1, [](double x, double a, double b) { return a + b * x; },
                            {"p", "q"});
    fit::Engine wrong(other);
    EXPECT_THROW(wrong.load(path), std::invalid_argument);
    EXPECT_TRUE(wrong.names().empty());
    std::filesystem::remove_all(dir);
}

// -- printing ------------------------------------------------------------------

TEST(FitApiPrint, TablesAreThePythonModulesOwn) {
    fit::Matrix m({"a", "sigma"}, {1.0, -0.5, -0.5, 0.25});
    // As the Python module prints them (its Matrix and Engine reprs).
    EXPECT_EQ(text(m),
              "                      a        sigma\n"
              "         a            1         -0.5\n"
              "     sigma         -0.5         0.25");
    fit::Param p;
    p.number = 2;
    p.name = "mean";
    p.value = 1.5;
    p.error = 0.25;
    p.lower = 0.0;
    p.upper = 10.0;
    p.minos_lower = -0.24;
    p.minos_upper = 0.26;
    p.minos_lower_status = p.minos_upper_status = fit::Minos_status::valid;
    fit::Param q;
    q.number = 3;
    q.name = "k";
    q.value = 7;
    q.constant = true;
    std::ostringstream s;
    fit::print_params(s, {p, q});
    EXPECT_EQ(s.str(),
              "  no  name                value        error       minos-       minos+  limits"
              "                     state\n"
              "   2  mean                  1.5         0.25        -0.24        +0.26  [0, 10]\n"
              "   3  k                       7                                               "
              "                     constant");
    fit::Result r;
    r.fromop = "MIGRAD";
    r.cstatus = "CONVERGED";
    r.minimum = 12.5;
    r.edm = 1.25e-7;
    r.up = 0.5;
    r.covstat = 2;
    r.minstat = 1;
    r.ncalls = 42;
    r.problems.push_back(
        {fit::Cause::forced_posdef, {}, "the error matrix was forced positive-definite"});
    EXPECT_EQ(
        text(r),
        "MIGRAD CONVERGED: minimum 12.5, EDM 1.25e-07, UP 0.5, matrix forced positive-definite, "
        "42 calls (not valid)\n  the error matrix was forced positive-definite");
}

// -- threads -------------------------------------------------------------------

// One engine per thread: fits running at once give the bits of the same fits
// one after the other.
TEST(FitApiParallel, EnginesInThreadsGiveTheSerialBits) {
    std::vector<std::vector<double>> samples;
    for (unsigned k = 0; k < 4; ++k) samples.push_back(normal_sample(300, k, 1 + k, 100 + k));
    auto fitone = [&](std::size_t k) {
        fit::UnbinnedNLL nll(samples[k],
                             [](double x, double mu, double s) {
                                 return std::exp(-0.5 * (x - mu) * (x - mu) / (s * s)) /
                                        (std::sqrt(2 * M_PI) * s);
                             },
                             {"mu", "s"});
        fit::Engine e(nll);
        e.define("mu", 0.5).define("s", 2.0, 0.1, {.lower = 0.1, .upper = 20});
        e.migrad();
        return std::pair(e["mu"].value, e["s"].error);
    };
    std::vector<std::pair<double, double>> serial, threaded(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) serial.push_back(fitone(k));
    std::vector<std::thread> ts;
    for (std::size_t k = 0; k < samples.size(); ++k)
        ts.emplace_back([&, k] { threaded[k] = fitone(k); });
    for (auto &t : ts) t.join();
    EXPECT_EQ(serial, threaded);
}

// Worker threads evaluate a cost side by side (a sum holding a least squares
// with a covariance and a constraint): the results are the bits of the fit
// one by one.
TEST(FitApiParallel, WorkersGiveTheBitsOfOneByOne) {
    const std::vector<double> x = {0, 1, 2, 3}, y = {0.9, 3.2, 4.8, 7.1};
    const std::vector<double> cov = {0.04, 0.01, 0,    0,    0.01, 0.04, 0.01, 0,
                                     0,    0.01, 0.04, 0.01, 0,    0,    0.01, 0.04};
    fit::LeastSquares line(x, y, fit::Covariance{cov},
                           [](double x, double a, double b) { return a + b * x; }, {"a", "b"});
    auto cost = line + fit::NormalConstraint("b", 2.0, 0.1);
    auto run = [&](int workers) {
        fit::Engine e(cost, {{"a", 0.0}, {"b", 1.0}});
        EXPECT_TRUE(e.workers(workers));
        e.migrad();
        e.hesse();
        return std::vector<double>{e["a"].value, e["b"].value, e["a"].error, e["b"].error,
                                   e.status().minimum};
    };
    EXPECT_EQ(run(0), run(3));
}

}  // namespace
