#include "leastsq/leastsq.h"
#include "state/state.h"

namespace veldan {

// The one counted residual call: the function sees npar and the engine's
// external values as FCN does, and fills the m residuals from r[1].  It
// counts as one FCN call whatever it does; a count other than m ends the
// fit.
double vdlres(Lsq &w, double *r) {
    const int k = w.resid(vd7npr.npar, w.m, r + 1, vd7ext.extval + 1, w.userarg);
    vd7cnv.nfcall = vd7cnv.nfcall + 1;
    if (k != w.m) throw LsqMiscount{k, false};
    return vdlssq(w.m, r + 1);
}

}  // namespace veldan
