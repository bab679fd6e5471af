// The engine current in the calling thread.
#include "session/session.h"
#include "vdlib.h"

extern "C" vd_engine *vdecur(void) {
    const veldan::Engine *e = veldan::vdectx().current;
    return e ? e->handle : nullptr;
}
