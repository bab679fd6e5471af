// Read back whether the engine takes first derivatives from FCN: the switch
// SET GRAdient sets once the check of FCN's gradient passed (or was waived)
// and SET NOGradient clears.  A caller cannot tell it otherwise, since the
// command's status is the same either way.
#include "state/vdstate.h"
#include "vdlib.h"

extern "C" int vdgmod(void) {
    return veldan::vd7flg.gradmode > 0 ? 1 : 0;
}
