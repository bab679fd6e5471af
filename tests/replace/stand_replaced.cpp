// A calling program that supplies its own stand and intrac: both must win
// over the library's at link time, and the library's own calls must reach
// them (vdinit asks intrac whether the run is interactive).
#include <cstdio>

#include "state/vdstate.h"
#include "vdlib.h"

static int stand_calls = 0;
extern "C" void stand(void) {
    ++stand_calls;
}
extern "C" int intrac(double) {
    return 0;
}

int main() {
    vdinit(5, 6, 7);
    stand();
    using veldan::vd7flg;
    using veldan::vd7iou;
    // Batch mode follows from our intrac: the 120 by 56 page with page throws.
    bool ok = stand_calls == 1 && vd7flg.interact == 0 && vd7iou.pagewid == 120 &&
              vd7iou.pagelen == 56 && vd7iou.pagethr == 1;
    std::printf("%s\n", ok ? "replacement routines in use" : "library routines were linked");
    return ok ? 0 : 1;
}
