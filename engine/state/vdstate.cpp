// The one instance of each engine state group.
#include "state/vdstate.h"

namespace veldan {

Vd7nam vd7nam;
Vd7ext vd7ext;
Vd7err vd7err;
Vd7inx vd7inx;
Vd7int vd7int;
Vd7fx1 vd7fx1;
Vd7fx2 vd7fx2;
Vd7fx3 vd7fx3;
Vd7der vd7der;
Vd7var vd7var;
Vd7vat vd7vat;
Vd7sim vd7sim;
Vd7xcr vd7xcr;
Vd7cnv vd7cnv;
Vd7cns vd7cns;
Vd7npr vd7npr;
Vd7min vd7min;
Vd7log vd7log;
Vd7flg vd7flg;
Vd7iou vd7iou;
Vd7tit vd7tit;
Vd7arg vd7arg;
Vd7rpt vd7rpt;
Vd7cpt vd7cpt;
Vd7wri vd7wri;
Vd7wrc vd7wrc;

}  // namespace veldan
