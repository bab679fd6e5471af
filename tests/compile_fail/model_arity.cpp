// Must not compile: the model takes two parameters, one name is given.
#include <vector>

#include "veldan_fit.hpp"

int main() {
    const std::vector<double> x = {1, 2, 3}, y = {1, 2, 3};
    veldan::fit::LeastSquares cost(x, y, 0.1,
                                   [](double x, double a, double b) { return a + b * x; }, {"a"});
    return cost.ndata() == 3 ? 0 : 1;
}
