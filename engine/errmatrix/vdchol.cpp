// Is a packed symmetric matrix positive-definite as it stands?
#include <cmath>

#include "errmatrix/errmatrix.h"
#include "state/vdstate.h"

namespace veldan {

// Cholesky's factorisation of a copy, every pivot positive.  It tells a
// covariance matrix from one that only looks like one: a matrix read from a
// file, or the inverse of a near-singular triangle whose rounding carries a
// correlation beyond 1.
bool vdchol(const double *v, int n) {
    double l[maxtri + 1];
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            double s = v[packed(i, j)];
            for (int k = 1; k < j; ++k) s -= l[packed(i, k)] * l[packed(j, k)];
            if (i == j) {
                if (!(s > 0)) return false;
                l[packed(i, i)] = std::sqrt(s);
            } else {
                l[packed(i, j)] = s / l[packed(j, j)];
            }
        }
    }
    return true;
}

}  // namespace veldan
