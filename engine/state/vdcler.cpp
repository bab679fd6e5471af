#include "state/state.h"

namespace veldan {

// Limits, the fixed list, stored warning texts, title, UP, strategy, print
// level and units are deliberately left as they are.
void vdcler() {
    vd7fx1.nfixed = 0;
    vd7npr.nuext = 0;
    vd7npr.npar = 0;
    vd7cnv.nfcall = 0;
    vd7cnv.nwarn[1] = 0;
    vd7cnv.nwarn[2] = 0;
    for (int k = 1; k <= vd7npr.maxpar; ++k) {
        vd7ext.extval[k] = 0;
        vd7nam.parnam[k] = vd7tit.undefnm;
        vd7inx.partype[k] = -1;
        vd7inx.intofext[k] = 0;
    }
    vdrset(1);
    vd7flg.covload = 0;  // no matrix, from a file or not
    vd7tit.fromop = "CLEAR   ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "UNDEFINED ";
    vd7log.printhead = true;
}

}  // namespace veldan
