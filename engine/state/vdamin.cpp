#include "platform/platform.h"
#include "state/state.h"

namespace veldan {

// The first evaluation at a new start point becomes the current minimum.
// fromop, cstatus and fvalfin are left to the caller.
void vdamin(vd_fcn fcn, void *userarg) {
    if (vd7flg.printlev > 0) {
        const int out = vd7iou.unitout;
        vdputl(out, "");  // the format's leading slash: an empty record
        vdputl(out,
               Line().a(" FIRST CALL TO ").a("USER FUNCTION AT NEW START POINT, WITH IFLAG=4."));
    }
    // Values at or beyond a limit are moved inside (and warned about) first,
    // so that FCN sees the point the minimizers will start from.
    vdexin(vd7int.xint);
    const double fnew = vdcall(fcn, userarg, 4);
    vd7min.amin = fnew;
    vd7min.edm = vd7cns.edmbig;
}

}  // namespace veldan
