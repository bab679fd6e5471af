// Copy the current engine into another one: every state group, so that the
// copy goes on from exactly where the original stands (parameters, minimum,
// error matrix, MINOS errors, settings, call counts, random sequence).  The
// copy keeps its own units and its own evaluator.
#include <atomic>

#include "session/session.h"
#include "vdlib.h"

extern "C" int vdecpy(vd_engine *e) {
    using namespace veldan;
    if (e == nullptr || e == vdectx().current) return 2;
    // Claimed for the copy, so that no thread makes it current meanwhile.
    if (e->active.exchange(true, std::memory_order_acq_rel)) return 1;
    vdkeep(e->image);
    e->active.store(false, std::memory_order_release);
    return 0;
}
