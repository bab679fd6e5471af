#include "errmatrix/errmatrix.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "state/vdstate.h"

namespace veldan {

// Before MINOS, IMPROVE or a contour: a minimum and an error matrix that is
// at least approximate.  An accurate matrix is kept; any other is computed
// afresh (vdhess falls back to a diagonal matrix when it must).
void vdcuve(vd_fcn fcn, void *userarg) {
    if (vd7flg.minstat < 1) {
        const int out = vd7iou.unitout;
        vdputl(out, "");  // the format's leading slash: an empty record
        vdputl(out,
               Line().a(" FUNCTION MUST BE MINIMIZED BEFORE CALLING ").a(vd7tit.fromop.view()));
        vd7min.tolsave = vd7min.tolerance;
        vdmigr(fcn, userarg);
    }
    if (vd7flg.covstat > 2) return;
    vdhess(fcn, userarg);
    vdwerr();
}

}  // namespace veldan
