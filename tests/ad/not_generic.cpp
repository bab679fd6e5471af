// Must not compile: a function of doubles alone cannot carry dual numbers.
// The build test asks for the one readable message that says why.
#include <span>

#include "veldan_ad.hpp"

double plain(std::span<const double> x) {
    return x[0] * x[0];
}

int main() {
    const double p[1] = {1};
    double g[1];
    return static_cast<int>(veldan::ad::gradient(plain, p, g));
}
