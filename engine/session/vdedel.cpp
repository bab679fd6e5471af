// Destroy an engine made by vdenew.
#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdedel(vd_engine *h) {
    using namespace veldan;
    if (!h) return 0;
    Context &ctx = vdectx();
    if (ctx.current && ctx.current->handle == h) {
        // The user function of one of its commands may not take the engine
        // away from under the command.
        if (ctx.current->running > 0 || vdbusy()) return 2;
        vdeuse(nullptr);
    }
    Registry &reg = vdereg();
    Engine *e = nullptr;
    {
        const std::lock_guard<std::mutex> lock(reg.m);
        e = vdfind(reg, h);
        if (!e) return 3;
        if (e->owner != std::thread::id()) {
            // Parked in this thread by a command that runs on it, or
            // current in another thread.
            return e->owner == std::this_thread::get_id() ? 2 : 1;
        }
        reg.live.erase(reinterpret_cast<std::uintptr_t>(h));
    }
    vdtdel(e->units);
    delete e;
    return 0;
}
