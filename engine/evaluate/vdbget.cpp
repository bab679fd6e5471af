#include "evaluate/evaluate.h"
#include "state/state.h"

namespace veldan {

// Take the value of one evaluated point in the engine's order, counting the
// call as vdcall does; a failed point is not counted.
bool vdbget(const Batch &b, int p, double &f, std::exception_ptr &err) {
    if (b.err[p]) {
        err = b.err[p];
        return false;
    }
    vd7cnv.nfcall = vd7cnv.nfcall + 1;
    f = b.f[p];
    return true;
}

}  // namespace veldan
