#include <cmath>

#include "state/state.h"

namespace veldan {

// External values of all variable parameters from internal values.
void vdinex(const double *intvec) {
    for (int i = 1; i <= vd7npr.npar; ++i) {
        const int e = vd7inx.extofint[i];
        if (vd7inx.partype[e] == 1) {
            vd7ext.extval[e] = intvec[i];
        } else {
            vd7ext.extval[e] = vd7ext.lolim[e] + (std::sin(intvec[i]) + 1) * 0.5 *
                                                     (vd7ext.uplim[e] - vd7ext.lolim[e]);
        }
    }
}

}  // namespace veldan
