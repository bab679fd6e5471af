#include "state/state.h"

namespace veldan {

// External values of all variable parameters from internal values.
void vdinex(const double *intvec) {
    const int npar = vd7npr.npar;
    for (int i = 1; i <= npar; ++i) {
        const int e = vd7inx.extofint[i];
        vd7ext.extval[e] = vdxofi(e, intvec[i]);
    }
}

}  // namespace veldan
