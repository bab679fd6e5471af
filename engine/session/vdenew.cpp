// A new engine, with its own units.
#include <new>

#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" vd_engine *vdenew(void) {
    using namespace veldan;
    // Value-initialised: every number 0 and every text blank, as the state
    // of a program that has not called vdinit yet, not what the memory held.
    vd_engine *e = new (std::nothrow) vd_engine();
    if (!e) return nullptr;
    e->units = vdtnew();
    if (!e->units) {
        delete e;
        return nullptr;
    }
    return e;
}
