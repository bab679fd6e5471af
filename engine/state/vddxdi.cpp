#include <cmath>

#include "state/state.h"

namespace veldan {

// d(external)/d(internal) of internal parameter i: 1 without limits, the
// magnitude of the sine transformation's slope with them.
void vddxdi(double intv, int i, double &deriv) {
    deriv = 1;
    // An internal number outside the slots has no limits to look up.
    if (i < 1 || i > maxvar) return;
    const int e = vd7inx.extofint[i];
    if (e < 1 || e > maxpar) return;
    if (vd7inx.partype[e] > 1) {
        deriv = 0.5 * std::fabs((vd7ext.uplim[e] - vd7ext.lolim[e]) * std::cos(intv));
    }
}

}  // namespace veldan
