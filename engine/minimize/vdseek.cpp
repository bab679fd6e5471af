#include <cmath>

#include "command/command.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

// The Monte Carlo search: random steps around the last accepted point, a
// worse point being accepted by the Metropolis rule, measured from the best
// value, so that the search can leave a shallow minimum.  The engine is left
// at the best point met.
void vdseek(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    const int lev = vd7flg.printlev;
    // The arrays below have a slot for each variable parameter.
    if (npar > maxvar) return;

    // 1.
    int mxfail = 0;
    int mxstep = 0;
    vdsklm(vd7arg.cmdarg[1], npar, mxfail, mxstep);

    // 2.
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);

    // 3.  An argument that is not a number counts as not given.
    double alpha = vd7arg.cmdarg[2];
    if (!(alpha > 0)) alpha = 3;

    // 4.
    if (lev >= 1) {
        vdputl(out, Line().a(" VDSEEK: MONTE CARLO MINIMIZATION USING METROPOLIS").a(" ALGORITHM"));
        vdputl(out, Line()
                        .a(" TO STOP AFTER")
                        .i(mxfail, 6)
                        .a(" SUCCESSIVE FAILURES, OR")
                        .i(mxstep, 7)
                        .a(" STEPS"));
        vdputl(out, Line().a(" MAXIMUM STEP SIZE IS").f(alpha, 9, 3).a(" ERROR BARS."));
    }

    // 5.
    vd7tit.cstatus = "INITIAL   ";
    if (lev >= 2) vdprin(2, vd7min.amin);
    vd7tit.cstatus = "UNCHANGED ";

    // 6.  The random values start at 0, never at the 3 that would set the
    // generator's seed instead of drawing.
    int nfail = 0;
    double rnum1 = 0;
    double rnum2 = 0;
    double rnum = 0;
    int iseed = 0;
    double flast = vd7min.amin;

    // 7.  Step ranges of 2 alpha errors; for a limited parameter in internal
    // units, at most one full period of the transformation (2 pi in single
    // precision).
    constexpr double twopi = double(6.2831855f);
    double xmid[maxvar + 1];
    double xbest[maxvar + 1];
    for (int i = 1; i <= npar; ++i) {
        vd7int.dirstep[i] = 2 * alpha * vd7err.errparab[i];
        if (vd7inx.partype[vd7inx.extofint[i]] > 1) {
            double dxdi = 0;
            vddxdi(vd7int.xint[i], i, dxdi);
            if (dxdi == 0) dxdi = 1;
            vd7int.dirstep[i] = 2 * alpha * vd7err.errparab[i] / dxdi;
            if (std::fabs(vd7int.dirstep[i]) > twopi) vd7int.dirstep[i] = twopi;
        }
        xmid[i] = vd7int.xint[i];
        xbest[i] = vd7int.xint[i];
    }

    // 8.
    for (int istep = 1; istep <= mxstep; ++istep) {
        if (nfail >= mxfail) break;
        // A triangular distribution on +- dirstep/2, that is +- alpha errors.
        for (int i = 1; i <= npar; ++i) {
            vdrn15(rnum1, iseed);
            vdrn15(rnum2, iseed);
            vd7int.xint[i] = xmid[i] + 0.5 * (rnum1 + rnum2 - 1) * vd7int.dirstep[i];
        }
        vdinex(vd7int.xint);
        const double ftry = vdcall(fcn, userarg, 4);
        if (ftry < flast) {
            if (ftry < vd7min.amin) {
                vd7tit.cstatus = "IMPROVEMNT";
                vd7min.amin = ftry;
                for (int i = 1; i <= npar; ++i) xbest[i] = vd7int.xint[i];
                nfail = 0;
                if (lev >= 2) vdprin(2, vd7min.amin);
            }
        } else {
            // Also a trial equal to flast is a failure.  The Metropolis test
            // rejects a value that is not a number: no point can be compared
            // with it afterwards.
            nfail = nfail + 1;
            const double bar = (vd7min.amin - ftry) / vd7min.up;
            vdrn15(rnum, iseed);
            if (!(std::log(rnum) <= bar)) continue;
        }
        for (int i = 1; i <= npar; ++i) xmid[i] = vd7int.xint[i];
        flast = ftry;
    }

    // 9.
    if (lev >= 2) {
        vdputl(out, Line().a(" VDSEEK:").i(nfail, 5).a(" SUCCESSIVE UNSUCCESSFUL TRIALS."));
    }
    for (int i = 1; i <= npar; ++i) vd7int.xint[i] = xbest[i];
    vdinex(vd7int.xint);
    if (lev >= 1) vdprin(2, vd7min.amin);
    if (lev == 0) vdprin(0, vd7min.amin);
}

}  // namespace veldan
