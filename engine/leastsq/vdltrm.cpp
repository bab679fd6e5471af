#include <cstdint>
#include <limits>

#include "leastsq/leastsq.h"

namespace veldan {

// Which point of the batch is meant is told by where xval lies: every
// evaluator is handed the batch's own points, and the engine's workers and
// an evaluator that calls fcn pass them on as they are.  A pointer to
// anything else (a copy of a point) finds no slab: the point keeps its mark
// of "not called", and the fit ends with the evaluator's failure instead of
// using residuals it cannot place.
void vdltrm(int npar, double *, double *fval, const double *xval, int, void *userarg) {
    LsqPoints &pt = *static_cast<LsqPoints *>(userarg);
    const auto at = reinterpret_cast<std::uintptr_t>(xval);
    const auto base = reinterpret_cast<std::uintptr_t>(pt.base);
    constexpr std::uintptr_t size = sizeof(double) * maxpar;
    *fval = std::numeric_limits<double>::quiet_NaN();
    if (at < base || (at - base) % size != 0) return;
    const std::uintptr_t p = (at - base) / size;
    if (p >= static_cast<std::uintptr_t>(pt.npt)) return;
    const Lsq &w = *pt.w;
    const int k = w.resid(npar, w.m, pt.slab[p], xval, w.userarg);
    pt.got[p] = k;
    if (k == w.m) *fval = vdlssq(w.m, pt.slab[p]);
}

}  // namespace veldan
