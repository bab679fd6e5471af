// Cost of building report lines from fixed-format fields.  The main()
// comes from benchmark_main, shared by every file in bench/.
#include <benchmark/benchmark.h>

#include "platform/platform.h"

namespace {

using veldan::Line;

// Values spread over the magnitudes a report shows, so that both forms of G
// and several exponent lengths are exercised.
constexpr double values[] = {1.5,       -0.000123456, 6.02214076e23, 0.099999, 12345.678,
                             -2.5e-310, 3.14159265,   -99.9995,      1e-100,   0.0};
constexpr int nvalues = sizeof values / sizeof values[0];

// One parameter row: number, name, value, error, step, count.
void BM_ReportLine(benchmark::State &state) {
    int k = 0;
    for (auto _ : state) {
        double v = values[k % nvalues];
        double e = values[(k + 3) % nvalues];
        Line l;
        l.a(" ")
            .i(k % 100, 4)
            .x(2)
            .a("ALPHA", 10)
            .g(v, 12, 4)
            .e(e, 11, 3)
            .e(v * 0.5, 11, 3)
            .i(k, 4);
        benchmark::DoNotOptimize(l.buf);
        benchmark::DoNotOptimize(l.len);
        ++k;
    }
}
BENCHMARK(BM_ReportLine);

// The single fields, to see which one dominates a line.
template <char kind>
void BM_Field(benchmark::State &state) {
    char buf[16];
    int k = 0;
    for (auto _ : state) {
        double v = values[k % nvalues];
        if constexpr (kind == 'G') veldan::fmtg(buf, 12, 4, v);
        if constexpr (kind == 'E') veldan::fmte(buf, 11, 3, v);
        if constexpr (kind == 'F') veldan::fmtf(buf, 10, 4, v);
        if constexpr (kind == 'I') veldan::fmti(buf, 11, static_cast<long long>(k) * 7919);
        benchmark::DoNotOptimize(buf);
        ++k;
    }
}
BENCHMARK(BM_Field<'G'>)->Name("BM_G12_4");
BENCHMARK(BM_Field<'E'>)->Name("BM_E11_3");
BENCHMARK(BM_Field<'F'>)->Name("BM_F10_4");
BENCHMARK(BM_Field<'I'>)->Name("BM_I11");

}  // namespace
