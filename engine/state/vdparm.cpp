#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

// The name up to its NUL, but never more than the 10 characters kept, so a
// long name is not read past what is needed.  A null name is blank.
Text<10> parmname(const char *name) {
    int n = 0;
    if (name) {
        while (n < 10 && name[n] != '\0') ++n;
    }
    return Text<10>(std::string_view(name ? name : "", static_cast<size_t>(n)));
}

}  // namespace
}  // namespace veldan

extern "C" void vdparm(int parno, const char *name, double value, double step, double *lower,
                       double *upper, int *errflag) {
    using namespace veldan;
    const int out = vd7iou.unitout;
    const Text<10> cnamj = parmname(name);
    double wlo = lower ? *lower : 0;
    double wup = upper ? *upper : 0;
    int nnew = vd7npr.npar;
    bool refixed = false;

    auto setflag = [errflag](int flag) {
        if (errflag) *errflag = flag;
    };
    // Not from the user function of a command running on this engine.
    if (vdbusy()) {
        vdrefu("VDPARM");
        setflag(1);
        return;
    }

    // The refusals print whatever the print level.  Their blank lines are
    // record breaks of the layout, so they are empty lines.  The bounds are
    // the array dimensions themselves, whatever the state holds.
    if (parno < 1 || parno > maxpar) {
        vdputl(out, "");
        vdputl(out, Line().a(" VELDAN USER ERROR.  PARAMETER NUMBER IS").i(parno, 11));
        vdputl(out, Line().a(",  ALLOWED RANGE IS ONE TO").i(maxpar, 4));
        vdputl(out, "");
        setflag(1);
        return;
    }

    // A definition whose numbers cannot stay finite is refused before
    // anything changes, so the parameter keeps its previous definition.
    const int newkind = step <= 0 ? 0 : (wlo == 0 && wup == 0 ? 1 : 4);
    const std::string_view why = vdfini(newkind, value, step, wlo, wup);
    if (!why.empty()) {
        vdputl(out, "");
        vdputl(out, Line().a(" DEFINITION OF PARAMETER").i(parno, 4).a(" IGNORED: ").a(why).a("."));
        vdputl(out, "");
        setflag(1);
        return;
    }

    if (vd7inx.partype[parno] >= 0) {
        for (int m = 1; m <= vd7fx1.nfixed; ++m) {
            if (vd7fx1.fixlist[m] == parno) refixed = true;
        }
        if (refixed) {
            vdwarn("W", "PARAM DEF", "REDEFINING A FIXED PARAMETER.");
            if (nnew >= maxvar) {
                vdputl(out, " CANNOT RELEASE. MAX NPAR EXCEEDED.");
                setflag(1);
                return;
            }
            vdfree(-parno);
        }
        if (vd7inx.intofext[parno] > 0) nnew = vd7npr.npar - 1;
    }

    if (vd7log.printhead && vd7flg.printlev >= 0) {
        vdputl(out, "");
        vdputl(out, " PARAMETER DEFINITIONS:");
        vdputl(out, "    NO.   NAME         VALUE      STEP SIZE      LIMITS");
        vd7log.printhead = false;
    }

    // The definition line, formatted only when it is printed.
    const bool shown = vd7flg.printlev >= 0;
    Line def;
    if (shown) def.x(1).i(parno, 5).x(1).a("'").a(cnamj.view(), 10).a("'").x(1).g(value, 13, 5);
    int kind;
    if (step <= 0) {
        kind = 0;
        if (shown) vdputl(out, def.a("  constant"));
    } else {
        if (shown) def.g(step, 13, 5);
        if (wlo == 0 && wup == 0) {
            kind = 1;
            if (shown) vdputl(out, def.a("     no limits"));
        } else {
            kind = 4;
            if (shown) vdputl(out, def.x(2).g(wlo, 13, 5).g(wup, 13, 5));
        }

        nnew = nnew + 1;
        if (nnew > maxvar) {
            vdputl(out, "");
            vdputl(out, " VELDAN USER ERROR.   TOO MANY VARIABLE PARAMETERS.");
            vdputl(out, Line().a(" THIS VERSION OF VELDAN DIMENSIONED FOR").i(maxvar, 4));
            vdputl(out, "");
            vdputl(out, "");
            setflag(1);
            return;
        }

        if (kind == 4) {
            if (wlo == wup) {
                vdputl(out, "");
                vdputl(out, Line().a(" USER ERROR IN VELDAN PARAMETER").a(" DEFINITION"));
                vdputl(out, " UPPER AND LOWER LIMITS EQUAL.");
                vdputl(out, "");
                setflag(1);
                return;
            }
            if (wlo > wup) {
                std::swap(wlo, wup);
                if (lower) *lower = wlo;
                if (upper) *upper = wup;
                vdwarn("W", "PARAM DEF", "PARAMETER LIMITS WERE REVERSED.");
                if (vd7log.warnon) vd7log.printhead = true;
            }
            if (wup - wlo > 1.0e7) {
                Line text;
                text.a("LIMITS ON PARAM").i(parno, 4).a(" TOO FAR APART.");
                vdwarn("W", "PARAM DEF", text.view());
                if (vd7log.warnon) vd7log.printhead = true;
            }
            const double d = (wup - value) * (value - wlo);
            if (d < 0) vdwarn("W", "PARAM DEF", "STARTING VALUE OUTSIDE LIMITS.");
            if (d == 0) vdwarn("W", "PARAM DEF", "STARTING VALUE IS AT LIMIT.");
        }
    }

    vd7tit.fromop = "PARAMETR";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "NEW VALUES";
    vd7npr.nuext = std::max(vd7npr.nuext, parno);
    vd7nam.parnam[parno] = cnamj;
    vd7ext.extval[parno] = value;
    vd7ext.lolim[parno] = wlo;
    vd7ext.uplim[parno] = wup;
    vd7inx.partype[parno] = kind;

    int m = 0;  // variable parameters numbered below parno
    for (int e = 1; e < parno; ++e) {
        if (vd7inx.intofext[e] > 0) ++m;
    }

    if (nnew > vd7npr.npar) {
        for (int j = vd7npr.npar; j >= m + 1; --j) vdslot(j, j + 1);
    } else if (nnew < vd7npr.npar) {
        for (int j = m + 1; j <= nnew; ++j) vdslot(j + 1, j);
    }

    vd7inx.intofext[parno] = 0;
    vd7npr.npar = nnew;
    vdrset(1);

    if (kind > 0) {
        const int j = m + 1;
        vd7inx.extofint[j] = parno;
        vd7inx.intofext[parno] = j;
        // A local copy: it may be moved inside the limits, extval keeps the
        // value given until the next conversion from internal values.
        double s = vd7ext.extval[parno];
        vdpint(s, parno, vd7int.xint[j]);
        vd7int.xtmp[j] = vd7int.xint[j];
        vd7err.errparab[j] = step;
        double splus = s + step;
        double sminus = s - step;
        double uplus, uminus;
        vdpint(splus, parno, uplus);
        vdpint(sminus, parno, uminus);
        vd7int.dirstep[j] =
            0.5 * (std::fabs(uplus - vd7int.xint[j]) + std::fabs(uminus - vd7int.xint[j]));
        vd7der.g2[j] = 2 * vd7min.up / (vd7int.dirstep[j] * vd7int.dirstep[j]);
        const double gmin = 8 * vd7cns.eps2 * std::fabs(vd7int.xint[j]);
        vd7der.gstep[j] = std::max(double(0.1f) * vd7int.dirstep[j], gmin);
        // Exact: undefv is a marker, not a measured value.
        if (vd7min.amin != vd7cns.undefv) {
            vd7der.gstep[j] = std::max(
                vd7int.dirstep[j] * std::sqrt(vd7cns.eps2 * (vd7min.amin + vd7min.up) / vd7min.up),
                gmin);
        }
        vd7der.grd[j] = vd7der.g2[j] * vd7int.dirstep[j];
        if (kind == 4) {
            if (vd7der.gstep[j] > 0.5) vd7der.gstep[j] = 0.5;
            vd7der.gstep[j] = -vd7der.gstep[j];
        }
    }

    if (refixed && kind > 0) {
        int fixerr;
        vdfixp(vd7inx.intofext[parno], fixerr);
        if (fixerr != 0) {
            setflag(1);
            return;
        }
    }
    setflag(0);
}
