// The fits that both the bit-identity guard (vdident) and the batch tests
// (test_parallel.cpp) run: a case is a user function, its parameters and a
// short list of commands.  Each harness wraps the functions below in its own
// FCN, which records what it sees in its own way, and names the cases it runs.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/vdstate.h"
#include "vdlib.h"

namespace vdfits {

struct Cmd {
    const char *word;
    std::vector<double> args;
};

// Which user function a case fits; the harness maps it to its FCN.
enum class Fn {
    rosen,  // extended Rosenbrock
    quad,   // correlated quadratic
    flat,   // Rosenbrock in all parameters but the first
};

struct Case {
    const char *name;
    Fn fn;
    int n;       // parameters defined
    int limits;  // 0 none, 1 all in [-5, 5], 2 the odd ones in [-2, 3]
    bool gradient;
    std::vector<Cmd> cmds;
    bool rough = false;  // a ripple on the scale of the derivative steps
    // HESSE gives up on a parameter: the points batched beside it are
    // evaluated, though neither counted nor used, so FCN sees more calls.
    bool gives_up = false;
};

// Extended Rosenbrock: the sum over the pairs (x1, x2), (x3, x4), ... of
// 100 (x2 - x1^2)^2 + (1 - x1)^2, from the pair that starts at xval[first];
// its gradient on iflag 2 when asked for.
inline double rosen(int n, bool gradient, double *grad, const double *xval, int iflag,
                    int first = 0) {
    double f = 0;
    for (int k = first; k + 1 < n; k += 2) {
        const double a = xval[k + 1] - xval[k] * xval[k];
        const double b = 1 - xval[k];
        f += 100 * a * a + b * b;
        if (iflag == 2 && gradient) {
            grad[k] = -400 * a * xval[k] - 2 * b;
            grad[k + 1] = 200 * a;
        }
    }
    return f;
}

// A correlated quadratic: sum over i, j of 0.8^|i-j| (x_i - c_i)(x_j - c_j)
// with c_i = i / 2, plus 1; its gradient on request.  Rough adds a ripple of
// 1e-4 sin(1e4 x_i) in each parameter, which derivatives cannot settle on.
inline double quad(int n, bool gradient, bool rough, double *grad, const double *xval, int iflag) {
    double d[veldan::maxpar];
    for (int i = 0; i < n; ++i) d[i] = xval[i] - 0.5 * (i + 1);
    double f = 1;
    for (int i = 0; i < n; ++i) {
        double r = 0;
        for (int j = 0; j < n; ++j) r += std::pow(0.8, std::abs(i - j)) * d[j];
        f += d[i] * r;
        if (iflag == 2 && gradient) grad[i] = 2 * r;
        if (rough) f += 1e-4 * std::sin(1e4 * xval[i]);
    }
    return f;
}

// Defines parameter k of a case, "Xk", and gives vdparm's error flag.
inline int define(const Case &c, int k) {
    double lo = 0, hi = 0;
    if (c.limits == 1) {
        lo = -5;
        hi = 5;
    } else if (c.limits == 2 && k % 2 == 1) {
        lo = -2;
        hi = 3;
    }
    const double start = c.fn == Fn::rosen ? (k % 2 == 1 ? -1.2 : 1.0) : 0.3 * k - 1;
    const std::string name = "X" + std::to_string(k);
    int err = 0;
    vdparm(k, name.c_str(), start, 0.1, &lo, &hi, &err);
    return err;
}

// The cases both harnesses run.
inline const Case rosen4{
    "rosen4 strategy 1", Fn::rosen, 4, 0, false, {{"MIGRAD", {}}, {"HESSE", {}}, {"MINOS", {}}}};
inline const Case rosen6_limits{
    "rosen6 limits strategy 0",
    Fn::rosen,
    6,
    1,
    false,
    {{"SET STRATEGY", {0}}, {"MIGRAD", {}}, {"HESSE", {}}, {"MINOS", {}}}};
inline const Case rosen6_some_limits{
    "rosen6 some limits strategy 2 print 2",
    Fn::rosen,
    6,
    2,
    false,
    {{"SET PRINT", {2}}, {"SET STRATEGY", {2}}, {"MIGRAD", {}}, {"HESSE", {}}, {"MINOS", {}}}};
inline const Case rosen4_gradient{
    "rosen4 user gradient",
    Fn::rosen,
    4,
    2,
    true,
    {{"SET GRADIENT", {}}, {"MIGRAD", {}}, {"HESSE", {}}, {"MINOS", {}}}};
inline const Case quad50{
    "quad50 some limits strategy 2 print 0",
    Fn::quad,
    50,
    2,
    false,
    {{"SET PRINT", {0}}, {"SET STRATEGY", {2}}, {"MIGRAD", {}}, {"MINOS", {0, 2}}}};

}  // namespace vdfits
