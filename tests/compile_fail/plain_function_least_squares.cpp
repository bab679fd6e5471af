// Must not compile: a plain function has no residuals for least_squares.
#include <span>

#include "veldan_fit.hpp"

int main() {
    veldan::fit::Engine e([](std::span<const double> p) { return p[0] * p[0]; });
    e.define("x", 1.0);
    e.least_squares();
}
