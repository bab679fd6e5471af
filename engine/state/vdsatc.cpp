#include <climits>

#include "state/state.h"

namespace veldan {

// A call count as an int for the caller's fields: the engine counts in 64
// bits, and a count beyond INT_MAX reads as INT_MAX rather than wrapping.
int vdsatc(long long n) {
    return n > INT_MAX ? INT_MAX : n < 0 ? 0 : static_cast<int>(n);
}

}  // namespace veldan
