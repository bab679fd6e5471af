#include "state/state.h"

namespace veldan {

// Move the variable parameter in internal slot from to slot to: its
// numbering and everything the slot holds for it (values, steps, parabolic
// error, derivatives).  The error matrix does not move with the slots.
void vdslot(int from, int to) {
    const int e = vd7inx.extofint[from];
    vd7inx.intofext[e] = to;
    vd7inx.extofint[to] = e;
    vd7int.xint[to] = vd7int.xint[from];
    vd7int.xtmp[to] = vd7int.xtmp[from];
    vd7int.dirstep[to] = vd7int.dirstep[from];
    vd7err.errparab[to] = vd7err.errparab[from];
    vd7der.grd[to] = vd7der.grd[from];
    vd7der.g2[to] = vd7der.g2[from];
    vd7der.gstep[to] = vd7der.gstep[from];
}

}  // namespace veldan
