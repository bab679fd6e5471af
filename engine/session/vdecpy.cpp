// Copy the current engine into another one: every state group, so that the
// copy goes on from exactly where the original stands (parameters, minimum,
// error matrix, MINOS errors, settings, call counts, random sequence).  The
// copy keeps its own units and its own evaluator.
#include <mutex>
#include <thread>

#include "session/session.h"
#include "vdlib.h"

extern "C" int vdecpy(vd_engine *h) {
    using namespace veldan;
    if (h == nullptr || h == vdecur()) return 2;
    Registry &reg = vdereg();
    // The copy is made with the registry held, so that no thread makes the
    // target current while its state is being written.
    const std::lock_guard<std::mutex> lock(reg.m);
    Engine *e = vdfind(reg, h);
    if (!e) return 3;
    if (e->owner != std::thread::id()) {
        // Current in another thread, or parked in this one by a command that
        // runs on it (the copy would overwrite the state under the command).
        return e->owner == std::this_thread::get_id() ? 2 : 1;
    }
    vdkeep(e->image);
    return 0;
}
