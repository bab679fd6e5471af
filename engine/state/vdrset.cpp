#include <algorithm>
#include <cmath>

#include "state/state.h"

namespace veldan {

void vdrset(int mode) {
    vd7tit.cstatus = "RESET     ";
    if (mode > 0) {
        vd7min.amin = vd7cns.undefv;
        vd7min.fvalfin = 2 * std::fabs(vd7min.amin) + 1;  // differs from amin
        vd7min.edm = vd7cns.edmbig;
        vd7flg.minstat = 0;
        vd7flg.covstat = 0;
        vd7min.covchg = 1;
        vd7flg.callstat = 0;
    }
    for (int i = 1; i <= vd7npr.npar; ++i) {
        vd7err.errplus[i] = 0;
        vd7err.errminus[i] = 0;
        vd7err.gcorr[i] = 0;
    }
    // Only reachable for mode <= 0: the matrix is kept, but no longer trusted.
    if (vd7flg.covstat > 0) {
        vd7flg.covstat = 1;
        vd7min.covchg = std::max(vd7min.covchg, 0.5);
    }
}

}  // namespace veldan
