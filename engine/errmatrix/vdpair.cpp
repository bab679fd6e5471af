#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "state/state.h"

namespace veldan {

// FCN at x0 + d and at x0 - d of internal parameter i, the others where they
// are; xint(i) and extval of parameter i are put back.  extval must match
// xint on entry.  With an evaluator other than the calls one by one, the
// two points form one batch, taken in the same order.
void vdpair(vd_fcn fcn, void *userarg, int i, double x0, double d, double &f1, double &f2) {
    double *xint = vd7int.xint;
    const int e = vd7inx.extofint[i];
    double &ext = vd7ext.extval[e];
    const double ext0 = ext;
    if (!vdbpar()) {
        xint[i] = x0 + d;
        ext = vdxofi(e, xint[i]);
        f1 = vdcall(fcn, userarg, 4);
        xint[i] = x0 - d;
        ext = vdxofi(e, xint[i]);
        f2 = vdcall(fcn, userarg, 4);
        xint[i] = x0;
        ext = ext0;
        return;
    }
    BatchScope scope;
    Batch &b = scope.b;
    vdbpnt(b, i, x0, d);
    vdbeva(b, fcn, userarg, 4);
    std::exception_ptr err;
    int ncall = 0;
    if (!vdbtwo(b, 0, f1, f2, ncall, err)) vdbrai(err);
}

}  // namespace veldan
