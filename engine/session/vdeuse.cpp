// Make an engine current in the calling thread: the live state groups go to
// the engine that was current, and the new one's come in.
#include <new>

#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdeuse(vd_engine *h) {
    using namespace veldan;
    Context &ctx = vdectx();
    if (h == vdecur()) return 0;
    if (!ctx.current && !ctx.defimage) {
        ctx.defimage = new (std::nothrow) Image;
        if (!ctx.defimage) return 2;
    }
    Registry &reg = vdereg();
    const std::lock_guard<std::mutex> lock(reg.m);
    Engine *e = nullptr;
    const std::thread::id me = std::this_thread::get_id();
    if (h) {
        e = vdfind(reg, h);
        if (!e) return 3;
        // Current in another thread, or parked there by a command that runs
        // on it.
        if (e->owner != std::thread::id() && e->owner != me) return 1;
    }

    if (ctx.current) {
        vdkeep(ctx.current->image);
        // An engine running a command stays this thread's until the command
        // ends: its user function is using another engine for a while.
        if (ctx.current->running == 0) ctx.current->owner = std::thread::id();
    } else {
        vdkeep(*ctx.defimage);
    }
    if (e) e->owner = me;
    vdtake(e ? e->image : *ctx.defimage);
    vdtuse(e ? e->units : nullptr);
    ctx.current = e;
    return 0;
}
