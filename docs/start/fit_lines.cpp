// Two straight lines that share their slope, fitted at once by least squares;
// then an outside measurement of the slope added as a constraint, a contour,
// and a fit that ends doubtfully, checked and thrown.  CI compiles it with
// warnings as errors against an installed library and runs it.
#include <iostream>
#include <span>
#include <vector>
#include <veldan_fit.hpp>
namespace fit = veldan::fit;
int main() {
    const std::vector<double> x1 = {0, 1, 2, 3, 4}, y1 = {1.1, 1.4, 2.0, 2.4, 2.9};
    const std::vector<double> x2 = {1, 2, 3, 5}, y2 = {-1.2, -0.8, -0.3, 0.6};
    auto line = [](double x, double a, double s) { return a + s * x; };
    fit::LeastSquares first(x1, y1, 0.1, line, {"a1", "s"});
    fit::LeastSquares second(x2, y2, 0.2, line, {"a2", "s"});
    auto both = first + second;  // parameters a1, s, a2, joined by name

    fit::Engine e(both, {{"a1", 0.0}, {"a2", 0.0}, {"s", 1.0}});
    fit::Result r = e.least_squares();  // Levenberg-Marquardt on the residuals
    std::cout << r << '\n' << e << '\n' << e.covariance() << '\n';

    // An outside measurement of the slope, 0.5 +- 0.02, as one more term.
    fit::Engine c(both + fit::NormalConstraint("s", 0.5, 0.02),
                  {{"a1", 0.0}, {"a2", 0.0}, {"s", 1.0}});
    c.migrad();
    fit::Contour curve = c.contour("a1", "s", 12);
    std::cout << "s = " << c["s"].value << " +- " << c["s"].error << ", contour of "
              << curve.x.size() << " points\n";

    // A fit stopped at its call limit says so, or throws when asked.
    fit::Result cut = c.migrad({.maxcalls = 5});
    for (const fit::Problem &p : cut.problems) std::cout << p.cause << ": " << p.text << '\n';
    try {
        c.simplex({.maxcalls = 5, .throw_on_problem = true});
    } catch (const fit::FitError &err) {
        std::cout << "thrown: " << err.what() << '\n';
    }
    return r.valid() && cut.has(fit::Cause::call_limit) ? 0 : 1;
}
