// Exact first derivatives for the facade (veldan.hpp) by forward-mode
// automatic differentiation, header-only and with no dependency beyond the
// standard library.
//
// A user function or a residual function is written once, generic over its
// number type T, and the derivatives follow from carrying dual numbers
// through it:
//
//     auto chi2 = [&](auto x) {          // x: std::span<const T>
//         using std::exp;                // exp(x[0]) finds ad::exp for duals
//         ...
//         return sum;                    // a T
//     };
//     double g[3];
//     double f = veldan::ad::gradient(chi2, p, g);
//
//     veldan::api::Engine fit;
//     fit.define(...);
//     veldan::ad::set_gradient(fit, chi2);  // SET GRAdient, with its check
//     fit.run("MIGRAD", veldan::ad::function(chi2));
//
//     auto resid = [&](auto x, auto r) { for (...) r[i] = (y[i] - model) / e[i]; };
//     veldan::ad::least_squares(fit, resid, m);  // the Jacobian from the duals
//
// The dual number dual<N> holds a value and N derivatives, N fixed at compile
// time.  A parameter count known only at run time is served by chunks
// (Revels, Lubin and Papamarkou 2016, "Forward-mode automatic
// differentiation in Julia"): the function is evaluated with dual<W> once
// for every W parameters, W the smallest of 1, 2, 3, 4, 6, 8, 10, 12 and 16 that takes
// them all at once, and 8 beyond 16.  Every value a dual computes is the
// same double operation as in plain arithmetic, so the function value found
// with derivatives is the bits the function gives for doubles.
//
// The functions of <cmath> a dual knows are found by argument-dependent
// lookup: write exp(x), or using std::exp; exp(x), never std::exp(x) on a
// T.  A branch on a dual compares its value; value(x) gives it for doubles
// and duals alike.
#ifndef VELDAN_VELDAN_AD_HPP
#define VELDAN_VELDAN_AD_HPP

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "veldan.hpp"

// Every loop over a dual's derivatives is unrolled whole (up to 16): at -O2
// the compiler would otherwise keep a counted loop for each operation, and
// operations on short duals would cost three times what they need.
#define VELDAN_AD_EACH(k) _Pragma("GCC unroll 16") for (int k = 0; k < N; ++k)
// The derivatives are computed two at a time in 16-byte vectors of the
// compiler's (each lane the same IEEE operation as the scalar one, so the
// bits are those of the loop above).  Left to itself the compiler keeps
// every derivative of a dual in a register of its own and does the
// arithmetic one double at a time, the divisions too.  DST[k] = EXPR for
// every k, where EXPR reads a derivative array q as L::at(q + k); an odd N
// takes its last derivative alone.
#if defined(__GNUC__)
#define VELDAN_AD_LANES(DST, EXPR)                                                                \
    do {                                                                                          \
        {                                                                                         \
            using L = ::veldan::ad::lanes::two;                                                   \
            _Pragma("GCC unroll 8") for (int k = 0; k + 1 < N; k += 2) L::put((DST) + k, (EXPR)); \
        }                                                                                         \
        if constexpr (N % 2 != 0) {                                                               \
            using L = ::veldan::ad::lanes::one;                                                   \
            constexpr int k = N - 1;                                                              \
            L::put((DST) + k, (EXPR));                                                            \
        }                                                                                         \
    } while (0)
#else
#define VELDAN_AD_LANES(DST, EXPR)                             \
    do {                                                       \
        using L = ::veldan::ad::lanes::one;                    \
        for (int k = 0; k < N; ++k) L::put((DST) + k, (EXPR)); \
    } while (0)
#endif
// And every operation is inlined, whatever else the unit holds: a program
// that instantiates its function for several widths would otherwise pass the
// compiler's growth limits and find its operations called out of line.
#if defined(__GNUC__)
#define VELDAN_AD_INLINE [[gnu::always_inline]] inline
#else
#define VELDAN_AD_INLINE inline
#endif
// The user's function is evaluated for the duals by a call that inlines
// everything inside it, the function's own helpers too, so that the
// derivative arithmetic of one expression is straight-line code the
// compiler can pack into vector instructions.  Left to its heuristics at
// -O2, a helper called from two widths stays out of line and the same
// arithmetic takes half as long again.
#if defined(__GNUC__)
#define VELDAN_AD_FLATTEN [[gnu::flatten]]
#else
#define VELDAN_AD_FLATTEN
#endif

namespace veldan::ad {

namespace lanes {
#if defined(__GNUC__)
using pair = double __attribute__((vector_size(16)));
struct two {
    VELDAN_AD_INLINE static pair at(const double *p) {
        pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    VELDAN_AD_INLINE static void put(double *p, pair v) { std::memcpy(p, &v, sizeof v); }
};
#endif
struct one {
    VELDAN_AD_INLINE static double at(const double *p) { return *p; }
    VELDAN_AD_INLINE static void put(double *p, double v) { *p = v; }
};
}  // namespace lanes

// A value v and its derivatives d[0..N-1] by N seeded parameters.
template <int N>
struct dual {
    static_assert(N >= 1, "a dual number carries at least one derivative");
    double v;
    double d[N];

    dual() = default;
    // A constant: derivatives 0.  Implicit, so that 2 * x and x + 1 read as
    // they do for doubles.
    VELDAN_AD_INLINE dual(double c) : v(c) {  // NOLINT(google-explicit-constructor)
        VELDAN_AD_EACH(k) d[k] = 0;
    }
    // The independent variable seeded in component k (none when k is out of
    // 0..N-1).
    VELDAN_AD_INLINE dual(double c, int k) : dual(c) {
        if (k >= 0 && k < N) d[k] = 1;
    }

    VELDAN_AD_INLINE dual &operator+=(const dual &b) {
        v += b.v;
        VELDAN_AD_LANES(d, L::at(d + k) + L::at(b.d + k));
        return *this;
    }
    VELDAN_AD_INLINE dual &operator-=(const dual &b) {
        v -= b.v;
        VELDAN_AD_LANES(d, L::at(d + k) - L::at(b.d + k));
        return *this;
    }
    VELDAN_AD_INLINE dual &operator*=(const dual &b) { return *this = *this * b; }
    VELDAN_AD_INLINE dual &operator/=(const dual &b) { return *this = *this / b; }
    VELDAN_AD_INLINE dual &operator+=(double b) {
        v += b;
        return *this;
    }
    VELDAN_AD_INLINE dual &operator-=(double b) {
        v -= b;
        return *this;
    }
    VELDAN_AD_INLINE dual &operator*=(double b) {
        v *= b;
        VELDAN_AD_LANES(d, L::at(d + k) * b);
        return *this;
    }
    VELDAN_AD_INLINE dual &operator/=(double b) {
        v /= b;
        VELDAN_AD_LANES(d, L::at(d + k) / b);
        return *this;
    }

    // The chain rule for y = g(x) with g'(x) = s: y.d = s x.d.
    VELDAN_AD_INLINE friend dual chain(double y, double s, const dual &x) {
        dual r;
        r.v = y;
        VELDAN_AD_LANES(r.d, s * L::at(x.d + k));
        return r;
    }

    VELDAN_AD_INLINE friend dual operator+(const dual &a) { return a; }
    VELDAN_AD_INLINE friend dual operator-(const dual &a) {
        dual r;
        r.v = -a.v;
        VELDAN_AD_LANES(r.d, -L::at(a.d + k));
        return r;
    }
    VELDAN_AD_INLINE friend dual operator+(dual a, const dual &b) { return a += b; }
    VELDAN_AD_INLINE friend dual operator+(dual a, double b) { return a += b; }
    VELDAN_AD_INLINE friend dual operator+(double a, dual b) {
        b.v = a + b.v;
        return b;
    }
    VELDAN_AD_INLINE friend dual operator-(dual a, const dual &b) { return a -= b; }
    VELDAN_AD_INLINE friend dual operator-(dual a, double b) { return a -= b; }
    VELDAN_AD_INLINE friend dual operator-(double a, const dual &b) {
        dual r;
        r.v = a - b.v;
        VELDAN_AD_LANES(r.d, -L::at(b.d + k));
        return r;
    }
    VELDAN_AD_INLINE friend dual operator*(const dual &a, const dual &b) {
        dual r;
        r.v = a.v * b.v;
        VELDAN_AD_LANES(r.d, L::at(a.d + k) * b.v + a.v * L::at(b.d + k));
        return r;
    }
    VELDAN_AD_INLINE friend dual operator*(dual a, double b) { return a *= b; }
    VELDAN_AD_INLINE friend dual operator*(double a, dual b) {
        b.v = a * b.v;
        VELDAN_AD_LANES(b.d, a * L::at(b.d + k));
        return b;
    }
    VELDAN_AD_INLINE friend dual operator/(const dual &a, const dual &b) {
        dual r;
        r.v = a.v / b.v;
        const double inv = 1 / b.v;
        VELDAN_AD_LANES(r.d, (L::at(a.d + k) - r.v * L::at(b.d + k)) * inv);
        return r;
    }
    VELDAN_AD_INLINE friend dual operator/(dual a, double b) { return a /= b; }
    VELDAN_AD_INLINE friend dual operator/(double a, const dual &b) {
        const double y = a / b.v;
        return chain(y, -y / b.v, b);
    }

    // Comparisons see the values: a branch follows the function's own.
    VELDAN_AD_INLINE friend bool operator==(const dual &a, const dual &b) { return a.v == b.v; }
    VELDAN_AD_INLINE friend bool operator==(const dual &a, double b) { return a.v == b; }
    VELDAN_AD_INLINE friend auto operator<=>(const dual &a, const dual &b) { return a.v <=> b.v; }
    VELDAN_AD_INLINE friend auto operator<=>(const dual &a, double b) { return a.v <=> b; }

    VELDAN_AD_INLINE friend dual exp(const dual &x) {
        const double y = std::exp(x.v);
        return chain(y, y, x);
    }
    VELDAN_AD_INLINE friend dual expm1(const dual &x) {
        return chain(std::expm1(x.v), std::exp(x.v), x);
    }
    VELDAN_AD_INLINE friend dual log(const dual &x) { return chain(std::log(x.v), 1 / x.v, x); }
    VELDAN_AD_INLINE friend dual log1p(const dual &x) {
        return chain(std::log1p(x.v), 1 / (1 + x.v), x);
    }
    VELDAN_AD_INLINE friend dual log10(const dual &x) {
        return chain(std::log10(x.v), 1 / (x.v * 2.302585092994045684), x);
    }
    VELDAN_AD_INLINE friend dual log2(const dual &x) {
        return chain(std::log2(x.v), 1 / (x.v * 0.693147180559945309), x);
    }
    VELDAN_AD_INLINE friend dual sqrt(const dual &x) {
        const double y = std::sqrt(x.v);
        return chain(y, 0.5 / y, x);
    }
    VELDAN_AD_INLINE friend dual cbrt(const dual &x) {
        const double y = std::cbrt(x.v);
        return chain(y, 1 / (3 * y * y), x);
    }
    VELDAN_AD_INLINE friend dual pow(const dual &x, double p) {
        const double y = std::pow(x.v, p);
        return chain(y, p == 0 ? 0 : p * std::pow(x.v, p - 1), x);
    }
    VELDAN_AD_INLINE friend dual pow(const dual &x, int p) {
        return pow(x, static_cast<double>(p));
    }
    VELDAN_AD_INLINE friend dual pow(double a, const dual &p) {
        const double y = std::pow(a, p.v);
        return chain(y, y * std::log(a), p);
    }
    VELDAN_AD_INLINE friend dual pow(const dual &x, const dual &p) {
        const double y = std::pow(x.v, p.v);
        dual r;
        r.v = y;
        const double sx = p.v == 0 ? 0 : p.v * std::pow(x.v, p.v - 1);
        const double sp = y == 0 ? 0 : y * std::log(x.v);
        VELDAN_AD_LANES(r.d, sx * L::at(x.d + k) + sp * L::at(p.d + k));
        return r;
    }
    VELDAN_AD_INLINE friend dual sin(const dual &x) {
        return chain(std::sin(x.v), std::cos(x.v), x);
    }
    VELDAN_AD_INLINE friend dual cos(const dual &x) {
        return chain(std::cos(x.v), -std::sin(x.v), x);
    }
    VELDAN_AD_INLINE friend dual tan(const dual &x) {
        const double y = std::tan(x.v);
        return chain(y, 1 + y * y, x);
    }
    VELDAN_AD_INLINE friend dual asin(const dual &x) {
        return chain(std::asin(x.v), 1 / std::sqrt(1 - x.v * x.v), x);
    }
    VELDAN_AD_INLINE friend dual acos(const dual &x) {
        return chain(std::acos(x.v), -1 / std::sqrt(1 - x.v * x.v), x);
    }
    VELDAN_AD_INLINE friend dual atan(const dual &x) {
        return chain(std::atan(x.v), 1 / (1 + x.v * x.v), x);
    }
    VELDAN_AD_INLINE friend dual atan2(const dual &y, const dual &x) {
        dual r;
        r.v = std::atan2(y.v, x.v);
        const double q = 1 / (x.v * x.v + y.v * y.v);
        VELDAN_AD_LANES(r.d, (x.v * L::at(y.d + k) - y.v * L::at(x.d + k)) * q);
        return r;
    }
    VELDAN_AD_INLINE friend dual sinh(const dual &x) {
        return chain(std::sinh(x.v), std::cosh(x.v), x);
    }
    VELDAN_AD_INLINE friend dual cosh(const dual &x) {
        return chain(std::cosh(x.v), std::sinh(x.v), x);
    }
    VELDAN_AD_INLINE friend dual tanh(const dual &x) {
        const double y = std::tanh(x.v);
        return chain(y, 1 - y * y, x);
    }
    VELDAN_AD_INLINE friend dual erf(const dual &x) {
        return chain(std::erf(x.v), 1.128379167095512574 * std::exp(-x.v * x.v), x);
    }
    VELDAN_AD_INLINE friend dual erfc(const dual &x) {
        return chain(std::erfc(x.v), -1.128379167095512574 * std::exp(-x.v * x.v), x);
    }
    VELDAN_AD_INLINE friend dual hypot(const dual &a, const dual &b) {
        dual r;
        r.v = std::hypot(a.v, b.v);
        const double q = r.v == 0 ? 0 : 1 / r.v;
        VELDAN_AD_LANES(r.d, (a.v * L::at(a.d + k) + b.v * L::at(b.d + k)) * q);
        return r;
    }
    // |x|: the derivative of the side x stands on (+1 at 0).
    VELDAN_AD_INLINE friend dual abs(const dual &x) { return x.v < 0 ? -x : x; }
    VELDAN_AD_INLINE friend dual fabs(const dual &x) { return abs(x); }
    VELDAN_AD_INLINE friend dual fmin(const dual &a, const dual &b) { return b.v < a.v ? b : a; }
    VELDAN_AD_INLINE friend dual fmax(const dual &a, const dual &b) { return a.v < b.v ? b : a; }
    VELDAN_AD_INLINE friend bool isfinite(const dual &x) { return std::isfinite(x.v); }
    VELDAN_AD_INLINE friend bool isnan(const dual &x) { return std::isnan(x.v); }
};

// The value of a number or of a dual, for branches in generic code.
inline double value(double x) {
    return x;
}
template <int N>
double value(const dual<N> &x) {
    return x.v;
}

// A user function generic over its number type T: f(std::span<const T>)
// returns a T (or something a T is made from), for T = double and the duals.
template <class F, class T>
concept function_of = std::invocable<const F &, std::span<const T>> &&
    std::convertible_to<std::invoke_result_t<const F &, std::span<const T>>, T>;

template <class F>
concept differentiable = function_of<F, double> && function_of<F, dual<1>>;

// A residual function generic over T: r(std::span<const T> x, std::span<T>
// out) fills every residual.
template <class R, class T>
concept residuals_of = std::invocable<const R &, std::span<const T>, std::span<T>>;

// Residuals one at a time: r(std::span<const T> x, std::size_t i) returns
// residual i as a T.  Wrapped by per_residual(r), so that the two forms are
// never confused; a Jacobian of this form needs no storage for the duals of
// all residuals and is written as it is computed.
template <class R>
struct PerResidual {
    R r;
};

template <class R>
PerResidual<std::decay_t<R>> per_residual(R &&r) {
    return PerResidual<std::decay_t<R>>{std::forward<R>(r)};
}

template <class R, class T>
concept residual_at = std::invocable<const R &, std::span<const T>, std::size_t> &&
    std::convertible_to<std::invoke_result_t<const R &, std::span<const T>, std::size_t>, T>;

namespace detail {

template <class R>
inline constexpr bool is_per_residual = false;
template <class R>
inline constexpr bool is_per_residual<PerResidual<R>> = true;

template <class R>
constexpr bool residuals_ok() {
    if constexpr (is_per_residual<R>) {
        using Fn = decltype(std::declval<R>().r);
        return residual_at<Fn, double> && residual_at<Fn, dual<1>>;
    } else {
        return residuals_of<R, double> && residuals_of<R, dual<1>>;
    }
}

}  // namespace detail

// Residuals that fill a span (void r(x, out)), or one at a time wrapped by
// per_residual(), for T = double and the duals.
template <class R>
concept differentiable_residuals = detail::residuals_ok<R>();

namespace detail {

// A function that is not generic is refused with one sentence; the branch
// keeps the body that would call it from being compiled, so that the
// sentence is all the compiler says.
#define VELDAN_AD_FUNCTION_MESSAGE                                              \
    "veldan::ad: the function must be generic over its number type T, "         \
    "T f(std::span<const T> x), for T = double and T = veldan::ad::dual<N> (a " \
    "template or a generic lambda [](auto x) { ... }; call exp(x), not "        \
    "std::exp(x), so that the dual's own is found)"
#define VELDAN_AD_RESIDUALS_MESSAGE                                         \
    "veldan::ad: the residuals must be generic over their number type T, "  \
    "void r(std::span<const T> x, std::span<T> out), or one at a time "     \
    "T r(std::span<const T> x, std::size_t i) wrapped by per_residual(r), " \
    "for T = double and T = veldan::ad::dual<N> (a template or a generic "  \
    "lambda; call exp(x), not std::exp(x))"
#define VELDAN_AD_FUNCTION_CHECK(F)                                                 \
    if constexpr (!::veldan::ad::differentiable<F>)                                 \
        static_assert(::veldan::ad::differentiable<F>, VELDAN_AD_FUNCTION_MESSAGE); \
    else
#define VELDAN_AD_RESIDUALS_CHECK(R)                                                           \
    if constexpr (!::veldan::ad::differentiable_residuals<R>)                                  \
        static_assert(::veldan::ad::differentiable_residuals<R>, VELDAN_AD_RESIDUALS_MESSAGE); \
    else

// The chunk width for n parameters at once: the widths instantiated.
constexpr int width(std::size_t n) {
    if (n > 16) return 8;
    constexpr int widths[] = {1, 2, 3, 4, 6, 8, 10, 12, 16};
    for (int w : widths)
        if (n <= static_cast<std::size_t>(w)) return w;
    return 16;
}

// Call fn.template operator()<W>() for the width that serves n parameters.
template <class G>
decltype(auto) with_width(std::size_t n, G &&fn) {
    switch (width(n)) {
        case 1:
            return fn.template operator()<1>();
        case 2:
            return fn.template operator()<2>();
        case 3:
            return fn.template operator()<3>();
        case 4:
            return fn.template operator()<4>();
        case 6:
            return fn.template operator()<6>();
        case 10:
            return fn.template operator()<10>();
        case 12:
            return fn.template operator()<12>();
        case 16:
            return fn.template operator()<16>();
        default:
            return fn.template operator()<8>();
    }
}

// Run fn with the engine of fit current, the previous one restored.
template <class G>
decltype(auto) on(api::Engine &fit, const char *what, G &&fn) {
    vd_engine *prev = vdecur();
    if (vdeuse(fit.handle()) != 0)
        throw std::runtime_error(std::string("veldan::ad::") + what +
                                 ": the engine is in use in another thread");
    struct Restore {
        vd_engine *e;
        ~Restore() { vdeuse(e); }
    } restore{prev};
    return fn();
}

// Duals for n parameters, W derivatives each, seeded for the chunk from c0:
// x[c0 + k] carries d[k] = 1.
template <int W>
void seed(std::span<const double> p, std::size_t c0, dual<W> *x) {
    for (std::size_t i = 0; i < p.size(); ++i)
        x[i] = dual<W>(p[i], i >= c0 && i < c0 + W ? static_cast<int>(i - c0) : -1);
}

template <int W, class F>
VELDAN_AD_FLATTEN dual<W> evaluate(const F &f, const dual<W> *x, std::size_t n) {
    return f(std::span<const dual<W>>(x, n));
}

template <int W, class R>
VELDAN_AD_FLATTEN void evaluate(const R &r, const dual<W> *x, std::size_t n, dual<W> *out,
                                std::size_t m) {
    r(std::span<const dual<W>>(x, n), std::span<dual<W>>(out, m));
}

// Residuals one at a time into the values and the columns jc[0..w-1].
template <int W, bool Full, class R>
VELDAN_AD_FLATTEN void evaluate_rows(const R &r, const dual<W> *x, std::size_t n, std::size_t m,
                                     double *resid, double *const *jc, std::size_t w) {
    const std::span<const dual<W>> xs(x, n);
    for (std::size_t i = 0; i < m; ++i) {
        const dual<W> ri = r(xs, i);
        if (resid) resid[i] = ri.v;
        if constexpr (Full) {
            _Pragma("GCC unroll 16") for (std::size_t k = 0; k < W; ++k) jc[k][i] = ri.d[k];
        } else {
            for (std::size_t k = 0; k < w; ++k) jc[k][i] = ri.d[k];
        }
    }
}

// The gradient of f at p in chunks of W; returns f's value.  x holds n duals.
template <int W, class F>
double gradient_chunks(const F &f, std::span<const double> p, std::span<double> grad, dual<W> *x) {
    const std::size_t n = p.size();
    double fval = 0;
    for (std::size_t c0 = 0; c0 < n || c0 == 0; c0 += W) {
        seed<W>(p, c0, x);
        const dual<W> y = evaluate<W>(f, x, n);
        fval = y.v;
        for (std::size_t k = 0; k < W && c0 + k < n; ++k) grad[c0 + k] = y.d[k];
        if (n == 0) break;
    }
    return fval;
}

// Storage for duals that lives across calls, so that a Jacobian of a
// million residuals is not allocated and paged in for every evaluation.
class Buffer {
  public:
    template <int W>
    dual<W> *get(std::size_t count) {
        const std::size_t bytes = count * sizeof(dual<W>);
        if (bytes > size_) {
            mem_.reset(new std::byte[bytes]);
            size_ = bytes;
        }
        return std::launder(reinterpret_cast<dual<W> *>(new (mem_.get()) dual<W>[count]));
    }

  private:
    std::unique_ptr<std::byte[]> mem_;
    std::size_t size_ = 0;
};

inline void check_sizes(std::size_t p, std::size_t g, const char *what) {
    if (p != g)
        throw std::invalid_argument(std::string("veldan::ad::") + what + ": " + std::to_string(p) +
                                    " parameters but room for " + std::to_string(g) +
                                    " derivatives");
}

}  // namespace detail

// The value of f at p, and its gradient in grad (grad.size() == p.size(),
// else std::invalid_argument).  The gradient with respect to every entry of
// p; at most 100 parameters take no allocation.
template <class F>
double gradient(const F &f, std::span<const double> p, std::span<double> grad) {
    VELDAN_AD_FUNCTION_CHECK(F) {
        detail::check_sizes(p.size(), grad.size(), "gradient");
        return detail::with_width(p.size(), [&]<int W>() -> double {
            constexpr std::size_t local = 100;
            if (p.size() <= local) {
                dual<W> x[local];
                return detail::gradient_chunks<W>(f, p, grad, x);
            }
            std::vector<dual<W>> x(p.size());
            return detail::gradient_chunks<W>(f, p, grad, x.data());
        });
    }
}

// The same with N derivatives fixed at compile time: p.size() == N, one
// evaluation with dual<N>.
template <int N, class F>
double gradient(const F &f, std::span<const double> p, std::span<double> grad) {
    VELDAN_AD_FUNCTION_CHECK(F) {
        detail::check_sizes(p.size(), grad.size(), "gradient");
        if (p.size() != static_cast<std::size_t>(N))
            throw std::invalid_argument("veldan::ad::gradient<" + std::to_string(N) +
                                        ">: " + std::to_string(p.size()) + " parameters");
        dual<N> x[N];
        return detail::gradient_chunks<N>(f, p, grad, x);
    }
}

// The Jacobian of a residual function r with m residuals, reusing its
// storage from call to call (one object per thread).
//   resid: the m residuals at p;
//   jac:   d resid_i / d p_k at jac[k m + i] for the columns k listed in
//          cols (all of 0..p.size()-1 when cols is empty), column by column;
//          other columns are left alone.
class Jacobian {
  public:
    template <class R>
    void operator()(const R &r, std::span<const double> p, std::span<double> resid,
                    std::span<double> jac, std::span<const int> cols = {}) {
        VELDAN_AD_RESIDUALS_CHECK(R) compute(r, p, resid, jac, cols);
    }

  private:
    template <class R>
    void compute(const R &r, std::span<const double> p, std::span<double> resid,
                 std::span<double> jac, std::span<const int> cols) {
        const std::size_t m = resid.size(), n = p.size();
        if (jac.size() < m * n)
            throw std::invalid_argument("veldan::ad::Jacobian: room for " +
                                        std::to_string(jac.size()) + " derivatives, " +
                                        std::to_string(m) + " x " + std::to_string(n) + " needed");
        const std::size_t nc = cols.empty() ? n : cols.size();
        if constexpr (detail::is_per_residual<R>) {
            detail::with_width(nc, [&]<int W>() {
                dual<W> *x = xbuf_.get<W>(n);
                for (std::size_t c0 = 0; c0 < nc || c0 == 0; c0 += W) {
                    for (std::size_t i = 0; i < n; ++i) x[i] = dual<W>(p[i]);
                    double *jc[W];
                    std::size_t w = 0;
                    for (; w < W && c0 + w < nc; ++w) {
                        const std::size_t col =
                            cols.empty() ? c0 + w : static_cast<std::size_t>(cols[c0 + w]);
                        x[col].d[w] = 1;
                        jc[w] = jac.data() + col * m;
                    }
                    double *rv = c0 == 0 ? resid.data() : nullptr;
                    if (w == W)
                        detail::evaluate_rows<W, true>(r.r, x, n, m, rv, jc, w);
                    else
                        detail::evaluate_rows<W, false>(r.r, x, n, m, rv, jc, w);
                    if (nc == 0) break;
                }
            });
        } else {
            compute_vector(r, p, resid, jac, cols, nc);
        }
    }

    template <class R>
    void compute_vector(const R &r, std::span<const double> p, std::span<double> resid,
                        std::span<double> jac, std::span<const int> cols, std::size_t nc) {
        const std::size_t m = resid.size(), n = p.size();
        detail::with_width(nc, [&]<int W>() {
            dual<W> *x = xbuf_.get<W>(n);
            dual<W> *out = rbuf_.get<W>(m);
            for (std::size_t c0 = 0; c0 < nc || c0 == 0; c0 += W) {
                for (std::size_t i = 0; i < n; ++i) x[i] = dual<W>(p[i]);
                for (std::size_t k = 0; k < W && c0 + k < nc; ++k) {
                    const std::size_t col =
                        cols.empty() ? c0 + k : static_cast<std::size_t>(cols[c0 + k]);
                    x[col].d[k] = 1;
                }
                detail::evaluate<W>(r, x, n, out, m);
                if (c0 == 0)
                    for (std::size_t i = 0; i < m; ++i) resid[i] = out[i].v;
                // Residual by residual, so that the duals are read once in
                // order and each column is written as a stream.
                double *jc[W];
                std::size_t w = 0;
                for (; w < W && c0 + w < nc; ++w)
                    jc[w] = jac.data() +
                            (cols.empty() ? c0 + w : static_cast<std::size_t>(cols[c0 + w])) * m;
                if (w == W) {
                    for (std::size_t i = 0; i < m; ++i) {
                        _Pragma("GCC unroll 16") for (std::size_t k = 0; k < W; ++k) jc[k][i] =
                            out[i].d[k];
                    }
                } else {
                    for (std::size_t i = 0; i < m; ++i)
                        for (std::size_t k = 0; k < w; ++k) jc[k][i] = out[i].d[k];
                }
                if (nc == 0) break;
            }
        });
    }

    detail::Buffer xbuf_, rbuf_;
};

// The Jacobian once (see Jacobian; its storage is made for this call).
template <class R>
void jacobian(const R &r, std::span<const double> p, std::span<double> resid,
              std::span<double> jac) {
    Jacobian j;
    j(r, p, resid, jac);
}

// A user function for run() that supplies its exact gradient (SET
// GRAdient): the plain value for iflag other than 2, value and gradient by
// every parameter the engine shows it for iflag 2.  Holds f by value.
template <class F>
class Function {
    static_assert(differentiable<F>, VELDAN_AD_FUNCTION_MESSAGE);

  public:
    explicit Function(F f) : f_(std::move(f)) {}
    double operator()(std::span<const double> x, std::span<double> grad, int iflag) const {
        if constexpr (differentiable<F>) {
            if (iflag != 2) return static_cast<double>(f_(x));
            return ad::gradient(f_, x, grad);
        } else {
            return 0;
        }
    }
    const F &base() const { return f_; }

  private:
    F f_;
};

template <class F>
Function<std::decay_t<F>> function(F &&f) {
    return Function<std::decay_t<F>>(std::forward<F>(f));
}

// SET GRAdient on the engine with f's exact gradient, checked by the engine
// against its own numerical one at the current point (the check table goes to
// the engine's output).  True when the engine took it; false when it refused
// (a function whose derivatives disagree with its values: not differentiable
// there, or not the function its values say).  Nothing else of the engine
// changes.
template <class F>
bool set_gradient(api::Engine &fit, const F &f) {
    VELDAN_AD_FUNCTION_CHECK(F) {
        fit.run("SET GRAdient", ad::function(f));
        return detail::on(fit, "set_gradient", [] { return vdgmod() == 1; });
    }
}

namespace detail {

template <class F>
api::Status hesse_current(F &fcn) {
    api::detail::notbusy("ad::hesse");
    api::detail::Call<F> call{&fcn, static_cast<std::size_t>(api::detail::extent())};
    int err = 0;
    vdhesg(&api::detail::trampoline<F>, &err, &call);
    return static_cast<api::Status>(err);
}

}  // namespace detail

// The error matrix from exact gradients (vdhesg): 2 n + 1 gradients of f at
// the current parameters in place of HESSE's O(n^2) values, installed and
// reported as HESSE's.  f is a function for gradient() (its derivatives by
// automatic differentiation), or a user function that supplies its own,
// double(x, grad, iflag).  Status::done, refused (a component not given),
// missed (a derivative not finite; the engine as found) or abandoned.
template <class F>
api::Status hesse(const F &f) {
    if constexpr (differentiable<F>) {
        const Function<F> fn(f);
        return detail::hesse_current(fn);
    } else {
        static_assert(api::detail::with_gradient<const F>,
                      "veldan::ad::hesse: the function must be generic over its number type "
                      "(see gradient()), or supply its gradient: double f(std::span<const "
                      "double> x, std::span<double> grad, int iflag)");
        return detail::hesse_current(f);
    }
}

template <class F>
api::Status hesse(api::Engine &fit, const F &f) {
    return detail::on(fit, "hesse", [&] { return ad::hesse(f); });
}

namespace detail {

// What the residual and Jacobian callbacks of a fit see: the residuals, the
// columns of the variable parameters, the storage of the duals.
template <class R>
struct Fit {
    const R *r;
    std::size_t n;  // the values the residuals are shown
    int cols[api::maxvar];
    int ncols;
    Jacobian jac;
    std::vector<double> resid;  // the residuals the Jacobian finds again
};

template <class R>
int fit_resid(int, int nres, double *out, const double *x, void *userarg) {
    const Fit<R> &c = *static_cast<const Fit<R> *>(userarg);
    const std::span<const double> xs(x, c.n);
    if constexpr (is_per_residual<R>) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(nres); ++i) out[i] = c.r->r(xs, i);
    } else {
        (*c.r)(xs, std::span<double>(out, static_cast<std::size_t>(nres)));
    }
    return nres;
}

template <class R>
int fit_jac(int ncol, int nres, double *jac, const double *x, void *userarg) {
    Fit<R> &c = *static_cast<Fit<R> *>(userarg);
    const std::size_t n = static_cast<std::size_t>(ncol), m = static_cast<std::size_t>(nres);
    // The residuals at x come again from the first chunk; vdlsqf has them.
    if (c.resid.size() < m) c.resid.resize(m);
    c.jac(*c.r, std::span<const double>(x, n), std::span<double>(c.resid.data(), m),
          std::span<double>(jac, m * n),
          std::span<const int>(c.cols, static_cast<std::size_t>(c.ncols)));
    return nres;
}

template <class R>
api::Status fit_least_squares(const R &r, int nres, int maxcalls, double tolerance) {
    api::detail::notbusy("ad::least_squares");
    vd_status st;
    vdstat(&st);
    Fit<R> fit{&r, static_cast<std::size_t>(st.nuext), {}, 0, {}, {}};
    for (int i = 1; i <= st.nvar && i <= api::maxvar; ++i) {
        int ext = -1;
        vdpout(-i, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &ext);
        fit.cols[fit.ncols++] = ext - 1;
    }
    int err = 0;
    vdlsqf(&fit_resid<R>, &fit_jac<R>, nres, maxcalls, tolerance, &err, &fit);
    return static_cast<api::Status>(err);
}

}  // namespace detail

// Fit by least squares on the current engine (api::least_squares) with the
// exact Jacobian of r by the variable parameters.  Status as
// api::least_squares gives it.
template <class R>
api::Status least_squares(const R &r, int nres, int maxcalls = 0, double tolerance = 0) {
    VELDAN_AD_RESIDUALS_CHECK(R) return detail::fit_least_squares(r, nres, maxcalls, tolerance);
}

// The same on an Engine.
template <class R>
api::Status least_squares(api::Engine &fit, const R &r, int nres, int maxcalls = 0,
                          double tolerance = 0) {
    return detail::on(fit, "least_squares",
                      [&] { return ad::least_squares(r, nres, maxcalls, tolerance); });
}

}  // namespace veldan::ad

#endif  // VELDAN_VELDAN_AD_HPP
