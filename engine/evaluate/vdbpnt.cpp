#include "evaluate/evaluate.h"
#include "state/state.h"

namespace veldan {

// Add to b the points x0 + d and x0 - d of internal parameter i, the others
// where they are; xint(i) and the external value of parameter i are put
// back, so extval must match xint on entry.
void vdbpnt(Batch &b, int i, double x0, double d) {
    double *xint = vd7int.xint;
    double &ext = vd7ext.extval[vd7inx.extofint[i]];
    const double ext0 = ext;
    xint[i] = x0 + d;
    vdinx1(xint, i);
    vdbadd(b);
    xint[i] = x0 - d;
    vdinx1(xint, i);
    vdbadd(b);
    xint[i] = x0;
    ext = ext0;
}

}  // namespace veldan
