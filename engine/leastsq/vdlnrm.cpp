#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

// The plain sum of squares is exact enough and cannot overflow or lose
// everything to underflow while the largest element stays within these
// bounds (for any count below 10^18); outside them the elements are scaled
// by the largest first.  A vector holding NaN or an infinity has that norm.
double vdlnrm(int n, const double *x) {
    constexpr double small = 1e-140;
    constexpr double large = 1e140;
    double amax = 0;
    for (int i = 1; i <= n; ++i) {
        const double a = std::fabs(x[i]);
        if (std::isnan(a)) return a;
        if (a > amax) amax = a;
    }
    if (!std::isfinite(amax) || amax == 0) return amax;
    double s = 0;
    if (amax > small && amax < large) {
        for (int i = 1; i <= n; ++i) s = s + x[i] * x[i];
        return std::sqrt(s);
    }
    for (int i = 1; i <= n; ++i) {
        const double t = x[i] / amax;
        s = s + t * t;
    }
    return amax * std::sqrt(s);
}

}  // namespace veldan
