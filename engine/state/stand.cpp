// Called by the STAndard command.  The library's version does nothing; a
// calling program may define its own stand, which then wins at link time.
#include "vdlib.h"

extern "C" void stand(void) {}
