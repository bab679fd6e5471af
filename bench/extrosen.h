// The extended Rosenbrock function the benchmarks minimize: the sum over the
// pairs (x1, x2), (x3, x4), ... of 100 (x2 - x1^2)^2 + (1 - x1)^2, minimum 0
// at every x = 1.
#pragma once

namespace vdbench {

inline double extrosen(const double *x, int n) {
    double f = 0;
    for (int k = 0; k + 1 < n; k += 2) {
        const double a = x[k + 1] - x[k] * x[k];
        const double b = 1 - x[k];
        f += 100 * a * a + b * b;
    }
    return f;
}

// As the engine's user function; userarg points at the number of parameters.
inline void extrosen_fcn(int, double *, double *fval, const double *xval, int, void *userarg) {
    *fval = extrosen(xval, *static_cast<const int *>(userarg));
}

}  // namespace vdbench
