#include "errmatrix/errmatrix.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {

// The end of a MINOS command that found no new minimum: its status from
// the errors counted good and bad, the calls counted from nfcallfrom, and
// the printout.
void vdmnen(long long nfcallfrom, int ngood, int nbad) {
    vd7tit.fromop = "MINOS   ";
    vd7cnv.nfcallfrom = nfcallfrom;
    vd7tit.cstatus = "UNCHANGED ";
    if (ngood == 0 && nbad == 0) {
        vdputl(vd7iou.unitout, " THERE ARE NO MINOS ERRORS TO CALCULATE.");
        return;
    }
    if (ngood > 0 && nbad == 0) vd7tit.cstatus = "SUCCESSFUL";
    if (ngood == 0 && nbad > 0) vd7tit.cstatus = "FAILURE   ";
    if (ngood > 0 && nbad > 0) vd7tit.cstatus = "PROBLEMS  ";
    if (vd7flg.printlev >= 0) vdprin(4, vd7min.amin);
    if (vd7flg.printlev >= 2) vdmatu(0);
}

}  // namespace veldan
