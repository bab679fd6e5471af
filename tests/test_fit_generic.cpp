// Costs whose model is written generic over its number type: the model's
// derivatives by dual numbers against closed forms and central differences,
// the costs' gradients against central differences of the costs, the fits
// against the same fits with hand-written derivatives and by finite
// differences, and a model that takes only doubles left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "veldan_fit.hpp"

namespace {

namespace fit = veldan::fit;

// xs and ys pair up by index, eight of each, and us must keep the same length, because the
// polynomial costs pair us with ys and the cost test sizes its buffers by xs.size().
const std::vector<double> xs = {0, 0.5, 1, 1.5, 2, 3, 4, 5};
const std::vector<double> ys = {3.02, 2.41, 1.93, 1.59, 1.33, 1.01, 0.79, 0.72};
// The same points in [0, 1], where a polynomial of high degree stays small
// enough for central differences.
const std::vector<double> us = {0, 0.1, 0.2, 0.3, 0.4, 0.6, 0.8, 1};

// a exp(-b x) + c in every form a model takes.
auto decay_each = [](double x, auto a, auto b, auto c) {
    using std::exp;
    // The call is unqualified so that argument-dependent lookup can find the exp of the dual type,
    // while the using declaration supplies the one for plain doubles.
    return a * exp(-b * x) + c;
};
auto decay_span = [](double x, auto p) {
    using std::exp;
    return p[0] * exp(-p[1] * x) + p[2];
};
auto decay_plain = [](double x, double a, double b, double c) { return a * std::exp(-b * x) + c; };
// Generic in its parameters but declared to return a double: not generic.
auto decay_double = [](double x, auto a, auto b, auto c) -> double {
    // With the return type written out, the type of a call is known without instantiating the
    // body, so asking what a call with duals returns does not trip over std::exp.
    return a * std::exp(-b * x) + c;
};
// Writes the derivatives in the order a, b, c. At x = 0 they are 1, 0 and 1, whatever the
// parameters.
void decay_closed(double x, const double *p, double *d) {
    const double e = std::exp(-p[1] * x);
    d[0] = e, d[1] = -p[0] * x * e, d[2] = 1;
}

// decltype does not evaluate its operand, so no cost is built here and the vectors need not be
// constants. A change in which models count as generic stops the compilation instead of failing a
// test.
static_assert(decltype(fit::LeastSquares(xs, ys, 0.1, decay_each, {"a", "b", "c"}))::generic);
static_assert(decltype(fit::LeastSquares(xs, ys, 0.1, decay_span, {"a", "b", "c"}))::generic);
static_assert(!decltype(fit::LeastSquares(xs, ys, 0.1, decay_plain, {"a", "b", "c"}))::generic);
static_assert(!decltype(fit::LeastSquares(xs, ys, 0.1, decay_double, {"a", "b", "c"}))::generic);

// A polynomial of 18 coefficients: more parameters than one dual carries,
// so that the derivatives come in chunks.
constexpr std::size_t npoly = 18;
// Horner's scheme from the highest coefficient down. s takes its type from an element of p, so it
// is a dual when p holds duals. The loop tests k before lowering it: k starts at 17, the first
// pass uses p[16], and the last uses p[0].
auto poly = [](double x, auto p) {
    auto s = p[npoly - 1];
    for (std::size_t k = npoly - 1; k-- > 0;) s = s * x + p[k];
    return s;
};

// Names built at run time, p0, p1 and so on, so that their number is not part of a braced list as
// it is in the other cases.
std::vector<std::string> names_of(std::size_t n) {
    std::vector<std::string> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back("p" + std::to_string(k));
    return v;
}

// d f / d p_k by central differences.
std::vector<double> central(const std::function<double(std::span<const double>)> &f,
                            std::vector<double> p, double h = 1e-6) {
    // p is the function's own copy and can be shifted in place, one parameter at a time.
    std::vector<double> g(p.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double v = p[k];
        p[k] = v + h;
        const double up = f(p);
        p[k] = v - h;
        const double down = f(p);
        // The saved value is put back rather than h added again, so that no rounding is carried
        // into the next parameter's difference.
        p[k] = v;
        // Rounding in f, about 1e-16 of its size, is divided by the step, so with h = 1e-6 the
        // result is uncertain by about 1e-10 of f. At x = 5 the power x^17 is near 7.6e11 and
        // would swamp the difference, but on [0, 1] it stays at most 1.
        g[k] = (up - down) / (2 * h);
    }
    return g;
}

// The model's derivatives of each form and parameter count against the
// closed form; the residuals' Jacobian (with a robust loss and with a
// covariance of y) and the cost's gradient against central differences.
struct ModelCase {
    const char *name;
    // Each cost has its own type, so the case keeps it behind a std::function. The output is
    // stored parameter by parameter: the derivative of point i by parameter k is at k * n + i,
    // with n points.
    std::function<void(std::span<const double>, std::span<double>)> model_jacobian;
    // Takes x, the parameters and the output, for one point at a time; it must fill as many
    // derivatives as p has entries.
    std::function<void(double, const double *, double *)> closed;
    std::vector<double> p;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ModelCase &c, std::ostream *os) {
    *os << c.name;
}

class FitGenericModel : public ::testing::TestWithParam<ModelCase> {};

template <class C>
ModelCase model_case(const char *name, const C &cost,
                     void (*closed)(double, const double *, double *), std::vector<double> p) {
    // The closure holds a copy of the cost, since the callers pass temporaries that are gone by
    // the time the test runs.
    return {name,
            [cost](std::span<const double> q, std::span<double> dm) { cost.model_jacobian(q, dm); },
            closed, std::move(p)};
}

// Two columns, x and x^2, and a model of both.
const std::vector<double> xsq = [] {
    // Built from xs, which must stay defined above it: within one source file such objects are
    // initialised in the order of their definitions.
    std::vector<double> v;
    for (double x : xs) v.push_back(x * x);
    return v;
}();
// x holds one value from each column, so x[0] is the point and x[1] its square.
auto plane = [](std::span<const double> x, auto a, auto b) { return a * x[0] + b * x[1]; };
// The model is linear in a and b, so its derivatives do not depend on the parameters.
void plane_closed(double x, const double *, double *d) {
    d[0] = x, d[1] = x * x;
}

void poly_closed(double x, const double *, double *d) {
    double xk = 1;
    // The power is stored before it is raised, so d[0] is 1 even at x = 0, where the other
    // derivatives are 0.
    for (std::size_t k = 0; k < npoly; ++k) d[k] = xk, xk *= x;
}

std::vector<double> poly_start() {
    std::vector<double> p(npoly);
    // Coefficients of mixed sign and at most 0.1 in size: 0.1, 0.054, -0.042 and so on.
    for (std::size_t k = 0; k < npoly; ++k) p[k] = 0.1 * std::cos(double(k));
    return p;
}

TEST_P(FitGenericModel, DerivativesAreTheClosedForm) {
    const ModelCase &c = GetParam();
    const std::size_t n = xs.size(), np = c.p.size();
    // An entry that the model's Jacobian leaves unwritten stays at -1, a value that none of the
    // closed forms takes at these points.
    std::vector<double> dm(n * np, -1), d(np);
    c.model_jacobian(c.p, dm);
    for (std::size_t i = 0; i < n; ++i) {
        c.closed(xs[i], c.p.data(), d.data());
        // The tolerance is absolute for small derivatives and relative for large ones: for x^17 at
        // x = 5, about 7.6e11, it allows about 0.08.
        for (std::size_t k = 0; k < np; ++k)
            EXPECT_NEAR(dm[k * n + i], d[k], 1e-13 * (1 + std::fabs(d[k]))) << i << " " << k;
    }
}

// The cases cross the ways parameters reach the model (one by one or as a span), the ways names
// are given (braced list or vector), one or two columns of x, and parameter counts below and above
// what one dual carries.
INSTANTIATE_TEST_SUITE_P(
    Forms, FitGenericModel,
    ::testing::Values(
        model_case("each", fit::LeastSquares(xs, ys, 0.1, decay_each, {"a", "b", "c"}),
                   decay_closed, {3, 0.7, 0.5}),
        model_case("span", fit::LeastSquares(xs, ys, 0.1, decay_span, {"a", "b", "c"}),
                   decay_closed, {3, 0.7, 0.5}),
        model_case("span_runtime_names", fit::LeastSquares(xs, ys, 0.1, decay_span, names_of(3)),
                   decay_closed, {3, 0.7, 0.5}),
        model_case("columns", fit::LeastSquares(fit::columns(xs, xsq), ys, 0.1, plane, {"a", "b"}),
                   plane_closed, {0.4, -0.2}),
        model_case("chunks_fixed_names",
                   fit::LeastSquares(xs, ys, 0.1, poly,
                                     {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9",
                                      "p10", "p11", "p12", "p13", "p14", "p15", "p16", "p17"}),
                   poly_closed, poly_start()),
        model_case("chunks_runtime_names", fit::LeastSquares(xs, ys, 0.1, poly, names_of(npoly)),
                   poly_closed, poly_start())),
    [](const auto &info) { return std::string(info.param.name); });

struct CostCase {
    const char *name;
    fit::Loss loss;
    // When true, the points get a full covariance matrix of y in place of the common error 0.1.
    bool covariance;
};

void PrintTo(const CostCase &c, std::ostream *os) {
    *os << c.name;
}

class FitGenericCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(FitGenericCost, JacobianAndGradientMatchDifferences) {
    const CostCase &c = GetParam();
    const std::size_t n = xs.size();
    std::vector<double> cov(n * n, 0.0);
    // The matrix is 0.006 times the identity plus 0.004 exp(-|i - j| / 2), a sum of positive
    // definite parts, so it is symmetric and positive definite. The diagonal is 0.01, the square
    // of the error 0.1 used in the other cases, and neighbours share about 0.0024.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            cov[i * n + j] =
                (i == j ? 0.01 : 0.004) * std::exp(-0.5 * std::fabs(double(i) - double(j)));
    // Generic because the two costs differ in type. A failed ASSERT returns from this lambda only,
    // so the second cost is still checked after the first has failed.
    auto check = [&](const auto &cost, std::vector<double> p) {
        const std::size_t np = p.size();
        ASSERT_TRUE(cost.has_jacobian());
        ASSERT_TRUE(cost.has_gradient());
        std::vector<double> jac(n * np), g(np);
        cost.jacobian(p, jac);
        for (std::size_t i = 0; i < n; ++i) {
            // One residual is differentiated at a time. Each evaluation computes the whole vector
            // and keeps entry i, which is slow but leaves central with plain functions of one
            // value.
            const std::vector<double> d = central(
                [&](std::span<const double> q) {
                    std::vector<double> r(n);
                    cost.residuals(q, r);
                    return r[i];
                },
                p);
            for (std::size_t k = 0; k < np; ++k)
                EXPECT_NEAR(jac[k * n + i], d[k], 1e-6 * (1 + std::fabs(d[k]))) << i << " " << k;
        }
        // The gradient is compared with differences of the cost itself, not with the Jacobian
        // checked above, so the way the residuals and the loss combine is tested too.
        cost.gradient(p, g);
        const std::vector<double> d =
            central([&](std::span<const double> q) { return cost(q); }, p);
        for (std::size_t k = 0; k < np; ++k)
            EXPECT_NEAR(g[k], d[k], 1e-5 * (1 + std::fabs(d[k]))) << k;
    };
    // Both arms are spelled out as YErrors because a covariance and a number have no common type
    // of their own.
    const fit::YErrors err = c.covariance ? fit::YErrors(fit::Covariance{cov}) : fit::YErrors(0.1);
    // The parameters lie off the best fit, so the gradient is not close to zero: at x = 0 the
    // model gives 2.9 against 3.02, which is 1.2 errors of 0.1.
    check(fit::LeastSquares(xs, ys, err, decay_each, {"a", "b", "c"}, c.loss), {2.5, 0.6, 0.4});
    check(fit::LeastSquares(us, ys, err, poly, names_of(npoly), c.loss), poly_start());
}

INSTANTIATE_TEST_SUITE_P(Costs, FitGenericCost,
                         ::testing::Values(CostCase{"linear", fit::Loss::linear, false},
                                           CostCase{"soft_l1", fit::Loss::soft_l1, false},
                                           CostCase{"cauchy", fit::Loss::cauchy, false},
                                           CostCase{"covariance", fit::Loss::linear, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The fits with derivatives by dual numbers end where the fits with the
// same derivatives written by hand do, in as many calls, and in fewer calls
// than by finite differences.
TEST(FitGeneric, FitsAsWithHandWrittenDerivatives) {
    // The array behind the list lives as long as start does, so the same list can serve every
    // engine below.
    const std::initializer_list<std::pair<std::string_view, double>> start = {
        {"a", 1.0}, {"b", 0.2}, {"c", 0.0}};
    fit::LeastSquares generic(xs, ys, 0.05, decay_each, {"a", "b", "c"});
    fit::LeastSquares hand(xs, ys, 0.05, decay_plain, {"a", "b", "c"});
    // Fills the same layout that the generic model produces, the derivatives by a for all points
    // first, then those by b and c.
    hand.set_model_jacobian([](std::span<const double> p, std::span<double> dm) {
        const std::size_t n = xs.size();
        double d[3];
        for (std::size_t i = 0; i < n; ++i) {
            decay_closed(xs[i], p.data(), d);
            for (std::size_t k = 0; k < 3; ++k) dm[k * n + i] = d[k];
        }
    });
    const fit::LeastSquares plain(xs, ys, 0.05, decay_plain, {"a", "b", "c"});
    ASSERT_FALSE(plain.has_jacobian());
    ASSERT_FALSE(plain.has_gradient());

    for (const bool lsq : {true, false}) {
        // Fresh engines on each pass keep the values and call counts of the least-squares fit out
        // of the MIGRAD fit.
        fit::Engine eg(generic, start);
        fit::Engine eh(hand, start);
        fit::Engine ep(plain, start);
        const fit::Result rg = lsq ? eg.least_squares() : eg.migrad();
        const fit::Result rh = lsq ? eh.least_squares() : eh.migrad();
        const fit::Result rp = lsq ? ep.least_squares() : ep.migrad();
        ASSERT_TRUE(rg.valid()) << rg;
        ASSERT_TRUE(rh.valid()) << rh;
        ASSERT_TRUE(rp.valid()) << rp;
        for (const char *name : {"a", "b", "c"}) {
            // Differences are measured in units of the parameter's error. Generic and hand-written
            // derivatives differ only by rounding, hence 1e-7 of an error, while finite
            // differences may stop at a slightly different point and are allowed 1e-2.
            EXPECT_NEAR(eg[name].value, eh[name].value, 1e-7 * eh[name].error) << lsq << name;
            EXPECT_NEAR(eg[name].error, eh[name].error, 1e-6 * eh[name].error) << lsq << name;
            EXPECT_NEAR(eg[name].value, ep[name].value, 1e-2 * ep[name].error) << lsq << name;
        }
        // Equal counts show that both fits took the same number of steps' worth of calls, which a
        // difference in the derivatives beyond rounding could upset.
        EXPECT_EQ(rg.ncalls, rh.ncalls) << lsq;
        EXPECT_LT(rg.ncalls, rp.ncalls) << lsq;
    }
}

// Generic parts joined by name with a constraint: the sum's gradient adds
// theirs, and MIGRAD takes it.
TEST(FitGeneric, SumsOfGenericPartsGiveTheirGradient) {
    const std::vector<double> x1 = {0, 1, 2, 3, 4}, y1 = {1.1, 1.4, 2.0, 2.4, 2.9};
    const std::vector<double> x2 = {1, 2, 3, 5}, y2 = {-1.2, -0.8, -0.3, 0.6};
    auto line = [](double x, auto a, auto s) { return a + s * x; };
    auto line_plain = [](double x, double a, double s) { return a + s * x; };
    // The slope s is common to both lines and the constraint, so its gradient entry collects three
    // contributions, while a1 and a2 each get one from their own line.
    auto sum = fit::LeastSquares(x1, y1, 0.1, line, {"a1", "s"}) +
               fit::LeastSquares(x2, y2, 0.2, line, {"a2", "s"}) +
               fit::NormalConstraint("s", 0.5, 0.02);
    auto plain = fit::LeastSquares(x1, y1, 0.1, line_plain, {"a1", "s"}) +
                 fit::LeastSquares(x2, y2, 0.2, line_plain, {"a2", "s"}) +
                 fit::NormalConstraint("s", 0.5, 0.02);
    ASSERT_TRUE(sum.has_gradient());
    ASSERT_FALSE(plain.has_gradient());
    // The values stand for a1, s and a2, near the data but off the minimum: the first line gives
    // 0.9 against 1.1 at x = 0, the second -1.15 against -1.2 at x = 1.
    const std::vector<double> p = {0.9, 0.45, -1.6};
    std::vector<double> g(3);
    sum.gradient(p, g);
    const std::vector<double> d = central([&](std::span<const double> q) { return sum(q); }, p);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(g[k], d[k], 1e-5 * (1 + std::fabs(d[k]))) << k;
    fit::Engine eg(sum, {{"a1", 0.0}, {"s", 1.0}, {"a2", 0.0}});
    fit::Engine ep(plain, {{"a1", 0.0}, {"s", 1.0}, {"a2", 0.0}});
    const fit::Result rg = eg.migrad(), rp = ep.migrad();
    ASSERT_TRUE(rg.valid()) << rg;
    ASSERT_TRUE(rp.valid()) << rp;
    EXPECT_NEAR(eg["s"].value, ep["s"].value, 1e-3 * ep["s"].error);
    EXPECT_LT(rg.ncalls_command, rp.ncalls_command);
}

// A model that takes only doubles, or returns a double for duals, is fitted
// by finite differences as before: the same bits either way.
TEST(FitGeneric, ModelOfDoublesIsUnchanged) {
    const std::initializer_list<std::pair<std::string_view, double>> start = {
        {"a", 1.0}, {"b", 0.2}, {"c", 0.0}};
    fit::Engine ep(fit::LeastSquares(xs, ys, 0.05, decay_plain, {"a", "b", "c"}), start);
    fit::Engine ed(fit::LeastSquares(xs, ys, 0.05, decay_double, {"a", "b", "c"}), start);
    // Both engines run the two commands in the same order, so whatever the first leaves behind is
    // the same for the second.
    const fit::Result rp = ep.least_squares(), rd = ed.least_squares();
    const fit::Result mp = ep.migrad(), md = ed.migrad();
    EXPECT_EQ(rp.ncalls, rd.ncalls);
    EXPECT_EQ(mp.ncalls, md.ncalls);
    for (const char *name : {"a", "b", "c"}) {
        // Exact equality is meant: both models evaluate the same expression in the same order, so
        // any difference would come from a different path through the fit.
        EXPECT_EQ(ep[name].value, ed[name].value) << name;
        EXPECT_EQ(ep[name].error, ed[name].error) << name;
    }
}

// The likelihoods of a generic density or distribution function: their
// gradients against central differences of the costs.
struct NllCase {
    const char *name;
    // The cost and its gradient are kept as separate functions, so that the test can difference
    // the one and compare it with the other whatever the type of the likelihood.
    std::function<double(std::span<const double>)> cost;
    std::function<void(std::span<const double>, std::span<double>)> gradient;
    std::vector<double> p;
};

template <class C>
NllCase nll_case(const char *name, const C &c, std::vector<double> p) {
    // A density that stops being generic is caught at compile time, before its case could be
    // tested with some other gradient.
    static_assert(C::generic);
    EXPECT_TRUE(c.has_gradient());
    return {name, [c](std::span<const double> q) { return c(q); },
            [c](std::span<const double> q, std::span<double> g) { c.gradient(q, g); },
            std::move(p)};
}

const std::vector<double> sample = {0.3, -0.4, 1.9, 0.8, 1.1, 0.2, 0.7, 1.4, -0.1, 0.9};
// Five counts need six edges, bin i lying between edges i and i + 1. The data include an empty bin
// and a last bin twice as wide as the others.
const std::vector<double> counts = {5, 9, 4, 0, 2}, edges = {0, 0.5, 1, 1.5, 2, 3};
auto gauss = [](double x, auto mu, auto sigma) {
    using std::exp;
    using std::sqrt;
    // z becomes a dual as soon as mu or sigma is one, so the derivatives by both pass through the
    // exponential, and those by sigma also through the normalisation.
    const auto z = (x - mu) / sigma;
    return exp(-0.5 * z * z) / (sqrt(2 * std::numbers::pi) * sigma);
};
// A cumulative distribution, so a bin's probability is the difference between its edges: for
// lambda = 0.9 the first bin holds 1 - exp(-0.45), about 0.36.
auto expcdf = [](double x, auto lambda) {
    using std::exp;
    return 1 - exp(-lambda * x);
};
// The same distribution scaled to expected entries: with n = 22 and lambda = 1.1 the first bin
// expects 22 (1 - exp(-0.55)), about 9.3.
auto scaled_expcdf = [](double x, auto n, auto lambda) {
    using std::exp;
    return n * (1 - exp(-lambda * x));
};

void PrintTo(const NllCase &c, std::ostream *os) {
    *os << c.name;
}

class FitGenericNll : public ::testing::TestWithParam<NllCase> {};

TEST_P(FitGenericNll, GradientMatchesDifferences) {
    const NllCase &c = GetParam();
    std::vector<double> g(c.p.size());
    c.gradient(c.p, g);
    const std::vector<double> d = central(c.cost, c.p);
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(g[k], d[k], 1e-6 * (1 + std::fabs(d[k]))) << k;
}

// In the extended unbinned case, 0.7 + 0 * mu gives a fixed width in mu's own number type, and the
// second function returns n, the integral of the scaled density.
INSTANTIATE_TEST_SUITE_P(
    Likelihoods, FitGenericNll,
    ::testing::Values(
        nll_case("unbinned", fit::UnbinnedNLL(sample, gauss, {"mu", "sigma"}), {0.5, 0.8}),
        nll_case("extended_unbinned",
                 fit::ExtendedUnbinnedNLL(
                     sample,
                     [](double x, auto n, auto mu) { return n * gauss(x, mu, 0.7 + 0 * mu); },
                     [](auto n, auto) { return n; }, {"n", "mu"}),
                 {9.0, 0.5}),
        nll_case("binned", fit::BinnedNLL(counts, edges, expcdf, {"lambda"}), {0.9}),
        nll_case("extended_binned",
                 fit::ExtendedBinnedNLL(counts, edges, scaled_expcdf, {"n", "lambda"}),
                 {22.0, 1.1})),
    [](const auto &info) { return std::string(info.param.name); });

// MIGRAD with the gradient of a generic density finds the closed-form
// maximum-likelihood mean and width, in fewer calls than without.
TEST(FitGeneric, UnbinnedMigradFindsTheSampleMoments) {
    const std::vector<double> x = [] {
        // The fixed seed makes the sample repeatable with a given standard library. Another
        // library may draw other numbers, which does no harm because the fit is compared with the
        // moments of the sample itself, not with 1 and 2.
        std::mt19937 gen(7);
        std::normal_distribution<double> d(1.0, 2.0);
        std::vector<double> v(200);
        for (double &e : v) e = d(gen);
        return v;
    }();
    double mean = 0, var = 0;
    for (double e : x) mean += e / double(x.size());
    // Divides by the number of points, as the maximum-likelihood width does. Dividing by 199
    // instead of 200 would raise the width by 0.25 percent, about 0.05 of its error, far beyond
    // the tolerance of 1e-3 below. The mean must be complete before this loop.
    for (double e : x) var += (e - mean) * (e - mean) / double(x.size());
    // Taking only doubles hides the generic density from the cost, so both fits minimise the same
    // function and differ only in how the gradient is found.
    auto gauss_plain = [](double v, double mu, double sigma) -> double {
        return gauss(v, mu, sigma);
    };
    fit::Engine eg(fit::UnbinnedNLL(x, gauss, {"mu", "sigma"}), {{"mu", 0.0}, {"sigma", 1.0}});
    fit::Engine ep(fit::UnbinnedNLL(x, gauss_plain, {"mu", "sigma"}),
                   {{"mu", 0.0}, {"sigma", 1.0}});
    const fit::Result rg = eg.migrad(), rp = ep.migrad();
    ASSERT_TRUE(rg.valid()) << rg;
    ASSERT_TRUE(rp.valid()) << rp;
    EXPECT_NEAR(eg["mu"].value, mean, 1e-3 * eg["mu"].error);
    EXPECT_NEAR(eg["sigma"].value, std::sqrt(var), 1e-3 * eg["sigma"].error);
    // The error of a mean is the width over the square root of the number of points; the fitted
    // error must agree with it to one percent.
    EXPECT_NEAR(eg["mu"].error, std::sqrt(var / double(x.size())), 1e-2 * eg["mu"].error);
    EXPECT_LT(rg.ncalls, rp.ncalls);
}

}  // namespace
