#include <cmath>
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

// External to internal value of one parameter.  Only a parameter with two
// limits is transformed; a value at or beyond a limit is pinned to the
// bounded arcsine argument, and extv follows it so that the caller sees the
// external value that the pinned internal value stands for.
void vdpint(double &extv, int parno, double &intv) {
    intv = extv;
    // Not a parameter number: nothing to transform (and no kind to look at).
    if (parno < 1 || parno > maxpar) return;
    if (vd7inx.partype[parno] != 4) return;
    const double a = vd7ext.lolim[parno];
    const double b = vd7ext.uplim[parno];
    const double yy = 2 * (extv - a) / (b - a) - 1;
    const double yy2 = yy * yy;
    if (yy2 >= 1 - vd7cns.eps2) {
        double z;
        std::string_view msg;
        if (yy < 0) {
            z = vd7cns.asnlo;
            msg = " IS AT ITS LOWER ALLOWED LIMIT";
        } else {
            z = vd7cns.asnhi;
            msg = " IS AT ITS UPPER ALLOWED LIMIT";
        }
        intv = z;
        extv = a + (b - a) * 0.5 * (1 + std::sin(z));
        vd7log.atlimit = true;
        // Exactly on the limit (yy2 = 1) still counts as "at" the limit.
        if (yy2 > 1) msg = " BROUGHT BACK INSIDE LIMITS.  ";
        Line text;
        text.a("VARIABLE").i(parno, 4).a(msg);
        // The origin is the whole 8-character operation name, blanks included.
        vdwarn("W", vd7tit.fromop.view(), text.view());
    } else {
        intv = std::asin(yy);
    }
}

}  // namespace veldan
