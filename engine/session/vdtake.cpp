// Make an image the thread's live state groups.
#include "session/session.h"

namespace veldan {

// Overwrites the live groups without saving them, so vdeuse calls vdkeep first. The image is only
// read; later changes to the live groups do not reach it until vdkeep runs again.
void vdtake(const Image &im) {
    vd7nam = im.nam;
    vd7ext = im.ext;
    vd7err = im.err;
    vd7inx = im.inx;
    vd7int = im.intv;
    vd7fx1 = im.fx1;
    vd7fx2 = im.fx2;
    vd7fx3 = im.fx3;
    vd7der = im.der;
    vd7var = im.var;
    vd7vat = im.vat;
    vd7sim = im.sim;
    vd7xcr = im.xcr;
    vd7cnv = im.cnv;
    vd7cns = im.cns;
    vd7npr = im.npr;
    vd7min = im.min;
    vd7log = im.log;
    vd7flg = im.flg;
    vd7iou = im.iou;
    vd7tit = im.tit;
    vd7arg = im.arg;
    vd7rpt = im.rpt;
    vd7cpt = im.cpt;
    vd7wri = im.wri;
    vd7wrc = im.wrc;
    vd7ran = im.ran;
}

}  // namespace veldan
