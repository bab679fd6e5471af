// Uses an installed Veldan through veldan.hpp: minimizes
// (a - 3)^2 + 4 (b + 1)^2, whose minimum is (3, -1) with errors 1 and 0.5
// for UP = 1, and exits 0 only when the engine finds exactly that.
#include <cmath>
#include <cstdio>
#include <span>
#ifdef CONSUMER_PREFIXED_INCLUDE
#include <veldan/veldan.hpp>
#else
#include <veldan.hpp>
#endif

namespace vd = veldan::api;

int main() {
    vd::BufferUnit out(6);  // the engine's reports, kept in memory
    vd::init();
    vd::define(1, "a", 0.0, 0.5);
    vd::define(2, "b", 0.0, 0.5);
    auto f = [](std::span<const double> x) {
        return (x[0] - 3) * (x[0] - 3) + 4 * (x[1] + 1) * (x[1] + 1);
    };
    const vd::Status status = vd::run("MIGRAD", f);
    const vd::Param a = vd::param(1), b = vd::param(2);
    const bool ok = status == vd::Status::done && std::fabs(a.value - 3) < 1e-4 &&
                    std::fabs(b.value + 1) < 1e-4 && std::fabs(a.error - 1) < 1e-4 &&
                    std::fabs(b.error - 0.5) < 1e-4 && a.name == "a" &&
                    out.text().find("MIGRAD MINIMIZATION HAS CONVERGED.") != std::string_view::npos;
    std::printf("C++ consumer: a = %.6f +- %.6f, b = %.6f +- %.6f: %s\n", a.value, a.error, b.value,
                b.error, ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
