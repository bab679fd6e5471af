// A caller's batch evaluator for the current engine.
#include "evaluate/evaluate.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" void vdbtch(vd_batch batch, void *batcharg) {
    using namespace veldan;
    Evaluator &ev = vdevcu();
    ev.workers = 0;
    ev.hook = batch;
    ev.hookarg = batch ? batcharg : nullptr;
}
