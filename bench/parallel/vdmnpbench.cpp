// MINOS of every parameter with the analyses side by side (vdmnpa): the wall
// time for a user function that takes a fixed time per call, with 0 (one
// after another in the calling thread) and with n worker threads.  The
// function is a chain of curved valleys in 10 parameters plus a busy wait,
// so that every call costs a core for that long, as an expensive function
// would.
//
// Every run starts from the same minimum; the errors must be the same bits
// with any number of workers, and the program says so.  Beside each
// speed-up stands the bound the tasks allow: the calls of all analyses over
// the calls of the longest chain that n workers must run (the analyses
// handed out in order, each to the first free worker).
//
// Usage: vdmnpbench [ms per call] [workers...]   (default: 10 ms; 1 2 4 8 14)
// With VELDAN_BENCH_JSON set, the rows are also written to that file (the
// numbers docs/speed/parallel_fits_plot.py draws).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vdlib.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int npar = 10;

struct Problem {
    double ms = 0;
};

extern "C" void fcn(int, double *, double *fval, const double *x, int, void *arg) {
    double f = 0;
    for (int k = 0; k + 1 < npar; ++k) {
        const double a = x[k + 1] - 0.5 * x[k] * x[k];
        f += 4 * a * a + 0.2 * (1 - x[k]) * (1 - x[k]);
    }
    f += 0.05 * x[npar - 1] * x[npar - 1] * x[npar - 1] * x[npar - 1];
    const double ms = static_cast<const Problem *>(arg)->ms;
    if (ms > 0) {
        const Clock::time_point until =
            Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
        while (Clock::now() < until) {
        }
    }
    *fval = f;
}

void start(Problem &p) {
    vdopen(16, "/dev/null", "w");  // the banner and the reports: not timed, not shown
    vdinit(5, 16, 7);
    double off = -1;
    int err = 0;
    vdexcm(fcn, "SET PRINTOUT", &off, 1, &err, &p);
    for (int k = 1; k <= npar; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "x%d", k);
        double lo = 0, hi = 0;
        vdparm(k, name, 0.5, 0.1, &lo, &hi, &err);
    }
    const double saved = p.ms;
    p.ms = 0;  // the minimum itself is not timed
    vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &p);
    vdexcm(fcn, "HESSE", nullptr, 0, &err, &p);
    p.ms = saved;
}

std::vector<double> errors() {
    std::vector<double> e;
    for (int k = 1; k <= npar; ++k) {
        double ep, en, er, gc;
        vderrs(k, &ep, &en, &er, &gc);
        e.push_back(ep);
        e.push_back(en);
    }
    return e;
}

// The calls each analysis makes: MINOS for that parameter alone.
std::vector<long> calls_per_task() {
    Problem p;
    std::vector<long> calls;
    for (int k = 1; k <= npar; ++k) {
        start(p);
        vd_status a, b;
        vdstat(&a);
        const double args[2] = {0, double(k)};
        int err = 0;
        vdexcm(fcn, "MINOS", args, 2, &err, &p);
        vdstat(&b);
        calls.push_back(b.ncalls - a.ncalls);
    }
    return calls;
}

// The calls on the longest chain when n workers take the tasks in order.
long chain(const std::vector<long> &calls, int n) {
    std::vector<long> load(static_cast<size_t>(std::max(n, 1)), 0);
    for (long c : calls) *std::min_element(load.begin(), load.end()) += c;
    return *std::max_element(load.begin(), load.end());
}

}  // namespace

int main(int argc, char **argv) {
    Problem p;
    p.ms = argc > 1 ? std::atof(argv[1]) : 10;
    std::vector<int> workers;
    for (int i = 2; i < argc; ++i) workers.push_back(std::atoi(argv[i]));
    if (workers.empty()) workers = {1, 2, 4, 8, 14};
    workers.insert(workers.begin(), 0);

    const std::vector<long> calls = calls_per_task();
    long total = 0;
    for (long c : calls) total += c;
    std::printf("MINOS of %d parameters, %.3g ms per call, %ld calls (per parameter:", npar, p.ms,
                total);
    for (long c : calls) std::printf(" %ld", c);
    std::printf(")\n\n| workers | s | speed-up | bound | same bits |\n|---|---|---|---|---|\n");
    double t0 = 0;
    std::vector<double> ref;
    const char *jpath = std::getenv("VELDAN_BENCH_JSON");
    FILE *json = jpath ? std::fopen(jpath, "w") : nullptr;
    if (json) std::fprintf(json, "{\"ms\": %g, \"calls\": %ld, \"runs\": [", p.ms, total);
    for (int w : workers) {
        start(p);
        const Clock::time_point a = Clock::now();
        int err = 0;
        vdmnpa(fcn, nullptr, 0, w, nullptr, nullptr, &err, &p);
        const double t = std::chrono::duration<double>(Clock::now() - a).count();
        const std::vector<double> e = errors();
        if (w == 0) {
            t0 = t;
            ref = e;
        }
        const bool same = std::memcmp(e.data(), ref.data(), e.size() * sizeof(double)) == 0;
        const double bound = double(total) / double(chain(calls, w));
        std::printf("| %d | %.2f | %.2f | %.2f | %s |\n", w, t, t0 / t, bound, same ? "yes" : "NO");
        std::fflush(stdout);
        if (json) {
            std::fprintf(json,
                         "%s\n {\"workers\": %d, \"seconds\": %.3f, \"speedup\": %.3f, "
                         "\"bound\": %.3f, \"same\": %s}",
                         w == workers.front() ? "" : ",", w, t, t0 / t, bound,
                         same ? "true" : "false");
        }
    }
    if (json) {
        std::fprintf(json, "\n]}\n");
        std::fclose(json);
    }
    return 0;
}
