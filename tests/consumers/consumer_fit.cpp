// Uses an installed Veldan through veldan_fit.hpp: the straight line through
// (1, 1), (2, 3), (3, 5) with errors 0.5 by least squares, whose slope is
// exactly 2 with error 0.5 / sqrt(2), and exits 0 only when the engine finds
// exactly that.
#include <cmath>
#include <cstdio>
#include <vector>
#ifdef CONSUMER_PREFIXED_INCLUDE
#include <veldan/veldan_fit.hpp>
#else
#include <veldan_fit.hpp>
#endif

namespace fit = veldan::fit;

int main() {
    const std::vector<double> x = {1, 2, 3}, y = {1, 3, 5};
    fit::LeastSquares line(x, y, 0.5, [](double x, double a, double b) { return a + b * x; },
                           {"a", "b"});
    fit::Engine e(line, {{"a", 0.0}, {"b", 1.0}});
    const fit::Result r = e.least_squares();
    const fit::Param b = e["b"];
    const bool ok = r.valid() && std::fabs(b.value - 2) < 1e-6 &&
                    std::fabs(b.error - 0.5 / std::sqrt(2.0)) < 1e-6;
    std::printf("C++ fit consumer: b = %.6f +- %.6f: %s\n", b.value, b.error, ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
