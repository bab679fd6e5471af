// The workers of the current engine.
#include "state/state.h"
#include "vdlib.h"

extern "C" int vdwcnt(void) {
    return veldan::vdevcu().workers;
}
