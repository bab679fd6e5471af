#include "leastsq/leastsq.h"

namespace veldan {

// J'v = P R' (Q'v): the first n components z of Q'v times R' (R's columns
// are J's in pivoted order), put back in the parameters' order.  With z the
// factors' qtf this is the gradient J'r of F/2.
void vdlgrd(const LsqFac &f, int n, const double *z, double *g) {
    for (int j = 1; j <= n; ++j) {
        const double *rc = col(f.rmat, n, j);
        double sum = 0;
        for (int i = 1; i <= j; ++i) sum = sum + rc[i] * z[i];
        g[f.ipvt[j]] = sum;
    }
}

}  // namespace veldan
