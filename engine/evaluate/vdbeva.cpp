#include <exception>

#include "evaluate/evaluate.h"
#include "session/session.h"
#include "state/state.h"

namespace veldan {

// Evaluate a batch with the current engine's evaluator.  Every point starts
// from the value FCN sees before it writes one (undefv), as in vdcall.  A
// failure reported by a caller's evaluator marks its point and every later
// one; an exception out of the evaluator itself marks them all, so that the
// engine raises whichever comes first in its own order.
void vdbeva(Batch &b, vd_fcn fcn, void *userarg, int iflag) {
    const Evaluator ev = vdevcu();
    const int npar = vd7npr.npar;
    for (int p = 0; p < b.n; ++p) {
        b.f[p] = vd7cns.undefv;
        b.err[p] = nullptr;
    }
    if (b.n == 0) return;
    if (ev.hook != nullptr) {
        int first = -1;
        try {
            const int r = ev.hook(b.n, npar, &b.x[0][0], b.f, iflag, fcn, userarg, ev.hookarg);
            if (r != 0) first = r >= 1 && r <= b.n ? r - 1 : 0;
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            for (int p = 0; p < b.n; ++p) b.err[p] = e;
            return;
        }
        if (first >= 0) {
            const std::exception_ptr e = std::make_exception_ptr(BatchFailure{});
            for (int p = first; p < b.n; ++p) b.err[p] = e;
        }
        return;
    }
    vdpool(ev.workers, fcn, userarg, npar, iflag, b.n, b.x, b.f, b.err);
}

}  // namespace veldan
