/*
 * Judges full rank by comparing R's pivots with the first.
 */
#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

bool vdlfull(const LsqFac &f, int n) {
    const double tiny = n * vd7cns.epsmac * std::fabs(f.rdiag[1]);
    // Negated so that a NaN pivot also returns false.
    for (int j = 1; j <= n; ++j)
        if (!(std::fabs(f.rdiag[j]) > tiny)) return false;
    return true;
}

}  // namespace veldan
