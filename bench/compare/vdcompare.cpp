// Veldan's MIGRAD against GSL's and NLopt's minimizers on the NIST StRD
// nonlinear regression problems (both starting points; the certified residual
// sum of squares is the minimum) and on the extended Rosenbrock function at
// 2, 10 and 50 parameters (minimum 0).
//
// Every method runs from the same start with one fixed set of settings for
// every problem, until it stops by its own convergence test (or a generous
// limit of calls).  Reported per run: whether the final value is within the
// target (NIST: SSR <= certified * (1 + 1e-6); Rosenbrock: f <= 1e-10), the
// FCN calls until the method stopped (gradient evaluations included), the
// wall time of the whole run (engine set-up included), and the call at which
// the function first took a value within the target.
//
// With --lsq, instead: the NIST problems fitted from the residuals by
// Veldan's least-squares minimizer (vdlsqf), by Ceres (when built with it:
// numeric differentiation, central and forward, default and tight
// tolerances; see lsq_ceres) and by GSL's
// gsl_multifit_nlinear (trust region with Levenberg-Marquardt steps, its
// default parameters: Moré's scaling, QR, forward-difference Jacobian), the
// latter with the tolerances of GSL's examples (xtol = gtol = 1e-8, ftol =
// 0) and with tight ones (1e-15), both at most 1000 iterations.  Reported
// per run: the log relative error (LRE, 0 to 11 digits) of the worst
// parameter, of the worst standard deviation (s sqrt(diag (J'J)^-1), from
// Veldan's errors and from gsl_multifit_nlinear_covar) and of the residual
// sum of squares, and the calls of the residual function (every one, those
// of finite differences included).  The lines "LSQ method dataset start par
// sd ssr/calls" are what python/bench/nist_lsq.py reads.
//
// Usage: vdcompare [--tolerance=T] [--errdef-variance] [--lsq] [nist-data-directory]
//   --tolerance=T       MIGRAD's and MINIMIZE's tolerance (default 1e-8);
//   --errdef-variance   on the NIST problems, ERRDEF at the certified SSR over
//                       the degrees of freedom and the tolerance T times that
//                       (knowledge a user would not have in advance);
//   --lsq               the least-squares comparison above.
#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_multimin.h>
#include <gsl/gsl_vector.h>
#include <nlopt.h>
#if VDCOMPARE_CERES
#include <ceres/ceres.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../../tests/nist_models.h"
#include "../extrosen.h"
#include "nist_data.h"
#include "vdlib.h"

#ifndef VDCOMPARE_DATA
#define VDCOMPARE_DATA "tests/data/nist-strd"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr long maxcalls = 100000;       // the call limit every method gets
constexpr double nist_rel = 1e-6;       // NIST target: relative to the certified SSR
constexpr double rosen_target = 1e-10;  // Rosenbrock target: absolute

// ---------------------------------------------------------------------------
// The problems.

struct Problem {
    std::string name;
    std::string start;                     // which starting point
    int n = 0;                             // number of parameters
    std::vector<double> x0;                // the start
    double fmin = 0;                       // the known minimum
    double target = 0;                     // a value at or below this counts as reached
    const vdnist::Model *model = nullptr;  // NIST only
    const vdcompare::NistFile *data = nullptr;
};

double nist_ssr(const Problem &p, const double *b) {
    const vdnist::Model &m = *p.model;
    const vdcompare::NistFile &d = *p.data;
    double s = 0;
    for (int i = 0; i < d.nobs; ++i) {
        const double obs = m.logy ? std::log(d.y[i]) : d.y[i];
        const double r = obs - m.f(b, &d.x[size_t(i) * m.npred]);
        s += r * r;
    }
    return s;
}

double value(const Problem &p, const double *x) {
    return p.model ? nist_ssr(p, x) : vdbench::extrosen(x, p.n);
}

// What every method's function sees: the problem, the count of calls and the
// first call within the target.
struct Counter {
    const Problem *p = nullptr;
    long calls = 0;
    long first_hit = -1;

    double operator()(const double *x) {
        ++calls;
        const double f = value(*p, x);
        if (first_hit < 0 && f <= p->target) first_hit = calls;
        return f;
    }
};

// The first step of each parameter: a tenth of its start value (0.1 at 0).
double first_step(double v) {
    return v != 0 ? 0.1 * std::fabs(v) : 0.1;
}

// ---------------------------------------------------------------------------
// The methods.  Each minimizes from p.x0 and returns the final point and a
// short word on how it stopped.

struct Outcome {
    std::vector<double> x;
    std::string how;
};

// Veldan: MIGRAD with a tolerance, MINIMIZE when it fails; nothing printed.
double veldan_tol = 1e-8;
bool errdef_variance = false;
FILE *devnull = nullptr;

extern "C" void veldan_fcn(int, double *, double *fval, const double *xval, int, void *userarg) {
    *fval = (*static_cast<Counter *>(userarg))(xval);
}

Outcome run_veldan(const Problem &p, Counter &c) {
    vdattach(6, devnull);
    vdinit(5, 6, 7);
    int err = 0;
    const double quiet[] = {-1};
    vdexcm(veldan_fcn, "SET PRINT", quiet, 1, &err, &c);
    for (int k = 1; k <= p.n; ++k) {
        double lo = 0, hi = 0;
        const std::string name = "p" + std::to_string(k);
        vdparm(k, name.c_str(), p.x0[k - 1], first_step(p.x0[k - 1]), &lo, &hi, &err);
    }
    double tol = veldan_tol;
    if (errdef_variance && p.data) {
        const double up[] = {p.fmin / (p.data->nobs - p.n)};
        vdexcm(veldan_fcn, "SET ERRDEF", up, 1, &err, &c);
        tol *= up[0];
    }
    const double args[] = {double(maxcalls), tol};
    Outcome o;
    vdexcm(veldan_fcn, "MIGRAD", args, 2, &err, &c);
    o.how = err == 0 ? "MIGRAD" : "MIGRAD failed";
    if (err != 0) {
        vdexcm(veldan_fcn, "MINIMIZE", args, 2, &err, &c);
        o.how += err == 0 ? ", MINIMIZE" : ", MINIMIZE failed";
    }
    o.x.resize(p.n);
    for (int k = 1; k <= p.n; ++k)
        vdpout(k, nullptr, 0, &o.x[k - 1], nullptr, nullptr, nullptr, nullptr);
    return o;
}

// GSL: the function and a central-difference gradient (2n calls).
double gsl_f(const gsl_vector *v, void *arg) {
    return (*static_cast<Counter *>(arg))(v->data);
}

void gsl_df_at(const gsl_vector *v, Counter &c, gsl_vector *g) {
    const int n = int(v->size);
    std::vector<double> x(v->data, v->data + n);
    const double h0 = std::cbrt(std::numeric_limits<double>::epsilon());
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        const double h = h0 * std::max(std::fabs(xi), 1e-8);
        x[i] = xi + h;
        const double fp = c(x.data());
        x[i] = xi - h;
        const double fm = c(x.data());
        x[i] = xi;
        gsl_vector_set(g, i, (fp - fm) / (2 * h));
    }
}

void gsl_df(const gsl_vector *v, void *arg, gsl_vector *g) {
    gsl_df_at(v, *static_cast<Counter *>(arg), g);
}

void gsl_fdf(const gsl_vector *v, void *arg, double *f, gsl_vector *g) {
    *f = gsl_f(v, arg);
    gsl_df(v, arg, g);
}

std::vector<double> to_vec(const gsl_vector *v) {
    return std::vector<double>(v->data, v->data + v->size);
}

// vector_bfgs2: first step 1% of the start's length, line tolerance 0.1; stops
// when the gradient norm falls below 1e-10 of the function value or when an
// iteration makes no progress.
Outcome run_gsl_bfgs2(const Problem &p, Counter &c) {
    const int n = p.n;
    gsl_vector *x = gsl_vector_alloc(n);
    double norm = 0;
    for (int i = 0; i < n; ++i) {
        gsl_vector_set(x, i, p.x0[i]);
        norm += p.x0[i] * p.x0[i];
    }
    norm = std::sqrt(norm);
    gsl_multimin_function_fdf fdf{gsl_f, gsl_df, gsl_fdf, size_t(n), &c};
    gsl_multimin_fdfminimizer *s =
        gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, n);
    gsl_multimin_fdfminimizer_set(s, &fdf, x, 0.01 * (norm > 0 ? norm : 1), 0.1);
    Outcome o{{}, "call limit"};
    while (c.calls < maxcalls) {
        const int st = gsl_multimin_fdfminimizer_iterate(s);
        if (st != GSL_SUCCESS) {
            o.how = st == GSL_ENOPROG ? "no progress" : gsl_strerror(st);
            break;
        }
        const double f = gsl_multimin_fdfminimizer_minimum(s);
        if (gsl_multimin_test_gradient(gsl_multimin_fdfminimizer_gradient(s),
                                       1e-10 * std::max(std::fabs(f), 1e-300)) == GSL_SUCCESS) {
            o.how = "gradient";
            break;
        }
    }
    o.x = to_vec(gsl_multimin_fdfminimizer_x(s));
    gsl_multimin_fdfminimizer_free(s);
    gsl_vector_free(x);
    return o;
}

// nmsimplex2: first steps a tenth of the start values; stops when the
// simplex size falls below 1e-10 of the length of the point.
Outcome run_gsl_simplex(const Problem &p, Counter &c) {
    const int n = p.n;
    gsl_vector *x = gsl_vector_alloc(n);
    gsl_vector *step = gsl_vector_alloc(n);
    for (int i = 0; i < n; ++i) {
        gsl_vector_set(x, i, p.x0[i]);
        gsl_vector_set(step, i, first_step(p.x0[i]));
    }
    gsl_multimin_function fn{gsl_f, size_t(n), &c};
    gsl_multimin_fminimizer *s =
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
    gsl_multimin_fminimizer_set(s, &fn, x, step);
    Outcome o{{}, "call limit"};
    while (c.calls < maxcalls) {
        const int st = gsl_multimin_fminimizer_iterate(s);
        if (st != GSL_SUCCESS) {
            o.how = gsl_strerror(st);
            break;
        }
        const double len = gsl_blas_dnrm2(gsl_multimin_fminimizer_x(s));
        if (gsl_multimin_test_size(gsl_multimin_fminimizer_size(s),
                                   1e-10 * std::max(len, 1e-300)) == GSL_SUCCESS) {
            o.how = "size";
            break;
        }
    }
    o.x = to_vec(gsl_multimin_fminimizer_x(s));
    gsl_multimin_fminimizer_free(s);
    gsl_vector_free(step);
    gsl_vector_free(x);
    return o;
}

// NLopt, derivative-free: first steps a tenth of the start values, xtol_rel
// 1e-10, ftol_rel 1e-12, the call limit as maxeval.
double nlopt_f(unsigned, const double *x, double *, void *arg) {
    return (*static_cast<Counter *>(arg))(x);
}

const char *nlopt_word(nlopt_result r) {
    switch (r) {
        case NLOPT_SUCCESS:
            return "success";
        case NLOPT_STOPVAL_REACHED:
            return "stopval";
        case NLOPT_FTOL_REACHED:
            return "ftol";
        case NLOPT_XTOL_REACHED:
            return "xtol";
        case NLOPT_MAXEVAL_REACHED:
            return "call limit";
        case NLOPT_MAXTIME_REACHED:
            return "time limit";
        case NLOPT_ROUNDOFF_LIMITED:
            return "roundoff";
        case NLOPT_FAILURE:
            return "failure";
        case NLOPT_INVALID_ARGS:
            return "invalid args";
        case NLOPT_OUT_OF_MEMORY:
            return "out of memory";
        case NLOPT_FORCED_STOP:
            return "forced stop";
        default:
            return "?";
    }
}

Outcome run_nlopt(nlopt_algorithm alg, const Problem &p, Counter &c) {
    const int n = p.n;
    nlopt_opt opt = nlopt_create(alg, unsigned(n));
    nlopt_set_min_objective(opt, nlopt_f, &c);
    std::vector<double> dx(n);
    for (int i = 0; i < n; ++i) dx[i] = first_step(p.x0[i]);
    nlopt_set_initial_step(opt, dx.data());
    nlopt_set_xtol_rel(opt, 1e-10);
    nlopt_set_ftol_rel(opt, 1e-12);
    nlopt_set_maxeval(opt, int(maxcalls));
    Outcome o{p.x0, ""};
    double f = 0;
    o.how = nlopt_word(nlopt_optimize(opt, o.x.data(), &f));
    nlopt_destroy(opt);
    return o;
}

Outcome run_bobyqa(const Problem &p, Counter &c) {
    return run_nlopt(NLOPT_LN_BOBYQA, p, c);
}
Outcome run_neldermead(const Problem &p, Counter &c) {
    return run_nlopt(NLOPT_LN_NELDERMEAD, p, c);
}

struct Method {
    const char *name;
    Outcome (*run)(const Problem &, Counter &);
};

const Method methods[] = {
    {"Veldan MIGRAD", run_veldan},        {"GSL bfgs2+cd", run_gsl_bfgs2},
    {"GSL nmsimplex2", run_gsl_simplex},  {"NLopt BOBYQA", run_bobyqa},
    {"NLopt NELDERMEAD", run_neldermead},
};
constexpr int nmethods = int(sizeof methods / sizeof methods[0]);

// ---------------------------------------------------------------------------
// One run, timed: repeated until 20 ms have passed (at most 50 times), the
// fastest repetition kept.

struct Result {
    bool reached = false;
    long calls = 0;
    long first_hit = -1;
    double seconds = 0;
    double fval = 0;
    std::string how;
};

Result measure(const Method &m, const Problem &p) {
    Result r;
    double best = std::numeric_limits<double>::infinity(), total = 0;
    for (int rep = 0; rep < 50 && (rep == 0 || total < 0.02); ++rep) {
        Counter c{&p};
        const auto t0 = Clock::now();
        Outcome o = m.run(p, c);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        total += dt;
        best = std::min(best, dt);
        if (rep == 0) {
            r.calls = c.calls;
            r.first_hit = c.first_hit;
            r.fval = value(p, o.x.data());
            r.reached = std::isfinite(r.fval) && r.fval <= p.target;
            r.how = o.how;
        }
    }
    r.seconds = best;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// ---------------------------------------------------------------------------
// Least squares from the residuals.

// The residuals of a NIST problem, counted.
constexpr int vdmaxpar = 100;

struct LsqCounter {
    const Problem *p = nullptr;
    long calls = 0;
    std::vector<double> buf;
    void residuals(const double *b, double *r) {
        ++calls;
        const vdnist::Model &m = *p->model;
        const vdcompare::NistFile &d = *p->data;
        for (int i = 0; i < d.nobs; ++i) {
            const double obs = m.logy ? std::log(d.y[i]) : d.y[i];
            r[i] = obs - m.f(b, &d.x[size_t(i) * m.npred]);
        }
    }
};

double lre(double est, double cert) {
    if (!std::isfinite(est)) return 0;
    if (est == cert) return 11;
    const double d = -std::log10(std::fabs(est - cert) / std::fabs(cert));
    return d > 0 ? std::min(d, 11.0) : 0.0;
}

struct LsqResult {
    double par = 0, sd = 0, ssr = 0;
    long calls = 0;
};

// The LREs of parameters b with deviations sd_unit for unit residual
// variance (times s here), the sum of squares computed afresh.
LsqResult lsq_judge(const Problem &p, std::vector<double> b, std::vector<double> sd_unit,
                    long calls) {
    const vdcompare::NistFile &d = *p.data;
    const double ssr = nist_ssr(p, b.data());
    const double s = std::sqrt(ssr / (d.nobs - p.n));
    for (double &v : sd_unit) v *= s;
    if (p.model->canon) p.model->canon(b.data(), sd_unit.data());
    LsqResult r;
    r.par = r.sd = 11;
    for (int k = 0; k < p.n; ++k) {
        r.par = std::min(r.par, lre(b[k], d.cert[k]));
        r.sd = std::min(r.sd, lre(sd_unit[k], d.certsd[k]));
    }
    r.ssr = lre(ssr, d.ssr);
    r.calls = calls;
    return r;
}

extern "C" int veldan_resid(int, int, double *r, const double *x, void *userarg) {
    auto &c = *static_cast<LsqCounter *>(userarg);
    c.residuals(x, r);
    return c.p->data->nobs;
}

// Veldan: vdlsqf with its defaults, nothing printed; errors with UP = 1.
LsqResult lsq_veldan(const Problem &p) {
    vdattach(6, devnull);
    vdinit(5, 6, 7);
    int err = 0;
    const double quiet[] = {-1};
    vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
    for (int k = 1; k <= p.n; ++k) {
        double lo = 0, hi = 0;
        const std::string name = "b" + std::to_string(k);
        vdparm(k, name.c_str(), p.x0[k - 1], first_step(p.x0[k - 1]), &lo, &hi, &err);
    }
    LsqCounter c;
    c.p = &p;
    vdlsqf(veldan_resid, nullptr, p.data->nobs, 0, 0, &err, &c);
    std::vector<double> b(p.n), e(p.n);
    for (int k = 1; k <= p.n; ++k)
        vdpout(k, nullptr, 0, &b[k - 1], &e[k - 1], nullptr, nullptr, nullptr);
    return lsq_judge(p, b, e, c.calls);
}

// GSL may hand strided views (a column of its Jacobian for a difference):
// the vectors are read and written element by element.
int gsl_resid(const gsl_vector *x, void *params, gsl_vector *f) {
    auto &c = *static_cast<LsqCounter *>(params);
    double b[vdmaxpar];
    for (size_t k = 0; k < x->size; ++k) b[k] = gsl_vector_get(x, k);
    c.buf.resize(f->size);
    c.residuals(b, c.buf.data());
    for (size_t i = 0; i < f->size; ++i) gsl_vector_set(f, i, c.buf[i]);
    return GSL_SUCCESS;
}

// GSL: gsl_multifit_nlinear with its default parameters (trust region,
// Levenberg-Marquardt steps, Moré's scaling, QR, forward differences),
// driven to its tests xtol, gtol, ftol within 1000 iterations.
LsqResult lsq_gsl(const Problem &p, double xtol, double gtol, double ftol) {
    const size_t m = size_t(p.data->nobs), n = size_t(p.n);
    LsqCounter c;
    c.p = &p;
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = gsl_resid;
    fdf.df = nullptr;
    fdf.fvv = nullptr;
    fdf.n = m;
    fdf.p = n;
    fdf.params = &c;
    gsl_multifit_nlinear_parameters par = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace *w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &par, m, n);
    gsl_vector *x = gsl_vector_alloc(n);
    for (size_t k = 0; k < n; ++k) gsl_vector_set(x, k, p.x0[k]);
    gsl_multifit_nlinear_init(x, &fdf, w);
    int info = 0;
    gsl_multifit_nlinear_driver(1000, xtol, gtol, ftol, nullptr, nullptr, &info, w);
    const gsl_vector *xf = gsl_multifit_nlinear_position(w);
    std::vector<double> b(xf->data, xf->data + n), e(n, std::nan(""));
    gsl_matrix *cov = gsl_matrix_alloc(n, n);
    if (gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(w), 0.0, cov) == GSL_SUCCESS)
        for (size_t k = 0; k < n; ++k) e[k] = std::sqrt(gsl_matrix_get(cov, k, k));
    gsl_matrix_free(cov);
    gsl_vector_free(x);
    gsl_multifit_nlinear_free(w);
    return lsq_judge(p, b, e, c.calls);
}

#if VDCOMPARE_CERES
// Ceres: one residual block of all the residuals, its numeric
// differentiation (central, Ceres's default, or forward), Levenberg-Marquardt
// with dense QR, at Ceres's default tolerances or tight ones (1e-15), at
// most 1000 iterations; deviations from ceres::Covariance ((J'J)^-1, dense
// SVD).  The calls counted are the solver's (the covariance's own
// Jacobian is not).
struct CeresNist {
    LsqCounter *c;
    bool operator()(double const *const *b, double *r) const {
        c->residuals(b[0], r);
        return true;
    }
};

template <ceres::NumericDiffMethodType kind>
LsqResult lsq_ceres(const Problem &p, bool tight) {
    LsqCounter c;
    c.p = &p;
    std::vector<double> b(p.x0.begin(), p.x0.end());
    ceres::Problem problem;
    auto *cost = new ceres::DynamicNumericDiffCostFunction<CeresNist, kind>(new CeresNist{&c});
    cost->AddParameterBlock(p.n);
    cost->SetNumResiduals(p.data->nobs);
    problem.AddResidualBlock(cost, nullptr, b.data());
    ceres::Solver::Options opt;
    opt.linear_solver_type = ceres::DENSE_QR;
    opt.num_threads = 1;
    opt.max_num_iterations = 1000;
    opt.logging_type = ceres::SILENT;
    if (tight) opt.function_tolerance = opt.gradient_tolerance = opt.parameter_tolerance = 1e-15;
    ceres::Solver::Summary sum;
    ceres::Solve(opt, &problem, &sum);
    const long calls = c.calls;
    std::vector<double> e(size_t(p.n), std::nan(""));
    ceres::Covariance::Options copt;
    copt.algorithm_type = ceres::DENSE_SVD;
    copt.min_reciprocal_condition_number = 1e-30;  // the NIST problems are ill-conditioned
    ceres::Covariance cov(copt);
    std::vector<std::pair<const double *, const double *>> blocks{{b.data(), b.data()}};
    std::vector<double> cm(size_t(p.n) * size_t(p.n));
    if (cov.Compute(blocks, &problem) && cov.GetCovarianceBlock(b.data(), b.data(), cm.data()))
        for (int k = 0; k < p.n; ++k) e[size_t(k)] = std::sqrt(cm[size_t(k) * size_t(p.n + 1)]);
    return lsq_judge(p, b, e, calls);
}
#endif

int run_lsq(const std::vector<Problem> &problems) {
    struct M {
        const char *name;
        LsqResult (*run)(const Problem &);
    };
    const M ms[] = {
        {"Veldan", lsq_veldan},
        {"GSL", [](const Problem &p) { return lsq_gsl(p, 1e-8, 1e-8, 0); }},
        {"GSL-tight", [](const Problem &p) { return lsq_gsl(p, 1e-15, 1e-15, 0); }},
#if VDCOMPARE_CERES
        {"Ceres-c", [](const Problem &p) { return lsq_ceres<ceres::CENTRAL>(p, false); }},
        {"Ceres-c-tight", [](const Problem &p) { return lsq_ceres<ceres::CENTRAL>(p, true); }},
        {"Ceres-f", [](const Problem &p) { return lsq_ceres<ceres::FORWARD>(p, false); }},
        {"Ceres-f-tight", [](const Problem &p) { return lsq_ceres<ceres::FORWARD>(p, true); }},
#endif
    };
    constexpr int nms = int(std::size(ms));
    std::printf(
        "LRE of the worst parameter, of the worst standard deviation and of the SSR;\n"
        "calls of the residual function (finite differences included).\n\n");
    std::printf("%-3s %-10s %-9s %5s %5s %5s %5s/%s\n", "", "method", "dataset", "start", "par",
                "sd", "ssr", "calls");
    struct Tally {
        int par = 0, sd = 0, ssr = 0;
        std::vector<double> calls;
    } tally[nms];
    for (const Problem &p : problems) {
        if (!p.model) continue;
        for (int k = 0; k < nms; ++k) {
            const LsqResult r = ms[k].run(p);
            std::printf("LSQ %-13s %-9s %5s %5.2f %5.2f %5.2f/%ld\n", ms[k].name, p.name.c_str(),
                        p.start.c_str(), r.par, r.sd, r.ssr, r.calls);
            tally[k].par += r.par >= 6;
            tally[k].sd += r.sd >= 4;
            tally[k].ssr += r.ssr >= 9;
            tally[k].calls.push_back(double(r.calls));
        }
    }
    std::printf("\n%-13s %7s %7s %7s %13s\n", "method", "par>=6", "sd>=4", "SSR>=9",
                "median calls");
    for (int k = 0; k < nms; ++k) {
        const size_t nrun = tally[k].calls.size();
        std::printf("%-13s %4d/%-2zu %4d/%-2zu %4d/%-2zu %13.1f\n", ms[k].name, tally[k].par, nrun,
                    tally[k].sd, nrun, tally[k].ssr, nrun, median(tally[k].calls));
    }
    return 0;
}

// The deviation of the final value from the minimum: relative for NIST,
// absolute for Rosenbrock.
double deviation(const Problem &p, double f) {
    return p.model ? (f - p.fmin) / p.fmin : f - p.fmin;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = VDCOMPARE_DATA;
    bool lsq = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--tolerance=", 0) == 0)
            veldan_tol = std::stod(a.substr(12));
        else if (a == "--errdef-variance")
            errdef_variance = true;
        else if (a == "--lsq")
            lsq = true;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr,
                         "usage: vdcompare [--tolerance=T] [--errdef-variance] [--lsq] "
                         "[data-directory]\n");
            return 2;
        } else
            dir = a;
    }
    devnull = std::fopen("/dev/null", "w");
    if (!devnull) {
        std::fprintf(stderr, "cannot open /dev/null\n");
        return 1;
    }
    gsl_set_error_handler_off();

    std::vector<vdcompare::NistFile> files(std::size(vdnist::models));
    std::vector<Problem> problems;
    for (size_t i = 0; i < std::size(vdnist::models); ++i) {
        const vdnist::Model &m = vdnist::models[i];
        std::string why;
        const std::string path = dir + "/" + std::string(m.name) + ".dat";
        if (!vdcompare::read_nist(path, m.npred, files[i], why) || files[i].npar != m.npar) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(),
                         why.empty() ? "parameter count differs from the model" : why.c_str());
            return 1;
        }
        for (int s = 0; s < 2; ++s) {
            Problem p;
            p.name = std::string(m.name);
            p.start = std::to_string(s + 1);
            p.n = m.npar;
            p.x0 = files[i].start[s];
            p.fmin = files[i].ssr;
            p.target = files[i].ssr * (1 + nist_rel);
            p.model = &m;
            p.data = &files[i];
            problems.push_back(p);
        }
    }
    for (int n : {2, 10, 50}) {
        Problem p;
        p.name = "Rosen" + std::to_string(n);
        p.start = "-1.2,1";
        p.n = n;
        for (int k = 0; k < n; ++k) p.x0.push_back(k % 2 ? 1.0 : -1.2);
        p.fmin = 0;
        p.target = rosen_target;
        problems.push_back(p);
    }
    if (lsq) {
        const int rc = run_lsq(problems);
        std::fclose(devnull);
        return rc;
    }

    std::printf("Target: NIST SSR <= certified * (1 + %.0e); Rosenbrock f <= %.0e.\n", nist_rel,
                rosen_target);
    std::printf(
        "Calls: FCN calls until the method stopped (gradient calls included); hit: the\n"
        "call at which f first came within the target (- never); dev: final relative\n"
        "deviation from the certified SSR (Rosenbrock: final f); time: one whole run.\n\n");
    std::printf("%-9s %-6s %-16s %-4s %7s %7s %11s %10s  %s\n", "problem", "start", "method", "ok",
                "calls", "hit", "time ms", "dev", "stopped by");
    std::vector<std::vector<Result>> all(problems.size());
    for (size_t i = 0; i < problems.size(); ++i) {
        const Problem &p = problems[i];
        for (const Method &m : methods) {
            Result r = measure(m, p);
            char hit[24] = "-";
            if (r.first_hit >= 0) std::snprintf(hit, sizeof hit, "%ld", r.first_hit);
            std::printf("%-9s %-6s %-16s %-4s %7ld %7s %11.3f %10.2e  %s\n", p.name.c_str(),
                        p.start.c_str(), m.name, r.reached ? "yes" : "NO", r.calls, hit,
                        1e3 * r.seconds, deviation(p, r.fval), r.how.c_str());
            all[i].push_back(r);
        }
    }

    std::printf("\nSummary over the %zu runs of each method (%zu NIST, 3 Rosenbrock):\n",
                problems.size(), problems.size() - 3);
    std::printf("%-16s %8s %13s %13s %13s %14s\n", "method", "reached", "median calls",
                "median (ok)", "median ms", "median ms (ok)");
    for (int k = 0; k < nmethods; ++k) {
        std::vector<double> calls, okcalls, ms, okms;
        int ok = 0;
        for (size_t i = 0; i < problems.size(); ++i) {
            const Result &r = all[i][k];
            calls.push_back(double(r.calls));
            ms.push_back(1e3 * r.seconds);
            if (r.reached) {
                ++ok;
                okcalls.push_back(double(r.calls));
                okms.push_back(1e3 * r.seconds);
            }
        }
        std::printf("%-16s %4d/%-3zu %13.0f %13.0f %13.3f %14.3f\n", methods[k].name, ok,
                    problems.size(), median(calls), median(okcalls), median(ms), median(okms));
    }
    // Where all methods reached: the calls each needed, as a fair comparison.
    std::vector<std::vector<double>> common(nmethods);
    int ncommon = 0;
    for (size_t i = 0; i < problems.size(); ++i) {
        bool every = true;
        for (int k = 0; k < nmethods; ++k) every = every && all[i][k].reached;
        if (!every) continue;
        ++ncommon;
        for (int k = 0; k < nmethods; ++k) common[k].push_back(double(all[i][k].calls));
    }
    std::printf("\nOn the %d runs every method reached, median calls:", ncommon);
    for (int k = 0; k < nmethods; ++k)
        std::printf("%s %s %.0f", k ? "," : "", methods[k].name, median(common[k]));
    std::printf("\n");
    std::fclose(devnull);
    return 0;
}
