#include "command/command.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

// The banner that sends the user back to minimization: a column of V's
// under the end of a line of 60 "=".
void newminbanner() {
    const int out = vd7iou.unitout;
    vdputl(out, "");
    vdputl(out, " NEW MINIMUM FOUND.  GO BACK TO MINIMIZATION STEP.");
    Line rule;
    rule.x(1);
    for (int m = 1; m <= 60; ++m) rule.a("=");
    vdputl(out, rule);
    for (int m = 1; m <= 3; ++m) vdputl(out, Line().x(60).a("V"));
    vdputl(out, Line().x(57).a("VVVVVVV"));
    vdputl(out, Line().x(58).a("VVVVV"));
    vdputl(out, Line().x(59).a("VVV"));
    vdputl(out, Line().x(60).a("V"));
    vdputl(out, "");
    vdputl(out, "");
}

}  // namespace

// The MINOS command: both MINOS errors of every parameter it names
// (arguments 2 to 7; 0 in argument 2 names all variable parameters).
void vdmnos(vd_fcn fcn, void *userarg) {
    const int out = vd7iou.unitout;
    if (vd7npr.npar <= 0) {
        vdputl(out, " THERE ARE NO MINOS ERRORS TO CALCULATE.");
        return;
    }
    const long long nfcallmn = vd7cnv.nfcall;
    int ngood = 0;
    int nbad = 0;

    // The list is read for at most as many positions as there are variable
    // parameters now, whatever it holds.
    const int nparx = vd7npr.npar;
    const bool all = vdtrnc(vd7arg.cmdarg[2]) == 0;
    for (int k = 1; k <= nparx; ++k) {
        int ilax;
        if (all) {
            ilax = vd7inx.extofint[k];
        } else {
            if (k > 6) break;
            ilax = vdtrnc(vd7arg.cmdarg[k + 1]);
            if (ilax == 0) break;
            // nuext never exceeds maxpar, so the test on nuext keeps the
            // lookup inside the parameter arrays.
            if (ilax < 0 || ilax > vd7npr.nuext || vd7inx.intofext[ilax] <= 0) {
                vdputl(out, Line().a(" PARAMETER NUMBER ").i(ilax, 5).a(" NOT VARIABLE. IGNORED."));
                continue;
            }
        }
        double unused = 0;
        vdmnot(fcn, ilax, 0, unused, unused, userarg);
        if (vd7log.newmin) {
            vd7tit.fromop = "MINOS   ";
            vd7cnv.nfcallfrom = nfcallmn;
            vd7tit.cstatus = "NEW MINIMU";
            if (vd7flg.printlev >= 0) vdprin(4, vd7min.amin);
            newminbanner();
            return;
        }
        vdmntl(vd7inx.intofext[ilax], ngood, nbad);
    }
    vdmnen(nfcallmn, ngood, nbad);
}

}  // namespace veldan
