// Make an engine current in the calling thread: the live state groups go to
// the engine that was current, and the new one's come in.
#include <new>

#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdeuse(vd_engine *e) {
    using namespace veldan;
    Context &ctx = vdectx();
    if (e == ctx.current) return 0;
    if (!ctx.current && !ctx.defimage) {
        ctx.defimage = new (std::nothrow) Image;
        if (!ctx.defimage) return 2;
    }
    // Claim e first, so that two threads cannot both make it current.
    if (e && e->active.exchange(true, std::memory_order_acq_rel)) return 1;

    if (ctx.current) {
        vdkeep(ctx.current->image);
        ctx.current->active.store(false, std::memory_order_release);
    } else {
        vdkeep(*ctx.defimage);
    }
    vdtake(e ? e->image : *ctx.defimage);
    vdtuse(e ? e->units : nullptr);
    ctx.current = e;
    return 0;
}
