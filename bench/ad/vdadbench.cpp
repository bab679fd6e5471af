// Automatic differentiation, measured: the dual numbers of veldan_ad.hpp
// against Eigen's AutoDiffScalar and Ceres's Jet on the same functions, least
// squares with the automatic Jacobian against Ceres's AutoDiffCostFunction
// and against the hand-written Jacobian, and MIGRAD on automatic gradients
// against finite differences and GSL's vector_bfgs2 with the analytic
// gradient.  Eigen, Ceres and GSL are each optional: what is not installed is
// left out of the tables.
//
// Every figure is the median over interleaved rounds of process CPU time in
// one process on one thread, so that ratios come from one run.
//
// Usage: vdadbench [duals|lsq|migrad|all] [rounds]
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "veldan.hpp"
#include "veldan_ad.hpp"

#ifdef VDAD_EIGEN
#include <Eigen/Core>
#include <unsupported/Eigen/AutoDiff>
#endif
#ifdef VDAD_CERES
#include <ceres/ceres.h>
#endif
#ifdef VDAD_GSL
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#endif

namespace {

namespace vd = veldan::api;
namespace ad = veldan::ad;

// Adds whole seconds and nanoseconds into one double. Only the difference of two readings means
// anything, and time the process spends asleep is not in it.
double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Takes its argument by value because it sorts it, so the caller's samples keep their order. An
// even count averages the middle pair: {4, 1, 3, 2} sorts to 1, 2, 3, 4, h is 2 and the result is
// 2.5. An empty vector gives NaN, which prints as nan.
double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// A store to a volatile cannot be dropped, so the function values assigned here have to be
// computed even though nothing reads them.
volatile double sink = 0;

// ---------------------------------------------------------------------------
// The functions, generic over the number type.

template <class T>
T extrosen(std::span<const T> x) {
    T f(0.0);
    // Coordinates are taken in pairs, so an odd last one never enters f. Writing the test as k + 1
    // < size, not k < size - 1, avoids unsigned wrap-around on an empty span, for which f stays 0.
    for (std::size_t k = 0; k + 1 < x.size(); k += 2) {
        // At the usual start of a pair, (-1.2, 1), a = 1 - 1.44 = -0.44 and b = 2.2, so the pair
        // adds 19.36 + 4.84 = 24.2.
        const T a = x[k + 1] - x[k] * x[k];
        const T b = 1.0 - x[k];
        f += 100.0 * a * a + b * b;
    }
    return f;
}

// sum d_i^2 + 0.9 sum d_i d_(i+1), d_i = x_i - (1 + i / n).
template <class T>
T corrquad(std::span<const T> x) {
    const std::size_t n = x.size();
    T f(0.0), prev(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Each d is zero at x_i = 1 + i / n, where f has its minimum of 0. The shift is a plain
        // double, so it adds nothing to the derivatives.
        const T d = x[i] - (1 + double(i) / double(n));
        // prev is still zero at i = 0, so the first term has no cross product. From x = 0 with n =
        // 50, d_0 = -1 adds 1 and d_1 = -1.02 adds 1.0404 + 0.918.
        f += d * d + 0.9 * prev * d;
        prev = d;
    }
    return f;
}

// The two curve models: a exp(-b x) + c, and line + exponential + Gaussian +
// sine with 10 parameters.
template <class T>
T model3(const T *p, double x) {
    using std::exp;
    // The call to exp is unqualified on purpose: std::exp serves double, and argument-dependent
    // lookup finds the overload that belongs to a dual type.
    return p[0] * exp(-p[1] * x) + p[2];
}

template <class T>
T model10(const T *p, double x) {
    using std::exp, std::sin;
    // u is the distance from the Gaussian's centre p[5] in units of its width p[6], so p[6] must
    // not reach zero.
    const T u = (x - p[5]) / p[6];
    return p[0] + p[1] * x + p[2] * exp(-p[3] * x) + p[4] * exp(-0.5 * u * u) +
           p[7] * sin(p[8] * x + p[9]);
}

// Derivatives of the model itself, not of the residual; the caller supplies the factor -1 / error.
// g needs room for 3 values.
void jac3(const double *p, double x, double *g) {
    const double e = std::exp(-p[1] * x);
    g[0] = e;
    g[1] = -p[0] * x * e;
    g[2] = 1;
}

// Like jac3, this gives derivatives of the model, in the parameter order of model10. The
// exponential, the Gaussian and the sine's argument are computed once and shared between entries,
// so a change to model10 must be repeated here by hand.
void jac10(const double *p, double x, double *g) {
    const double e = std::exp(-p[3] * x);
    const double u = (x - p[5]) / p[6];
    const double gs = std::exp(-0.5 * u * u);
    const double arg = p[8] * x + p[9];
    g[0] = 1;
    g[1] = x;
    g[2] = e;
    g[3] = -p[2] * x * e;
    g[4] = gs;
    // With gs = exp(-u * u / 2), the chain rule gives -gs * u * du. For the centre du/dp[5] = -1 /
    // p[6]; for the width du/dp[6] = -u / p[6], hence the extra u in the next entry.
    g[5] = p[4] * gs * u / p[6];
    g[6] = p[4] * gs * u * u / p[6];
    g[7] = std::sin(arg);
    g[8] = p[7] * x * std::cos(arg);
    g[9] = p[7] * std::cos(arg);
}

// p is the parameter count and also selects the model: 3 means model3, anything else is treated as
// model10. The truth generates the data, start is where the fits begin, and x, y and e have one
// entry per point.
struct Curve {
    int p;
    std::vector<double> truth, start;
    std::vector<double> x, y, e;
};

Curve make_curve(int p, std::size_t m) {
    Curve c;
    c.p = p;
    if (p == 3) {
        c.truth = {5, 0.3, 1};
        c.start = {3, 0.5, 0.5};
    } else {
        c.truth = {1, 0.2, 4, 0.8, 3, 5, 0.7, 0.8, 2.1, 0.3};
        c.start = {0.8, 0.25, 3.5, 0.7, 2.7, 5.2, 0.8, 0.7, 2.08, 0.2};
    }
    // The fixed seed makes repeated calls with the same p and m give identical data, so the
    // compared methods all fit the same points.
    std::mt19937_64 gen(12345);
    std::normal_distribution<double> noise(0, 1);
    for (std::size_t i = 0; i < m; ++i) {
        // The points cover 0 up to but not including 10: with m = 1000 the spacing is 0.01 and the
        // last x is 9.99.
        const double xi = 10.0 * double(i) / double(m);
        const double yt = p == 3 ? model3(c.truth.data(), xi) : model10(c.truth.data(), xi);
        const double ei = 0.1;
        c.x.push_back(xi);
        // The noise is scaled by the same error that later divides the residual, so at the true
        // parameters each residual is a unit normal deviate.
        c.y.push_back(yt + ei * noise(gen));
        c.e.push_back(ei);
    }
    return c;
}

// The residuals of a curve one at a time, for ad::per_residual.
struct CurveResidual {
    // Not owned: the curve has to outlive this object and its copies.
    const Curve *c;
    template <class T>
    T operator()(std::span<const T> p, std::size_t i) const {
        // Both models are compiled for T, but only the one selected is evaluated, so model10 never
        // reads past a 3-parameter span. The choice is made anew for each residual.
        return (c->y[i] - (c->p == 3 ? model3(p.data(), c->x[i]) : model10(p.data(), c->x[i]))) /
               c->e[i];
    }
};

// The residuals of a curve as veldan_ad.hpp takes them.
struct CurveResiduals {
    const Curve *c;
    template <class T>
    void operator()(std::span<const T> p, std::span<T> r) const {
        // The length comes from the curve, not from r, so r must have at least one element per
        // data point.
        const std::size_t m = c->x.size();
        // The model is chosen once, outside the loops, unlike in CurveResidual, where each
        // residual repeats the test.
        if (c->p == 3) {
            for (std::size_t i = 0; i < m; ++i)
                r[i] = (c->y[i] - model3(p.data(), c->x[i])) / c->e[i];
        } else {
            for (std::size_t i = 0; i < m; ++i)
                r[i] = (c->y[i] - model10(p.data(), c->x[i])) / c->e[i];
        }
    }
};

// ---------------------------------------------------------------------------
// Dual types: the time of one gradient or Jacobian.

template <class Fn>
double time_per(Fn &&fn, int reps) {
    // Returns seconds per call averaged over reps, which must be positive. One pair of clock
    // readings covers the whole loop, so their cost is spread over the calls.
    const double t0 = cpu_now();
    for (int r = 0; r < reps; ++r) fn();
    return (cpu_now() - t0) / reps;
}

#ifdef VDAD_EIGEN
template <class V>
using EigenAD = Eigen::AutoDiffScalar<V>;

// The gradient of extrosen with Eigen's scalar, derivatives of size n.
template <class V>
double eigen_grad(const std::vector<double> &p, std::vector<double> &g) {
    const std::size_t n = p.size();
    std::vector<EigenAD<V>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Zero(n) suits both kinds of V: a dynamic vector gets its length here, while for a
        // fixed-size one n must equal the compile-time size.
        V d = V::Zero(static_cast<Eigen::Index>(n));
        // Seeding variable i with the i-th unit vector makes the derivatives carried through to f
        // its gradient.
        d[static_cast<Eigen::Index>(i)] = 1;
        x[i] = EigenAD<V>(p[i], d);
    }
    EigenAD<V> f = 0;
    for (std::size_t k = 0; k + 1 < n; k += 2) {
        // Naming the type forces evaluation. Eigen's operators return expression objects, so auto
        // would keep an unevaluated expression and redo its work at each use.
        const EigenAD<V> a = x[k + 1] - x[k] * x[k];
        const EigenAD<V> b = 1 - x[k];
        f += 100 * a * a + b * b;
    }
    for (std::size_t i = 0; i < n; ++i) g[i] = f.derivatives()[static_cast<Eigen::Index>(i)];
    return f.value();
}

// N is either 10 or Eigen::Dynamic; the three-argument constructor below takes value, derivative
// count and index, so one body serves both cases.
template <int N>
void eigen_jac10(const Curve &c, std::vector<double> &jac) {
    using V = Eigen::Matrix<double, N, 1>;
    using S = EigenAD<V>;
    S p[10];
    for (int k = 0; k < 10; ++k) p[k] = S(c.start[k], 10, k);
    const std::size_t m = c.x.size();
    for (std::size_t i = 0; i < m; ++i) {
        using std::exp, std::sin;
        const S u = (c.x[i] - p[5]) / p[6];
        const S r = (c.y[i] - (p[0] + p[1] * c.x[i] + p[2] * exp(-p[3] * c.x[i]) +
                               p[4] * exp(-0.5 * u * u) + p[7] * sin(p[8] * c.x[i] + p[9]))) /
                    c.e[i];
        // Column layout: all residuals of parameter 0 first, then those of parameter 1. With m =
        // 1000, residual 5 against parameter 2 lands at 2005, and jac needs 10 * m entries.
        for (int k = 0; k < 10; ++k) jac[k * m + i] = r.derivatives()[k];
    }
}
#endif

#ifdef VDAD_CERES
// N fixes the derivative count at compile time, so p and g must both hold at least N values.
template <int N>
double jet_grad(const std::vector<double> &p, std::vector<double> &g) {
    using J = ceres::Jet<double, N>;
    J x[N];
    // The second argument is the index of the derivative set to 1, which makes x[i] the i-th
    // independent variable.
    for (int i = 0; i < N; ++i) x[i] = J(p[i], i);
    const J f = extrosen(std::span<const J>(x, N));
    for (int i = 0; i < N; ++i) g[i] = f.v[i];
    return f.a;
}

void jet_jac10(const Curve &c, std::vector<double> &jac) {
    using J = ceres::Jet<double, 10>;
    J p[10];
    // The variables are seeded once, before the loop, because the parameters stay the same for all
    // residuals.
    for (int k = 0; k < 10; ++k) p[k] = J(c.start[k], k);
    const std::size_t m = c.x.size();
    for (std::size_t i = 0; i < m; ++i) {
        const J r = (c.y[i] - model10(p, c.x[i])) / c.e[i];
        for (int k = 0; k < 10; ++k) jac[k * m + i] = r.v[k];
    }
}
#endif

// The Jacobian with dual<10> residual by residual, as the Jet row does it:
// the arithmetic of the duals alone, without the engine's column layout.
void dual_jac10(const Curve &c, std::vector<double> &jac) {
    using D = ad::dual<10>;
    D p[10];
    for (int k = 0; k < 10; ++k) p[k] = D(c.start[k], k);
    const std::size_t m = c.x.size();
    for (std::size_t i = 0; i < m; ++i) {
        const D r = (c.y[i] - model10(p, c.x[i])) / c.e[i];
        for (int k = 0; k < 10; ++k) jac[k * m + i] = r.d[k];
    }
}

// Builds one row of three closures per dual type, times them in turn and prints the medians. The
// closures write to the shared buffers g10, g50 and jac, whose contents are overwritten and not
// compared.
void bench_duals(int rounds) {
    std::printf(
        "\nDual numbers: time of one gradient of the extended Rosenbrock function (n),\n"
        "and of one Jacobian of the 10-parameter curve (m = 1000), in microseconds.\n");
    std::printf("%-34s %10s %10s %10s\n", "dual type", "grad n=10", "grad n=50", "jac 10x1000");
    const Curve c = make_curve(10, 1000);
    std::vector<double> p10(10), p50(50), g10(10), g50(50), jac(10 * 1000), r(1000);
    // The starting point alternates -1.2 and 1.0, and p10 is its first ten entries, so both sizes
    // begin from the same pattern.
    for (int i = 0; i < 50; ++i) p50[i] = i % 2 ? 1.0 : -1.2;
    std::copy(p50.begin(), p50.begin() + 10, p10.begin());
    const CurveResiduals res{&c};
    ad::Jacobian jacobian;

    struct Row {
        std::string name;
        // The stored closures capture locals of bench_duals by reference, so the rows must not
        // outlive this function.
        std::function<void()> g10, g50, j;
        std::vector<double> t10, t50, tj;
    };
    std::vector<Row> rows;
    // A generic lambda is needed because extrosen is a template: the gradient code can then call
    // it with a span of whichever number type it uses.
    const auto ros = [](auto x) { return extrosen(x); };
    rows.push_back({"veldan::ad dual<N>, N fixed",
                    [&] { sink = ad::gradient<10>(ros, p10, g10); },
                    [&] { sink = ad::gradient<50>(ros, p50, g50); },
                    [&] { dual_jac10(c, jac); },
                    {},
                    {},
                    {}});
    rows.push_back({"veldan::ad, count at run time",
                    [&] { sink = ad::gradient(ros, p10, g10); },
                    [&] { sink = ad::gradient(ros, p50, g50); },
                    [&] { jacobian(res, c.start, r, jac); },
                    {},
                    {},
                    {}});
#ifdef VDAD_EIGEN
    rows.push_back({"Eigen AutoDiffScalar, fixed size",
                    [&] { sink = eigen_grad<Eigen::Matrix<double, 10, 1>>(p10, g10); },
                    [&] { sink = eigen_grad<Eigen::Matrix<double, 50, 1>>(p50, g50); },
                    [&] { eigen_jac10<10>(c, jac); },
                    {},
                    {},
                    {}});
    rows.push_back({"Eigen AutoDiffScalar, VectorXd",
                    [&] { sink = eigen_grad<Eigen::VectorXd>(p10, g10); },
                    [&] { sink = eigen_grad<Eigen::VectorXd>(p50, g50); },
                    [&] { eigen_jac10<Eigen::Dynamic>(c, jac); },
                    {},
                    {},
                    {}});
#endif
#ifdef VDAD_CERES
    rows.push_back({"Ceres Jet<double, N>",
                    [&] { sink = jet_grad<10>(p10, g10); },
                    [&] { sink = jet_grad<50>(p50, g50); },
                    [&] { jet_jac10(c, jac); },
                    {},
                    {},
                    {}});
#endif
    // Rounds are the outer loop and rows the inner one, so a slow spell of the machine touches all
    // rows instead of spoiling one.
    for (int k = 0; k < rounds; ++k)
        for (Row &row : rows) {
            // Repetitions fall from 2000 to 200 to 20 as the work per call grows, which keeps each
            // sample well above the clock's resolution without making the large cases slow.
            row.t10.push_back(time_per(row.g10, 2000));
            row.t50.push_back(time_per(row.g50, 200));
            if (row.j) row.tj.push_back(time_per(row.j, 20));
        }
    for (const Row &row : rows)
        std::printf("%-34s %10.3f %10.3f %10.1f\n", row.name.c_str(), 1e6 * median(row.t10),
                    1e6 * median(row.t50), row.j ? 1e6 * median(row.tj) : std::nan(""));
}

// ---------------------------------------------------------------------------
// Least squares.

struct LsqResult {
    // time is in seconds. calls does not mean the same for both libraries, so its values compare
    // only among Veldan's own methods.
    double time = 0, chi2 = 0;
    int calls = 0;
};

// Parameters are numbered from 1 in the engine but from 0 in the curve. The first step is a tenth
// of the starting value, 0.3 for a start of 3, which relies on no start being zero.
void define_curve(vd::Engine &fit, const Curve &c) {
    for (int k = 0; k < c.p; ++k)
        fit.define(k + 1, "p" + std::to_string(k + 1), c.start[k], 0.1 * std::fabs(c.start[k]));
}

// The value 3 belongs to Ceres in bench_lsq and must not be passed here, since no branch would run
// a fit for it.
LsqResult veldan_lsq(const Curve &c, int how) {
    // how: 0 automatic one at a time, 1 hand-written, 2 finite differences,
    // 4 automatic filling the vector
    const double t0 = cpu_now();
    // The engine is built after the clock is read, so its construction and the parameter
    // definitions count towards the time.
    vd::Engine fit;
    define_curve(fit, c);
    const CurveResiduals res{&c};
    const int m = static_cast<int>(c.x.size());
    auto plain = [&](std::span<const double> p, std::span<double> r) { res(p, r); };
    // Fills the same column layout as the dual versions, jac[k * m + i], from the point-by-point
    // model derivatives.
    auto hand = [&](std::span<const double> p, std::span<double> jac) {
        double g[10];
        const std::size_t mm = c.x.size();
        for (std::size_t i = 0; i < mm; ++i) {
            if (c.p == 3)
                jac3(p.data(), c.x[i], g);
            else
                jac10(p.data(), c.x[i], g);
            // The residual is (y - model) / e, so its derivative is the model's with the sign
            // turned and divided by the error.
            for (int k = 0; k < c.p; ++k) jac[k * mm + i] = -g[k] / c.e[i];
        }
    };
    if (how == 0) ad::least_squares(fit, ad::per_residual(CurveResidual{&c}), m);
    if (how == 4) ad::least_squares(fit, res, m);
    if (how == 1) fit.least_squares(plain, hand, m);
    if (how == 2) fit.least_squares(plain, m);
    LsqResult r;
    r.time = cpu_now() - t0;
    r.chi2 = fit.status().amin;
    r.calls = fit.status().ncallscmd;
    return r;
}

#ifdef VDAD_CERES
// One object holds one data point. P picks the model at compile time, though both branches must
// still compile for either P.
template <int P>
struct CeresResidual {
    double x, y, e;
    template <class T>
    bool operator()(const T *p, T *r) const {
        r[0] = (y - (P == 3 ? model3(p, x) : model10(p, x))) / e;
        return true;
    }
};

template <int P>
LsqResult ceres_lsq(const Curve &c) {
    const double t0 = cpu_now();
    // A copy, because Ceres updates the parameters in place and c.start must stay as it is for the
    // next fit.
    std::vector<double> p = c.start;
    ceres::Problem problem;
    // Each point becomes its own block with a single residual. By default the problem owns the
    // cost functions, and each of those owns its functor, so nothing is deleted here. The null
    // loss means plain squares.
    for (std::size_t i = 0; i < c.x.size(); ++i)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresResidual<P>, 1, P>(
                                     new CeresResidual<P>{c.x[i], c.y[i], c.e[i]}),
                                 nullptr, p.data());
    ceres::Solver::Options opt;
    opt.linear_solver_type = ceres::DENSE_QR;
    opt.num_threads = 1;
    opt.logging_type = ceres::SILENT;
    opt.function_tolerance = 1e-12;
    opt.parameter_tolerance = 1e-12;
    ceres::Solver::Summary sum;
    ceres::Solve(opt, &problem, &sum);
    LsqResult r;
    r.time = cpu_now() - t0;
    // Ceres minimizes half the sum of squares; doubling makes the figure comparable with the
    // engine's amin.
    r.chi2 = 2 * sum.final_cost;
    r.calls = sum.num_successful_steps + sum.num_unsuccessful_steps + 1;
    return r;
}
#endif

void bench_lsq(int rounds) {
    std::printf(
        "\nLeast squares to convergence, time in ms (set-up included); calls: residual\n"
        "vectors plus Jacobians for Veldan, iterations for Ceres.  AD: veldan::ad with\n"
        "the residuals one at a time (per_residual), AD vec: filling the vector.\n");
    std::printf("%-3s %8s | %9s %9s %9s %9s %9s | %6s %6s %6s | %7s %7s %7s %9s\n", "p", "m", "AD",
                "AD vec", "hand", "FD", "Ceres", "AD", "hand", "FD", "AD/Cer", "AD/hand", "vec/hnd",
                "chi2 AD-C");
    for (int p : {3, 10}) {
        for (std::size_t m : {100u, 1000u, 10000u, 100000u, 1000000u}) {
            const Curve c = make_curve(p, m);
            // Large samples get a quarter of the rounds but at least one: 11 rounds become 2 from
            // m = 100000 on.
            const int reps = m >= 100000 ? std::max(1, rounds / 4) : rounds;
            std::vector<double> t[5];
            LsqResult last[5];
            for (int k = 0; k < reps; ++k) {
                // The index is 0 automatic, 1 hand-written, 2 finite differences, 3 Ceres, 4
                // automatic filling the vector. t and last use the same numbering.
                for (int how = 0; how < 5; ++how) {
                    // Small fits are repeated within a round, so that each
                    // figure is some milliseconds of CPU time.
                    const int inner = std::max(1, static_cast<int>(20000 / m));
                    LsqResult r;
                    double total = 0;
                    // 20000 / m gives 200 fits at m = 100, 20 at 1000 and 2 at 10000; beyond that
                    // the division gives 0 and the lower bound makes it 1.
                    for (int q = 0; q < inner; ++q) {
                        if (how != 3) {
                            r = veldan_lsq(c, how);
                        } else {
#ifdef VDAD_CERES
                            r = p == 3 ? ceres_lsq<3>(c) : ceres_lsq<10>(c);
#else
                            // The NaN passes through the sum and the median, so the Ceres time and
                            // its ratio print as nan.
                            r.time = std::nan("");
#endif
                        }
                        total += r.time;
                    }
                    r.time = total / inner;
                    t[how].push_back(r.time);
                    last[how] = r;
                }
            }
            const double ta = median(t[0]), th = median(t[1]), tf = median(t[2]), tc = median(t[3]),
                         tv = median(t[4]);
            std::printf(
                "%-3d %8zu | %9.3f %9.3f %9.3f %9.3f %9.3f | %6d %6d %6d | %7.2f %7.2f %7.2f "
                "%9.1e\n",
                p, m, 1e3 * ta, 1e3 * tv, 1e3 * th, 1e3 * tf, 1e3 * tc, last[0].calls,
                last[1].calls, last[2].calls, ta / tc, ta / th, tv / th,
                last[0].chi2 - last[3].chi2);
            // The larger fits take long, so each finished row is pushed out at once, even into a
            // pipe.
            std::fflush(stdout);
        }
    }
}

// ---------------------------------------------------------------------------
// MIGRAD on automatic gradients.

constexpr double target = 1e-10;

// rosen chooses between extrosen and corrquad. For extrosen n should be even, since an unpaired
// last parameter would not affect f.
struct Problem {
    const char *name;
    bool rosen;
    int n;
};

// Counts the calls and the time until f first comes to the target.
struct Hit {
    // hit stays -1 and thit NaN unless the target is reached, and the tables print them like that.
    // t0 must be set before the first call of see.
    long calls = 0, hit = -1;
    double t0 = 0, thit = std::nan(""), last = 0;
    void see(double f) {
        ++calls;
        last = f;
        // Only the first arrival is recorded, so the clock is read once per run and later calls
        // cost no more than a comparison.
        if (hit < 0 && f <= target) {
            hit = calls;
            thit = cpu_now() - t0;
        }
    }
};

std::vector<double> start(const Problem &pr) {
    std::vector<double> x(pr.n);
    for (int k = 0; k < pr.n; ++k) x[k] = pr.rosen ? (k % 2 ? 1.0 : -1.2) : 0.0;
    return x;
}

// how: 0 automatic gradients taken unchecked (SET GRAdient 1), 1 the same
// after the engine's check, 2 the engine's finite differences.
// On the thread's default engine, quiet, as bench/compare/vdspeed.cpp runs
// MIGRAD: a new engine object for every run would be timed too.
FILE *devnull = nullptr;

void run_migrad(const Problem &pr, int how, Hit &h) {
    // The clock starts before the engine is set up, so initialization and parameter definitions
    // are part of the time to the target.
    h.t0 = cpu_now();
    // devnull must already be open: bench_migrad opens it before the first run. Attaching it comes
    // before init, which is given the same unit number 6.
    vdattach(6, devnull);
    vd::init(5, 6, 7);
    vd::run("SET PRINT", [](std::span<const double>) { return 0.0; }, {-1.0});
    const std::vector<double> x0 = start(pr);
    // A tenth of a zero start would be a zero step, and corrquad starts at zero throughout, so 0.1
    // is used there instead.
    for (int k = 0; k < pr.n; ++k)
        vd::define(k + 1, "p" + std::to_string(k + 1), x0[k],
                   x0[k] != 0 ? 0.1 * std::fabs(x0[k]) : 0.1);
    const bool rosen = pr.rosen;
    const auto f = [rosen](auto x) { return rosen ? extrosen(x) : corrquad(x); };
    const auto exact = ad::function(f);
    // A value and its gradient arrive in one call and count as one, whereas with finite
    // differences each extra evaluation counts. The call columns therefore need reading together
    // with the times.
    auto fcn = [&](std::span<const double> x, std::span<double> g, int iflag) {
        const double v = exact(x, g, iflag);
        h.see(v);
        return v;
    };
    const double args[] = {100000, 1e-8};
    if (how < 2) {
        vd::run("SET GRAdient", fcn, {how == 0 ? 1.0 : 0.0});
        vd::run("MIGRAD", fcn, args);
    } else {
        vd::run(
            "MIGRAD",
            [&](std::span<const double> x) {
                const double v = f(x);
                h.see(v);
                return v;
            },
            args);
    }
    // Replaces the value of the last call, which may be a trial point, with the minimum the engine
    // reports.
    h.last = vd::status().amin;
}

#ifdef VDAD_GSL
double value_of(const Problem &pr, std::span<const double> x) {
    return pr.rosen ? extrosen(x) : corrquad(x);
}

struct GslArg {
    const Problem *pr;
    Hit *h;
};
// Wrapping v->data in a span ignores the vector's stride, so it needs stride 1, as
// gsl_vector_alloc gives.
double gsl_f(const gsl_vector *v, void *arg) {
    GslArg &a = *static_cast<GslArg *>(arg);
    const double f = value_of(*a.pr, std::span<const double>(v->data, v->size));
    a.h->see(f);
    return f;
}
// Gradient calls are not counted: see runs only in gsl_f, so the GSL column counts function
// values.
void gsl_df(const gsl_vector *v, void *arg, gsl_vector *g) {
    GslArg &a = *static_cast<GslArg *>(arg);
    const double *x = v->data;
    const int n = a.pr->n;
    if (a.pr->rosen) {
        for (int k = 0; k + 1 < n; k += 2) {
            // At (-1.2, 1), t = -0.44, and the two entries are -211.2 - 4.4 = -215.6 and -88.
            const double t = x[k + 1] - x[k] * x[k];
            gsl_vector_set(g, k, -400 * x[k] * t - 2 * (1 - x[k]));
            gsl_vector_set(g, k + 1, 200 * t);
        }
    } else {
        double dprev = 0;
        for (int i = 0; i < n; ++i) {
            const double d = x[i] - (1 + double(i) / n);
            // Each d_i stands in two cross terms, with its left and right neighbour. At either end
            // the missing neighbour is taken as 0.
            const double dnext = i + 1 < n ? x[i + 1] - (1 + double(i + 1) / n) : 0;
            gsl_vector_set(g, i, 2 * d + 0.9 * dprev + 0.9 * dnext);
            dprev = d;
        }
    }
}
void gsl_fdf(const gsl_vector *v, void *arg, double *f, gsl_vector *g) {
    *f = gsl_f(v, arg);
    gsl_df(v, arg, g);
}
void run_gsl(const Problem &pr, Hit &h) {
    h.t0 = cpu_now();
    const int n = pr.n;
    GslArg a{&pr, &h};
    gsl_vector *x = gsl_vector_alloc(n);
    const std::vector<double> x0 = start(pr);
    double norm = 0;
    for (int k = 0; k < n; ++k) {
        gsl_vector_set(x, k, x0[k]);
        norm += x0[k] * x0[k];
    }
    norm = std::sqrt(norm);
    gsl_multimin_function_fdf fdf{gsl_f, gsl_df, gsl_fdf, size_t(n), &a};
    gsl_multimin_fdfminimizer *s =
        gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, n);
    // The first step is a hundredth of the length of the start vector: for Rosen10 that length is
    // sqrt(12.2), about 3.49, giving 0.035. The zero start of corrquad falls back to 0.01.
    gsl_multimin_fdfminimizer_set(s, &fdf, x, 0.01 * (norm > 0 ? norm : 1), 0.1);
    for (int it = 0; it < 100000; ++it) {
        // Any status other than success ends the run, including the one GSL returns when it can
        // make no more progress.
        if (gsl_multimin_fdfminimizer_iterate(s) != GSL_SUCCESS) break;
        const double f = gsl_multimin_fdfminimizer_minimum(s);
        // The gradient limit scales with f, so it tightens as f falls: at f = 1e-10 it is 1e-20.
        // The run therefore does not stop merely because the target is met; the floor keeps the
        // limit above zero.
        if (gsl_multimin_test_gradient(gsl_multimin_fdfminimizer_gradient(s),
                                       1e-10 * std::max(std::fabs(f), 1e-300)) == GSL_SUCCESS)
            break;
    }
    // The minimum is read before the minimizer that holds it is freed.
    h.last = gsl_multimin_fdfminimizer_minimum(s);
    gsl_multimin_fdfminimizer_free(s);
    gsl_vector_free(x);
}
#endif

void bench_migrad(int rounds) {
    std::printf(
        "\nMIGRAD to f <= 1e-10: calls and CPU time until f first came there (ms);\n"
        "AD: automatic gradients (SET GRAdient 1), AD+chk: the same after the engine's\n"
        "check of the first gradient, FD: the engine's own differences, GSL:\n"
        "vector_bfgs2 with the analytic gradient; -1 and nan: f stayed above the\n"
        "target (f: the minimum each method ended at).\n");
    std::printf("%-8s | %6s %6s %6s %6s | %9s %9s %9s %9s | %7s %7s | %8s %8s %8s\n", "problem",
                "AD", "AD+chk", "FD", "GSL", "AD ms", "AD+chk ms", "FD ms", "GSL ms", "AD/FD",
                "AD/GSL", "f AD", "f FD", "f GSL");
#ifdef VDAD_GSL
    // GSL's default handler aborts the program on an error; with it off, errors come back as
    // status codes that run_gsl can test.
    gsl_set_error_handler_off();
#endif
    devnull = std::fopen("/dev/null", "w");
    const Problem problems[] = {
        {"Rosen10", true, 10}, {"Rosen20", true, 20}, {"Rosen50", true, 50}, {"Quad50", false, 50}};
    for (const Problem &pr : problems) {
        std::vector<double> t[4];
        long calls[4] = {-1, -1, -1, -1};
        double last[4] = {0, 0, 0, 0};
        for (int k = 0; k < rounds; ++k) {
            for (int how = 0; how < 4; ++how) {
                // A fresh record for each run. Without GSL it is left untouched for the fourth
                // method, whose columns then show -1 and nan.
                Hit h;
                if (how < 3) {
                    run_migrad(pr, how, h);
                } else {
#ifdef VDAD_GSL
                    run_gsl(pr, h);
#endif
                }
                t[how].push_back(h.thit);
                calls[how] = h.hit;
                last[how] = h.last;
            }
        }
        const double ta = median(t[0]), tc = median(t[1]), tf = median(t[2]), tg = median(t[3]);
        std::printf(
            "%-8s | %6ld %6ld %6ld %6ld | %9.3f %9.3f %9.3f %9.3f | %7.2f %7.2f | %8.1e %8.1e "
            "%8.1e\n",
            pr.name, calls[0], calls[1], calls[2], calls[3], 1e3 * ta, 1e3 * tc, 1e3 * tf, 1e3 * tg,
            ta / tf, ta / tg, last[0], last[2], last[3]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    // Text that is not a number becomes 0 and is raised to 1. The default of 11 is odd, so the
    // median is a time actually measured.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
#ifdef VDAD_CERES
    google::InitGoogleLogging(argv[0]);
#endif
    // Each #ifdef supplies exactly one of the three strings, so the argument count matches the
    // format in any build.
    std::printf("vdadbench:%s%s%s\n",
#ifdef VDAD_EIGEN
                " Eigen",
#else
                " (no Eigen)",
#endif
#ifdef VDAD_CERES
                " Ceres",
#else
                " (no Ceres)",
#endif
#ifdef VDAD_GSL
                " GSL"
#else
                " (no GSL)"
#endif
    );
    // An unknown name matches none of the tests, so only the line above is printed and the exit
    // status is still 0.
    if (what == "duals" || what == "all") bench_duals(rounds);
    if (what == "lsq" || what == "all") bench_lsq(rounds);
    if (what == "migrad" || what == "all") bench_migrad(rounds);
    return 0;
}
