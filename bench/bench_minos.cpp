// Cost of the MINOS command on all parameters, after MIGRAD and HESSE, by
// number of parameters: a correlated quadratic chi-square (each crossing
// search needs one evaluation) and the extended Rosenbrock chi-square (a
// curved valley, where the searches need several).  Reported: the FCN calls
// of one MINOS command and the time it takes.  Nothing is printed: the print
// level is -1 and the output unit is /dev/null.
#include <benchmark/benchmark.h>

#include <string>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "extrosen.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "state/state.h"

namespace {

using namespace veldan;

constexpr int nullunit = 66;

// f = sum 2 d_i^2 + 1.6 sum d_i d_(i+1), d_i = x_i - i: a tridiagonal,
// positive-definite second-derivative matrix that correlates neighbours.
void corrquad(int, double *, double *fval, const double *xval, int, void *userarg) {
    const int n = *static_cast<const int *>(userarg);
    double f = 0;
    for (int k = 0; k < n; ++k) {
        const double d = xval[k] - (k + 1);
        f += 2 * d * d;
        if (k + 1 < n) f += 1.6 * d * (xval[k + 1] - (k + 2));
    }
    *fval = f;
}

// A fresh engine with n parameters at the minimum found by MIGRAD and the
// matrix of HESSE, ready for a MINOS command without arguments.
void setup(vd_fcn fcn, int &n, bool rosen) {
    vdinit(5, nullunit, 7);
    vd7flg.printlev = -1;
    for (int k = 1; k <= n; ++k) {
        double lo = 0, hi = 0;
        int err = 0;
        const double start = rosen ? (k % 2 == 1 ? -1.2 : 1.0) : 0.0;
        vdparm(k, ("X" + std::to_string(k)).c_str(), start, 0.1, &lo, &hi, &err);
    }
    const int np = vd7npr.npar;
    vd7cnv.maxcalls = 200 + 100 * np + 5 * np * np;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    vd7min.tolsave = vd7min.tolerance;
    vdmigr(fcn, &n);
    vdhess(fcn, &n);
    vdwerr();
    for (int i = 1; i <= maxarg; ++i) vd7arg.cmdarg[i] = 0;
    vd7log.newmin = false;
}

// The MINOs command without arguments (print level -1: no echo).
void minoscmd(vd_fcn fcn, int &n) {
    int errflag = 0;
    vdexcm(fcn, "MINOS", nullptr, 0, &errflag, &n);
}

void BM_Minos(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    const bool rosen = state.range(1) != 0;
    const vd_fcn fcn = rosen ? vdbench::extrosen_fcn : corrquad;
    vdopen(nullunit, "/dev/null", "w");
    double calls = 0, runs = 0;
    int good = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup(fcn, n, rosen);
        const int before = vd7cnv.nfcall;
        state.ResumeTiming();

        minoscmd(fcn, n);

        state.PauseTiming();
        calls += vd7cnv.nfcall - before;
        runs += 1;
        if (vd7tit.cstatus == "SUCCESSFUL") ++good;
        state.ResumeTiming();
    }
    vdclose(nullunit);
    state.counters["fcn_calls"] = calls / runs;
    state.counters["calls_per_error"] = calls / runs / (2 * n);
    state.counters["successful"] = good / runs;
    state.SetLabel(rosen ? "extended Rosenbrock" : "correlated quadratic");
}

BENCHMARK(BM_Minos)
    ->ArgsProduct({{2, 5, 10, 20}, {0}})
    ->ArgsProduct({{2, 4, 8}, {1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
