// Veldan's least-squares minimizer (vdlsqf) against GSL's
// gsl_multifit_nlinear and, when it is installed, Ceres, on curve fits from
// m = 100 to 10^6 residuals, side by side in one process:
//   exp3  = a exp(-b x) + c                                        (p = 3)
//   mix10 = line + exponential + Gaussian peak + sine              (p = 10)
// on data drawn from the model with Gaussian scatter of a fixed seed, every
// solver from the same start, with finite differences (forward) and with
// an analytic Jacobian (Ceres: automatic differentiation), at each solver's
// default tolerances and at tight ones.
//
// Reported per fit: the wall time of the whole fit (set-up included; the
// median of --runs runs), the calls of the residual function (every residual
// vector counts one, those of finite differences included; a Jacobian call
// counts one; Ceres's automatic differentiation counts one per evaluation of
// residuals and Jacobian together), the time outside the user's functions
// (own: the solver's own work, set-up included), the sum of squares reached
// and how far
// it lies above the minimum (dSSR: against Veldan's fit with the analytic
// Jacobian and tolerance 1e-20, untimed; with chi-square residuals a dSSR
// of d puts the parameters up to sqrt(d) standard deviations from the
// minimum), and the time against the best peer of the same kind (finite
// differences against finite differences, Veldan's analytic Jacobian
// against Ceres's automatic differentiation).  Pin it to one core
// (taskset -c N) on a shared machine.
//
// --veldan-tol=T runs Veldan at tolerance T instead of its default (the
// others stay at theirs).  --covariance has Ceres also compute the
// covariance of the parameters (ceres::Covariance, its default options but
// one thread), timed and counted with the fit: Veldan's fit includes its
// error matrix, Ceres's Solve does not.  --print=L runs Veldan at print
// level L to stderr (2 shows each iteration's F, EDM and calls).
//
// Usage: vdlsqscale [--runs=R] [--sizes=100,10000,...] [--tight] [--model=exp3|mix10]
//                   [--veldan-tol=T] [--covariance] [--print=L]
#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#if VDLSQSCALE_CERES
#include <ceres/ceres.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vdlib.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double sigma = 0.1;

// The models, templated for automatic differentiation.
template <typename T>
T exp3(const T *p, double x) {
    using std::exp;
    return p[0] * exp(-p[1] * x) + p[2];
}
template <typename T>
T mix10(const T *p, double x) {
    using std::exp;
    using std::sin;
    const T z = (x - p[5]) / p[6];
    return p[0] + p[1] * x + p[2] * exp(-p[3] * x) + p[4] * exp(-0.5 * z * z) +
           p[7] * sin(p[8] * x + p[9]);
}

// The analytic Jacobian of f (not of the residuals) at x, into d[0..p-1].
void dexp3(const double *p, double x, double *d) {
    const double e = std::exp(-p[1] * x);
    d[0] = e, d[1] = -p[0] * x * e, d[2] = 1;
}
void dmix10(const double *p, double x, double *d) {
    const double e = std::exp(-p[3] * x);
    const double z = (x - p[5]) / p[6], g = std::exp(-0.5 * z * z);
    const double a = p[8] * x + p[9];
    d[0] = 1, d[1] = x, d[2] = e, d[3] = -p[2] * x * e;
    d[4] = g, d[5] = p[4] * g * z / p[6], d[6] = p[4] * g * z * z / p[6];
    d[7] = std::sin(a), d[8] = p[7] * x * std::cos(a), d[9] = p[7] * std::cos(a);
}

struct Fit {
    const char *name;
    int p;
    double xmax;
    std::vector<double> truth, start;
    std::vector<double> x, y;
    long calls = 0;
    double inside = 0;  // seconds inside the residual and Jacobian functions
    double value(const double *q, double xx) const { return p == 3 ? exp3(q, xx) : mix10(q, xx); }
    void deriv(const double *q, double xx, double *d) const {
        if (p == 3)
            dexp3(q, xx, d);
        else
            dmix10(q, xx, d);
    }
};

// Adds the time from its making to its end to the fit's time inside the
// user's functions.
struct Inside {
    Fit &f;
    Clock::time_point t0 = Clock::now();
    explicit Inside(Fit &fit) : f(fit) {}
    ~Inside() { f.inside += std::chrono::duration<double>(Clock::now() - t0).count(); }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;
};

Fit make(const std::string &model, int m) {
    Fit f;
    if (model == "exp3") {
        f.name = "exp3";
        f.p = 3;
        f.xmax = 5;
        f.truth = {3, 1.3, 0.5};
        f.start = {1, 0.5, 0};
    } else {
        f.name = "mix10";
        f.p = 10;
        f.xmax = 10;
        f.truth = {1, 0.2, 3, 0.7, 2, 5, 0.8, 0.5, 2.0, 0.3};
        f.start = {0.8, 0.25, 2.5, 0.6, 1.5, 5.3, 1.0, 0.4, 2.05, 0.2};
    }
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> n01(0, 1);
    for (int i = 0; i < m; ++i) {
        const double x = f.xmax * (i + 0.5) / m;
        f.x.push_back(x);
        f.y.push_back(f.value(f.truth.data(), x) + sigma * n01(rng));
    }
    return f;
}

double ssr_at(const Fit &f, const double *q) {
    double s = 0;
    for (size_t i = 0; i < f.x.size(); ++i) {
        const double r = (f.y[i] - f.value(q, f.x[i])) / sigma;
        s += r * r;
    }
    return s;
}

struct Outcome {
    double seconds = 0;
    long calls = 0;
    double own = 0;  // seconds outside the user's functions
    double ssr = 0;
    bool ok = false;
};

// --- Veldan ----------------------------------------------------------------

FILE *devnull = nullptr;
double veldantol = 0;     // --veldan-tol
bool covariance = false;  // --covariance
double printlevel = -1;   // --print: Veldan's print level (2 shows its iterations)

extern "C" int vd_resid_fn(int, int m, double *r, const double *q, void *u) {
    Fit &f = *static_cast<Fit *>(u);
    ++f.calls;
    const Inside in(f);
    for (int i = 0; i < m; ++i) r[i] = (f.y[i] - f.value(q, f.x[i])) / sigma;
    return m;
}

extern "C" int vd_jac_fn(int, int m, double *j, const double *q, void *u) {
    Fit &f = *static_cast<Fit *>(u);
    ++f.calls;
    const Inside in(f);
    double d[10];
    for (int i = 0; i < m; ++i) {
        f.deriv(q, f.x[i], d);
        for (int k = 0; k < f.p; ++k) j[size_t(k) * size_t(m) + size_t(i)] = -d[k] / sigma;
    }
    return m;
}

Outcome veldan(Fit &f, bool analytic, bool tight) {
    Outcome o;
    f.calls = 0;
    f.inside = 0;
    const auto t0 = Clock::now();
    vdattach(6, printlevel >= 0 ? stderr : devnull);
    vdinit(5, 6, 7);
    int err = 0;
    const double quiet[] = {printlevel};
    vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
    for (int k = 0; k < f.p; ++k) {
        const std::string name = "p" + std::to_string(k + 1);
        double lo = 0, hi = 0;
        const double v = f.start[size_t(k)];
        vdparm(k + 1, name.c_str(), v, v != 0 ? 0.1 * std::fabs(v) : 0.1, &lo, &hi, &err);
    }
    vdlsqf(vd_resid_fn, analytic ? vd_jac_fn : nullptr, int(f.x.size()), 0,
           tight ? 1e-20 : veldantol, &err, &f);
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double q[10];
    for (int k = 0; k < f.p; ++k) {
        double e = 0;
        vdpout(k + 1, nullptr, 0, &q[k], &e, nullptr, nullptr, nullptr);
    }
    vdattach(6, stdout);
    o.calls = f.calls;
    o.own = o.seconds - f.inside;
    o.ssr = ssr_at(f, q);
    o.ok = err == 0;
    return o;
}

// --- GSL ---------------------------------------------------------------------

int gsl_f(const gsl_vector *q, void *u, gsl_vector *r) {
    Fit &f = *static_cast<Fit *>(u);
    ++f.calls;
    const Inside in(f);
    for (size_t i = 0; i < f.x.size(); ++i)
        gsl_vector_set(r, i, (f.y[i] - f.value(q->data, f.x[i])) / sigma);
    return GSL_SUCCESS;
}

int gsl_df(const gsl_vector *q, void *u, gsl_matrix *j) {
    Fit &f = *static_cast<Fit *>(u);
    ++f.calls;
    const Inside in(f);
    double d[10];
    for (size_t i = 0; i < f.x.size(); ++i) {
        f.deriv(q->data, f.x[i], d);
        for (int k = 0; k < f.p; ++k) gsl_matrix_set(j, i, size_t(k), -d[k] / sigma);
    }
    return GSL_SUCCESS;
}

Outcome gsl(Fit &f, bool analytic, bool tight) {
    Outcome o;
    f.calls = 0;
    f.inside = 0;
    const auto t0 = Clock::now();
    const size_t m = f.x.size(), p = size_t(f.p);
    gsl_multifit_nlinear_parameters par = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_workspace *w =
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &par, m, p);
    gsl_multifit_nlinear_fdf fdf;
    fdf.f = gsl_f;
    fdf.df = analytic ? gsl_df : nullptr;
    fdf.fvv = nullptr;
    fdf.n = m;
    fdf.p = p;
    fdf.params = &f;
    gsl_vector_view x0 = gsl_vector_view_array(f.start.data(), p);
    gsl_multifit_nlinear_init(&x0.vector, &fdf, w);
    const double tol = tight ? 1e-15 : 1e-8;
    int info = 0;
    const int st = gsl_multifit_nlinear_driver(1000, tol, tol, tight ? 1e-15 : 0.0, nullptr,
                                               nullptr, &info, w);
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    o.calls = f.calls;
    o.own = o.seconds - f.inside;
    o.ssr = ssr_at(f, gsl_multifit_nlinear_position(w)->data);
    o.ok = st == GSL_SUCCESS;
    gsl_multifit_nlinear_free(w);
    return o;
}

// --- Ceres -------------------------------------------------------------------

#if VDLSQSCALE_CERES
struct CeresResiduals {
    Fit *f;
    template <typename T>
    bool operator()(T const *const *q, T *r) const {
        ++f->calls;
        const Inside in(*f);
        for (size_t i = 0; i < f->x.size(); ++i) {
            const T v = f->p == 3 ? exp3(q[0], f->x[i]) : mix10(q[0], f->x[i]);
            r[i] = (f->y[i] - v) / sigma;
        }
        return true;
    }
};

Outcome ceres_fit(Fit &f, bool autodiff, bool tight) {
    Outcome o;
    f.calls = 0;
    f.inside = 0;
    const auto t0 = Clock::now();
    std::vector<double> q = f.start;
    ceres::Problem problem;
    ceres::CostFunction *cost = nullptr;
    if (autodiff) {
        auto *c =
            new ceres::DynamicAutoDiffCostFunction<CeresResiduals, 10>(new CeresResiduals{&f});
        c->AddParameterBlock(f.p);
        c->SetNumResiduals(int(f.x.size()));
        cost = c;
    } else {
        auto *c = new ceres::DynamicNumericDiffCostFunction<CeresResiduals, ceres::FORWARD>(
            new CeresResiduals{&f});
        c->AddParameterBlock(f.p);
        c->SetNumResiduals(int(f.x.size()));
        cost = c;
    }
    problem.AddResidualBlock(cost, nullptr, q.data());
    ceres::Solver::Options opt;
    opt.linear_solver_type = ceres::DENSE_QR;
    opt.num_threads = 1;
    opt.max_num_iterations = 1000;
    opt.logging_type = ceres::SILENT;
    if (tight) opt.function_tolerance = opt.gradient_tolerance = opt.parameter_tolerance = 1e-15;
    ceres::Solver::Summary sum;
    ceres::Solve(opt, &problem, &sum);
    bool covok = true;
    if (covariance) {
        ceres::Covariance::Options copt;
        copt.num_threads = 1;
        ceres::Covariance cov(copt);
        const std::vector<std::pair<const double *, const double *>> blocks = {
            {q.data(), q.data()}};
        std::vector<double> c(size_t(f.p) * size_t(f.p));
        covok = cov.Compute(blocks, &problem) &&
                cov.GetCovarianceBlock(q.data(), q.data(), c.data()) && std::isfinite(c[0]);
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    o.calls = f.calls;
    o.own = o.seconds - f.inside;
    o.ssr = ssr_at(f, q.data());
    o.ok = sum.termination_type == ceres::CONVERGENCE && covok;
    return o;
}
#endif

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Method {
    const char *name;
    bool analytic;  // an analytic Jacobian (or automatic differentiation)
    bool veldan;
    Outcome (*run)(Fit &, bool, bool);
};

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    bool tight = false;
    std::vector<int> sizes = {100, 10000, 100000, 1000000};
    std::vector<std::string> models = {"exp3", "mix10"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a == "--tight") {
            tight = true;
        } else if (a.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            std::stringstream ss(a.substr(8));
            for (std::string t; std::getline(ss, t, ',');) sizes.push_back(std::atoi(t.c_str()));
        } else if (a.rfind("--model=", 0) == 0) {
            models = {a.substr(8)};
        } else if (a.rfind("--veldan-tol=", 0) == 0) {
            veldantol = std::atof(a.c_str() + 13);
        } else if (a == "--covariance") {
            covariance = true;
        } else if (a.rfind("--print=", 0) == 0) {
            printlevel = std::atof(a.c_str() + 8);
        } else {
            std::fprintf(stderr,
                         "usage: vdlsqscale [--runs=R] [--sizes=100,10000,...] [--tight] "
                         "[--model=exp3|mix10] [--veldan-tol=T] [--covariance] [--print=L]\n");
            return 2;
        }
    }
    devnull = std::fopen("/dev/null", "w");
    gsl_set_error_handler_off();
    std::vector<Method> methods = {
        {"Veldan FD", false, true, veldan},
        {"GSL FD", false, false, gsl},
#if VDLSQSCALE_CERES
        {"Ceres numeric", false, false, ceres_fit},
#endif
        {"Veldan jac", true, true, veldan},
        {"GSL jac", true, false, gsl},
#if VDLSQSCALE_CERES
        {"Ceres autodiff", true, false, ceres_fit},
#endif
    };
    std::printf("Tolerances: %s. Wall time: the median of %d runs of the whole fit.\n",
                tight ? "tight (Veldan 1e-20, GSL and Ceres 1e-15)" : "each solver's default",
                runs);
    if (!tight && veldantol > 0) std::printf("Veldan's tolerance: %g.\n", veldantol);
    if (covariance) std::printf("Ceres: Solve and then Covariance, timed and counted together.\n");
    std::printf("dSSR: SSR above Veldan's with its Jacobian at tolerance 1e-20.\n");
    std::printf(
        "ratio: time over the best peer of the same kind (FD against FD; Veldan's\n"
        "Jacobian against Ceres's automatic differentiation, or GSL's without Ceres).\n\n");
    std::printf("%-6s %8s %-15s %11s %10s %7s %16s %9s %7s %s\n", "model", "m", "method", "time ms",
                "own ms", "calls", "SSR", "dSSR", "ratio", "ok");
    for (const std::string &model : models) {
        for (int m : sizes) {
            Fit f = make(model, m);
            const double ref = veldan(f, true, true).ssr;
            std::vector<Outcome> out;
            for (const Method &me : methods) {
                std::vector<double> t, own;
                Outcome o;
                for (int r = 0; r < runs; ++r) {
                    o = me.run(f, me.analytic, tight);
                    t.push_back(o.seconds);
                    own.push_back(o.own);
                }
                o.seconds = median(t);
                o.own = median(own);
                out.push_back(o);
            }
            for (size_t k = 0; k < methods.size(); ++k) {
                const Method &me = methods[k];
                double best = 0;
                if (me.veldan) {
                    for (size_t j = 0; j < methods.size(); ++j) {
                        if (methods[j].veldan || methods[j].analytic != me.analytic) continue;
#if VDLSQSCALE_CERES
                        if (me.analytic && std::string(methods[j].name) != "Ceres autodiff")
                            continue;
#endif
                        if (best == 0 || out[j].seconds < best) best = out[j].seconds;
                    }
                }
                char ratio[16] = "";
                if (best > 0) std::snprintf(ratio, sizeof ratio, "%.2f", out[k].seconds / best);
                std::printf("%-6s %8d %-15s %11.3f %10.3f %7ld %16.9g %9.1e %7s %s\n", f.name, m,
                            me.name, 1e3 * out[k].seconds, 1e3 * out[k].own, out[k].calls,
                            out[k].ssr, out[k].ssr - ref, ratio, out[k].ok ? "yes" : "NO");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::fclose(devnull);
    return 0;
}
