#include "leastsq/leastsq.h"
#include "session/session.h"

namespace veldan {

// A fit that cannot go on is undone as an abandoned command is: the state
// as the fit found it, except that the calls it made, the call count the
// status read-back reports for it and the messages it left stay, so that
// the report of the calls stays true.
void vdlund(const Image &before) {
    const Vd7cnv cnv = vd7cnv;
    const Vd7wri wri = vd7wri;
    const Vd7wrc wrc = vd7wrc;
    vdtake(before);
    vd7cnv.nfcall = cnv.nfcall;
    vd7cnv.nfcallcmd = cnv.nfcallcmd;
    vd7cnv.nwarn[1] = cnv.nwarn[1];
    vd7cnv.nwarn[2] = cnv.nwarn[2];
    vd7wri = wri;
    vd7wrc = wrc;
}

}  // namespace veldan
