/*
 * Puts the live state groups of the thread's current engine into their starting condition: units,
 * texts, flags and page layout, then precision constants measured through vdtiny, and finally
 * empty parameter tables through vdcler. A refused call returns before changing anything. The
 * units come early because later messages are written to unitout, and vdcler comes after the
 * dimensions and undefnm because it reads both.
 */
#include <cmath>

#include "platform/platform.h"
#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

// pi/2 rounded to single precision, used in that form by the limit
// transformation's bounds.
constexpr double halfpi_single = double(1.5707963705062866f);

}  // namespace
}  // namespace veldan

extern "C" void vdinit(int unitin, int unitout, int unitsave) {
    using namespace veldan;
    // Not from the user function of a command running on this engine.
    if (vdbusy()) {
        vdrefu("VDINIT");
        return;
    }
    vd7iou.unitin = unitin;
    vd7iou.unitout = unitout;
    vd7iou.unitsave = unitsave;

    vd7tit.version = "96.03 ";
    vd7npr.maxvar = maxvar;
    vd7npr.maxpar = maxpar;
    vd7cns.undefv = -54321.0;
    vd7cns.edmbig = 123456.0;
    vd7tit.undefnm = ")UNDEFINED";
    vd7tit.covmsg[0] = "NO ERROR MATRIX";
    vd7tit.covmsg[1] = "ERR MATRIX APPROXIMATE";
    vd7tit.covmsg[2] = "ERR MATRIX NOT POS-DEF";
    vd7tit.covmsg[3] = "ERROR MATRIX ACCURATE";
    vd7flg.ncmd = 0;
    vd7tit.title = vd7tit.undefnm;

    vd7tit.fromop = "INPUT   ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "INITIALIZE";

    vd7flg.gradmode = 0;
    vd7flg.minstat = 0;
    vd7flg.printlev = 1;
    vd7flg.interact = 0;
    if (intrac(0.0)) vd7flg.interact = 1;

    for (int &opt : vd7flg.dbgopt) opt = 0;
    vd7log.repall = false;
    vd7log.warnon = true;
    vd7log.atlimit = false;
    vd7log.newmin = false;

    vd7cnv.strategy = 1;
    vd7cnv.limmode = 0;

    vd7iou.pagewid = 120;
    vd7iou.pagelen = 56;
    vd7iou.pagethr = 1;
    if (vd7flg.interact > 0) {
        vd7iou.pagewid = 80;
        vd7iou.pagelen = 30;
        vd7iou.pagethr = 0;
    }

    vd7min.up = 1;
    vd7cns.updef = vd7min.up;

    // Precision probe: halve until 1 + trial is no longer distinguishable
    // from 1.  The subtraction happens in vdtiny, on the stored sum.
    double trial = 0.5;
    bool found = false;
    // In IEEE double arithmetic the loop ends at k = 52: trial is 2^-53, 1 + trial rounds to 1,
    // and b = 0 is below trial. The limit of 100 ends the search if no such value turns up.
    for (int k = 1; k <= 100; ++k) {
        trial *= 0.5;
        double b;
        vdtiny(1 + trial, b);
        if (b < trial) {
            found = true;
            break;
        }
    }
    if (!found) {
        trial = double(1.0e-7f);
        vdputl(vd7iou.unitout, Line()
                                   .a(" VDINIT UNABLE TO DETERMINE")
                                   .a(" ARITHMETIC PRECISION. WILL ASSUME:")
                                   .e(8 * trial, 10, 2));
    }
    vd7cns.epsmac = 8 * trial;
    // A trial of 2^-53 makes epsmac 2^-50 and eps2 2^-24, about 6.0e-8; vdfold's bound 0.5 / (8
    // eps2) is then 2^20.
    vd7cns.eps2 = 2 * std::sqrt(vd7cns.epsmac);
    // The two bounds are symmetric and stop 8 sqrt(eps2) short of a quarter turn: with eps2 =
    // 2^-24 that margin is about 0.00195, giving about 1.56884 and -1.56884.
    vd7cns.asnhi = halfpi_single - 8 * std::sqrt(vd7cns.eps2);
    vd7cns.asnlo = 8 * std::sqrt(vd7cns.eps2) - halfpi_single;

    vdcler();

    vdputl(vd7iou.unitout, Line()
                               .a("  VELDAN RELEASE ")
                               .a(vd7tit.version.view())
                               .a(" INITIALIZED.   DIMENSIONS ")
                               .i(maxpar, 3)
                               .a("/")
                               .i(maxvar, 3)
                               .a("  EPSMAC=")
                               .e(vd7cns.epsmac, 10, 2));
}
