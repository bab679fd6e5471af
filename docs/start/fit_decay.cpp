// A decay curve fitted with its model written generic over the number type:
// the cost takes the model's exact derivatives by dual numbers, and
// least_squares and MIGRAD need fewer calls than with the same model written
// for doubles alone.  CI compiles it with warnings as errors against an
// installed library and runs it.
#include <cmath>
#include <iostream>
#include <vector>
#include <veldan_fit.hpp>
namespace fit = veldan::fit;
int main() {
    const std::vector<double> x = {0, 0.5, 1, 1.5, 2, 3, 4, 5};
    const std::vector<double> y = {3.02, 2.41, 1.93, 1.59, 1.33, 1.01, 0.79, 0.72};

    // auto parameters, and exp found for them (using std::exp; exp(...)).
    auto decay = [](double x, auto a, auto b, auto c) {
        using std::exp;
        return a * exp(-b * x) + c;
    };
    fit::LeastSquares exact(x, y, 0.05, decay, {"a", "b", "c"});
    // The same model for doubles only: finite differences, as for any model.
    fit::LeastSquares differences(
        x, y, 0.05, [](double x, double a, double b, double c) { return a * std::exp(-b * x) + c; },
        {"a", "b", "c"});

    fit::Engine e(exact, {{"a", 1.0}, {"b", 0.2}, {"c", 0.0}});
    fit::Engine d(differences, {{"a", 1.0}, {"b", 0.2}, {"c", 0.0}});
    const fit::Result le = e.least_squares(), ld = d.least_squares();
    std::cout << e << '\n';
    std::cout << "least_squares: " << le.ncalls << " calls with exact derivatives, " << ld.ncalls
              << " by finite differences\n";

    fit::Engine m(exact, {{"a", 1.0}, {"b", 0.2}, {"c", 0.0}});
    fit::Engine n(differences, {{"a", 1.0}, {"b", 0.2}, {"c", 0.0}});
    const fit::Result me = m.migrad(), md = n.migrad();
    std::cout << "migrad: " << me.ncalls << " calls with the exact gradient, " << md.ncalls
              << " by finite differences; b = " << m["b"].value << " +- " << m["b"].error << '\n';
    return le.valid() && me.valid() && le.ncalls < ld.ncalls && me.ncalls < md.ncalls ? 0 : 1;
}
