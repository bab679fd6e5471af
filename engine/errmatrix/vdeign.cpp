#include <cmath>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

// The eigenvalues of a symmetric matrix by the steps of vdeig, less the work
// that only builds eigenvectors: the Householder reduction as it is (its
// arithmetic on the values is the same with or without vectors), the
// diagonal taken as reduced, the QL sweeps without rotating columns, and the
// sort without swapping them.  Every value comes out bit for bit as from
// vdeig, at a fraction of the cost: the positive-definiteness test reads the
// values only.
void vdeign(double *a, int lda, int n, int maxit, double *w, double prec, int &fail) {
    fail = 1;
    if (a == nullptr || w == nullptr || n < 1 || lda < n) return;

    double *d = w;      // d(i) = w(i)
    double *e = w + n;  // e(i) = w(n + i)

    // Householder reduction, last row first.
    for (int i = n; i >= 2; --i) {
        const int l = i - 1;
        double f = mat(a, lda, i, i - 1);
        double g = 0;
        for (int k = 1; k <= i - 2; ++k) g = g + mat(a, lda, i, k) * mat(a, lda, i, k);
        double h = g + f * f;
        // Below this threshold (single precision) the row is already
        // tridiagonal: no transformation.
        if (g <= double(1.0e-35f)) {
            e[i] = f;
            d[i] = 0;
            continue;
        }
        g = std::sqrt(h);
        if (f >= 0) g = -g;
        e[i] = g;
        h = h - f * g;
        mat(a, lda, i, i - 1) = f - g;
        f = 0;
        for (int j = 1; j <= l; ++j) {
            mat(a, lda, j, i) = mat(a, lda, i, j) / h;
            g = 0;
            for (int k = 1; k <= j; ++k) g = g + mat(a, lda, j, k) * mat(a, lda, i, k);
            for (int k = j + 1; k <= l; ++k) g = g + mat(a, lda, k, j) * mat(a, lda, i, k);
            e[j] = g / h;
            f = f + g * mat(a, lda, j, i);
        }
        const double q = f / (h + h);
        for (int j = 1; j <= l; ++j) {
            f = mat(a, lda, i, j);
            g = e[j] - q * f;
            e[j] = g;
            for (int k = 1; k <= j; ++k) {
                mat(a, lda, j, k) = mat(a, lda, j, k) - f * e[k] - g * mat(a, lda, i, k);
            }
        }
        d[i] = h;
    }

    // The diagonal of the reduced matrix: vdeig's accumulation reads each
    // a(i, i) before anything changes it.
    e[1] = 0;
    for (int i = 1; i <= n; ++i) d[i] = mat(a, lda, i, i);

    // QL with implicit shifts on the tridiagonal matrix.
    for (int i = 2; i <= n; ++i) e[i - 1] = e[i];
    e[n] = 0;
    double b = 0;
    double f = 0;
    for (int l = 1; l <= n; ++l) {
        double h = prec * (std::fabs(d[l]) + std::fabs(e[l]));
        if (b < h) b = h;
        // e(n) = 0 ends the search; the bound at n also holds when a NaN
        // makes every comparison false.
        int m = l;
        while (m < n && !(std::fabs(e[m]) <= b)) ++m;
        if (m != l) {
            int sweeps = 0;
            do {
                if (sweeps == maxit) return;  // fail stays 1
                ++sweeps;
                double p = (d[l + 1] - d[l]) / (2 * e[l]);
                double r = std::sqrt(p * p + 1);
                double t = p < 0 ? p - r : p + r;
                h = d[l] - e[l] / t;
                for (int i = l; i <= n; ++i) d[i] = d[i] - h;
                f = f + h;
                t = d[m];
                double c = 1;
                double s = 0;
                for (int i = m - 1; i >= l; --i) {
                    const int j = i + 1;
                    const double g = c * e[i];
                    h = c * t;
                    if (std::fabs(t) >= std::fabs(e[i])) {
                        c = e[i] / t;
                        r = std::sqrt(c * c + 1);
                        e[j] = s * t * r;
                        s = c / r;
                        c = 1 / r;
                    } else {
                        c = t / e[i];
                        r = std::sqrt(c * c + 1);
                        e[j] = s * e[i] * r;
                        s = 1 / r;
                        c = c / r;
                    }
                    t = c * d[i] - s * g;
                    d[j] = h + s * (c * g + s * d[i]);
                }
                e[l] = s * t;
                d[l] = c * t;
            } while (std::fabs(e[l]) > b);
        }
        d[l] = d[l] + f;
    }

    // Ascending order; among equal values the first one stays the candidate.
    for (int i = 1; i <= n - 1; ++i) {
        int k = i;
        double p = d[i];
        for (int j = i + 1; j <= n; ++j) {
            if (d[j] < p) {
                k = j;
                p = d[j];
            }
        }
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
        }
    }
    fail = 0;
}

}  // namespace veldan
