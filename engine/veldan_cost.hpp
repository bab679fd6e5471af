// Cost functions that know their parameters and their error definition, for
// veldan::fit::Engine (veldan_fit.hpp).  Each cost is a callable of the
// parameter values in the order of its names, with
//
//   names()     its parameters, given where the cost is made;
//   errordef()  1 for a least-squares sum, 0.5 for a negative
//               log-likelihood, so that an Engine made with the cost sets
//               UP itself;
//   ndata()     its points, bins, measurements or constraints.
//
// Least squares and constraints also give their residuals (residuals(p, r))
// for Engine::least_squares.  Costs add up: c1 + c2 is one cost over the
// union of the parts' parameters, each part given its own by name.
//
// The data are the caller's: a cost holds std::span views of them, which
// must outlive it (several x columns are copied into one table).  A model is
// a callable of one point and the parameters, model(x, a, b, ...) or
// model(x, std::span<const double> p), x a double, or a
// std::span<const double> of one value per column.  Every cost may be
// evaluated from several threads at once (for workers): none keeps state
// between calls.
#ifndef VELDAN_VELDAN_COST_HPP
#define VELDAN_VELDAN_COST_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "veldan_ad.hpp"

namespace veldan::fit {

// A cost: its value at the parameters p (one per name, in the order of the
// names), the names and the error definition.
template <class C>
concept Cost = requires(const C &c, std::span<const double> p) {
    { c(p) } -> std::convertible_to<double>;
    { c.names() } -> std::convertible_to<std::span<const std::string>>;
    { c.errordef() } -> std::convertible_to<double>;
};

// A cost whose value is the sum of ndata() squared residuals, which
// residuals(p, r) fills: least squares, constraints and sums of them.
template <class C>
concept ResidualCost = Cost<C> &&
    requires(const C &c, std::span<const double> p, std::span<double> r) {
    c.residuals(p, r);
    { c.ndata() } -> std::convertible_to<std::size_t>;
};

// A residual cost that may hold the Jacobian of its residuals:
// has_jacobian() tells whether it does at run time, jacobian(p, jac) fills
// jac[k n + i] = d r_i / d p_k for n = ndata().
template <class C>
concept JacobianCost = ResidualCost<C> &&
    requires(const C &c, std::span<const double> p, std::span<double> jac) {
    { c.has_jacobian() } -> std::convertible_to<bool>;
    c.jacobian(p, jac);
};

// A cost that may give its own first derivatives: has_gradient() tells
// whether it does at run time, gradient(p, g) fills g[k] = d cost / d p_k.
// An Engine made with such a cost hands them to MIGRAD and HESSE (SET
// GRAdient, checked once against the engine's own differences).
template <class C>
concept GradientCost = Cost<C> &&
    requires(const C &c, std::span<const double> p, std::span<double> g) {
    { c.has_gradient() } -> std::convertible_to<bool>;
    c.gradient(p, g);
};

namespace detail {
// The gradient of a sum of n squared residuals: 2 J^T r.
template <class C>
void gradient_of_squares(const C &c, std::span<const double> p, std::span<double> g) {
    const std::size_t n = c.ndata(), np = c.names().size();
    std::vector<double> r(n), jac(n * np);
    c.residuals(p, r);
    c.jacobian(p, jac);
    for (std::size_t k = 0; k < np; ++k) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) s += r[i] * jac[k * n + i];
        g[k] = 2 * s;
    }
}
}  // namespace detail

// The robust losses rho(z) of z = r^2 that LeastSquares offers, as
// scipy.optimize.least_squares defines them with f_scale 1: linear z (the
// plain chi-square), soft_l1 2 (sqrt(1 + z) - 1), huber z up to 1 and
// 2 sqrt(z) - 1 beyond, cauchy log(1 + z), arctan atan(z).
enum class Loss { linear, soft_l1, huber, cauchy, arctan };

// The covariance matrix of the y values of a LeastSquares, n x n row by row
// (symmetric, positive-definite), instead of their errors.
struct Covariance {
    std::span<const double> values;
};

// What a LeastSquares takes for the uncertainties of y: one error for all
// points, one per point, or their covariance.
class YErrors {
  public:
    YErrors(double error) : one_(error) {}
    template <class R>
    requires std::convertible_to<const R &, std::span<const double>> YErrors(const R &errors)
        : each_(std::span<const double>(errors)) {}
    YErrors(Covariance c) : cov_(c.values), is_cov_(true) {}

    double one() const { return one_; }
    std::span<const double> each() const { return each_; }
    std::span<const double> covariance() const { return cov_; }
    bool is_one() const { return !is_cov_ && each_.data() == nullptr; }
    bool is_covariance() const { return is_cov_; }

  private:
    double one_ = 0;
    std::span<const double> each_{};
    std::span<const double> cov_{};
    bool is_cov_ = false;
};

// Data of several variables: k columns of n values; the model is then
// handed a std::span of the k values of one point.
struct Columns {
    std::vector<std::span<const double>> columns;
};

template <class... R>
Columns columns(const R &...cols) {
    return Columns{{std::span<const double>(cols)...}};
}

namespace detail {

// The smallest probability a log is taken of: keeps a model that is 0 where
// data lie from giving an infinite cost, so that a minimizer is pushed back
// instead of stopped.
inline constexpr double tiny = 1e-300;

inline constexpr std::size_t maxnames = 100;  // the engine's parameters

template <std::size_t>
using param_t = double;

template <class M, class X, class S>
struct takes_each;
template <class M, class X, std::size_t... I>
struct takes_each<M, X, std::index_sequence<I...>>
    : std::bool_constant<std::is_invocable_r_v<double, const M &, X, param_t<I>...>> {};

template <class M, class X, std::size_t N>
constexpr bool takes_params_n() {
    if constexpr (N == std::dynamic_extent)
        return false;
    else
        return takes_each<M, X, std::make_index_sequence<N>>::value;
}
// The model takes x and N parameters one by one, or x and a span of them.
template <class M, class X, std::size_t N>
inline constexpr bool takes_params = takes_params_n<M, X, N>();
template <class M, class X>
inline constexpr bool takes_span =
    std::is_invocable_r_v<double, const M &, X, std::span<const double>>;
// Asked in turn, so that a generic one-parameter model, model(x, auto a), is
// never tried with a span for a.
template <class M, class X, std::size_t N>
constexpr bool model_of_n() {
    if constexpr (takes_params<M, X, N>)
        return true;
    else
        return takes_span<M, X>;
}
template <class M, class X, std::size_t N>
inline constexpr bool model_of = model_of_n<M, X, N>();
// A model of one point x (a double) or of one row of columns (a span).
template <class M, std::size_t N>
inline constexpr bool model_ok = model_of<M, double, N> || model_of<M, std::span<const double>, N>;

// The model at one point x for the np parameters at p.
template <std::size_t N, class M, class X>
double call(const M &m, X x, const double *p, std::size_t np) {
    if constexpr (takes_params<M, X, N>) return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return static_cast<double>(m(x, p[I]...));
        }
    (std::make_index_sequence<N>{});
    else return static_cast<double>(m(x, std::span<const double>(p, np)));
}

// A model written generic over its number type, model(x, T a, T b, ...) or
// model(x, std::span<const T>), is evaluated with dual numbers for its exact
// derivatives.  Generic means: called with veldan::ad duals it returns a dual
// of the same width; a model that returns a double for them (a declared
// return type) or takes only doubles is differentiated by the engine as
// before.  With the parameters counted at compile time, one dual of their
// count carries them all (up to 16; chunks of 8 beyond); counted at run
// time, chunks of the width ad::detail::width chooses.
template <std::size_t N>
inline constexpr int dual_width = N == std::dynamic_extent ? 1
                                  : N <= 16                ? static_cast<int>(N)
                                                           : 8;

template <std::size_t, class T>
using param_as = T;

template <class M, class X, class T, class S>
struct each_gives;
template <class M, class X, class T, std::size_t... I>
struct each_gives<M, X, T, std::index_sequence<I...>> {
    static constexpr bool get() {
        if constexpr (std::is_invocable_v<const M &, X, param_as<I, T>...>)
            return std::is_same_v<
                std::remove_cvref_t<std::invoke_result_t<const M &, X, param_as<I, T>...>>, T>;
        else
            return false;
    }
};
template <class M, class X, class T>
constexpr bool span_gives() {
    if constexpr (std::is_invocable_v<const M &, X, std::span<const T>>)
        return std::is_same_v<
            std::remove_cvref_t<std::invoke_result_t<const M &, X, std::span<const T>>>, T>;
    else
        return false;
}
// Generic in the form call() uses for the point type X.
template <class M, class X, std::size_t N>
constexpr bool generic_for() {
    using D = ad::dual<dual_width<N>>;
    if constexpr (takes_params<M, X, N>)
        return each_gives<M, X, D, std::make_index_sequence<N>>::get();
    else if constexpr (takes_span<M, X>)
        return span_gives<M, X, D>();
    else
        return true;
}
// Generic for every point type Points::each may hand it.
template <class M, std::size_t N>
constexpr bool generic_model_n() {
    if constexpr (model_ok<M, N>)
        return generic_for<M, double, N>() && generic_for<M, std::span<const double>, N>();
    else
        return false;
}
template <class M, std::size_t N>
inline constexpr bool generic_model = generic_model_n<M, N>();

// The model at one point for np parameters given as duals of width W.
template <int W, std::size_t N, class M, class X>
VELDAN_AD_FLATTEN ad::dual<W> call_dual(const M &m, X x, const ad::dual<W> *p, std::size_t np) {
    if constexpr (takes_params<M, X, N>) return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return m(x, p[I]...);
        }
    (std::make_index_sequence<N>{});
    else return m(x, std::span<const ad::dual<W>>(p, np));
}

// Call fn.template operator()<W>() with the dual width for np parameters.
template <std::size_t N, class G>
void with_dual_width(std::size_t np, G &&fn) {
    if constexpr (N == std::dynamic_extent)
        ad::detail::with_width(np, std::forward<G>(fn));
    else
        fn.template operator()<dual_width<N>>();
}

// For each chunk of W parameters from c0, the np duals of p seeded for it.
template <int W, class G>
void each_chunk(std::span<const double> p, ad::dual<W> *x, G &&fn) {
    for (std::size_t c0 = 0; c0 < p.size(); c0 += W) {
        ad::detail::seed<W>(p, c0, x);
        fn(c0, std::min<std::size_t>(W, p.size() - c0));
    }
}

template <class F, class S>
struct takes_only;
template <class F, std::size_t... I>
struct takes_only<F, std::index_sequence<I...>>
    : std::bool_constant<std::is_invocable_r_v<double, const F &, param_t<I>...>> {};
template <class F, std::size_t N>
constexpr bool takes_only_n() {
    if constexpr (N == std::dynamic_extent)
        return false;
    else
        return takes_only<F, std::make_index_sequence<N>>::value;
}
// A function of the parameters alone (the expected count of an extended
// likelihood).
template <class F, std::size_t N>
constexpr bool function_ok_n() {
    if constexpr (takes_only_n<F, N>())
        return true;
    else
        return std::is_invocable_r_v<double, const F &, std::span<const double>>;
}
template <class F, std::size_t N>
inline constexpr bool function_ok = function_ok_n<F, N>();

// A function of the parameters alone, generic over the number type as a
// model is (see generic_model), and its value as a dual.
template <class F, class T, class S>
struct only_gives;
template <class F, class T, std::size_t... I>
struct only_gives<F, T, std::index_sequence<I...>> {
    static constexpr bool get() {
        if constexpr (std::is_invocable_v<const F &, param_as<I, T>...>)
            return std::is_same_v<
                std::remove_cvref_t<std::invoke_result_t<const F &, param_as<I, T>...>>, T>;
        else
            return false;
    }
};
template <class F, std::size_t N>
constexpr bool generic_function_of() {
    using D = ad::dual<dual_width<N>>;
    if constexpr (takes_only_n<F, N>())
        return only_gives<F, D, std::make_index_sequence<N>>::get();
    else if constexpr (std::is_invocable_v<const F &, std::span<const D>>)
        return std::is_same_v<
            std::remove_cvref_t<std::invoke_result_t<const F &, std::span<const D>>>, D>;
    else
        return false;
}
template <class F, std::size_t N>
inline constexpr bool generic_function = generic_function_of<F, N>();

template <int W, std::size_t N, class F>
VELDAN_AD_FLATTEN ad::dual<W> call_dual_only(const F &f, const ad::dual<W> *p, std::size_t np) {
    if constexpr (takes_only_n<F, N>()) return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return f(p[I]...);
        }
    (std::make_index_sequence<N>{});
    else return f(std::span<const ad::dual<W>>(p, np));
}

inline std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

inline void check_names(const std::vector<std::string> &names, const char *what) {
    if (names.empty())
        throw std::invalid_argument(std::string(what) + " needs at least one parameter");
    if (names.size() > maxnames)
        throw std::invalid_argument(std::string(what) + " has more than 100 parameters");
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (names[i] == names[j])
                throw std::invalid_argument("the parameter names repeat " + quoted(names[i]));
}

template <std::size_t N>
std::vector<std::string> names_of(const char *const (&names)[N]) {
    return std::vector<std::string>(names, names + N);
}

inline void finite(const char *what, std::span<const double> v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i]))
            throw std::invalid_argument(std::string(what) + "[" + std::to_string(i) + "] is " +
                                        std::to_string(v[i]) +
                                        ": the values must be finite numbers");
}

inline void same_length(const char *what, std::size_t n, const char *other, std::size_t m) {
    if (n != m)
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(n) +
                                    " values and " + other + " " + std::to_string(m) +
                                    ": they must have the same length");
}

inline void nonempty(const char *what, std::size_t n) {
    if (n == 0) throw std::invalid_argument(std::string(what) + " is empty");
}

// Lower Cholesky factor of a symmetric positive-definite n x n matrix (row
// by row), or an exception.
inline std::vector<double> cholesky(std::span<const double> a, std::size_t n, const char *what) {
    if (a.size() != n * n)
        throw std::invalid_argument(std::string(what) + " must have " + std::to_string(n) + " x " +
                                    std::to_string(n) + " values, not " + std::to_string(a.size()));
    finite(what, a);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (a[i * n + j] != a[j * n + i])
                throw std::invalid_argument(std::string(what) + " must be symmetric");
    std::vector<double> l(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
        if (!(d > 0)) throw std::invalid_argument(std::string(what) + " is not positive-definite");
        const double ljj = std::sqrt(d);
        l[j * n + j] = ljj;
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
            l[i * n + j] = s / ljj;
        }
    }
    return l;
}

// Solve L z = v in place (forward substitution), L lower n x n row by row.
inline void forward(const std::vector<double> &l, std::size_t n, double *v,
                    std::size_t stride = 1) {
    for (std::size_t i = 0; i < n; ++i) {
        double s = v[i * stride];
        for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * v[k * stride];
        v[i * stride] = s / l[i * n + i];
    }
}

inline double rho(Loss loss, double z) {
    switch (loss) {
        // 2 (sqrt(1 + z) - 1) without the cancellation at small z, where
        // the residual sqrt(rho) would lose its digits.
        case Loss::soft_l1:
            return 2.0 * z / (std::sqrt(1.0 + z) + 1.0);
        case Loss::huber:
            return z <= 1.0 ? z : 2.0 * std::sqrt(z) - 1.0;
        case Loss::cauchy:
            return std::log1p(z);
        case Loss::arctan:
            return std::atan(z);
        case Loss::linear:
            break;
    }
    return z;
}

inline double drho(Loss loss, double z) {
    switch (loss) {
        case Loss::soft_l1:
            return 1.0 / std::sqrt(1.0 + z);
        case Loss::huber:
            return z <= 1.0 ? 1.0 : 1.0 / std::sqrt(z);
        case Loss::cauchy:
            return 1.0 / (1.0 + z);
        case Loss::arctan:
            return 1.0 / (1.0 + z * z);
        case Loss::linear:
            break;
    }
    return 1.0;
}

// The residual of a robust loss, sign(r) sqrt(rho(r^2)), whose square is the
// point's share of the cost, and its derivative with respect to r.
inline double robust(Loss loss, double r) {
    const double s = std::sqrt(rho(loss, r * r));
    return r < 0 ? -s : s;
}
inline double drobust(Loss loss, double r) {
    const double z = r * r, q = rho(loss, z);
    return q > 0 ? std::fabs(r) * drho(loss, z) / std::sqrt(q) : drho(loss, 0);
}

inline void counts_ok(std::span<const double> counts, std::span<const double> edges) {
    nonempty("counts", counts.size());
    finite("counts", counts);
    finite("edges", edges);
    if (edges.size() != counts.size() + 1)
        throw std::invalid_argument(
            "there must be one edge more than there are bins: " + std::to_string(counts.size()) +
            " bins, " + std::to_string(edges.size()) + " edges");
    for (std::size_t i = 1; i < edges.size(); ++i)
        if (!(edges[i] > edges[i - 1]))
            throw std::invalid_argument("the edges must increase: edges[" + std::to_string(i) +
                                        "] does not");
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] < 0)
            throw std::invalid_argument("counts[" + std::to_string(i) +
                                        "] is negative: counts must not be negative");
}

inline double nlogn(std::span<const double> counts) {
    double s = 0;
    for (double n : counts)
        if (n > 0) s += n * std::log(n);
    return s;
}

}  // namespace detail

// The points of a cost, as its constructor takes them: one column (any
// range that converts to std::span<const double>), viewed where it is, or
// Columns, copied into one table of rows.
class Points {
  public:
    template <class R>
    requires std::convertible_to<const R &, std::span<const double>> Points(const R &x)
        : one_(std::span<const double>(x)), n_(one_.size()), k_(1) {
        detail::nonempty("x", n_);
        detail::finite("x", one_);
    }
    Points(const Columns &c) {
        if (c.columns.empty()) throw std::invalid_argument("no x column is given");
        k_ = c.columns.size();
        n_ = c.columns[0].size();
        detail::nonempty("x", n_);
        for (const auto &col : c.columns) {
            detail::same_length("an x column", col.size(), "the first", n_);
            detail::finite("x", col);
        }
        rows_.resize(n_ * k_);
        for (std::size_t j = 0; j < k_; ++j)
            for (std::size_t i = 0; i < n_; ++i) rows_[i * k_ + j] = c.columns[j][i];
        if (k_ == 1) one_ = std::span<const double>(rows_);
    }
    std::size_t size() const { return n_; }
    std::size_t columns() const { return k_; }

    // Call f(i, x_i) for every point, x_i a double when the model takes one
    // and there is one column, a span of the row otherwise.
    template <class M, std::size_t N, class F>
    void each(F &&f) const {
        if constexpr (detail::model_of<M, double, N>) {
            if (k_ == 1) {
                for (std::size_t i = 0; i < n_; ++i) f(i, one_[i]);
                return;
            }
        }
        if constexpr (detail::model_of<M, std::span<const double>, N>) {
            const double *base = k_ == 1 ? one_.data() : rows_.data();
            for (std::size_t i = 0; i < n_; ++i) f(i, std::span<const double>(base + i * k_, k_));
        }
    }

    template <class M, std::size_t N>
    void check(const char *what) const {
        if constexpr (!detail::model_of<M, std::span<const double>, N>)
            if (k_ != 1)
                throw std::invalid_argument(std::string("the ") + what +
                                            " takes one x value per point (a double), but " +
                                            std::to_string(k_) +
                                            " columns are given: let it take std::span<const "
                                            "double>");
    }

  private:
    std::span<const double> one_{};
    std::vector<double> rows_;
    std::size_t n_ = 0, k_ = 1;
};

namespace detail {

// The gradient of -sum(log(max(density(x_i, p), tiny))) by dual numbers
// into g (np entries); a point whose density is clamped adds nothing.
template <std::size_t N, class D>
void nll_gradient(const Points &x, const D &density, std::span<const double> p,
                  std::span<double> g) {
    const std::size_t np = p.size();
    for (std::size_t k = 0; k < np; ++k) g[k] = 0;
    with_dual_width<N>(np, [&]<int W>() {
        ad::dual<W> xs[N == std::dynamic_extent ? maxnames : N];
        each_chunk<W>(p, xs, [&](std::size_t c0, std::size_t w) {
            x.template each<D, N>([&](std::size_t, auto xi) {
                const ad::dual<W> d = call_dual<W, N>(density, xi, xs, np);
                if (d.v > tiny)
                    for (std::size_t k = 0; k < w; ++k) g[c0 + k] -= d.d[k] / d.v;
            });
        });
    });
}

}  // namespace detail

// The least-squares sum of a model, errordef 1: sum(rho(r_i^2)) of the
// normalised residuals r_i = (y_i - model(x_i, p)) / yerror_i, or with the
// covariance C = L L^T of y the decorrelated r = L^-1 (y - model), rho(z) =
// z for the plain chi-square (Loss::linear) or a robust loss.
//
//     fit::LeastSquares line(x, y, 0.1, [](double x, double a, double b) {
//         return a + b * x; }, {"a", "b"});
//
// The model takes x and one double per name, or x and a
// std::span<const double> of them; the names are counted at compile time
// when given as a braced list.  residuals() gives the n residuals whose
// squares add up to the cost (sign(r) sqrt(rho(r^2)) with a robust loss).
template <class M, std::size_t N = std::dynamic_extent>
class LeastSquares {
    static_assert(
        detail::model_ok<M, N>,
        "the model of a LeastSquares must take the x value (double, or "
        "std::span<const double> for several columns) and then one double per "
        "parameter name, or x and std::span<const double> (the only form when the names are "
        "given at run time), and return a double");

  public:
    // True when the model is generic over its number type, and so gives its
    // derivatives by dual numbers.
    static constexpr bool generic = detail::generic_model<M, N>;

    LeastSquares(Points x, std::span<const double> y, YErrors yerror, M model,
                 const char *const (&names)[N == std::dynamic_extent ? 1 : N],
                 Loss loss = Loss::linear)
        : LeastSquares(std::move(x), y, yerror, std::move(model), detail::names_of(names), loss) {}

    LeastSquares(Points x, std::span<const double> y, YErrors yerror, M model,
                 std::vector<std::string> names, Loss loss = Loss::linear)
        : x_(std::move(x)), y_(y), model_(std::move(model)), names_(std::move(names)), loss_(loss) {
        detail::check_names(names_, "a LeastSquares");
        if constexpr (N != std::dynamic_extent) {
            if (names_.size() != N)
                throw std::invalid_argument("the model takes " + std::to_string(N) +
                                            " parameters, but " + std::to_string(names_.size()) +
                                            " names are given");
        }
        x_.template check<M, N>("model");
        detail::nonempty("y", y_.size());
        detail::finite("y", y_);
        detail::same_length("x", x_.size(), "y", y_.size());
        const std::size_t n = y_.size();
        if (yerror.is_covariance()) {
            chol_ = detail::cholesky(yerror.covariance(), n, "the covariance of y");
        } else {
            w_.resize(n);
            if (!yerror.is_one()) detail::same_length("yerror", yerror.each().size(), "y", n);
            for (std::size_t i = 0; i < n; ++i) {
                const double e = yerror.is_one() ? yerror.one() : yerror.each()[i];
                if (!(std::isfinite(e) && e > 0))
                    throw std::invalid_argument("yerror[" + std::to_string(i) + "] is " +
                                                std::to_string(e) +
                                                ": the y errors must be positive");
                w_[i] = 1.0 / e;
                if (!std::isfinite(w_[i]))
                    throw std::invalid_argument("yerror[" + std::to_string(i) +
                                                "] is too small to divide by");
            }
        }
    }

    double operator()(std::span<const double> p) const {
        double f = 0;
        if (!chol_.empty()) {
            std::vector<double> r(y_.size());
            residuals(p, r);
            for (double v : r) f += v * v;
            return f;
        }
        const double *pp = p.data();
        const std::size_t np = names_.size();
        x_.template each<M, N>([&](std::size_t i, auto xi) {
            const double r = (y_[i] - detail::call<N>(model_, xi, pp, np)) * w_[i];
            f += loss_ == Loss::linear ? r * r : detail::rho(loss_, r * r);
        });
        return f;
    }

    // The n residuals at p into r (r.size() >= ndata()).
    void residuals(std::span<const double> p, std::span<double> r) const {
        plain(p, r);
        if (loss_ != Loss::linear)
            for (std::size_t i = 0; i < y_.size(); ++i) r[i] = detail::robust(loss_, r[i]);
    }

    // The hook for exact derivatives: fn(p, dm) fills dm[k n + i] with
    // d model(x_i) / d p_k; the residuals' Jacobian is formed from it.
    // Without one, a model generic over its number type gives them itself
    // (by dual numbers, see generic_model); any other model leaves
    // least_squares to finite differences.
    using ModelJacobian = std::function<void(std::span<const double>, std::span<double>)>;
    void set_model_jacobian(ModelJacobian fn) { dmodel_ = std::move(fn); }
    bool has_jacobian() const { return static_cast<bool>(dmodel_) || generic; }

    // dm[k n + i] = d model(x_i) / d p_k, by dual numbers: for a generic
    // model only.
    void model_jacobian(std::span<const double> p, std::span<double> dm) const requires generic {
        const std::size_t n = y_.size();
        duals(p, [&](std::size_t i, std::size_t c0, std::size_t w, const auto &m) {
            for (std::size_t k = 0; k < w; ++k) dm[(c0 + k) * n + i] = m.d[k];
        });
    }

    // jac[k n + i] = d r_i / d p_k from the model's derivatives.
    void jacobian(std::span<const double> p, std::span<double> jac) const {
        const std::size_t n = y_.size(), np = names_.size();
        if constexpr (generic) {
            if (dmodel_)
                dmodel_(p, jac);
            else
                model_jacobian(p, jac);
        } else {
            dmodel_(p, jac);
        }
        for (std::size_t k = 0; k < np; ++k) {
            double *col = jac.data() + k * n;
            for (std::size_t i = 0; i < n; ++i) col[i] = -col[i] * (chol_.empty() ? w_[i] : 1.0);
            if (!chol_.empty()) detail::forward(chol_, n, col);
        }
        if (loss_ != Loss::linear) {
            std::vector<double> r(n);
            plain(p, r);
            for (std::size_t i = 0; i < n; ++i) {
                const double g = detail::drobust(loss_, r[i]);
                for (std::size_t k = 0; k < np; ++k) jac[k * n + i] *= g;
            }
        }
    }

    // With the model's derivatives, the cost's own: 2 J^T r.  Of a generic
    // model without a covariance, point by point and with no storage:
    // d rho(r_i^2) / d p_k = 2 rho'(r_i^2) r_i d r_i / d p_k.
    bool has_gradient() const { return has_jacobian(); }
    void gradient(std::span<const double> p, std::span<double> g) const {
        if constexpr (generic) {
            if (!dmodel_ && chol_.empty()) {
                for (std::size_t k = 0; k < p.size(); ++k) g[k] = 0;
                duals(p, [&](std::size_t i, std::size_t c0, std::size_t w, const auto &m) {
                    const double r = (y_[i] - m.v) * w_[i];
                    const double s = loss_ == Loss::linear ? 1.0 : detail::drho(loss_, r * r);
                    const double f = -2 * s * r * w_[i];
                    for (std::size_t k = 0; k < w; ++k) g[c0 + k] += f * m.d[k];
                });
                return;
            }
        }
        detail::gradient_of_squares(*this, p, g);
    }

    std::span<const std::string> names() const { return names_; }
    double errordef() const { return 1.0; }
    std::size_t ndata() const { return y_.size(); }
    Loss loss() const { return loss_; }
    const M &model() const { return model_; }

  private:
    // fn(i, c0, w, m) for every point i and every chunk of w parameters from
    // c0, m the model at x_i as a dual whose d[0..w-1] are its derivatives
    // by them.  The duals live on the stack.
    template <class G>
    void duals(std::span<const double> p, G &&fn) const {
        const std::size_t np = names_.size();
        detail::with_dual_width<N>(np, [&]<int W>() {
            ad::dual<W> x[N == std::dynamic_extent ? detail::maxnames : N];
            detail::each_chunk<W>(p.first(np), x, [&](std::size_t c0, std::size_t w) {
                x_.template each<M, N>([&](std::size_t i, auto xi) {
                    fn(i, c0, w, detail::call_dual<W, N>(model_, xi, x, np));
                });
            });
        });
    }

    // The residuals before the loss.
    void plain(std::span<const double> p, std::span<double> r) const {
        const double *pp = p.data();
        const std::size_t np = names_.size();
        const bool cov = !chol_.empty();
        x_.template each<M, N>([&](std::size_t i, auto xi) {
            const double d = y_[i] - detail::call<N>(model_, xi, pp, np);
            r[i] = cov ? d : d * w_[i];
        });
        if (cov) detail::forward(chol_, y_.size(), r.data());
    }

    Points x_;
    std::span<const double> y_;
    M model_;
    std::vector<std::string> names_;
    Loss loss_;
    std::vector<double> w_;     // 1 / yerror
    std::vector<double> chol_;  // the Cholesky factor of the covariance, or empty
    ModelJacobian dmodel_;
};

template <class X, class Y, class E, class M, std::size_t N>
LeastSquares(X &&, Y &&, E &&, M, const char *const (&)[N], Loss = Loss::linear)
    -> LeastSquares<M, N>;
template <class X, class Y, class E, class M>
LeastSquares(X &&, Y &&, E &&, M, std::vector<std::string>, Loss = Loss::linear)
    -> LeastSquares<M, std::dynamic_extent>;

// The negative log-likelihood of single measurements, errordef 0.5:
// -sum(log(density(x_i, p))).  The density must be normalised over the
// range of the data for every value of the parameters.
template <class D, std::size_t N = std::dynamic_extent>
class UnbinnedNLL {
    static_assert(detail::model_ok<D, N>,
                  "the density of an UnbinnedNLL must take the measurement (double, or "
                  "std::span<const double> for several columns) and then one double per "
                  "parameter name, or the measurement and std::span<const double>");

  public:
    UnbinnedNLL(Points data, D density,
                const char *const (&names)[N == std::dynamic_extent ? 1 : N])
        : UnbinnedNLL(std::move(data), std::move(density), detail::names_of(names)) {}
    UnbinnedNLL(Points data, D density, std::vector<std::string> names)
        : x_(std::move(data)), density_(std::move(density)), names_(std::move(names)) {
        detail::check_names(names_, "an UnbinnedNLL");
        if constexpr (N != std::dynamic_extent)
            if (names_.size() != N)
                throw std::invalid_argument("the density takes " + std::to_string(N) +
                                            " parameters, but " + std::to_string(names_.size()) +
                                            " names are given");
        x_.template check<D, N>("density");
    }

    double operator()(std::span<const double> p) const {
        double f = 0;
        const double *pp = p.data();
        const std::size_t np = names_.size();
        x_.template each<D, N>([&](std::size_t, auto xi) {
            f -= std::log(std::max(detail::call<N>(density_, xi, pp, np), detail::tiny));
        });
        return f;
    }

    // A density generic over its number type (see LeastSquares) gives the
    // cost's gradient, -sum(d density / d p_k / density), by dual numbers.
    static constexpr bool generic = detail::generic_model<D, N>;
    bool has_gradient() const requires generic { return true; }
    void gradient(std::span<const double> p, std::span<double> g) const requires generic {
        detail::nll_gradient<N>(x_, density_, p.first(names_.size()), g);
    }

    std::span<const std::string> names() const { return names_; }
    double errordef() const { return 0.5; }
    std::size_t ndata() const { return x_.size(); }

  protected:
    Points x_;
    D density_;
    std::vector<std::string> names_;
};

template <class X, class D, std::size_t N>
UnbinnedNLL(X &&, D, const char *const (&)[N]) -> UnbinnedNLL<D, N>;
template <class X, class D>
UnbinnedNLL(X &&, D, std::vector<std::string>) -> UnbinnedNLL<D, std::dynamic_extent>;

// The extended negative log-likelihood of single measurements, errordef
// 0.5: mu(p) - sum(log(scaled_density(x_i, p))), the number of measurements
// itself Poisson distributed with mean mu, the integral of the scaled
// density over the range.  expected(p...) (or expected(span)) gives mu.
template <class D, class E, std::size_t N = std::dynamic_extent>
class ExtendedUnbinnedNLL {
    static_assert(detail::model_ok<D, N>,
                  "the scaled density of an ExtendedUnbinnedNLL must take the measurement and "
                  "then one double per parameter name, or the measurement and "
                  "std::span<const double>");
    static_assert(detail::function_ok<E, N>,
                  "the expected count of an ExtendedUnbinnedNLL must take one double per "
                  "parameter name, or std::span<const double>");

  public:
    ExtendedUnbinnedNLL(Points data, D scaled_density, E expected,
                        const char *const (&names)[N == std::dynamic_extent ? 1 : N])
        : ExtendedUnbinnedNLL(std::move(data), std::move(scaled_density), std::move(expected),
                              detail::names_of(names)) {}
    ExtendedUnbinnedNLL(Points data, D scaled_density, E expected, std::vector<std::string> names)
        : x_(std::move(data)),
          density_(std::move(scaled_density)),
          expected_(std::move(expected)),
          names_(std::move(names)) {
        detail::check_names(names_, "an ExtendedUnbinnedNLL");
        if constexpr (N != std::dynamic_extent)
            if (names_.size() != N)
                throw std::invalid_argument("the density takes " + std::to_string(N) +
                                            " parameters, but " + std::to_string(names_.size()) +
                                            " names are given");
        x_.template check<D, N>("density");
    }

    double operator()(std::span<const double> p) const {
        double mu;
        if constexpr (detail::takes_only_n<E, N>())
            mu = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return static_cast<double>(expected_(p[I]...));
            }
        (std::make_index_sequence<N>{});
        else mu = static_cast<double>(expected_(p));
        double f = 0;
        const double *pp = p.data();
        const std::size_t np = names_.size();
        x_.template each<D, N>([&](std::size_t, auto xi) {
            f -= std::log(std::max(detail::call<N>(density_, xi, pp, np), detail::tiny));
        });
        return mu + f;
    }

    // When the density and the expected count are both generic over their
    // number type, the gradient by dual numbers.
    static constexpr bool generic = detail::generic_model<D, N> && detail::generic_function<E, N>;
    bool has_gradient() const requires generic { return true; }
    void gradient(std::span<const double> p, std::span<double> g) const requires generic {
        const std::size_t np = names_.size();
        detail::nll_gradient<N>(x_, density_, p.first(np), g);
        detail::with_dual_width<N>(np, [&]<int W>() {
            ad::dual<W> xs[N == std::dynamic_extent ? detail::maxnames : N];
            detail::each_chunk<W>(p.first(np), xs, [&](std::size_t c0, std::size_t w) {
                const ad::dual<W> mu = detail::call_dual_only<W, N>(expected_, xs, np);
                for (std::size_t k = 0; k < w; ++k) g[c0 + k] += mu.d[k];
            });
        });
    }

    std::span<const std::string> names() const { return names_; }
    double errordef() const { return 0.5; }
    std::size_t ndata() const { return x_.size(); }

  private:
    Points x_;
    D density_;
    E expected_;
    std::vector<std::string> names_;
};

template <class X, class D, class E, std::size_t N>
ExtendedUnbinnedNLL(X &&, D, E, const char *const (&)[N]) -> ExtendedUnbinnedNLL<D, E, N>;
template <class X, class D, class E>
ExtendedUnbinnedNLL(X &&, D, E, std::vector<std::string>)
    -> ExtendedUnbinnedNLL<D, E, std::dynamic_extent>;

namespace detail {

// What both binned likelihoods hold: the counts, the edges and the
// cumulative model at an edge.
template <class F, std::size_t N>
class Binned {
    static_assert(detail::model_ok<F, N>,
                  "the cumulative model of a binned likelihood must take the edge (a double) and "
                  "then one double per parameter name, or the edge and std::span<const double>");

  public:
    Binned(std::span<const double> counts, std::span<const double> edges, F cdf,
           std::vector<std::string> names, const char *what)
        : counts_(counts), edges_(edges), cdf_(std::move(cdf)), names_(std::move(names)) {
        detail::check_names(names_, what);
        if constexpr (N != std::dynamic_extent)
            if (names_.size() != N)
                throw std::invalid_argument("the model takes " + std::to_string(N) +
                                            " parameters, but " + std::to_string(names_.size()) +
                                            " names are given");
        detail::counts_ok(counts_, edges_);
        for (double n : counts_) total_ += n;
        nlogn_ = detail::nlogn(counts_);
    }
    std::span<const std::string> names() const { return names_; }
    double errordef() const { return 0.5; }
    std::size_t ndata() const { return counts_.size(); }

    double at(std::size_t i, const double *p) const {
        if constexpr (detail::model_of<F, double, N>)
            return detail::call<N>(cdf_, edges_[i], p, names_.size());
        else
            return detail::call<N>(cdf_, std::span<const double>(&edges_[i], 1), p, names_.size());
    }
    static constexpr bool generic = generic_model<F, N>;

    // fn(i, dmu) for every bin i and chunk of w parameters from c0, dmu the
    // cdf's difference over the bin as a dual; first and last the cdf at
    // the outer edges.
    template <class G>
    void bins(std::span<const double> p, G &&fn) const {
        const std::size_t np = names_.size();
        with_dual_width<N>(np, [&]<int W>() {
            ad::dual<W> xs[N == std::dynamic_extent ? maxnames : N];
            each_chunk<W>(p.first(np), xs, [&](std::size_t c0, std::size_t w) {
                auto at_dual = [&](std::size_t i) {
                    if constexpr (model_of<F, double, N>)
                        return call_dual<W, N>(cdf_, edges_[i], xs, np);
                    else
                        return call_dual<W, N>(cdf_, std::span<const double>(&edges_[i], 1), xs,
                                               np);
                };
                const ad::dual<W> first = at_dual(0), last = at_dual(counts_.size());
                ad::dual<W> prev = first;
                for (std::size_t i = 0; i < counts_.size(); ++i) {
                    const ad::dual<W> c = i + 1 == counts_.size() ? last : at_dual(i + 1);
                    fn(i, c0, w, c - prev, first, last);
                    prev = c;
                }
            });
        });
    }

    std::span<const double> counts_, edges_;
    F cdf_;
    std::vector<std::string> names_;
    double total_ = 0, nlogn_ = 0;
};

}  // namespace detail

// The multinomial negative log-likelihood of counts in bins, errordef 0.5:
// counts[i] are the entries between edges[i] and edges[i + 1], the expected
// contents N times the bin probabilities of the distribution function
// cdf(edge, p) (normalised over the bins), and the cost sum(n log(n / mu)),
// 0 for a perfect fit and, doubled, a goodness-of-fit chi-square.
template <class F, std::size_t N = std::dynamic_extent>
class BinnedNLL {
  public:
    BinnedNLL(std::span<const double> counts, std::span<const double> edges, F cdf,
              const char *const (&names)[N == std::dynamic_extent ? 1 : N])
        : b_(counts, edges, std::move(cdf), detail::names_of(names), "a BinnedNLL") {}
    BinnedNLL(std::span<const double> counts, std::span<const double> edges, F cdf,
              std::vector<std::string> names)
        : b_(counts, edges, std::move(cdf), std::move(names), "a BinnedNLL") {}

    double operator()(std::span<const double> p) const {
        const double *pp = p.data();
        const double first = b_.at(0, pp);
        const double last = b_.at(b_.counts_.size(), pp);
        const double scale = b_.total_ / std::max(last - first, detail::tiny);
        double f = b_.nlogn_, prev = first;
        for (std::size_t i = 0; i < b_.counts_.size(); ++i) {
            const double c = i + 1 == b_.counts_.size() ? last : b_.at(i + 1, pp);
            const double n = b_.counts_[i];
            if (n > 0) f -= n * std::log(scale * std::max(c - prev, detail::tiny));
            prev = c;
        }
        return f;
    }

    // A cdf generic over its number type gives the gradient by dual numbers:
    // -sum(n_i d log(mu_i)), mu_i = N dcdf_i / (last - first).
    static constexpr bool generic = detail::Binned<F, N>::generic;
    bool has_gradient() const requires generic { return true; }
    void gradient(std::span<const double> p, std::span<double> g) const requires generic {
        for (std::size_t k = 0; k < b_.names_.size(); ++k) g[k] = 0;
        b_.bins(p, [&](std::size_t i, std::size_t c0, std::size_t w, const auto &dc,
                       const auto &first, const auto &last) {
            const double n = b_.counts_[i];
            if (i == 0 && last.v - first.v > detail::tiny)
                for (std::size_t k = 0; k < w; ++k)
                    g[c0 + k] += b_.total_ * (last.d[k] - first.d[k]) / (last.v - first.v);
            if (n > 0 && dc.v > detail::tiny)
                for (std::size_t k = 0; k < w; ++k) g[c0 + k] -= n * dc.d[k] / dc.v;
        });
    }

    std::span<const std::string> names() const { return b_.names(); }
    double errordef() const { return 0.5; }
    std::size_t ndata() const { return b_.ndata(); }

  private:
    detail::Binned<F, N> b_;
};

template <class C, class E, class F, std::size_t N>
BinnedNLL(C &&, E &&, F, const char *const (&)[N]) -> BinnedNLL<F, N>;
template <class C, class E, class F>
BinnedNLL(C &&, E &&, F, std::vector<std::string>) -> BinnedNLL<F, std::dynamic_extent>;

// The Poisson negative log-likelihood of counts in bins, errordef 0.5: bin i
// expects mu_i = scaled_cdf(edges[i + 1], p) - scaled_cdf(edges[i], p), and
// the cost is sum(mu - n + n log(n / mu)), 0 for a perfect fit and, doubled,
// the Poisson deviance.
template <class F, std::size_t N = std::dynamic_extent>
class ExtendedBinnedNLL {
  public:
    ExtendedBinnedNLL(std::span<const double> counts, std::span<const double> edges, F scaled_cdf,
                      const char *const (&names)[N == std::dynamic_extent ? 1 : N])
        : b_(counts, edges, std::move(scaled_cdf), detail::names_of(names),
             "an ExtendedBinnedNLL") {}
    ExtendedBinnedNLL(std::span<const double> counts, std::span<const double> edges, F scaled_cdf,
                      std::vector<std::string> names)
        : b_(counts, edges, std::move(scaled_cdf), std::move(names), "an ExtendedBinnedNLL") {}

    double operator()(std::span<const double> p) const {
        const double *pp = p.data();
        double f = b_.nlogn_ - b_.total_, prev = b_.at(0, pp);
        for (std::size_t i = 0; i < b_.counts_.size(); ++i) {
            const double c = b_.at(i + 1, pp);
            const double mu = std::max(c - prev, detail::tiny);
            const double n = b_.counts_[i];
            f += mu;
            if (n > 0) f -= n * std::log(mu);
            prev = c;
        }
        return f;
    }

    // A scaled cdf generic over its number type gives the gradient by dual
    // numbers: sum((1 - n_i / mu_i) d mu_i).
    static constexpr bool generic = detail::Binned<F, N>::generic;
    bool has_gradient() const requires generic { return true; }
    void gradient(std::span<const double> p, std::span<double> g) const requires generic {
        for (std::size_t k = 0; k < b_.names_.size(); ++k) g[k] = 0;
        b_.bins(p, [&](std::size_t i, std::size_t c0, std::size_t w, const auto &mu, const auto &,
                       const auto &) {
            if (!(mu.v > detail::tiny)) return;
            const double s = 1 - b_.counts_[i] / mu.v;
            for (std::size_t k = 0; k < w; ++k) g[c0 + k] += s * mu.d[k];
        });
    }

    std::span<const std::string> names() const { return b_.names(); }
    double errordef() const { return 0.5; }
    std::size_t ndata() const { return b_.ndata(); }

  private:
    detail::Binned<F, N> b_;
};

template <class C, class E, class F, std::size_t N>
ExtendedBinnedNLL(C &&, E &&, F, const char *const (&)[N]) -> ExtendedBinnedNLL<F, N>;
template <class C, class E, class F>
ExtendedBinnedNLL(C &&, E &&, F, std::vector<std::string>)
    -> ExtendedBinnedNLL<F, std::dynamic_extent>;

// A Gaussian constraint on named parameters, an outside measurement:
// (p - value)^T C^-1 (p - value), a chi-square of errordef 1, with C the
// diagonal of error^2 or the given covariance (k x k row by row).
class NormalConstraint {
  public:
    NormalConstraint(std::vector<std::string> names, std::vector<double> value,
                     std::vector<double> error)
        : names_(std::move(names)), value_(std::move(value)) {
        setup();
        if (error.size() == 1 && names_.size() > 1) error.assign(names_.size(), error[0]);
        if (error.size() != names_.size())
            throw std::invalid_argument("error must be one value or one per parameter (" +
                                        std::to_string(names_.size()) + ")");
        std::vector<double> cov(names_.size() * names_.size(), 0.0);
        for (std::size_t i = 0; i < error.size(); ++i) {
            const double var = error[i] * error[i];
            if (!(std::isfinite(error[i]) && error[i] > 0 && std::isfinite(var) && var > 0))
                throw std::invalid_argument("error[" + std::to_string(i) + "] is " +
                                            std::to_string(error[i]) + ": errors must be positive");
            cov[i * names_.size() + i] = var;
        }
        chol_ = detail::cholesky(cov, names_.size(), "the covariance");
    }
    NormalConstraint(std::string name, double value, double error)
        : NormalConstraint(std::vector<std::string>{std::move(name)}, {value}, {error}) {}
    NormalConstraint(std::vector<std::string> names, std::vector<double> value, Covariance cov)
        : names_(std::move(names)), value_(std::move(value)) {
        setup();
        chol_ = detail::cholesky(cov.values, names_.size(), "the covariance");
    }

    // The decorrelated residuals L^-1 (p - value), C = L L^T.
    void residuals(std::span<const double> p, std::span<double> r) const {
        const std::size_t k = names_.size();
        for (std::size_t i = 0; i < k; ++i) r[i] = p[i] - value_[i];
        detail::forward(chol_, k, r.data());
    }
    double operator()(std::span<const double> p) const {
        double r[detail::maxnames];
        residuals(p, std::span<double>(r, names_.size()));
        double f = 0;
        for (std::size_t i = 0; i < names_.size(); ++i) f += r[i] * r[i];
        return f;
    }
    // Its residuals are linear: the Jacobian is L^-1 itself.
    bool has_jacobian() const { return true; }
    void jacobian(std::span<const double>, std::span<double> jac) const {
        const std::size_t k = names_.size();
        for (std::size_t c = 0; c < k; ++c) {
            double *col = jac.data() + c * k;
            for (std::size_t i = 0; i < k; ++i) col[i] = i == c ? 1.0 : 0.0;
            detail::forward(chol_, k, col);
        }
    }

    // 2 C^-1 (p - value).
    bool has_gradient() const { return true; }
    void gradient(std::span<const double> p, std::span<double> g) const {
        const std::size_t k = names_.size();
        double r[detail::maxnames];
        residuals(p, std::span<double>(r, k));
        // L^-T r by back substitution.
        for (std::size_t i = k; i-- > 0;) {
            double s = r[i];
            for (std::size_t j = i + 1; j < k; ++j) s -= chol_[j * k + i] * g[j];
            g[i] = s / chol_[i * k + i];
        }
        for (std::size_t i = 0; i < k; ++i) g[i] *= 2;
    }

    std::span<const std::string> names() const { return names_; }
    double errordef() const { return 1.0; }
    std::size_t ndata() const { return names_.size(); }

  private:
    void setup() {
        detail::check_names(names_, "a constraint");
        if (value_.size() == 1 && names_.size() > 1) value_.assign(names_.size(), value_[0]);
        if (value_.size() != names_.size())
            throw std::invalid_argument("value must be one value or one per parameter (" +
                                        std::to_string(names_.size()) + ")");
        detail::finite("value", value_);
    }
    std::vector<std::string> names_;
    std::vector<double> value_;
    std::vector<double> chol_;
};

// The sum of several costs: one cost over the union of their parameters,
// in the order in which the names first appear, each part given its own by
// name; sums of sums are flattened.  When all parts have the same errordef
// the sum has it too; when they differ (a chi-square and a likelihood), the
// sum is put on the chi-square scale: errordef 1, each part multiplied by
// 1 / its errordef (a negative log-likelihood counts twice, as -2 log L).
// It has residuals when every part has them: the parts' residuals one after
// the other, each scaled by the square root of its part's factor.
template <Cost... P>
class CostSum {
  public:
    explicit CostSum(P... parts) : parts_(std::move(parts)...) {
        std::apply([&](const auto &...c) { (join(c), ...); }, parts_);
        double defs[sizeof...(P)];
        std::size_t i = 0;
        std::apply(
            [&](const auto &...c) { ((defs[i++] = static_cast<double>(c.errordef())), ...); },
            parts_);
        bool same = true;
        for (std::size_t j = 1; j < sizeof...(P); ++j) same = same && defs[j] == defs[0];
        errordef_ = same ? defs[0] : 1.0;
        for (std::size_t j = 0; j < sizeof...(P); ++j) scales_[j] = same ? 1.0 : 1.0 / defs[j];
    }

    double operator()(std::span<const double> p) const {
        double total = 0;
        each([&](std::size_t j, const auto &c) {
            double buf[detail::maxnames];
            const auto &idx = index_[j];
            for (std::size_t k = 0; k < idx.size(); ++k) buf[k] = p[idx[k]];
            const double v = static_cast<double>(c(std::span<const double>(buf, idx.size())));
            total += scales_[j] == 1.0 ? v : scales_[j] * v;
        });
        return total;
    }

    void residuals(std::span<const double> p, std::span<double> r) const
        requires(ResidualCost<P> &&...) {
        std::size_t at = 0;
        each([&](std::size_t j, const auto &c) {
            double buf[detail::maxnames];
            const auto &idx = index_[j];
            for (std::size_t k = 0; k < idx.size(); ++k) buf[k] = p[idx[k]];
            const std::size_t n = c.ndata();
            c.residuals(std::span<const double>(buf, idx.size()), r.subspan(at, n));
            if (scales_[j] != 1.0) {
                const double s = std::sqrt(scales_[j]);
                for (std::size_t i = 0; i < n; ++i) r[at + i] *= s;
            }
            at += n;
        });
    }

    // The parts' gradients, each scaled, added by name; when every part
    // gives one.
    bool has_gradient() const {
        if constexpr ((GradientCost<P> && ...)) {
            bool all = true;
            each([&](std::size_t, const auto &c) { all = all && c.has_gradient(); });
            return all;
        } else {
            return false;
        }
    }
    void gradient(std::span<const double> p, std::span<double> g) const
        requires(GradientCost<P> &&...) {
        for (std::size_t k = 0; k < names_.size(); ++k) g[k] = 0;
        each([&](std::size_t j, const auto &c) {
            double buf[detail::maxnames], gp[detail::maxnames];
            const auto &idx = index_[j];
            for (std::size_t k = 0; k < idx.size(); ++k) buf[k] = p[idx[k]];
            c.gradient(std::span<const double>(buf, idx.size()), std::span<double>(gp, idx.size()));
            for (std::size_t k = 0; k < idx.size(); ++k) g[idx[k]] += scales_[j] * gp[k];
        });
    }

    std::size_t ndata() const {
        std::size_t n = 0;
        each([&](std::size_t, const auto &c) { n += c.ndata(); });
        return n;
    }

    std::span<const std::string> names() const { return names_; }
    double errordef() const { return errordef_; }
    // The factor of each part (see above).
    std::span<const double> scales() const { return scales_; }
    const std::tuple<P...> &parts() const { return parts_; }

  private:
    template <class C>
    void join(const C &c) {
        std::vector<std::size_t> idx;
        for (const std::string &n : c.names()) {
            auto it = std::find(names_.begin(), names_.end(), n);
            if (it == names_.end()) {
                names_.push_back(n);
                it = names_.end() - 1;
            }
            idx.push_back(static_cast<std::size_t>(it - names_.begin()));
        }
        if (names_.size() > detail::maxnames)
            throw std::invalid_argument("a sum of costs has more than 100 parameters");
        index_[count_++] = std::move(idx);
    }
    template <class Fn>
    void each(Fn &&fn) const {
        std::size_t j = 0;
        std::apply([&](const auto &...c) { (fn(j++, c), ...); }, parts_);
    }

    std::tuple<P...> parts_;
    std::vector<std::string> names_;
    std::vector<std::size_t> index_[sizeof...(P)];
    std::size_t count_ = 0;
    double scales_[sizeof...(P)];
    double errordef_ = 1.0;
};

namespace detail {
template <class T>
struct is_sum : std::false_type {};
template <class... P>
struct is_sum<CostSum<P...>> : std::true_type {};

template <class... P, class C>
CostSum<P..., C> append(const CostSum<P...> &s, const C &c) {
    return std::apply([&](const auto &...p) { return CostSum<P..., C>(p..., c); }, s.parts());
}
template <class... P, class... Q>
CostSum<P..., Q...> concat(const CostSum<P...> &a, const CostSum<Q...> &b) {
    return std::apply(
        [&](const auto &...p) {
            return std::apply([&](const auto &...q) { return CostSum<P..., Q...>(p..., q...); },
                              b.parts());
        },
        a.parts());
}
}  // namespace detail

// c1 + c2: the sum of two costs (see CostSum), flattened.
template <Cost A, Cost B>
auto operator+(const A &a, const B &b) {
    if constexpr (detail::is_sum<A>::value && detail::is_sum<B>::value)
        return detail::concat(a, b);
    else if constexpr (detail::is_sum<A>::value)
        return detail::append(a, b);
    else if constexpr (detail::is_sum<B>::value)
        return detail::concat(CostSum<A>(a), b);
    else
        return CostSum<A, B>(a, b);
}

}  // namespace veldan::fit

#endif  // VELDAN_VELDAN_COST_HPP
