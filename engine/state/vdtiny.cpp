#include "state/state.h"

namespace veldan {

// Kept in a file of its own so that the sum the caller formed reaches here as
// a stored double; the volatile keeps even a whole-program optimiser from
// folding (1 + trial) - 1 into trial.
void vdtiny(double a, double &b) {
    volatile double stored = a;
    b = stored - 1;
}

}  // namespace veldan
