// The size of one task or result of a parallel MINOS.
#include "minos/minos.h"
#include "vdlib.h"

extern "C" size_t vdmnsz(void) {
    return sizeof(veldan::MinosBlob);
}
