// Must not compile: a likelihood has no residuals for least_squares.
#include <cmath>
#include <vector>

#include "veldan_fit.hpp"

int main() {
    const std::vector<double> t = {0.5, 1.5, 0.2};
    veldan::fit::UnbinnedNLL nll(t, [](double t, double tau) { return std::exp(-t / tau) / tau; },
                                 {"tau"});
    veldan::fit::Engine e(nll);
    e.define("tau", 1.0);
    e.least_squares();
}
