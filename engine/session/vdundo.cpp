#include "session/session.h"

namespace veldan {

// Work that cannot go on is undone: the state as im holds it, except that
// the calls made, the call count the status read-back reports and the
// messages left stay, so that the report of the calls stays true.
void vdundo(const Image &im) {
    const Vd7cnv cnv = vd7cnv;
    const Vd7wri wri = vd7wri;
    const Vd7wrc wrc = vd7wrc;
    vdtake(im);
    vd7cnv.nfcall = cnv.nfcall;
    vd7cnv.nfcallcmd = cnv.nfcallcmd;
    vd7cnv.nwarn[1] = cnv.nwarn[1];
    vd7cnv.nwarn[2] = cnv.nwarn[2];
    vd7wri = wri;
    vd7wrc = wrc;
}

}  // namespace veldan
