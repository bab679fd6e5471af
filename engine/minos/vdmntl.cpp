#include "minos/minos.h"
#include "state/vdstate.h"

namespace veldan {

// The two MINOS errors of internal parameter iin counted good or bad.  The
// limit marker undefv is bad as a positive error and good as a negative
// one; 0 (not found) is bad on both sides.
void vdmntl(int iin, int &ngood, int &nbad) {
    if (vd7err.errplus[iin] > 0) {
        ++ngood;
    } else {
        ++nbad;
    }
    if (vd7err.errminus[iin] < 0) {
        ++ngood;
    } else {
        ++nbad;
    }
}

}  // namespace veldan
