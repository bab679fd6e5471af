// Destroy an engine made by vdenew.
#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdedel(vd_engine *e) {
    using namespace veldan;
    if (!e) return 0;
    if (vdectx().current == e) vdeuse(nullptr);
    // Claim it, so that no thread makes it current while it goes.
    if (e->active.exchange(true, std::memory_order_acq_rel)) return 1;
    vdtdel(e->units);
    delete e;
    return 0;
}
