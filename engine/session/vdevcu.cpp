#include "session/session.h"

namespace veldan {

// The evaluator of the engine current in the calling thread.
Evaluator &vdevcu() {
    Context &ctx = vdectx();
    return ctx.current ? ctx.current->eval : ctx.defeval;
}

}  // namespace veldan
