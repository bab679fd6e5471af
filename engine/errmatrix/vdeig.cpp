#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

constexpr int blk = 16;  // sums formed side by side

// g(j) = sum over k = 1..l of A(j, k) u(k), A the symmetric matrix held in
// both triangles of a(1..l, 1..l).  Column k of A is contiguous: term k goes
// to a block of sums at once, each sum still taking its terms in the order
// 1..l.  The last rows, short of a block, go one by one.
struct Symv {
    template <class V>
    [[gnu::always_inline]] static void run(const double *a, int lda, int l, const double *u,
                                           double *g) {
        constexpr int nv = blk / (sizeof(V) / sizeof(double));
        int j0 = 1;
        for (; j0 + blk - 1 <= l; j0 += blk) {
            V acc[nv];
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) acc[k] = V{};
            for (int k = 1; k <= l; ++k) {
                const double uk = u[k];
                const double *col = a + (k - 1) * lda + (j0 - 1);
#pragma GCC unroll 8
                for (int m = 0; m < nv; ++m) {
                    V c;
                    vload(c, col + m * (blk / nv));
                    acc[m] = acc[m] + c * uk;
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < nv; ++m) vstore(g + j0 + m * (blk / nv), acc[m]);
        }
        if (j0 > l) return;
        double acc[blk] = {};
        const int nb = l - j0 + 1;
        for (int k = 1; k <= l; ++k) {
            const double uk = u[k];
            const double *col = a + (k - 1) * lda + (j0 - 1);
            for (int b = 0; b < nb; ++b) acc[b] = acc[b] + col[b] * uk;
        }
        for (int b = 0; b < nb; ++b) g[j0 + b] = acc[b];
    }
};

// x(j) / h for j = 1..l, a vector at a time.
struct Over {
    template <class V>
    [[gnu::always_inline]] static void run(int l, const double *x, double h, double *y) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        int j = 1;
        for (; j + lanes - 1 <= l; j += lanes) {
            V xj;
            vload(xj, x + j);
            vstore(y + j, xj / h);
        }
        for (; j <= l; ++j) y[j] = x[j] / h;
    }
};

// The reduction's change of the leading block, in both triangles: element
// (j, k), j >= k, becomes a(j, k) - u(j) e(k) - e(j) u(k), and (k, j) the
// same number, which in column j reads a(k, j) - u(j) e(k) - e(j) u(k).
struct Rank2 {
    template <class V>
    [[gnu::always_inline]] static void run(double *a, int lda, int l, const double *u,
                                           const double *e) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int c = 1; c <= l; ++c) {
            double *col = a + (c - 1) * lda;  // col[r - 1] = a(r, c)
            const double uc = u[c];
            const double ec = e[c];
            int r = 1;
            for (; r + lanes <= c; r += lanes) {  // above the diagonal: row c's elements
                V x;
                V er;
                V ur;
                vload(x, col + r - 1);
                vload(er, e + r);
                vload(ur, u + r);
                vstore(col + r - 1, x - uc * er - ec * ur);
            }
            for (; r < c; ++r) col[r - 1] = col[r - 1] - uc * e[r] - ec * u[r];
            for (; r + lanes - 1 <= l; r += lanes) {  // from the diagonal down
                V x;
                V er;
                V ur;
                vload(x, col + r - 1);
                vload(er, e + r);
                vload(ur, u + r);
                vstore(col + r - 1, x - ur * ec - er * uc);
            }
            for (; r <= l; ++r) col[r - 1] = col[r - 1] - u[r] * ec - e[r] * uc;
        }
    }
};

}  // namespace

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

    // The reduction works on the leading block a(1..i-1, 1..i-1) of the
    // matrix held in its lower triangle.  A copy in the upper triangle makes
    // every column of the block contiguous; each change of the block keeps
    // it, and each step's column i, above the diagonal, then takes the
    // transformation's vector as before.
    for (int j = 2; j <= n - 1; ++j) {
        for (int k = 1; k < j; ++k) mat(a, lda, k, j) = mat(a, lda, j, k);
    }
    double u[maxvar + 1];  // row i of the block's matrix
    double gs[maxvar + 1];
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
        for (int j = 1; j <= l; ++j) u[j] = mat(a, lda, i, j);
        double *ai = &mat(a, lda, 1, i) - 1;  // ai[j] = a(j, i)
        simd<Over>(l, u, h, ai);
        simd<Symv>(a, lda, l, u, gs);
        simd<Over>(l, gs, h, e);
        f = 0;
        for (int j = 1; j <= l; ++j) f = f + gs[j] * ai[j];
        const double q = f / (h + h);
        for (int j = 1; j <= l; ++j) e[j] = e[j] - q * u[j];
        simd<Rank2>(a, lda, l, u, e);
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
