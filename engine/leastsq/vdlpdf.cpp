#include <cmath>

#include "leastsq/leastsq.h"
#include "state/vdstate.h"

namespace veldan {

// The inverse of a triangle of full rank can still be a matrix that no
// covariance matrix is: when R is near singular, T T' carries its rounding
// as a correlation beyond 1.  Cholesky's factorisation of the matrix as it
// stands, every pivot positive, tells one that is from one that is not.
bool vdlpdf(const double *v, int n) {
    double l[maxtri + 1];
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            double s = v[packed(i, j)];
            for (int k = 1; k < j; ++k) s = s - l[packed(i, k)] * l[packed(j, k)];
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
