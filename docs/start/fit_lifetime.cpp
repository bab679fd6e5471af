// A lifetime from unbinned decay times by likelihood, with its MINOS errors,
// and the same decays counted in bins.  CI compiles it with warnings as
// errors against an installed library and runs it.
#include <cmath>
#include <iostream>
#include <random>
#include <vector>
#include <veldan_fit.hpp>
namespace fit = veldan::fit;
int main() {
    std::mt19937 gen(1);
    std::exponential_distribution<double> decay(1 / 2.0);
    std::vector<double> t(500);
    for (double &v : t) v = decay(gen);

    // Unbinned: the density of one time and the parameter's name; UP 0.5 comes with the cost.
    fit::UnbinnedNLL nll(t, [](double t, double tau) { return std::exp(-t / tau) / tau; }, {"tau"});
    fit::Engine e(nll);
    e.define("tau", 1.0, 0.1, {.lower = 0.01, .upper = 100});
    fit::Result r = e.migrad();
    e.minos("tau");
    std::cout << r << '\n' << e << '\n';

    // Binned: counts in 20 bins, and the cumulative number expected at an edge.
    std::vector<double> edges, counts(20, 0.0);
    for (int i = 0; i <= 20; ++i) edges.push_back(0.5 * i);
    for (double v : t)
        if (v < 10) counts[static_cast<std::size_t>(v / 0.5)] += 1;
    fit::ExtendedBinnedNLL binned(
        counts, edges, [](double x, double n, double tau) { return n * (1 - std::exp(-x / tau)); },
        {"n", "tau"});
    fit::Engine b(binned, {{"n", 400.0}, {"tau", 1.0}});
    fit::Result rb = b.migrad();
    std::cout << rb << '\n' << b << '\n' << b.correlation() << '\n';
    return r.valid() && rb.valid() && std::fabs(e["tau"].value - b["tau"].value) < e["tau"].error
               ? 0
               : 1;
}
