#include "platform/platform.h"
#include "state/state.h"

namespace veldan {

// Fix the variable parameter of internal number intno: its slot is taken out
// of the internal numbering, what the minimizers knew about it goes on the
// fixed stack, and an error matrix is conditioned on it.
void vdfixp(int intno, int &fixerr) {
    const int out = vd7iou.unitout;
    fixerr = 0;
    if (intno > vd7npr.npar || intno <= 0) {
        fixerr = 1;
        vdputl(out, Line().a(" VELDAN ERROR.  ARGUMENT TO VDFIXP=").i(intno, 4));
        return;
    }
    const int e = vd7inx.extofint[intno];
    if (vd7fx1.nfixed >= maxvar) {
        fixerr = 1;
        vdputl(out, Line()
                        .a(" VELDAN CANNOT FIX PARAMETER")
                        .i(e, 4)
                        .a(" MAXIMUM NUMBER THAT CAN BE FIXED IS")
                        .i(maxvar, 4));
        return;
    }

    vd7inx.intofext[e] = 0;
    const int nb = vd7npr.npar;
    vd7npr.npar = vd7npr.npar - 1;
    vd7fx1.nfixed = vd7fx1.nfixed + 1;
    const int p = vd7fx1.nfixed;
    vd7fx1.fixlist[p] = e;

    vd7fx2.xfix[p] = vd7int.xint[intno];
    vd7fx2.xtmpfix[p] = vd7int.xtmp[intno];
    vd7fx2.errparabfix[p] = vd7err.errparab[intno];
    vd7fx3.grdfix[p] = vd7der.grd[intno];
    vd7fx3.g2fix[p] = vd7der.g2[intno];
    vd7fx3.gstepfix[p] = vd7der.gstep[intno];

    // The variable parameters above e close the gap, lowest first.
    for (int i = e + 1; i <= vd7npr.nuext; ++i) {
        const int from = vd7inx.intofext[i];
        if (from <= 0) continue;
        vdslot(from, from - 1);
    }

    // The matrix of the remaining parameters given the fixed one:
    // V(i,j) - V(i,q) V(q,j) / V(q,q), repacked in place.  Every element is
    // read before the shrinking triangle's write position reaches it.
    if (vd7flg.covstat >= 1 && vd7npr.npar >= 1) {
        double yy[maxvar + 1];
        for (int i = 1; i <= nb; ++i) yy[i] = vd7var.vhmat[packed(i, intno)];
        // A parameter of variance 0 (HESse's diagonal fallback gives one for
        // a curvature that overflowed) tells nothing of the others: 1/0
        // would turn every element into 0 * 0 * inf, NaN.
        const double w = yy[intno] != 0 ? 1 / yy[intno] : 0;
        int m = 0;
        for (int i = 1; i <= nb; ++i) {
            if (i == intno) continue;
            for (int j = 1; j <= i; ++j) {
                if (j == intno) continue;
                ++m;
                vd7var.vhmat[m] = vd7var.vhmat[packed(i, j)] - yy[j] * yy[i] * w;
            }
        }
    }
}

}  // namespace veldan
