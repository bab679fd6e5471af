#include "evaluate/evaluate.h"
#include "session/session.h"

namespace veldan {

// Whether the derivative loops gather batches: only when something other
// than the one-by-one calls evaluates them, so that by default FCN is
// called exactly as it always was, at no cost for copies.
bool vdbpar() {
    const Evaluator &ev = vdevcu();
    return ev.workers > 0 || ev.hook != nullptr;
}

}  // namespace veldan
