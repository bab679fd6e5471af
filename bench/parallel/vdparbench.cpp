// Independent evaluations in parallel: the wall time of MIGRAD then HESSE,
// and of MINOS on parameter 1, for a user function that takes 1 ms of CPU,
// one by one and with worker threads.  The function is the extended
// Rosenbrock function plus a busy wait of 1 ms, so that every call costs a
// core for that long, as a real expensive function would.
//
// Every run starts from the same definitions; the results (value and errors
// of every parameter) must be the same bits with any number of workers, and
// the program says so.  Beside each measured speed-up stands the ideal one:
// the calls made divided by the calls on the critical path with that many
// workers (the calls made one by one, and each batch in rounds of that
// many), which a machine with that many idle cores would approach.
//
// Usage: vdparbench [workers...]     (default: 8; each timed three times, the
// median shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vdlib.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Problem {
    int n;
    bool wait = true;  // spend the 1 ms
    long calls = 0;    // counted only when not waiting (one thread)
};

extern "C" void fcn(int, double *, double *fval, const double *x, int, void *arg) {
    const int n = static_cast<const Problem *>(arg)->n;
    double f = 0;
    for (int k = 0; k + 1 < n; k += 2) {
        const double a = x[k + 1] - x[k] * x[k];
        const double b = 1 - x[k];
        f += 100 * a * a + b * b;
    }
    Problem &p = *static_cast<Problem *>(arg);
    if (p.wait) {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < until) {
        }
    } else {
        ++p.calls;
    }
    *fval = f;
}

FILE *devnull = nullptr;

void define(int n) {
    vdattach(6, devnull);
    vdinit(5, 6, 7);
    int err = 0;
    const double quiet[] = {-1};
    Problem p{n};
    vdexcm(fcn, "SET PRINT", quiet, 1, &err, &p);
    for (int k = 1; k <= n; ++k) {
        double lo = 0, hi = 0;
        const std::string name = "p" + std::to_string(k);
        vdparm(k, name.c_str(), k % 2 ? -1.2 : 1.0, 0.1, &lo, &hi, &err);
    }
}

// Everything the fit leaves, to compare bit for bit.
std::string results(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) {
        double v[8] = {};
        vdpout(k, nullptr, 0, &v[0], &v[1], nullptr, nullptr, nullptr);
        vderrs(k, &v[2], &v[3], &v[4], &v[5]);
        s.append(reinterpret_cast<const char *>(v), sizeof v);
    }
    return s;
}

struct Timing {
    double fit = 0;    // MIGRAD + HESSE
    double hesse = 0;  // HESSE of those
    double minos = 0;  // MINOS on parameter 1
    std::string bits;
};

Timing run(int n, int workers) {
    Problem p{n};
    define(n);
    vdwork(workers);
    int err = 0;
    const Clock::time_point t0 = Clock::now();
    vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &p);
    const Clock::time_point th = Clock::now();
    vdexcm(fcn, "HESSE", nullptr, 0, &err, &p);
    const Clock::time_point t1 = Clock::now();
    const double one[] = {0, 1};
    vdexcm(fcn, "MINOS", one, 2, &err, &p);
    const Clock::time_point t2 = Clock::now();
    Timing t;
    t.fit = seconds(t0, t1);
    t.hesse = seconds(th, t1);
    t.minos = seconds(t1, t2);
    t.bits = results(n);
    vdwork(0);
    return t;
}

// The calls on the critical path with k workers and no overhead: the calls
// made one by one, and for each batch its points in rounds of k.  A caller's
// evaluator that computes each batch in this thread records the batches.
struct Path {
    int k = 1;
    long batched = 0;
    long rounds = 0;
};

extern "C" int record(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn f,
                      void *userarg, void *batcharg) {
    Path &path = *static_cast<Path *>(batcharg);
    path.batched += npt;
    path.rounds += (npt + path.k - 1) / path.k;
    double grad[100];
    for (int p = 0; p < npt; ++p) f(npar, grad, &fval[p], xval + 100 * p, iflag, userarg);
    return 0;
}

// The ideal speed-ups of the fit, of its HESSE and of MINOS with k workers.
void ideal(int n, int k, double &fit, double &hesse, double &minos) {
    Problem p{n};
    p.wait = false;
    define(n);
    Path path;
    path.k = k;
    vdbtch(record, &path);
    int err = 0;
    vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &p);
    const long mcalls = p.calls, mbatched = path.batched, mrounds = path.rounds;
    p.calls = 0;
    path.batched = path.rounds = 0;
    vdexcm(fcn, "HESSE", nullptr, 0, &err, &p);
    hesse = double(p.calls) / double(p.calls - path.batched + path.rounds);
    const long calls = mcalls + p.calls;
    fit = double(calls) / double(calls - mbatched - path.batched + mrounds + path.rounds);
    p.calls = 0;
    path.batched = path.rounds = 0;
    const double one[] = {0, 1};
    vdexcm(fcn, "MINOS", one, 2, &err, &p);
    minos = double(p.calls) / double(p.calls - path.batched + path.rounds);
    vdbtch(nullptr, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> workers;
    for (int i = 1; i < argc; ++i) workers.push_back(std::atoi(argv[i]));
    if (workers.empty()) workers.push_back(8);
    devnull = std::fopen("/dev/null", "w");
    if (!devnull) return 1;
    bool same = true;
    std::printf("%4s %8s %14s %8s %6s %8s %8s %6s %8s %8s %6s\n", "n", "workers", "MIGRAD+HESSE s",
                "speed-up", "ideal", "HESSE s", "speed-up", "ideal", "MINOS s", "speed-up",
                "ideal");
    for (int n : {20, 50}) {
        const Timing serial = run(n, 0);
        std::printf("%4d %8d %14.2f %8s %6s %8.2f %8s %6s %8.2f %8s %6s\n", n, 0, serial.fit,
                    "1.00", "1.00", serial.hesse, "1.00", "1.00", serial.minos, "1.00", "1.00");
        for (int w : workers) {
            // The shared machine slows a run now and then: the median of three.
            Timing r[3] = {run(n, w), run(n, w), run(n, w)};
            auto mid = [&](double Timing::*m) {
                double a = r[0].*m, b = r[1].*m, c = r[2].*m;
                return std::max(std::min(a, b), std::min(std::max(a, b), c));
            };
            Timing t = r[0];
            t.fit = mid(&Timing::fit);
            t.hesse = mid(&Timing::hesse);
            t.minos = mid(&Timing::minos);
            for (const Timing &x : r) {
                if (x.bits != serial.bits) same = false;
            }
            double fit = 0, hesse = 0, minos = 0;
            ideal(n, w, fit, hesse, minos);
            std::printf("%4d %8d %14.2f %8.2f %6.2f %8.2f %8.2f %6.2f %8.2f %8.2f %6.2f\n", n, w,
                        t.fit, serial.fit / t.fit, fit, t.hesse, serial.hesse / t.hesse, hesse,
                        t.minos, serial.minos / t.minos, minos);
            if (t.bits != serial.bits) same = false;
        }
        std::fflush(stdout);
    }
    std::printf("results %s\n", same ? "bit-identical" : "DIFFER");
    std::fclose(devnull);
    return same ? 0 : 1;
}
