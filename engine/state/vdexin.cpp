#include "state/state.h"

namespace veldan {

// Internal values of all variable parameters from their external values.
// Each extval entry itself goes to vdpint, so a value found at or beyond a
// limit is moved inside it here.
void vdexin(double *intvec) {
    vd7log.atlimit = false;
    for (int i = 1; i <= vd7npr.npar; ++i) {
        const int e = vd7inx.extofint[i];
        vdpint(vd7ext.extval[e], e, intvec[i]);
    }
}

}  // namespace veldan
