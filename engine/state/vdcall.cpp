#include "state/state.h"

namespace veldan {

// Every counted evaluation goes through here.  FCN gets a copy of npar, so it
// cannot change the engine's count, and the engine's own gfcn and extval,
// shifted so that element k-1 is external parameter k.  The value is preset
// to undefv: a function that sets none hands back the marker.
double vdcall(vd_fcn fcn, void *userarg, int iflag) {
    int npar = vd7npr.npar;
    double fval = vd7cns.undefv;
    // A missing function cannot be called; the evaluation still counts, so
    // that every loop bounded by the call limit ends.
    if (fcn != nullptr) fcn(npar, vd7der.gfcn + 1, &fval, vd7ext.extval + 1, iflag, userarg);
    vd7cnv.nfcall = vd7cnv.nfcall + 1;
    return fval;
}

}  // namespace veldan
