#include "platform/platform.h"
#include "state/state.h"

namespace veldan {
namespace {

// A released parameter needs a slot of its own; with maxvar parameters
// variable there is none, and the slot arrays must not grow past it.
bool noroom() {
    if (vd7npr.npar < maxvar) return false;
    vdputl(vd7iou.unitout, " CANNOT RELEASE. MAX NPAR EXCEEDED.");
    return true;
}

}  // namespace

// Release a fixed parameter: k < 0 parameter -k (external number), k = 0 all
// of them (the most recent first), k = 1 the most recently fixed one.
void vdfree(int k) {
    const int out = vd7iou.unitout;
    if (k > 1) {
        vdputl(out, " CALL TO VDFREE IGNORED.  ARGUMENT GREATER THAN ONE");
        vdputl(out, "");
        return;
    }
    if (vd7fx1.nfixed <= 0) {
        vdputl(out, " CALL TO VDFREE IGNORED.  THERE ARE NO FIXED PARAMETERS");
        vdputl(out, "");
        return;
    }
    if (k < 0) {
        // Widened before negating: -k of the most negative int does not fit.
        const long long q = -static_cast<long long>(k);
        // A number beyond the parameter range names no parameter at all, so it
        // cannot be variable either: it is reported as not fixed.
        if (q <= maxpar && vd7inx.intofext[q] != 0) {
            vdputl(out, " IGNORED.  PARAMETER SPECIFIED IS ALREADY VARIABLE.");
            return;
        }
        int p = 0;
        for (int m = 1; m <= vd7fx1.nfixed; ++m) {
            if (vd7fx1.fixlist[m] == q) {
                p = m;
                break;
            }
        }
        if (p == 0) {
            vdputl(out, Line().a(" PARAMETER").i(q, 4).a(" NOT FIXED.  CANNOT BE RELEASED."));
            return;
        }
        if (noroom()) return;
        // Bring the entry to the top of the stack; the ones above it move down.
        if (p != vd7fx1.nfixed) {
            const int fe = vd7fx1.fixlist[p];
            const double x = vd7fx2.xfix[p], xt = vd7fx2.xtmpfix[p];
            const double ep = vd7fx2.errparabfix[p];
            const double gd = vd7fx3.grdfix[p], g2 = vd7fx3.g2fix[p], gs = vd7fx3.gstepfix[p];
            for (int m = p; m < vd7fx1.nfixed; ++m) {
                vd7fx1.fixlist[m] = vd7fx1.fixlist[m + 1];
                vd7fx2.xfix[m] = vd7fx2.xfix[m + 1];
                vd7fx2.xtmpfix[m] = vd7fx2.xtmpfix[m + 1];
                vd7fx2.errparabfix[m] = vd7fx2.errparabfix[m + 1];
                vd7fx3.grdfix[m] = vd7fx3.grdfix[m + 1];
                vd7fx3.g2fix[m] = vd7fx3.g2fix[m + 1];
                vd7fx3.gstepfix[m] = vd7fx3.gstepfix[m + 1];
            }
            const int n = vd7fx1.nfixed;
            vd7fx1.fixlist[n] = fe;
            vd7fx2.xfix[n] = x;
            vd7fx2.xtmpfix[n] = xt;
            vd7fx2.errparabfix[n] = ep;
            vd7fx3.grdfix[n] = gd;
            vd7fx3.g2fix[n] = g2;
            vd7fx3.gstepfix[n] = gs;
        }
    } else if (noroom()) {
        return;
    }

    do {
        if (noroom()) break;  // only reachable when k = 0 has filled the slots
        const int r = vd7fx1.fixlist[vd7fx1.nfixed];
        // Open a slot for r: the variable parameters above it move up,
        // highest first.
        int s = 0;
        for (int i = vd7npr.nuext; i >= r; --i) {
            const int from = vd7inx.intofext[i];
            if (from <= 0) continue;
            vdslot(from, from + 1);
            s = from;
        }
        vd7npr.npar = vd7npr.npar + 1;
        if (s == 0) s = vd7npr.npar;

        const int p = vd7fx1.nfixed;
        vd7inx.intofext[r] = s;
        vd7inx.extofint[s] = r;
        vd7int.xint[s] = vd7fx2.xfix[p];
        vd7int.xtmp[s] = vd7fx2.xtmpfix[p];
        vd7der.grd[s] = vd7fx3.grdfix[p];
        vd7der.g2[s] = vd7fx3.g2fix[p];
        vd7der.gstep[s] = vd7fx3.gstepfix[p];
        // The step is not kept on the stack: the parabolic error stands in.
        vd7int.dirstep[s] = vd7fx2.errparabfix[p];
        vd7err.errparab[s] = vd7fx2.errparabfix[p];

        vd7fx1.nfixed = vd7fx1.nfixed - 1;
        vd7flg.covstat = 0;
        vd7min.covchg = 1;
        // Compared, not subtracted: SET PRIntout stores any level.
        if (vd7flg.printlev > vd7cnv.limmode) {
            vdputl(out, Line()
                            .x(20)
                            .a("PARAMETER")
                            .i(r, 4)
                            .a(", ")
                            .a(vd7nam.parnam[r].view(), 10)
                            .a(" RESTORED TO VARIABLE."));
        }
    } while (k == 0 && vd7fx1.nfixed > 0);

    vdexin(vd7int.xint);
}

}  // namespace veldan
