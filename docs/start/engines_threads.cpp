// Four fits at once, one quiet engine per thread: the mean and width of four
// samples by negative log-likelihood, with MINOS errors.  CI compiles it with
// warnings as errors against an installed library and runs it.
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>
#include <veldan.hpp>
namespace vd = veldan::api;
// Mean and width of a sample by negative log-likelihood (UP 0.5), one quiet engine per fit.
bool fit(const std::vector<double> &data, double out[4]) {
    vd::Engine eng;
    eng.define(1, "mean", 0.0, 0.1);
    eng.define(2, "sigma", 1.0, 0.1, 0.01, 100.0);
    auto nll = [&](std::span<const double> p) {
        double f = 0;
        for (double x : data) f += 0.5 * (x - p[0]) * (x - p[0]) / (p[1] * p[1]) + std::log(p[1]);
        return f;
    };
    eng.run("SET ERRORDEF", nll, {0.5});
    eng.run("MIGRAD", nll);
    eng.run("MINOS", nll);
    out[0] = eng.param(1).value, out[1] = eng.param(1).error;
    out[2] = eng.errors(1).minus, out[3] = eng.errors(1).plus;
    return eng.status().valid();
}
int main() {
    std::vector<std::vector<double>> samples(4);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 100; ++i) samples[k].push_back(k + std::sin(1.7 * i + k));
    double result[4][4];
    bool ok[4];
    std::vector<std::thread> threads;  // four fits at once, each on its own thread
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] { ok[k] = fit(samples[k], result[k]); });
    for (auto &t : threads) t.join();
    for (int k = 0; k < 4; ++k)
        std::printf("sample %d: mean %.4f +- %.4f (MINOS %.4f %+.4f)%s\n", k, result[k][0],
                    result[k][1], result[k][2], result[k][3], ok[k] ? "" : " NOT VALID");
    return ok[0] && ok[1] && ok[2] && ok[3] ? 0 : 1;
}
