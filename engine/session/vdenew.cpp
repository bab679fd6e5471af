// A new engine, with its own units, entered in the registry.
#include <new>

#include "platform/platform.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" vd_engine *vdenew(void) {
    using namespace veldan;
    // Value-initialised: every number 0 and every text blank, as the state
    // of a program that has not called vdinit yet, not what the memory held.
    Engine *e = new (std::nothrow) Engine();
    if (!e) return nullptr;
    e->units = vdtnew();
    if (!e->units) {
        delete e;
        return nullptr;
    }
    Registry &reg = vdereg();
    try {
        const std::lock_guard<std::mutex> lock(reg.m);
        const std::uintptr_t h = reg.last + 1;
        reg.live.emplace(h, e);
        reg.last = h;
        e->handle = reinterpret_cast<vd_engine *>(h);
    } catch (const std::bad_alloc &) {
        vdtdel(e->units);
        delete e;
        return nullptr;
    }
    return e->handle;
}
