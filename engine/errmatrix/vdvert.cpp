#include <cmath>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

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
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) mat(a, l, i, j) = mat(a, l, i, j) * s[i] * s[j];
    }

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
        for (int c = 1; c <= n; ++c) {
            double *col = &mat(a, l, 1, c);
            const double qc = q[c];
            for (int j = 1; j <= c; ++j) col[j - 1] = col[j - 1] + r[j] * qc;
        }
    }

    for (int j = 1; j <= n; ++j) {
        for (int c = 1; c <= j; ++c) {
            mat(a, l, c, j) = mat(a, l, c, j) * s[c] * s[j];
            mat(a, l, j, c) = mat(a, l, c, j);
        }
    }
}

}  // namespace veldan
