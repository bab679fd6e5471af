// The correlated three-parameter quadratic that several suites minimize:
// f = sum A(i,j) (x_i - c_i)(x_j - c_j) + 3.  Its Hessian is 2A, so the
// error matrix for UP = 1 is V = 2 H^-1 = A^-1 and the parabolic error of x_i
// is sqrt(up A^-1(i,i)); with x_k held fixed the minimum over the others
// rises by (x_k - c_k)^2 / A^-1(k,k), so its profile is exactly the parabola
// of the error.  xval[k-1] is external parameter k.
#pragma once

namespace vdtest {

inline constexpr double qa[3][3] = {{2.0, 0.8, 0.3}, {0.8, 1.5, -0.4}, {0.3, -0.4, 1.0}};
inline constexpr double qc[3] = {1.5, -2.0, 0.5};

inline void quad3(int, double *, double *fval, const double *xval, int, void *) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = xval[i] - qc[i];
    double f = 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f += qa[i][j] * d[i] * d[j];
    *fval = f;
}

// The inverse of A by cofactors.
inline void quad3inverse(double inv[3][3]) {
    const auto &a = qa;
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    inv[0][0] = c00 / det;
    inv[0][1] = inv[1][0] = c01 / det;
    inv[0][2] = inv[2][0] = c02 / det;
    inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    inv[1][2] = inv[2][1] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

// Element (j, k) of the inverse, 0-based.
inline double qinv(int j, int k) {
    double inv[3][3];
    quad3inverse(inv);
    return inv[j][k];
}

}  // namespace vdtest
