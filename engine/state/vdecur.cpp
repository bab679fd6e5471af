// The engine current in the calling thread.
#include "state/state.h"
#include "vdlib.h"

extern "C" vd_engine *vdecur(void) {
    return veldan::vdectx().current;
}
