#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "state/state.h"

namespace veldan {

// Check the gradient FCN computes itself against a careful numerical one and
// accept FCN's gradient only when every component agrees within the
// numerical uncertainty.  A positive first argument accepts it unchecked.
void vdgrad(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    const double undefv = vd7cns.undefv;

    vd7flg.gradmode = 1;
    if (vd7arg.cmdarg[1] > 0) return;

    // Components FCN leaves alone keep the marker and show as NONE.
    for (int k = 1; k <= vd7npr.nuext; ++k) vd7der.gfcn[k] = undefv;
    vdinex(vd7int.xint);
    vdcall(fcn, userarg, 2);

    // gradmode 1: vdderi only converts gfcn to internal derivatives.
    vdderi(fcn, userarg);
    double guser[maxvar + 1];
    for (int i = 1; i <= npar; ++i) guser[i] = vd7der.grd[i];

    // vdhes1 judges each numerical estimate against the derivative it finds
    // in grd.  Left holding FCN's own gradient, a first estimate within 5%
    // of it would stop the refinement at once and make the uncertainty the
    // very difference under test, so a gradient wrong by a few percent would
    // pass.  Starting from 0, the uncertainty comes from two numerical
    // estimates alone.
    for (int i = 1; i <= npar; ++i) vd7der.grd[i] = 0;
    vd7flg.gradmode = 0;
    const int strategy = vd7cnv.strategy;
    vd7cnv.strategy = 2;
    vdhes1(fcn, userarg);
    vd7cnv.strategy = strategy;

    vdputl(out, "");
    vdputl(out, " CHECK OF GRADIENT CALCULATION IN FCN");
    vdputl(out, Line()
                    .x(12)
                    .a("PARAMETER")
                    .x(6)
                    .a("G(IN FCN)")
                    .x(3)
                    .a("G(VELDAN)")
                    .x(2)
                    .a("DG(VELDAN)")
                    .x(3)
                    .a("AGREEMENT"));

    vd7flg.gradmode = 1;
    bool nonegiven = false;
    for (int i = 1; i <= npar; ++i) {
        const int k = vd7inx.extofint[i];
        const char *verdict = "GOOD";
        // "Not within" rather than "beyond": a NaN on either side must not
        // pass for agreement.
        if (!(std::fabs(guser[i] - vd7der.grd[i]) <= vd7der.gerr[i])) verdict = " BAD";
        if (vd7der.gfcn[k] == undefv) {
            verdict = "NONE";
            nonegiven = true;
            guser[i] = 0;
        }
        if (verdict[0] != 'G') vd7flg.gradmode = 0;
        vdputl(out, Line()
                        .x(7)
                        .i(k, 5)
                        .x(2)
                        .a(vd7nam.parnam[k].view(), 10)
                        .e(guser[i], 12, 4)
                        .e(vd7der.grd[i], 12, 4)
                        .e(vd7der.gerr[i], 12, 4)
                        .x(4)
                        .a(verdict, 4));
    }
    if (nonegiven) vdputl(out, "  AGREEMENT=NONE  MEANS FCN DID NOT CALCULATE THE DERIVATIVE");
    if (vd7flg.gradmode == 0) {
        vdputl(out, "");
        vdputl(out, " VELDAN DOES NOT ACCEPT DERIVATIVE CALCULATIONS BY FCN");
        vdputl(out, Line().a(" TO FORCE ACCEPTANCE, ENTER ").a("\"").a("SET GRAD    1").a("\""));
        vdputl(out, "");
    }
}

}  // namespace veldan
