// The engine's own cost, measured as a user sees it: Veldan's MIGRAD against
// GSL's vector_bfgs2 with a central-difference gradient, both on cheap
// functions, in one process.
//
// Problems: the extended Rosenbrock function at 10, 20 and 50 parameters from
// (-1.2, 1, ...), and a correlated quadratic (tridiagonal, neighbours
// correlated 0.9) at 10 and 50 parameters from 0; the minimum is 0 for all.
// At 50 parameters Rosenbrock is also run by Veldan with every parameter
// limited to [-5, 5], by MIGRAD alone and by MIGRAD then HESSE.
//
// Every method runs until it stops by its own test (the settings of
// vdcompare).  The runs of all methods and problems are interleaved, round
// after round, and each figure is the median over the rounds of the process
// CPU time, so that a slow spell of the shared machine hits all of them
// alike; ratios are taken within the one run of this program.
//
// Reported per run: the FCN calls until the method stopped, the call at which
// f first came to 1e-10 or below, the CPU time of the whole run (set-up of
// the engine or minimizer included), the CPU time until that first call, and
// the cost per call of the method itself: the run's time less the time the
// same number of bare FCN calls takes, divided by the calls.
//
// Usage: vdspeed [rounds]
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#include <gsl/gsl_vector.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "../extrosen.h"
#include "vdlib.h"

namespace {

constexpr long maxcalls = 100000;
constexpr double target = 1e-10;

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

enum class Kind { rosen, quad };

struct Problem {
    std::string name;
    Kind kind;
    int n;
    bool limits;  // Veldan only: every parameter in [-5, 5]
    bool hesse;   // Veldan only: HESSE after MIGRAD
    bool gsl;     // GSL runs it too
};

// sum d_i^2 + 0.9 sum d_i d_(i+1), d_i = x_i - (1 + i / n): the Hessian is
// tridiagonal with 2 on the diagonal and 0.9 beside it, positive-definite.
double quad(const double *x, int n) {
    double f = 0;
    double prev = 0;
    for (int i = 0; i < n; ++i) {
        const double d = x[i] - (1 + double(i) / n);
        f += d * d + 0.9 * prev * d;
        prev = d;
    }
    return f;
}

struct Counter {
    const Problem *p = nullptr;
    long calls = 0;
    long first_hit = -1;
    double hit_time = 0;

    double operator()(const double *x) {
        ++calls;
        const double f = p->kind == Kind::rosen ? vdbench::extrosen(x, p->n) : quad(x, p->n);
        if (first_hit < 0 && f <= target) {
            first_hit = calls;
            hit_time = cpu_now();
        }
        return f;
    }
};

std::vector<double> start(const Problem &p) {
    std::vector<double> x(p.n);
    for (int k = 0; k < p.n; ++k) x[k] = p.kind == Kind::rosen ? (k % 2 ? 1.0 : -1.2) : 0.0;
    return x;
}

double first_step(double v) {
    return v != 0 ? 0.1 * std::fabs(v) : 0.1;
}

FILE *devnull = nullptr;

extern "C" void veldan_fcn(int, double *, double *fval, const double *xval, int, void *userarg) {
    *fval = (*static_cast<Counter *>(userarg))(xval);
}

// MIGRAD with the tolerance 1e-8 and the call limit, as vdcompare runs it.
double run_veldan(const Problem &p, Counter &c) {
    vdattach(6, devnull);
    vdinit(5, 6, 7);
    int err = 0;
    const double quiet[] = {-1};
    vdexcm(veldan_fcn, "SET PRINT", quiet, 1, &err, &c);
    const std::vector<double> x0 = start(p);
    for (int k = 1; k <= p.n; ++k) {
        double lo = p.limits ? -5 : 0, hi = p.limits ? 5 : 0;
        const std::string name = "p" + std::to_string(k);
        vdparm(k, name.c_str(), x0[k - 1], first_step(x0[k - 1]), &lo, &hi, &err);
    }
    const double args[] = {double(maxcalls), 1e-8};
    vdexcm(veldan_fcn, "MIGRAD", args, 2, &err, &c);
    if (p.hesse) vdexcm(veldan_fcn, "HESSE", nullptr, 0, &err, &c);
    std::vector<double> x(p.n);
    for (int k = 1; k <= p.n; ++k)
        vdpout(k, nullptr, 0, &x[k - 1], nullptr, nullptr, nullptr, nullptr);
    return p.kind == Kind::rosen ? vdbench::extrosen(x.data(), p.n) : quad(x.data(), p.n);
}

double gsl_f(const gsl_vector *v, void *arg) {
    return (*static_cast<Counter *>(arg))(v->data);
}

void gsl_df(const gsl_vector *v, void *arg, gsl_vector *g) {
    Counter &c = *static_cast<Counter *>(arg);
    const int n = int(v->size);
    double x[128];
    std::copy(v->data, v->data + n, x);
    const double h0 = std::cbrt(std::numeric_limits<double>::epsilon());
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        const double h = h0 * std::max(std::fabs(xi), 1e-8);
        x[i] = xi + h;
        const double fp = c(x);
        x[i] = xi - h;
        const double fm = c(x);
        x[i] = xi;
        gsl_vector_set(g, i, (fp - fm) / (2 * h));
    }
}

void gsl_fdf(const gsl_vector *v, void *arg, double *f, gsl_vector *g) {
    *f = gsl_f(v, arg);
    gsl_df(v, arg, g);
}

// vector_bfgs2 as vdcompare runs it: first step 1% of the start's length,
// line tolerance 0.1, stop at a gradient norm of 1e-10 of the value or when
// an iteration makes no progress.
double run_gsl(const Problem &p, Counter &c) {
    const int n = p.n;
    const std::vector<double> x0 = start(p);
    gsl_vector *x = gsl_vector_alloc(n);
    double norm = 0;
    for (int i = 0; i < n; ++i) {
        gsl_vector_set(x, i, x0[i]);
        norm += x0[i] * x0[i];
    }
    norm = std::sqrt(norm);
    gsl_multimin_function_fdf fdf{gsl_f, gsl_df, gsl_fdf, size_t(n), &c};
    gsl_multimin_fdfminimizer *s =
        gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, n);
    gsl_multimin_fdfminimizer_set(s, &fdf, x, 0.01 * (norm > 0 ? norm : 1), 0.1);
    while (c.calls < maxcalls) {
        if (gsl_multimin_fdfminimizer_iterate(s) != GSL_SUCCESS) break;
        const double f = gsl_multimin_fdfminimizer_minimum(s);
        if (gsl_multimin_test_gradient(gsl_multimin_fdfminimizer_gradient(s),
                                       1e-10 * std::max(std::fabs(f), 1e-300)) == GSL_SUCCESS)
            break;
    }
    const gsl_vector *xf = gsl_multimin_fdfminimizer_x(s);
    const double f = p.kind == Kind::rosen ? vdbench::extrosen(xf->data, n) : quad(xf->data, n);
    gsl_multimin_fdfminimizer_free(s);
    gsl_vector_free(x);
    return f;
}

// The bare cost of `calls` FCN calls through the same counter, at points
// that change with every call so that nothing is hoisted out of the loop.
double bare(const Problem &p, long calls) {
    Problem q = p;
    Counter c{&q};
    std::vector<double> x = start(p);
    volatile double sink = 0;
    const double t0 = cpu_now();
    for (long k = 0; k < calls; ++k) {
        x[size_t(k % p.n)] += 1e-9;
        sink = sink + c(x.data());
    }
    return cpu_now() - t0;
}

struct Sample {
    long calls = 0;
    long hit = -1;
    double fval = 0;
    std::vector<double> run, tohit, fcn;
};

double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    devnull = std::fopen("/dev/null", "w");
    if (!devnull) return 1;
    gsl_set_error_handler_off();

    const std::vector<Problem> problems = {
        {"Rosen10", Kind::rosen, 10, false, false, true},
        {"Rosen20", Kind::rosen, 20, false, false, true},
        {"Rosen50", Kind::rosen, 50, false, false, true},
        {"Quad10", Kind::quad, 10, false, false, true},
        {"Quad50", Kind::quad, 50, false, false, true},
        {"Rosen50 lim", Kind::rosen, 50, true, false, false},
        {"Rosen50+H", Kind::rosen, 50, false, true, false},
        {"Rosen50 lim+H", Kind::rosen, 50, true, true, false},
    };
    // [problem][0 Veldan, 1 GSL]
    std::vector<std::vector<Sample>> s(problems.size(), std::vector<Sample>(2));
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < problems.size(); ++i) {
            const Problem &p = problems[i];
            for (int m = 0; m < (p.gsl ? 2 : 1); ++m) {
                Counter c{&p};
                const double t0 = cpu_now();
                const double f = m == 0 ? run_veldan(p, c) : run_gsl(p, c);
                const double t1 = cpu_now();
                Sample &x = s[i][m];
                x.calls = c.calls;
                x.hit = c.first_hit;
                x.fval = f;
                x.run.push_back(t1 - t0);
                if (c.first_hit >= 0) x.tohit.push_back(c.hit_time - t0);
                x.fcn.push_back(bare(p, c.calls));
            }
        }
    }

    std::printf("Medians over %d interleaved rounds of process CPU time.\n", rounds);
    std::printf("%-14s %-7s %6s %6s %9s %9s %8s %9s %10s %8s %8s\n", "problem", "method", "calls",
                "hit", "run ms", "to hit ms", "fcn ns", "engine ns", "final f", "run V/G",
                "hit V/G");
    for (size_t i = 0; i < problems.size(); ++i) {
        const Problem &p = problems[i];
        for (int m = 0; m < (p.gsl ? 2 : 1); ++m) {
            const Sample &x = s[i][m];
            const double run = median(x.run);
            const double fcn = median(x.fcn);
            const double per = 1e9 * fcn / double(x.calls);
            const double engine = 1e9 * (run - fcn) / double(x.calls);
            char ratio[16] = "";
            char hitratio[16] = "";
            if (m == 0 && p.gsl) {
                std::snprintf(ratio, sizeof ratio, "%.2f", run / median(s[i][1].run));
                std::snprintf(hitratio, sizeof hitratio, "%.2f",
                              median(x.tohit) / median(s[i][1].tohit));
            }
            std::printf("%-14s %-7s %6ld %6ld %9.3f %9.3f %8.1f %9.1f %10.2e %8s %8s\n",
                        p.name.c_str(), m == 0 ? "Veldan" : "GSL", x.calls, x.hit, 1e3 * run,
                        1e3 * median(x.tohit), per, engine, x.fval, ratio, hitratio);
        }
    }
    std::fclose(devnull);
    return 0;
}
