#include <cmath>
#include <limits>

#include "leastsq/leastsq.h"

namespace veldan {

// One pass of the plain sum of squares, which is exact enough whenever it
// neither overflows nor comes near underflow (a sum above 1e-280 has lost
// at most elements whose squares underflowed, some 1e-19 of it for any
// count below 10^10); otherwise, a second pass scaled by the largest
// element.  A vector holding NaN or an infinity has that norm.
double vdlnrm(int n, const double *x) {
    double s = 0;
    for (int i = 1; i <= n; ++i) s = s + x[i] * x[i];
    if (lsqplain(s)) return std::sqrt(s);
    double amax = 0;
    for (int i = 1; i <= n; ++i) {
        const double a = std::fabs(x[i]);
        if (std::isnan(a)) return a;
        if (a > amax) amax = a;
    }
    if (!std::isfinite(amax) || amax == 0) return amax;
    s = 0;
    for (int i = 1; i <= n; ++i) {
        const double t = x[i] / amax;
        s = s + t * t;
    }
    return amax * std::sqrt(s);
}

}  // namespace veldan
