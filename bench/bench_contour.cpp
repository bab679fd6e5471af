// Cost of a 20-point contour of a correlated quadratic in two and in three
// parameters, starting from the minimum with an accurate error matrix.
// Reported: the FCN calls of one contour and the points found.  Nothing is
// printed: the print level is -1 and the output unit is /dev/null.
#include <benchmark/benchmark.h>

#include <string>

#include "errmatrix/errmatrix.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "state/state.h"

namespace {

using namespace veldan;

constexpr int nullunit = 66;

// f = 3 + d'Ad with d = x - c, correlated in all pairs.
constexpr double qa[3][3] = {{2.0, 0.8, 0.3}, {0.8, 1.5, -0.4}, {0.3, -0.4, 1.0}};
constexpr double qc[3] = {1.5, -2.0, 0.5};

void quad(int, double *, double *fval, const double *xval, int, void *userarg) {
    const int n = *static_cast<const int *>(userarg);
    double f = 3;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) f += qa[i][j] * (xval[i] - qc[i]) * (xval[j] - qc[j]);
    *fval = f;
}

// A fresh engine at the minimum of the n-parameter function, with the
// matrix from MIGRAD and HESSE.
void setup(int &n) {
    vdinit(5, nullunit, 7);
    vd7flg.printlev = -1;
    for (int k = 1; k <= n; ++k) {
        double lo = 0;
        double hi = 0;
        int err = 0;
        vdparm(k, ("X" + std::to_string(k)).c_str(), qc[k - 1] + 0.5, 0.1, &lo, &hi, &err);
    }
    vd7cnv.maxcalls = 1000;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    vd7min.tolsave = vd7min.tolerance;
    vdmigr(quad, &n);
    vdhess(quad, &n);
    vdwerr();
}

void BM_Contour(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    constexpr int npts = 20;
    vdopen(nullunit, "/dev/null", "w");
    double calls = 0, found = 0, runs = 0;
    double xc[maxpts + 1];
    double yc[maxpts + 1];
    for (auto _ : state) {
        state.PauseTiming();
        setup(n);
        // What the VDContour command prepares.
        vd7min.tolerance = double(0.05f) * vd7min.up;
        vd7cnv.maxcalls = 100 * (npts + 5) * (vd7npr.npar + 1);
        const int before = vd7cnv.nfcall;
        state.ResumeTiming();

        int nfound = 0;
        vdcont(quad, 1, 2, npts, xc, yc, nfound, &n);

        state.PauseTiming();
        calls += vd7cnv.nfcall - before;
        found += nfound;
        runs += 1;
        state.ResumeTiming();
    }
    vdclose(nullunit);
    state.counters["fcn_calls"] = calls / runs;
    state.counters["points"] = found / runs;
}
BENCHMARK(BM_Contour)->ArgName("npar")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
