// The workers of the current engine.
#include "evaluate/evaluate.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdwcnt(void) {
    return veldan::vdevcu().workers;
}
