#include "minimize/minimize.h"
#include "minos/minos.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace veldan {

// The profile function at position t of the crossing line: the line's
// parameters (fixed by the caller) are put at their places, FCN is evaluated
// there, and the parameters still variable are minimized by a quiet inner
// MIGRAD.  The inner minimization starts from wherever the previous one
// ended; nothing is restored here.
void vdeval(vd_fcn fcn, double t, double &fprof, int &evstat, void *userarg) {
    // A line through a parameter number outside the arrays moves nothing;
    // vdcros refuses such a line before it gets here.
    const int k1 = vd7xcr.crpar1;
    const int k2 = vd7xcr.crpar2;
    if (k1 >= 1 && k1 <= maxpar) vd7ext.extval[k1] = vd7xcr.crxmid + t * vd7xcr.crxdir;
    if (k2 != 0 && k2 >= 1 && k2 <= maxpar) vd7ext.extval[k2] = vd7xcr.crymid + t * vd7xcr.crydir;

    vdinex(vd7int.xint);
    fprof = vdcall(fcn, userarg, 4);

    evstat = 0;
    if (vd7npr.npar <= 0) return;

    // The minimizer takes amin as the value at its starting point.
    vd7cnv.limmode = 1;
    vd7min.amin = fprof;
    vd7flg.callstat = 0;
    vdmigr(fcn, userarg);
    vd7cnv.limmode = 0;
    fprof = vd7min.amin;

    // An inner minimization stopped by its call limit always reports itself
    // as not converged too, so the call limit has to be the stronger word:
    // otherwise no search could ever say that it needs more calls.
    if (vd7flg.minstat <= 0) evstat = 2;
    if (vd7flg.callstat > 0) evstat = 1;
}

}  // namespace veldan
