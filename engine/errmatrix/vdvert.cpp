#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

// a(i, j) s(i) s(j) for i <= n, column by column.
struct Scale {
    template <class V>
    [[gnu::always_inline]] static void run(double *a, int l, int n, const double *s) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int j = 1; j <= n; ++j) {
            double *col = a + (j - 1) * l;  // col[i - 1] = a(i, j)
            const double sj = s[j];
            int i = 1;
            for (; i + lanes - 1 <= n; i += lanes) {
                V x;
                V si;
                vload(x, col + i - 1);
                vload(si, s + i);
                vstore(col + i - 1, x * si * sj);
            }
            for (; i <= n; ++i) col[i - 1] = col[i - 1] * s[i] * sj;
        }
    }
};

// The change a pivot makes: a(j, c) + r(j) q(c) for j <= c, a column at a
// time.  A column's last vector may reach past the diagonal into the lower
// triangle, which the elimination neither reads nor keeps, but never past
// row n.
struct Pivot {
    template <class V>
    [[gnu::always_inline]] static void run(double *a, int l, int n, const double *r,
                                           const double *q) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int c = 1; c <= n; ++c) {
            double *col = a + (c - 1) * l;  // col[j - 1] = a(j, c)
            const double qc = q[c];
            int j = 1;
            for (; j <= c && j + lanes - 1 <= n; j += lanes) {
                V x;
                V rj;
                vload(x, col + j - 1);
                vload(rj, r + j);
                vstore(col + j - 1, x + rj * qc);
            }
            for (; j <= c; ++j) col[j - 1] = col[j - 1] + r[j] * qc;
        }
    }
};

}  // namespace

// Gauss-Jordan inversion of a symmetric positive-definite matrix, done on the
// matrix scaled to unit diagonal so that the pivots stay of order one.  Only
// the upper triangle takes part in the elimination; the lower triangle of the
// result is copied from it.
void vdvert(double *a, int l, int m, int n, int &fail) {
    double s[maxvar + 1];
    double q[maxvar + 1];
    double r[maxvar + 1];

    fail = 0;
    // A leading or second dimension smaller than n would make the columns
    // overlap or run past the caller's array: refuse it like a bad order.
    if (n < 1 || n > maxvar || a == nullptr || l < n || m < n) {
        fail = 1;
        return;
    }
    for (int i = 1; i <= n; ++i) {
        const double aii = mat(a, l, i, i);
        if (aii <= 0) {
            fail = 1;  // nothing has been changed yet
            return;
        }
        s[i] = 1 / std::sqrt(aii);
    }
    simd<Scale>(a, l, n, s);

    for (int k = 1; k <= n; ++k) {
        // An exactly vanishing pivot: the matrix is singular (the scaled
        // diagonal started at 1, so only cancellation brings it to 0).
        if (mat(a, l, k, k) == 0) {
            fail = 1;
            return;
        }
        q[k] = 1 / mat(a, l, k, k);
        r[k] = 1;
        mat(a, l, k, k) = 0;
        for (int j = 1; j <= k - 1; ++j) {
            r[j] = mat(a, l, j, k);
            q[j] = mat(a, l, j, k) * q[k];
            mat(a, l, j, k) = 0;
        }
        for (int j = k + 1; j <= n; ++j) {
            r[j] = mat(a, l, k, j);
            q[j] = -mat(a, l, k, j) * q[k];
            mat(a, l, k, j) = 0;
        }
        // Each element of the upper triangle changes once, by its own
        // product: column by column, the elements of a column lie together.
        simd<Pivot>(a, l, n, r, q);
    }

    // Unscaled and copied to the lower triangle; the unscaling of the
    // columns also runs down into the lower triangle, whose elements the
    // copy then replaces.
    simd<Scale>(a, l, n, s);
    for (int j = 1; j <= n; ++j) {
        for (int c = 1; c < j; ++c) mat(a, l, j, c) = mat(a, l, c, j);
    }
}

}  // namespace veldan
