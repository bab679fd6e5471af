// The library's answer to "is the engine interactive?".  A calling program may
// define its own intrac, which then wins at link time over this file's.
#include "vdlib.h"

extern "C" int intrac(double /*dummy*/) {
    return 1;
}
