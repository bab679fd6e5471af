#include <cstring>

#include "evaluate/evaluate.h"
#include "state/state.h"

namespace veldan {

// A new point of the batch, starting from the engine's external values.
double *vdbadd(Batch &b) {
    if (b.n >= maxbat) return nullptr;
    double *x = b.x[b.n++];
    std::memcpy(x, vd7ext.extval + 1, sizeof(double) * maxpar);
    return x;
}

}  // namespace veldan
