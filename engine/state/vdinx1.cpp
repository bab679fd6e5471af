#include <cmath>

#include "state/state.h"

namespace veldan {

// External value of variable parameter i alone from its internal value.  An
// external value depends on its own internal value only, so a loop that moves
// one parameter at a time updates that one entry instead of all of them.
void vdinx1(const double *intvec, int i) {
    const int e = vd7inx.extofint[i];
    if (vd7inx.partype[e] == 1) {
        vd7ext.extval[e] = intvec[i];
    } else {
        vd7ext.extval[e] =
            vd7ext.lolim[e] + (std::sin(intvec[i]) + 1) * 0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]);
    }
}

}  // namespace veldan
