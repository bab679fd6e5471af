// A straight line y = offset + slope * x fitted to eight points by
// chi-square, from C++ through the facade veldan.hpp.  The engine's reports
// go to the file cppfit.log; the fitted values are printed on standard output
// in the same form as the C and Fortran versions of this program (cfit.c,
// ffit.f90), so the three can be compared line by line.
#include <array>
#include <cstdio>
#include <span>

#include "veldan.hpp"

namespace vd = veldan::api;

int main() {
    constexpr std::array<double, 8> x{0, 1, 2, 3, 4, 5, 6, 7};
    constexpr std::array<double, 8> y{1.12, 2.89, 5.21, 6.87, 9.13, 10.95, 13.10, 14.86};
    constexpr std::array<double, 8> sigma{0.2, 0.2, 0.3, 0.2, 0.3, 0.2, 0.3, 0.2};

    // chi-square = sum ((y - offset - slope x) / sigma)^2; the derivatives
    // when the engine asks for them (iflag 2).
    auto chisq = [&](std::span<const double> p, std::span<double> grad, int iflag) {
        double f = 0, g1 = 0, g2 = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double r = (y[i] - p[0] - p[1] * x[i]) / sigma[i];
            f = f + r * r;
            g1 = g1 - 2 * r / sigma[i];
            g2 = g2 - 2 * r * x[i] / sigma[i];
        }
        if (iflag == 2) {
            grad[0] = g1;
            grad[1] = g2;
        }
        return f;
    };

    vd::FileUnit log(20, "cppfit.log");
    if (!log) return 1;
    vd::init(5, 20, 7);
    vd::title("Straight line, eight points");
    if (!vd::define(1, "offset", 0.0, 0.1) || !vd::define(2, "slope", 1.0, 0.1)) return 1;

    const vd::Status status = vd::run("MIGRAD", chisq);
    std::printf("status %d\n", static_cast<int>(status));
    for (int k = 1; k <= 2; ++k) {
        const vd::Param p = vd::param(k);
        std::printf("%-10s %14.8f %14.8f\n", p.name.c_str(), p.value, p.error);
    }
    std::array<double, 4> cov{};
    vd::covariance(cov, 2);
    std::printf("covariance %14.8f %14.8f %14.8f\n", cov[0], cov[1], cov[3]);
    return status == vd::Status::done ? 0 : 1;
}
