// Whether the calling thread's current engine is running a command.
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdbusy(void) {
    const veldan::Context &ctx = veldan::vdectx();
    return (ctx.current ? ctx.current->running : ctx.defrunning) > 0 ? 1 : 0;
}
