// What the C++ facade costs against the C interface on the same function,
// the extended Rosenbrock chi-square of n parameters:
//  - one call of the user function as the engine makes it, through a
//    vd_fcn pointer the compiler cannot see through: a C function reading its
//    data from userarg, against the facade's trampoline around a lambda;
//  - a whole MIGRAD fit from a fresh engine, through vdexcm with the C
//    function, against veldan::api::run with the lambda (counter
//    migrad_ns_per_fcn_call: the MIGRAD command's own time, user function
//    included, over its FCN calls, in nanoseconds).
// Nothing is printed: the output unit is /dev/null and the print level -1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "extrosen.h"
#include "veldan.hpp"

namespace {

namespace vd = veldan::api;

constexpr int nullunit = 67;

struct CArg {
    int n;
    long calls;
};

void crosen(int, double *, double *fval, const double *xval, int, void *userarg) {
    CArg &a = *static_cast<CArg *>(userarg);
    ++a.calls;
    *fval = vdbench::extrosen(xval, a.n);
}

std::vector<double> start(int n) {
    std::vector<double> x(veldan::api::maxpar, 0.0);
    for (int k = 0; k < n; ++k) x[k] = k % 2 == 0 ? -1.2 : 1.0;
    return x;
}

// One call through an opaque vd_fcn pointer, as the engine calls.
void call_through(benchmark::State &state, vd_fcn fcn, void *userarg) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> x = start(n), grad(vd::maxpar, 0.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fcn);
        double f;
        fcn(n, grad.data(), &f, x.data(), 4, userarg);
        benchmark::DoNotOptimize(f);
        benchmark::ClobberMemory();
    }
}

void BM_FcnCallC(benchmark::State &state) {
    CArg arg{static_cast<int>(state.range(0)), 0};
    call_through(state, crosen, &arg);
}

void BM_FcnCallFacade(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    long calls = 0;
    auto f = [n, &calls](std::span<const double> x) {
        ++calls;
        return vdbench::extrosen(x.data(), n);
    };
    using F = decltype(f);
    vd::detail::Call<F> call{&f, static_cast<std::size_t>(n)};
    call_through(state, &vd::detail::trampoline<F>, &call);
}

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// A fresh engine with n parameters at the classical start, printing nothing.
void fresh(int n) {
    vd::init(5, nullunit, 7);
    const std::vector<double> x = start(n);
    for (int k = 1; k <= n; ++k) vd::define(k, "X" + std::to_string(k), x[k - 1], 0.1);
}

void BM_MigradC(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    vd::FileUnit sink(nullunit, "/dev/null");
    CArg arg{n, 0};
    const double quiet = -1;
    long migrad_calls = 0;
    double migrad_ns = 0;
    for (auto _ : state) {
        fresh(n);
        int err = 0;
        vdexcm(crosen, "SET PRINT", &quiet, 1, &err, &arg);
        const long before = arg.calls;
        const Clock::time_point t0 = Clock::now();
        vdexcm(crosen, "MIGRAD", nullptr, 0, &err, &arg);
        migrad_ns += ns_since(t0);
        migrad_calls += arg.calls - before;
        benchmark::DoNotOptimize(err);
    }
    state.counters["migrad_ns_per_fcn_call"] = migrad_ns / static_cast<double>(migrad_calls);
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(arg.calls), benchmark::Counter::kAvgIterations);
}

void BM_MigradFacade(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    vd::FileUnit sink(nullunit, "/dev/null");
    long calls = 0;
    auto f = [n, &calls](std::span<const double> x) {
        ++calls;
        return vdbench::extrosen(x.data(), n);
    };
    long migrad_calls = 0;
    double migrad_ns = 0;
    for (auto _ : state) {
        fresh(n);
        vd::run("SET PRINT", f, {-1});
        const long before = calls;
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(vd::run("MIGRAD", f));
        migrad_ns += ns_since(t0);
        migrad_calls += calls - before;
    }
    state.counters["migrad_ns_per_fcn_call"] = migrad_ns / static_cast<double>(migrad_calls);
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_FcnCallC)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_FcnCallFacade)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_MigradC)->Arg(2)->Arg(10)->Arg(20);
BENCHMARK(BM_MigradFacade)->Arg(2)->Arg(10)->Arg(20);

}  // namespace
