// Read back what the values alone do not say about one variable parameter:
// whether it sits at one of its limits, and whether a MINOS error ran into
// a limit (vderrs gives 0 there, the value that also means "not computed").
#include <cmath>

#include "state/vdstate.h"
#include "vdlib.h"

extern "C" int vdpflg(int parno) {
    using namespace veldan;
    // The parameter report's at-limit test, against a single-precision 0.001.
    constexpr double cosmin = double(0.001f);

    // An internal number is compared as -parno >= ... without negating, so
    // that no parno overflows.
    int e = parno;
    if (parno < 0) {
        if (parno < -vd7npr.npar) return 0;
        e = vd7inx.extofint[-parno];
    }
    if (e <= 0 || e > vd7npr.nuext || e > maxpar) return 0;
    const int l = vd7inx.intofext[e];
    if (l <= 0 || l > maxvar) return 0;

    int flags = 0;
    if (vd7inx.partype[e] > 1 && std::fabs(std::cos(vd7int.xint[l])) < cosmin) flags |= 1;
    if (vd7err.errplus[l] == vd7cns.undefv) flags |= 2;
    if (vd7err.errminus[l] == vd7cns.undefv) flags |= 4;
    return flags;
}
