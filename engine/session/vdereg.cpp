// The registry of the engines made by vdenew.
#include "session/session.h"

namespace veldan {

// Never destroyed: a thread that ends after the program's statics are gone
// still hands its current engine back through it.
Registry &vdereg() {
    static Registry *const reg = new Registry;
    return *reg;
}

}  // namespace veldan
