#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/platform.h"
#include "state/state.h"

namespace veldan {
namespace {

// New limits lo < hi for parameter e whose span, midpoint or transform of
// the current value is not finite: refused with a line, the parameter as it
// was.
bool refused(int e, double lo, double hi) {
    const std::string_view why = vdfini(4, vd7ext.extval[e], 0, lo, hi);
    if (why.empty()) return false;
    vdputl(vd7iou.unitout,
           Line().a(" LIMITS OF PARAMETER").i(e, 4).a(" NOT CHANGED: ").a(why).a("."));
    return true;
}

}  // namespace

// SET LIMits: cmdarg(1) the parameter (0 = all), cmdarg(2..3) the limits;
// equal limits (two absent ones included) remove the limits.
void vdlims() {
    const int out = vd7iou.unitout;
    const double narg = vd7arg.cmdarg[1];
    const double a = vd7arg.cmdarg[2];
    const double b = vd7arg.cmdarg[3];
    vd7tit.fromop = "SET LIM ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "NO CHANGE ";

    // Truncation toward zero maps (-1, maxpar + 1) onto 0..maxpar; anything
    // else (NaN included) is out of range and is never converted to int.
    if (!(narg > -1.0 && narg < maxpar + 1.0)) return;
    const int n = static_cast<int>(narg);

    // A limit that is not a finite number would make the transformation of
    // every value NaN: refused before anything changes.
    if (!std::isfinite(a) || !std::isfinite(b)) {
        vdputl(out, " LIMITS MUST BE FINITE NUMBERS.  IGNORED.");
        return;
    }

    if (n == 0) {
        const bool removing = a == b;
        for (int i = 1; i <= vd7npr.nuext; ++i) {
            if (vd7inx.partype[i] <= 0) continue;
            if (vd7inx.partype[i] <= 3 && removing) continue;  // has no limits
            if (vd7inx.intofext[i] <= 0) {
                if (vd7flg.printlev >= 0) {
                    vdputl(out, Line().x(11).a(" LIMITS NOT CHANGED FOR FIXED PARAMETER:").i(i, 3));
                }
                continue;
            }
            const int j = vd7inx.intofext[i];
            if (removing) {
                if (vd7flg.printlev > 0) {
                    vdputl(out, Line().a(" LIMITS REMOVED FROM PARAMETER").i(i, 4));
                }
                vd7tit.cstatus = "NEW LIMITS";
                double d;
                vddxdi(vd7int.xint[j], j, d);
                vd7der.gstep[j] = std::fabs(vd7der.gstep[j] * d);
                vd7inx.partype[i] = 1;
            } else {
                if (refused(i, std::min(a, b), std::max(a, b))) continue;
                vd7ext.lolim[i] = std::min(a, b);
                vd7ext.uplim[i] = std::max(a, b);
                if (vd7flg.printlev > 0) {
                    vdputl(out, Line()
                                    .a(" PARAMETER")
                                    .i(i, 3)
                                    .a(" LIMITS SET TO")
                                    .g(vd7ext.lolim[i], 15, 5)
                                    .g(vd7ext.uplim[i], 15, 5));
                }
                vd7inx.partype[i] = 4;
                vd7tit.cstatus = "NEW LIMITS";
                vd7der.gstep[j] = -double(0.1f);
            }
        }
    } else {
        if (vd7inx.partype[n] <= 0) {
            vdputl(out, Line().a(" PARAMETER ").i(n, 3).a(" IS NOT VARIABLE."));
            return;
        }
        const int j = vd7inx.intofext[n];
        int p = 0;  // position on the fixed stack, for a fixed parameter
        if (j <= 0) {
            vdputl(out, Line().a(" REQUEST TO CHANGE LIMITS ON FIXED PARAMETER:").i(n, 3));
            for (int m = 1; m <= vd7fx1.nfixed; ++m) {
                if (vd7fx1.fixlist[m] == n) {
                    p = m;
                    break;
                }
            }
            if (p == 0) {
                vdputl(out, " VELDAN BUG IN VDLIMS. SEE T. ORVIK");
                return;
            }
        }
        if (a == b) {
            if (vd7inx.partype[n] == 1) {
                vdputl(out, Line().a(" NO LIMITS SPECIFIED.  PARAMETER").i(n, 3));
                vdputl(out, " IS ALREADY UNLIMITED.  NO CHANGE.");
                return;
            }
            if (vd7flg.printlev > 0) {
                vdputl(out, Line().a(" LIMITS REMOVED FROM PARAMETER").i(n, 4));
            }
            vd7tit.cstatus = "NEW LIMITS";
            if (j <= 0) {
                vd7fx3.gstepfix[p] = std::fabs(vd7fx3.gstepfix[p]);
            } else {
                double d;
                vddxdi(vd7int.xint[j], j, d);
                // Near a limit the slope vanishes; the step must not.
                if (std::fabs(d) < double(0.01f)) d = double(0.01f);
                vd7der.gstep[j] = std::fabs(vd7der.gstep[j] * d);
                vd7der.grd[j] = vd7der.grd[j] * d;
            }
            vd7inx.partype[n] = 1;
        } else {
            if (refused(n, std::min(a, b), std::max(a, b))) return;
            vd7ext.lolim[n] = std::min(a, b);
            vd7ext.uplim[n] = std::max(a, b);
            vd7inx.partype[n] = 4;
            if (vd7flg.printlev > 0) {
                vdputl(out, Line()
                                .a(" PARAMETER")
                                .i(n, 3)
                                .a(" LIMITS SET TO")
                                .g(vd7ext.lolim[n], 15, 5)
                                .g(vd7ext.uplim[n], 15, 5));
            }
            vd7tit.cstatus = "NEW LIMITS";
            if (j <= 0) {
                vd7fx3.gstepfix[p] = -double(0.1f);
            } else {
                vd7der.gstep[j] = -double(0.1f);
            }
        }
    }

    if (!(vd7tit.cstatus == "NO CHANGE ")) {
        vdexin(vd7int.xint);
        vdrset(1);
    }
}

}  // namespace veldan
