#include "state/state.h"

namespace veldan {

// External value of variable parameter i alone from its internal value.  An
// external value depends on its own internal value only, so a loop that moves
// one parameter at a time updates that one entry instead of all of them.
void vdinx1(const double *intvec, int i) {
    const int e = vd7inx.extofint[i];
    vd7ext.extval[e] = vdxofi(e, intvec[i]);
}

}  // namespace veldan
