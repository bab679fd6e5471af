#include <exception>

#include "leastsq/leastsq.h"

namespace veldan {

// The points are evaluated by whoever evaluates the engine's batches, with
// vdltrm as the function; their results are then taken in the order the
// calls one by one would have made them: each counted when taken, the first
// failure raised where its call would have raised it, and nothing after it
// counted.
void vdlbat(Lsq &w, Batch &b, double *const *slab) {
    LsqPoints pt;
    pt.w = &w;
    pt.base = &b.x[0][0];
    pt.npt = b.n;
    for (int p = 0; p < b.n; ++p) {
        pt.slab[p] = slab[p];
        pt.got[p] = -1;
    }
    vdbeva(b, vdltrm, &pt, 4);
    for (int p = 0; p < b.n; ++p) {
        double f = 0;
        std::exception_ptr err;
        if (!vdbget(b, p, f, err)) vdbrai(err);
        if (pt.got[p] < 0) throw LsqUnfilled{};
        if (pt.got[p] != w.m) throw LsqMiscount{pt.got[p], false};
    }
}

}  // namespace veldan
