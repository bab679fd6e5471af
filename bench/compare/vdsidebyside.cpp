// vdsidebyside: four everyday fits written with Veldan's C++ fitting layer
// (veldan_fit.hpp), with GSL (multifit_nlinear, gsl_min) and with Ceres
// (Problem and Covariance, GradientProblemSolver), on the data of the Python
// comparison page (bench/compare/sidebyside.dat): values, parabolic errors,
// asymmetric errors, calls of the user's function, wall time and lines of
// user code.
//
//     ./build/vdsidebyside
//
// prints the tables of docs/speed/cpp-side-by-side.md.  Each tool is used
// as its documentation shows, with its defaults.  GSL and Ceres have no
// likelihood fit with errors: the binned likelihood is given to their
// least-squares solvers as Poisson deviance residuals, whose squares add up
// to twice the negative log-likelihood (the covariance then (J'J)^-1), and
// the unbinned one to their minimizers of a function, its error from a
// second difference written by hand.  Lines count the user code of each fit
// between its markers in this file; calls count every evaluation of the
// user's function or residual vector (a Jacobian by Ceres's automatic
// differentiation counts one); times are the best of 5 runs.
#include <ceres/ceres.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_min.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_multimin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "veldan_fit.hpp"

namespace fit = veldan::fit;

namespace {

// -- data and models (shared by all tools, not counted) -----------------------

struct Data {
    // The fits index these vectors in step: edges has one entry more than counts, centres has as
    // many as counts, and x1 pairs with y1 as x2 does with y2.
    std::vector<double> counts, edges, centres, times, x1, y1, x2, y2;
};

// Each text line is a key followed by numbers. A file that cannot be opened gives no lines, so the
// vectors read from it stay empty and the size check in main stops the program.
Data load() {
    Data d;
    std::ifstream in(VD_SIDEBYSIDE_DATA);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        std::vector<double> v;
        // Reading ends at the first token that is not a number; what follows it on that line is
        // dropped.
        for (double x; s >> x;) v.push_back(x);
        if (key == "counts") d.counts = v;
        if (key == "times") d.times = v;
        // A line's numbers alternate x and y: "line1 0 1.2 0.5 1.9" gives x1 = {0, 0.5} and y1 =
        // {1.2, 1.9}. The test i + 1 < v.size() drops an unpaired last value, and a key that
        // starts with "line" but is not line1 goes to the second line's vectors.
        for (std::size_t i = 0; key.rfind("line", 0) == 0 && i + 1 < v.size(); i += 2) {
            (key == "line1" ? d.x1 : d.x2).push_back(v[i]);
            (key == "line1" ? d.y1 : d.y2).push_back(v[i + 1]);
        }
    }
    // The bins are not in the file: 51 edges from 0 to 10 are computed here, each from its index
    // so that rounding does not build up. The centres then run from 0.1 to 9.9.
    for (int i = 0; i <= 50; ++i) d.edges.push_back(0.2 * i);
    for (int i = 0; i < 50; ++i) d.centres.push_back(0.5 * (d.edges[i] + d.edges[i + 1]));
    return d;
}

// The bin width must equal the spacing of the edges made in load; peak_counts multiplies a density
// by it to get counts per bin.
const double width = 0.2;

// The expected counts of a bin at its centre: a Gaussian peak on a linear
// background.
template <class T>
T peak_counts(double x, const T *p) {
    using std::exp;
    using std::sqrt;
    // The Gaussian is normalised to unit area, so p[0] is the number of events in the peak and not
    // its height. The unqualified exp lets T be a plain double or a Ceres automatic
    // differentiation type.
    const T g = exp(-0.5 * ((x - p[1]) / p[2]) * ((x - p[1]) / p[2])) / (sqrt(2 * M_PI) * p[2]);
    // At the start values and x = 3.5, g is 0.3989, so the density is 119.7 + 100 + 35 = 254.7 and
    // the bin expects about 50.9 counts.
    return width * (p[0] * g + p[3] + p[4] * x);
}

// The expected number below x.
double peak_cdf(double x, double ns, double mu, double sigma, double b0, double b1) {
    // The Gaussian part counts from minus infinity and the background from 0. That mismatch is
    // harmless because callers take differences between two edges, where the constant cancels: at
    // the start values the background between 0 and 0.2 is 100 * 0.2 + 5 * 0.04 = 20.2.
    return ns * 0.5 * (1 + std::erf((x - mu) / (std::sqrt(2.0) * sigma))) + b0 * x +
           0.5 * b1 * x * x;
}

// The Poisson deviance residuals of the counts: their squares add up to
// twice the extended binned negative log-likelihood (less its minimum).
void deviance(const Data &d, const double *p, double *r) {
    // The value at a bin's upper edge is carried over as the next bin's lower one, so 50 bins cost
    // 51 evaluations of peak_cdf instead of 100.
    double c0 = peak_cdf(d.edges[0], p[0], p[1], p[2], p[3], p[4]);
    for (std::size_t i = 0; i < d.counts.size(); ++i) {
        const double c1 = peak_cdf(d.edges[i + 1], p[0], p[1], p[2], p[3], p[4]);
        // The floor keeps the logarithm and the division finite when a trial point of the
        // minimizer makes the expected count zero or negative.
        const double mu = std::max(c1 - c0, 1e-300), n = d.counts[i];
        // An empty bin needs the explicit 0 because 0 * log(0) is not a number; its deviance is
        // then 2 mu. For n = 12 and mu = 10 the deviance is 2 * (-2 + 12 log 1.2) = 0.376.
        const double dev = 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0.0));
        // The sign of n - mu lets the residual pass smoothly through zero where the two agree; a
        // bare square root would have a kink there and spoil the derivatives. Rounding can leave
        // dev slightly below zero near that point, hence the max.
        r[i] = (n > mu ? 1 : -1) * std::sqrt(std::max(dev, 0.0));
        c0 = c1;
    }
}

// The order is ns, mu, sigma, b0, b1, as peak_cdf and peak_counts expect. The Veldan fits spell
// out the same numbers by name, so a change here must be made there too for the tools to start
// alike.
const double start_a[5] = {300, 3.5, 1, 100, 10};

// The common result of the fits and the references. values and errors run in parallel, in the
// parameter order of the problem, and calls stays 0 for a reference, which row prints as an empty
// cell.
struct Out {
    std::vector<double> values, errors;
    // Offsets from the value, not end points: the lower one is negative and the upper one
    // positive.
    std::vector<std::pair<double, double>> asym;  // empty: none
    long calls = 0;
};

// Call this after the engine has finished its steps. With minos false the asymmetric errors are
// left out altogether, so the table shows a dash instead of numbers that were not computed.
template <class E>
Out veldan_out(E &e, bool minos) {
    Out o;
    for (const fit::Param &p : e.params()) {
        o.values.push_back(p.value);
        o.errors.push_back(p.error);
        if (minos) o.asym.emplace_back(p.minos_lower, p.minos_upper);
    }
    o.calls = e.status().ncalls;
    return o;
}

// The state handed to the GSL callbacks and the Ceres functors. They hold a pointer to it, so it
// must outlive the solver; each fit makes a new one, which starts its count at zero.
struct Counted {
    const Data *d;
    long calls = 0;
};

// Reads the solution and the Jacobian out of the workspace, so it must run before the workspace is
// freed.
Out gsl_out(gsl_multifit_nlinear_workspace *w, long calls) {
    const std::size_t np = gsl_multifit_nlinear_position(w)->size;
    gsl_matrix *cov = gsl_matrix_alloc(np, np);
    // This gives the inverse of J'J at the last position. The residuals are already divided by
    // their errors, so the diagonal holds variances as it stands and needs no scaling by
    // chi-square per degree of freedom.
    gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(w), 0.0, cov);
    Out o;
    for (std::size_t k = 0; k < np; ++k) {
        o.values.push_back(gsl_vector_get(gsl_multifit_nlinear_position(w), k));
        o.errors.push_back(std::sqrt(gsl_matrix_get(cov, k, k)));
    }
    gsl_matrix_free(cov);
    o.calls = calls;
    return o;
}

// The extended binned negative log-likelihood of the counts, less a constant.
double pois_nll(const Data &d, const double *p) {
    double f = 0, c0 = peak_cdf(d.edges[0], p[0], p[1], p[2], p[3], p[4]);
    for (std::size_t i = 0; i < d.counts.size(); ++i) {
        const double c1 = peak_cdf(d.edges[i + 1], p[0], p[1], p[2], p[3], p[4]);
        const double mu = std::max(c1 - c0, 1e-300);
        // Dropping log(n!) shifts the function by a constant and moves neither the minimum nor the
        // curvature. The bin contents come from the same edge differences as in deviance, whose
        // sum of squares is twice this function's rise above its lowest possible value.
        f += mu - d.counts[i] * std::log(mu);
        c0 = c1;
    }
    return f;
}

// For a fixed sum of times this is n log(tau) + sum / tau, which is smallest at the mean time. It
// needs tau > 0.
double nll_b(const Data &d, double tau) {
    double f = 0;
    for (double t : d.times) f += std::log(tau) + t / tau;
    return f;
}

// -- A1: the peak by binned likelihood ---------------------------------------

// [user code: veldan A1]
Out veldan_a1(const Data &d, bool minos) {
    // The model is the cumulative function, from which bin contents follow as differences. The
    // names bind by position to the arguments of peak_cdf after x, so the two orders must agree.
    fit::ExtendedBinnedNLL cost(d.counts, d.edges, &peak_cdf, {"ns", "mu", "sigma", "b0", "b1"});
    fit::Engine e(cost, {{"ns", 300}, {"mu", 3.5}, {"sigma", 1}, {"b0", 100}, {"b1", 10}});
    e.migrad();
    e.hesse();
    if (minos) e.minos();
    return veldan_out(e, minos);
}
// [end]

// [user code: GSL A1]
double gsl_a1_f(const gsl_vector *p, void *arg) {
    Counted &u = *static_cast<Counted *>(arg);
    ++u.calls;
    // Passing data directly ignores the vector's stride, which is right for stride 1, as in
    // vectors from gsl_vector_alloc.
    return pois_nll(*u.d, p->data);
}
Out gsl_a1(const Data &d) {
    Counted u{&d};
    gsl_multimin_function f{gsl_a1_f, 5, &u};
    // step serves twice: first as the size of the starting simplex, a tenth of each start value,
    // and after the minimization as scratch space for the shifted points of the Hessian.
    gsl_vector *x = gsl_vector_alloc(5), *step = gsl_vector_alloc(5);
    for (int k = 0; k < 5; ++k)
        gsl_vector_set(x, k, start_a[k]), gsl_vector_set(step, k, 0.1 * start_a[k]);
    gsl_multimin_fminimizer *m =
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, 5);
    gsl_multimin_fminimizer_set(m, &f, x, step);
    // The simplex method needs no derivatives. The loop ends on an error status, when the simplex
    // size falls below 1e-6, or after 10000 iterations.
    for (int i = 0; i < 10000; ++i)
        if (gsl_multimin_fminimizer_iterate(m) ||
            gsl_multimin_test_size(gsl_multimin_fminimizer_size(m), 1e-6) == GSL_SUCCESS)
            break;
    // From here x holds the minimum and must stay unchanged, since the points of the difference
    // formula are built from it.
    gsl_vector_memcpy(x, gsl_multimin_fminimizer_x(m));
    // The errors: the inverse of the Hessian of the NLL by central differences.
    gsl_matrix *h = gsl_matrix_alloc(5, 5);
    // Returns one term of the four-point formula, already divided by 4 hi hj; si and sj are the
    // signs of the shifts. Steps are relative because the parameters differ in size: ns near 500
    // moves by 0.05, mu near 4 by 0.0004.
    auto at = [&](int i, double si, int j, double sj) {
        gsl_vector_memcpy(step, x);
        const double hi = 1e-4 * std::fabs(gsl_vector_get(x, i)),
                     hj = 1e-4 * std::fabs(gsl_vector_get(x, j));
        gsl_vector_set(step, i, gsl_vector_get(step, i) + si * hi);
        // The component is read from step and not from x, so for i = j the two shifts add up. The
        // four terms then become f(x + 2h) - 2 f(x) + f(x - 2h) over 4 h^2, which is the second
        // derivative with step 2h.
        gsl_vector_set(step, j, gsl_vector_get(step, j) + sj * hj);
        return gsl_a1_f(step, &u) / (4 * hi * hj);
    };
    // The 25 entries take four evaluations each, so the error calculation adds 100 to the calls
    // reported for this fit.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            gsl_matrix_set(h, i, j,
                           at(i, 1, j, 1) - at(i, 1, j, -1) - at(i, -1, j, 1) + at(i, -1, j, -1));
    // Both steps work in place and turn h from the Hessian into the covariance. The factorization
    // needs a positive definite matrix, as at a proper minimum. For a negative log-likelihood the
    // inverse needs no factor 2.
    gsl_linalg_cholesky_decomp1(h);
    gsl_linalg_cholesky_invert(h);
    Out o;
    for (int k = 0; k < 5; ++k)
        o.values.push_back(gsl_vector_get(x, k)),
            o.errors.push_back(std::sqrt(gsl_matrix_get(h, k, k)));
    o.calls = u.calls;
    gsl_multimin_fminimizer_free(m);
    gsl_vector_free(x), gsl_vector_free(step), gsl_matrix_free(h);
    return o;
}
// [end]

// [user code: Ceres A1]
struct DevianceA1 {
    Counted *u;
    bool operator()(const double *p, double *r) const {
        // The operator is const, as Ceres calls it, so the count is kept behind the pointer.
        ++u->calls;
        deviance(*u->d, p, r);
        return true;
    }
};
Out ceres_a1(const Data &d) {
    Counted u{&d};
    // A local copy is needed because Ceres writes the solution back into the array that holds the
    // start values; the same address later names the block whose covariance is asked for.
    double p[5] = {start_a[0], start_a[1], start_a[2], start_a[3], start_a[4]};
    ceres::Problem problem;
    // Numeric differences are used because deviance works in plain doubles. Central ones evaluate
    // twice per parameter, so a Jacobian adds ten calls. The 50 and 5 are fixed at compile time
    // and must match the bins, which main checks, and the parameters. The problem owns the cost
    // function and deletes it.
    problem.AddResidualBlock(
        new ceres::NumericDiffCostFunction<DevianceA1, ceres::CENTRAL, 50, 5>(new DevianceA1{&u}),
        nullptr, p);
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ceres::Covariance cov(ceres::Covariance::Options{});
    std::vector<std::pair<const double *, const double *>> blocks = {{p, p}};
    // The covariance is taken at the current contents of p, so this must follow Solve. Its own
    // evaluations go through the functor and are part of the count read below.
    cov.Compute(blocks, &problem);
    double c[25];
    cov.GetCovarianceBlock(p, p, c);
    Out o;
    // c is a 5 by 5 matrix stored in one array, so the variance of parameter k sits at 5k + k =
    // 6k: 0, 6, 12, 18, 24.
    for (int k = 0; k < 5; ++k) o.values.push_back(p[k]), o.errors.push_back(std::sqrt(c[6 * k]));
    o.calls = u.calls;
    return o;
}
// [end]

// -- A2: the peak by chi-square -------------------------------------------------

// [user code: veldan A2]
Out veldan_a2(const Data &d, bool minos) {
    std::vector<double> err;
    // The error of a count is its square root, 7 for n = 49, with a floor of 1 so that an empty
    // bin does not divide by zero. The GSL and Ceres versions repeat this rule and must change
    // with it.
    for (double n : d.counts) err.push_back(std::sqrt(std::max(n, 1.0)));
    // The expected count here is the density at the bin centre times the width, not the integral
    // over the bin as in A1.
    fit::LeastSquares cost(
        d.centres, d.counts, err,
        [](double x, std::span<const double> p) { return peak_counts(x, p.data()); },
        {"ns", "mu", "sigma", "b0", "b1"});
    fit::Engine e(cost, {{"ns", 300}, {"mu", 3.5}, {"sigma", 1}, {"b0", 100}, {"b1", 10}});
    e.migrad();
    e.hesse();
    if (minos) e.minos();
    return veldan_out(e, minos);
}
// [end]

// [user code: GSL A2]
int gsl_a2_f(const gsl_vector *p, void *arg, gsl_vector *r) {
    Counted &u = *static_cast<Counted *>(arg);
    ++u.calls;
    for (std::size_t i = 0; i < u.d->counts.size(); ++i) {
        const double n = u.d->counts[i];
        gsl_vector_set(r, i,
                       (n - peak_counts(u.d->centres[i], p->data)) / std::sqrt(std::max(n, 1.0)));
    }
    return GSL_SUCCESS;
}
Out gsl_a2(const Data &d) {
    Counted u{&d};
    // The empty braces leave the Jacobian pointer null, which makes GSL form finite differences by
    // calling the residual function; those calls are counted as well.
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = gsl_a2_f;
    fdf.n = d.counts.size();
    fdf.p = 5;
    fdf.params = &u;
    gsl_multifit_nlinear_parameters par = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace *w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &par, fdf.n, fdf.p);
    double x0[5] = {start_a[0], start_a[1], start_a[2], start_a[3], start_a[4]};
    gsl_vector_view v = gsl_vector_view_array(x0, 5);
    gsl_multifit_nlinear_init(&v.vector, &fdf, w);
    int info = 0;
    // At most 200 iterations, with 1e-8 for both the step and the gradient test; the 0.0 is the
    // tolerance on the change of the sum of squares.
    gsl_multifit_nlinear_driver(200, 1e-8, 1e-8, 0.0, nullptr, nullptr, &info, w);
    Out o = gsl_out(w, u.calls);
    gsl_multifit_nlinear_free(w);
    return o;
}
// [end]

// [user code: Ceres A2]
struct ChiA2 {
    Counted *u;
    template <class T>
    bool operator()(const T *p, T *r) const {
        // With the automatic differentiation type one pass yields residuals and derivatives
        // together and adds one to the count, whereas a finite-difference Jacobian takes several
        // calls.
        ++u->calls;
        for (std::size_t i = 0; i < u->d->counts.size(); ++i) {
            const double n = u->d->counts[i];
            r[i] = (n - peak_counts(u->d->centres[i], p)) / std::sqrt(std::max(n, 1.0));
        }
        return true;
    }
};
Out ceres_a2(const Data &d) {
    Counted u{&d};
    double p[5] = {start_a[0], start_a[1], start_a[2], start_a[3], start_a[4]};
    ceres::Problem problem;
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ChiA2, 50, 5>(new ChiA2{&u}), nullptr,
                             p);
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ceres::Covariance cov(ceres::Covariance::Options{});
    std::vector<std::pair<const double *, const double *>> blocks = {{p, p}};
    cov.Compute(blocks, &problem);
    double c[25];
    cov.GetCovarianceBlock(p, p, c);
    Out o;
    for (int k = 0; k < 5; ++k) o.values.push_back(p[k]), o.errors.push_back(std::sqrt(c[6 * k]));
    o.calls = u.calls;
    return o;
}
// [end]

// -- B: a lifetime from unbinned times ----------------------------------------

// [user code: veldan B]
Out veldan_b(const Data &d, bool minos) {
    // The factor 1 / tau normalises the density over t >= 0. Without it the likelihood would keep
    // growing with tau and the fit would have no minimum.
    fit::UnbinnedNLL cost(d.times, [](double t, double tau) { return std::exp(-t / tau) / tau; },
                          {"tau"});
    fit::Engine e(cost, {{"tau", 1.0}});
    e.migrad();
    e.hesse();
    if (minos) e.minos();
    return veldan_out(e, minos);
}
// [end]

// [user code: GSL B]
double gsl_b_f(double tau, void *arg) {
    Counted &u = *static_cast<Counted *>(arg);
    ++u.calls;
    return nll_b(*u.d, tau);
}
Out gsl_b(const Data &d) {
    Counted u{&d};
    gsl_function f{gsl_b_f, &u};
    gsl_min_fminimizer *m = gsl_min_fminimizer_alloc(gsl_min_fminimizer_brent);
    // The arguments are the guess and the bracket. GSL needs the function at the guess to lie
    // below both ends: for a mean time of 2, the value per time is 2 at tau = 1, against 3.31 at
    // 0.5 and 2.50 at 10.
    gsl_min_fminimizer_set(m, &f, 1.0, 0.5, 10.0);
    for (int i = 0; i < 100; ++i) {
        gsl_min_fminimizer_iterate(m);
        if (gsl_min_test_interval(gsl_min_fminimizer_x_lower(m), gsl_min_fminimizer_x_upper(m),
                                  1e-8, 0) == GSL_SUCCESS)
            break;
    }
    // The minimum is read before the minimizer is freed, and the step h scales with it.
    const double tau = gsl_min_fminimizer_x_minimum(m), h = 1e-3 * tau;
    gsl_min_fminimizer_free(m);
    // The error from the second derivative of the negative log-likelihood.
    const double d2 =
        (gsl_b_f(tau + h, &u) - 2 * gsl_b_f(tau, &u) + gsl_b_f(tau - h, &u)) / (h * h);
    // The exact curvature at the minimum is n / tau^2, so the error comes out close to tau /
    // sqrt(n), about 4.5 % of tau for 500 times. The three evaluations for d2 are in the count.
    return Out{{tau}, {1 / std::sqrt(d2)}, {}, u.calls};
}
// [end]

// [user code: Ceres B]
struct NllB {
    Counted *u;
    template <class T>
    bool operator()(const T *tau, T *cost) const {
        ++u->calls;
        *cost = T(0);
        // log is left unqualified so that argument-dependent lookup finds the Ceres overload when
        // T carries derivatives.
        for (double t : u->d->times) *cost += log(tau[0]) + t / tau[0];
        return true;
    }
};
Out ceres_b(const Data &d) {
    Counted u{&d};
    double tau = 1.0;
    ceres::GradientProblem problem(new ceres::AutoDiffFirstOrderFunction<NllB, 1>(new NllB{&u}));
    ceres::GradientProblemSolver::Options options;
    ceres::GradientProblemSolver::Summary summary;
    ceres::Solve(options, problem, &tau, &summary);
    // The error from the second derivative of the negative log-likelihood.
    const double h = 1e-3 * tau;
    double f[3];
    // k = 0, 1, 2 evaluates at tau - h, tau and tau + h. The null gradient pointer asks for the
    // value alone, and these three calls count too.
    for (int k = 0; k < 3; ++k) {
        const double t = tau + (k - 1) * h;
        problem.Evaluate(&t, &f[k], nullptr);
    }
    return Out{{tau}, {1 / std::sqrt((f[0] - 2 * f[1] + f[2]) / (h * h))}, {}, u.calls};
}
// [end]

// -- C: two lines sharing their slope -----------------------------------------

// [user code: veldan C]
Out veldan_c(const Data &d, bool minos) {
    auto line = [](double x, double a, double s) { return a + s * x; };
    // Both costs name their slope "s", and the sum joins parameters by name, so the engine has
    // three parameters and not four.
    fit::LeastSquares c1(d.x1, d.y1, 0.3, line, {"a1", "s"});
    fit::LeastSquares c2(d.x2, d.y2, 0.5, line, {"a2", "s"});
    fit::Engine e(c1 + c2, {{"a1", 0.0}, {"s", 1.0}, {"a2", 0.0}});
    e.migrad();
    e.hesse();
    if (minos) e.minos();
    return veldan_out(e, minos);
}
// [end]

// [user code: GSL C]
int gsl_c_f(const gsl_vector *p, void *arg, gsl_vector *r) {
    Counted &u = *static_cast<Counted *>(arg);
    ++u.calls;
    const Data &d = *u.d;
    const double a1 = gsl_vector_get(p, 0), s = gsl_vector_get(p, 1), a2 = gsl_vector_get(p, 2);
    for (std::size_t i = 0; i < d.x1.size(); ++i)
        gsl_vector_set(r, i, (d.y1[i] - a1 - s * d.x1[i]) / 0.3);
    // The second line's residuals follow the first's in the same vector, entries 20 to 34 after 0
    // to 19, so the length set in fdf.n must be the sum of the two sizes.
    for (std::size_t i = 0; i < d.x2.size(); ++i)
        gsl_vector_set(r, d.x1.size() + i, (d.y2[i] - a2 - s * d.x2[i]) / 0.5);
    return GSL_SUCCESS;
}
Out gsl_c(const Data &d) {
    Counted u{&d};
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = gsl_c_f;
    fdf.n = d.x1.size() + d.x2.size();
    fdf.p = 3;
    fdf.params = &u;
    gsl_multifit_nlinear_parameters par = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace *w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &par, fdf.n, fdf.p);
    double x0[3] = {0.0, 1.0, 0.0};
    gsl_vector_view v = gsl_vector_view_array(x0, 3);
    gsl_multifit_nlinear_init(&v.vector, &fdf, w);
    int info = 0;
    gsl_multifit_nlinear_driver(200, 1e-8, 1e-8, 0.0, nullptr, nullptr, &info, w);
    Out o = gsl_out(w, u.calls);
    gsl_multifit_nlinear_free(w);
    return o;
}
// [end]

// [user code: Ceres C]
struct LinesC {
    Counted *u;
    template <class T>
    bool operator()(const T *a1, const T *s, const T *a2, T *r) const {
        ++u->calls;
        const Data &d = *u->d;
        for (std::size_t i = 0; i < d.x1.size(); ++i)
            r[i] = (d.y1[i] - a1[0] - s[0] * d.x1[i]) / 0.3;
        for (std::size_t i = 0; i < d.x2.size(); ++i)
            r[d.x1.size() + i] = (d.y2[i] - a2[0] - s[0] * d.x2[i]) / 0.5;
        return true;
    }
};
Out ceres_c(const Data &d) {
    Counted u{&d};
    double a1 = 0, s = 1, a2 = 0;
    ceres::Problem problem;
    // 35 is the 20 + 15 points that main checks for. The three blocks of size 1 must be passed in
    // the order of the functor's arguments: a1, s, a2.
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<LinesC, 35, 1, 1, 1>(new LinesC{&u}),
                             nullptr, &a1, &s, &a2);
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ceres::Covariance cov(ceres::Covariance::Options{});
    // The diagonal blocks suffice, as the table shows errors and no correlations.
    std::vector<std::pair<const double *, const double *>> blocks = {
        {&a1, &a1}, {&s, &s}, {&a2, &a2}};
    cov.Compute(blocks, &problem);
    Out o{{a1, s, a2}, {}, {}, u.calls};
    for (const auto &b : blocks) {
        double c = 0;
        cov.GetCovarianceBlock(b.first, b.first, &c);
        o.errors.push_back(std::sqrt(c));
    }
    return o;
}
// [end]

// -- the references ----------------------------------------------------------

// B: the mean time, its error tau / sqrt(n) (the exact curvature), and the
// interval where the negative log-likelihood rises by 0.5, by bisection.
Out reference_b(const Data &d) {
    double m = 0;
    for (double t : d.times) m += t;
    const double n = d.times.size();
    m /= n;
    auto rise = [&](double tau) { return nll_b(d, tau) - nll_b(d, m) - 0.5; };
    auto cross = [&](double lo, double hi) {
        // rise is -0.5 at the mean and grows away from it, so it falls towards the mean on the
        // lower side and climbs on the upper. This flag lets one bisection serve both.
        const bool up = rise(hi) > rise(lo);
        // 200 halvings go past the resolution of a double. The crossings must lie between m / 2
        // and 2m: there the function has risen by 0.307 n and 0.193 n, about 153 and 97 for 500
        // times, far above 0.5.
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            ((rise(mid) > 0) == up ? hi : lo) = mid;
        }
        return 0.5 * (lo + hi);
    };
    return Out{{m}, {m / std::sqrt(n)}, {{cross(0.5 * m, m) - m, cross(m, 2 * m) - m}}, 0};
}

// C: the normal equations of the three parameters, and their inverse.
Out reference_c(const Data &d) {
    double a[3][3] = {}, b[3] = {};
    // Adds one point to the weighted normal equations; k picks the intercept, while the slope
    // column is shared. A point of the first line at x = 2 with sigma 0.3 has row {1, 2, 0} and
    // weight 11.1, and adds 44.4 to a[1][1].
    auto add = [&](double x, double y, double sigma, int k) {
        const double row[3] = {k == 0 ? 1.0 : 0.0, x, k == 1 ? 1.0 : 0.0}, w = 1 / (sigma * sigma);
        for (int i = 0; i < 3; ++i) {
            b[i] += w * row[i] * y;
            for (int j = 0; j < 3; ++j) a[i][j] += w * row[i] * row[j];
        }
    };
    for (std::size_t i = 0; i < d.x1.size(); ++i) add(d.x1[i], d.y1[i], 0.3, 0);
    for (std::size_t i = 0; i < d.x2.size(); ++i) add(d.x2[i], d.y2[i], 0.5, 1);
    // Inverse by cofactors.
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically gives the cofactor its sign without a separate factor.
            // Rows follow j and columns follow i, which supplies the transpose: inv[0][1] is
            // (a[2][1] a[0][2] - a[2][2] a[0][1]) / det.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    Out o;
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        for (int j = 0; j < 3; ++j) v += inv[i][j] * b[j];
        o.values.push_back(v);
        o.errors.push_back(std::sqrt(inv[i][i]));
        o.asym.emplace_back(-o.errors.back(), o.errors.back());  // a linear model: symmetric
    }
    return o;
}

// -- the tables -----------------------------------------------------------------

// The lines of user code between "// [user code: NAME]" and "// [end]".
int lines_of(const std::string &name) {
    std::ifstream in(VD_SIDEBYSIDE_SOURCE);
    std::string line;
    // -1 means the marker has not been seen; it is also the result when the source cannot be
    // opened or the name is not found, and row then leaves the cell empty.
    int n = -1;
    while (std::getline(in, line)) {
        if (line == "// [user code: " + name + "]") {
            n = 0;
            continue;
        }
        if (n >= 0 && line == "// [end]") return n;
        // Blank lines are skipped, but a line holding just a comment counts, so text added between
        // the markers changes the printed number.
        if (n >= 0 && line.find_first_not_of(' ') != std::string::npos) ++n;
    }
    return -1;
}

// The pattern must take exactly one double. Results longer than 63 characters are cut.
std::string fmt(const char *pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

std::string join(const std::vector<double> &v, const char *pattern) {
    std::string s;
    char buf[64];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(buf, sizeof buf, pattern, v[i]);
        s += (i ? ", " : "") + std::string(buf);
    }
    return s;
}

std::string asym(const Out &o) {
    if (o.asym.empty()) return "—";
    std::string s;
    char buf[64];
    for (std::size_t i = 0; i < o.asym.size(); ++i) {
        // The plus flag prints the sign of the upper offset, as in "-33.02 / +33.93".
        std::snprintf(buf, sizeof buf, "%.4g / %+.4g", o.asym[i].first, o.asym[i].second);
        s += (i ? "; " : "") + std::string(buf);
    }
    return s;
}

// The first n parameters of a result.
Out first(Out o, std::size_t n) {
    // The min stops resize from lengthening a short result and filling it with zeros.
    o.values.resize(std::min(n, o.values.size()));
    o.errors.resize(std::min(n, o.errors.size()));
    if (!o.asym.empty()) o.asym.resize(std::min(n, o.asym.size()));
    return o;
}

// A negative ms or lines, or a count of 0, prints as an empty cell; the reference rows rely on
// this.
void row(const char *tool, Out o, double ms, int lines, std::size_t shown) {
    o = first(std::move(o), shown);
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", tool, join(o.values, "%.6g").c_str(),
                join(o.errors, "%.4g").c_str(), asym(o).c_str(),
                o.calls ? std::to_string(o.calls).c_str() : "",
                ms >= 0 ? fmt("%.3g", ms).c_str() : "",
                lines >= 0 ? std::to_string(lines).c_str() : "");
}

// The result of the first run, and the best time of 5 in milliseconds.
std::pair<Out, double> timed(const std::function<Out()> &f) {
    Out first;
    double best = 1e300;
    // Each run repeats the whole fit from its start values. The minimum time is kept because other
    // load on the machine can only lengthen a run, and the calls reported are those of a single
    // run.
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        Out o = f();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        best = std::min(best, ms);
        if (k == 0) first = o;
    }
    return {first, best};
}

void table(const char *title, const char *shown, std::size_t nshown, const Out *reference,
           const char *ref_note, const std::function<Out(bool)> &veldan,
           const std::function<Out()> &gsl, const std::function<Out()> &ceres, const char *key) {
    std::printf("**%s** (shown: %s)\n\n", title, shown);
    std::printf(
        "| tool | values | parabolic errors | asymmetric errors (- / +) | calls | ms | lines |\n");
    std::printf("|---|---|---|---|---:|---:|---:|\n");
    if (reference) row(ref_note, *reference, -1, -1, nshown);
    const std::string k(key);
    // Veldan is timed twice, without and with MINOS, so the cost of the asymmetric errors shows
    // separately. Both rows give the same line count, since one function serves both.
    auto [v, tv] = timed([&] { return veldan(false); });
    row("veldan", v, tv, lines_of("veldan " + k), nshown);
    auto [vm, tvm] = timed([&] { return veldan(true); });
    row("veldan + MINOS", vm, tvm, lines_of("veldan " + k), nshown);
    auto [g, tg] = timed(gsl);
    row("GSL", g, tg, lines_of("GSL " + k), nshown);
    auto [c, tc] = timed(ceres);
    row("Ceres", c, tc, lines_of("Ceres " + k), nshown);
    std::printf("\n");
}

}  // namespace

int main() {
    const Data d = load();
    // This catches a missing or damaged data file, and it also guards the sizes 50 and 35 compiled
    // into the Ceres cost functions, which would otherwise read or write past the vectors.
    if (d.counts.size() != 50 || d.times.size() != 500 || d.x1.size() != 20 || d.x2.size() != 15) {
        std::fprintf(stderr, "vdsidebyside: cannot read %s\n", VD_SIDEBYSIDE_DATA);
        return 1;
    }
    // GSL's default handler aborts the program on an error; with it off, the functions return a
    // status instead.
    gsl_set_error_handler_off();
    // A1, A2: the likelihood-ratio intervals of the profiles that the Python
    // comparison page computes on the same data (python/bench/side_by_side.py).
    const Out ra1{{495.605, 3.91863, 0.574281},
                  {33.47, 0.04072, 0.03786},
                  {{-33.02, 33.93}, {-0.04073, 0.0408}, {-0.03652, 0.03937}},
                  0};
    const Out ra2{{496.512, 3.91153, 0.576778},
                  {33.39, 0.04117, 0.03585},
                  {{-33.22, 33.57}, {-0.04129, 0.04113}, {-0.03499, 0.03685}},
                  0};
    table(
        "A1. peak on a background, binned likelihood", "ns, mu, sigma", 3, &ra1, "reference",
        [&](bool m) { return veldan_a1(d, m); }, [&] { return gsl_a1(d); },
        [&] { return ceres_a1(d); }, "A1");
    table(
        "A2. peak on a background, chi-square", "ns, mu, sigma", 3, &ra2, "reference",
        [&](bool m) { return veldan_a2(d, m); }, [&] { return gsl_a2(d); },
        [&] { return ceres_a2(d); }, "A2");
    // These two references are computed from the loaded data, unlike the fixed numbers above, so
    // they follow a change of the data file.
    const Out rb = reference_b(d), rc = reference_c(d);
    table(
        "B. lifetime, 500 unbinned decay times", "tau", 1, &rb, "reference",
        [&](bool m) { return veldan_b(d, m); }, [&] { return gsl_b(d); },
        [&] { return ceres_b(d); }, "B");
    table(
        "C. two lines sharing a slope", "a1, s, a2", 3, &rc, "reference",
        [&](bool m) { return veldan_c(d, m); }, [&] { return gsl_c(d); },
        [&] { return ceres_c(d); }, "C");
    return 0;
}
