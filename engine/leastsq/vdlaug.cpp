#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

// The Newton step of the augmented model J'J + S of F/2's Hessian: step
// with (P R'R P' + S) step = -g, by Cholesky's factorization of the n x n
// matrix (n <= maxvar, so it costs nothing beside a Jacobian).  False when
// the matrix is not safely positive definite (a pivot below n epsmac of its
// diagonal element, or not finite): the augmented model then has no
// minimum, or none to trust, and the caller keeps to Gauss-Newton.
bool vdlaug(const LsqFac &f, int n, const double *smat, const double *g, double *step) {
    const double eps = vd7cns.epsmac;
    // H in the parameters' order: (R'R)(a, b) belongs to (ipvt[a], ipvt[b]).
    double h[maxvar * maxvar + 1];
    for (int a = 1; a <= n; ++a) {
        const double *ra = col(f.rmat, n, a);
        for (int b = a; b <= n; ++b) {
            const double *rb = col(f.rmat, n, b);
            double sum = 0;
            for (int i = 1; i <= a; ++i) sum = sum + ra[i] * rb[i];
            const int k = f.ipvt[a];
            const int l = f.ipvt[b];
            col(h, n, l)[k] = sum;
            col(h, n, k)[l] = sum;
        }
    }
    for (int k = 1; k <= n * n; ++k) h[k] = h[k] + smat[k];
    // H = L L', L in the lower triangle of h.
    for (int j = 1; j <= n; ++j) {
        double *cj = col(h, n, j);
        const double diag = cj[j];
        double d = diag;
        for (int k = 1; k < j; ++k) d = d - col(h, n, k)[j] * col(h, n, k)[j];
        if (!(d > n * eps * diag) || !std::isfinite(d)) return false;
        d = std::sqrt(d);
        cj[j] = d;
        for (int i = j + 1; i <= n; ++i) {
            double sum = cj[i];
            for (int k = 1; k < j; ++k) sum = sum - col(h, n, k)[i] * col(h, n, k)[j];
            cj[i] = sum / d;
        }
    }
    for (int i = 1; i <= n; ++i) {
        double sum = -g[i];
        for (int k = 1; k < i; ++k) sum = sum - col(h, n, k)[i] * step[k];
        step[i] = sum / col(h, n, i)[i];
    }
    for (int i = n; i >= 1; --i) {
        double sum = step[i];
        for (int k = i + 1; k <= n; ++k) sum = sum - col(h, n, i)[k] * step[k];
        step[i] = sum / col(h, n, i)[i];
    }
    return true;
}

}  // namespace veldan
