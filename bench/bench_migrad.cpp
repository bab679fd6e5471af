// Cost of a MIGRAD minimization followed by HESSE on the extended
// Rosenbrock chi-square, by number of parameters, with and without limits.
// Reported: the FCN calls of one fit, and the engine's own time per call,
// that is the time of the fit less the time the same number of bare FCN
// calls takes.  Nothing is printed: the print level is -1 and the output
// unit is /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "errmatrix/errmatrix.h"
#include "extrosen.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "state/state.h"

namespace {

using namespace veldan;

constexpr int nullunit = 66;

// A fresh engine with n parameters at the classical start (-1.2, 1, ...),
// limited to [-5, 5] when asked.
void setup(int n, bool limits) {
    vdinit(5, nullunit, 7);
    vd7flg.printlev = -1;
    for (int k = 1; k <= n; ++k) {
        double lo = limits ? -5.0 : 0.0;
        double hi = limits ? 5.0 : 0.0;
        int err = 0;
        vdparm(k, ("X" + std::to_string(k)).c_str(), k % 2 == 1 ? -1.2 : 1.0, 0.1, &lo, &hi, &err);
    }
    // What the executor prepares for MIGRAD without arguments.
    const int np = vd7npr.npar;
    vd7cnv.maxcalls = 200 + 100 * np + 5 * np * np;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    vd7min.tolsave = vd7min.tolerance;
}

void BM_MigradHesse(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    const bool limits = state.range(1) != 0;
    vdopen(nullunit, "/dev/null", "w");
    double calls = 0, engine = 0, fits = 0;
    int converged = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        setup(n, limits);
        const int before = vd7cnv.nfcall;
        state.ResumeTiming();

        const auto t0 = clock::now();
        vdmigr(vdbench::extrosen_fcn, &n);
        vdhess(vdbench::extrosen_fcn, &n);
        vdwerr();
        const auto t1 = clock::now();

        state.PauseTiming();
        const int made = vd7cnv.nfcall - before;
        if (vd7flg.minstat == 1) ++converged;
        // The same number of bare calls at the point found.
        double grad[maxpar] = {};
        double x[maxpar];
        for (int k = 0; k < maxpar; ++k) x[k] = vd7ext.extval[k + 1];
        const auto t2 = clock::now();
        for (int c = 0; c < made; ++c) {
            double f = 0;
            benchmark::DoNotOptimize(x);
            vdbench::extrosen_fcn(n, grad, &f, x, 4, &n);
            benchmark::DoNotOptimize(f);
        }
        const auto t3 = clock::now();
        const double total = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double bare = std::chrono::duration<double, std::nano>(t3 - t2).count();
        calls += made;
        engine += total - bare;
        fits += 1;
        state.ResumeTiming();
    }
    vdclose(nullunit);
    state.counters["fcn_calls"] = calls / fits;
    state.counters["engine_ns_per_call"] = engine / calls;
    state.counters["converged"] = converged / fits;
}
BENCHMARK(BM_MigradHesse)
    ->ArgNames({"npar", "limits"})
    ->ArgsProduct({{2, 10, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
