#include "minimize/minimize.h"
#include "state/state.h"

namespace veldan {

// The engine's one random number generator: x <- 40014 x mod 2147483563,
// evaluated by Schrage's decomposition so that no product leaves the 32-bit
// range.  Its state lives with the engine (one per thread, or the engine made
// current); initialisation does not reset it, so a run's sequence continues
// from command to command.
void vdrn15(double &val, int &seed) {
    int &iseed = vd7ran.iseed;

    // Set mode: 3 is never drawn (every number lies below 1), so it can
    // carry the request.  The caller gets no number back.
    if (val == 3.0) {
        iseed = seed;
        return;
    }

    // The state before this draw, so that a caller can read the seed.
    seed = iseed;
    // 40014 * (iseed mod 53668) stays below 2^31 and 12211 * (iseed / 53668)
    // below 2^29 for every int, whatever seed the set mode stored.
    const int k = iseed / 53668;
    iseed = 40014 * (iseed - 53668 * k) - 12211 * k;
    if (iseed < 0) iseed = iseed + 2147483563;
    // Converted and scaled in single precision, then widened.
    val = double(static_cast<float>(iseed) * 4.656613e-10f);
}

}  // namespace veldan
