#include "leastsq/leastsq.h"

namespace veldan {

// Summed in the order of the residuals, one square at a time: the fit's F
// and every later FCN value of vdrssq come from this same loop, so a
// minimum found by the fit is met again exactly by the commands after it.
double vdlssq(int m, const double *r) {
    double s = 0;
    for (int i = 0; i < m; ++i) s = s + r[i] * r[i];
    return s;
}

}  // namespace veldan
