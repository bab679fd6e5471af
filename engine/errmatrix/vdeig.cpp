#include <cmath>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

// Eigenvalues and eigenvectors of a symmetric matrix: Householder reduction
// to tridiagonal form with the transformations accumulated, then the QL
// algorithm with implicit shifts.  The diagonal d(i) lives in w(i) and the
// sub-diagonal e(i) in w(n + i); w is 1-based, so it needs 2n + 1 doubles.
// Without vectors only the work that builds eigenvectors is left out: the
// reduction is the same, the diagonal is read as reduced (the accumulation
// reads each a(i, i) before it changes it), the sweeps rotate no columns and
// the sort swaps none, so every value comes out with the same bits.
void vdeig(double *a, int lda, int n, int maxit, double *w, double prec, int &fail, bool vectors) {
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

    // Accumulate the transformations into the columns of a.
    d[1] = 0;
    e[1] = 0;
    for (int i = 1; i <= n && !vectors; ++i) d[i] = mat(a, lda, i, i);
    for (int i = 1; i <= n && vectors; ++i) {
        const int l = i - 1;
        if (d[i] != 0 && l != 0) {
            for (int j = 1; j <= l; ++j) {
                double g = 0;
                for (int k = 1; k <= l; ++k) g = g + mat(a, lda, i, k) * mat(a, lda, k, j);
                for (int k = 1; k <= l; ++k) {
                    mat(a, lda, k, j) = mat(a, lda, k, j) - g * mat(a, lda, k, i);
                }
            }
        }
        d[i] = mat(a, lda, i, i);
        mat(a, lda, i, i) = 1;
        for (int j = 1; j <= l; ++j) {
            mat(a, lda, i, j) = 0;
            mat(a, lda, j, i) = 0;
        }
    }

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
                    for (int k = 1; k <= n && vectors; ++k) {
                        h = mat(a, lda, k, j);
                        mat(a, lda, k, j) = s * mat(a, lda, k, i) + c * h;
                        mat(a, lda, k, i) = c * mat(a, lda, k, i) - s * h;
                    }
                }
                e[l] = s * t;
                d[l] = c * t;
            } while (std::fabs(e[l]) > b);
        }
        d[l] = d[l] + f;
    }

    // Ascending order, eigenvectors along; among equal values the first one
    // stays the candidate (only a strictly smaller value replaces it).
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
            for (int j = 1; j <= n && vectors; ++j) {
                const double t = mat(a, lda, j, i);
                mat(a, lda, j, i) = mat(a, lda, j, k);
                mat(a, lda, j, k) = t;
            }
        }
    }
    fail = 0;
}

}  // namespace veldan
