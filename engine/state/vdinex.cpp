#include "state/state.h"

namespace veldan {

// External values of all variable parameters from internal values.
void vdinex(const double *intvec) {
    for (int i = 1; i <= vd7npr.npar; ++i) vdinx1(intvec, i);
}

}  // namespace veldan
