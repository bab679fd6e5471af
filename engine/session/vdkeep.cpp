// Copy the thread's live state groups into an image.
#include "session/session.h"

namespace veldan {

// The counterpart of vdtake: both lists must name the same groups, or a switch in vdeuse would
// leave one engine's values live under the next. The live groups are only read here.
void vdkeep(Image &im) {
    im.nam = vd7nam;
    im.ext = vd7ext;
    im.err = vd7err;
    im.inx = vd7inx;
    im.intv = vd7int;
    im.fx1 = vd7fx1;
    im.fx2 = vd7fx2;
    im.fx3 = vd7fx3;
    im.der = vd7der;
    im.var = vd7var;
    im.vat = vd7vat;
    im.sim = vd7sim;
    im.xcr = vd7xcr;
    im.cnv = vd7cnv;
    im.cns = vd7cns;
    im.npr = vd7npr;
    im.min = vd7min;
    im.log = vd7log;
    im.flg = vd7flg;
    im.iou = vd7iou;
    im.tit = vd7tit;
    im.arg = vd7arg;
    im.rpt = vd7rpt;
    im.cpt = vd7cpt;
    im.wri = vd7wri;
    im.wrc = vd7wrc;
    im.ran = vd7ran;
}

}  // namespace veldan
