// Worker threads for the current engine's batches.
#include "evaluate/evaluate.h"
#include "session/session.h"
#include "vdlib.h"

extern "C" int vdwork(int nworkers) {
    using namespace veldan;
    if (nworkers < 0 || nworkers > 256) return 1;
    Evaluator &ev = vdevcu();
    ev.workers = nworkers;
    ev.hook = nullptr;
    ev.hookarg = nullptr;
    return 0;
}
