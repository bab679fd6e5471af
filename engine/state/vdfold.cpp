#include <cmath>

#include "state/state.h"

namespace veldan {

// A parameter with limits is a sine of its internal value, so every internal
// value is a valid point, however far out.  Far out it can no longer be
// differentiated: the derivative step must be at least 8 eps2 |xint| (below
// that the step is lost in the rounding of xint), and once that exceeds the
// half radian a limited parameter's step is held to, the differences sample
// the sine at unrelated phases.  The gradient there is noise near zero, and a
// minimizer that believes it stops at a point that is no minimum.  Such an
// internal value (a runaway step from a matrix that belongs to another point
// can put it there) is brought back to the value in -pi/2..pi/2 that stands
// for the same external value.  Internal values within the bound, which is
// some 10^6 radians, are left exactly as they are.
bool vdfold() {
    const double bound = 0.5 / (8 * vd7cns.eps2);
    bool folded = false;
    for (int i = 1; i <= vd7npr.npar; ++i) {
        const int e = vd7inx.extofint[i];
        double &x = vd7int.xint[i];
        if (vd7inx.partype[e] != 4 || !std::isfinite(x) || std::fabs(x) <= bound) continue;
        vdinx1(vd7int.xint, i);
        double ext = vd7ext.extval[e];
        vdpint(ext, e, x);
        vd7ext.extval[e] = ext;
        folded = true;
    }
    return folded;
}

}  // namespace veldan
