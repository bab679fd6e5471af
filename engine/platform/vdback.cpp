// Give a lent connection back to its unit.
#include <cstdio>

#include "platform/platform.h"

namespace veldan {

int vdback(int unit, const Unitconn &conn) {
    Unitconn *u = vdconn(unit);
    if (!u) return unit_badnum;
    // What the unit holds meanwhile is closed only if the engine opened it.
    int st = unit_ok;
    if (u->fp && u->owned && std::fclose(u->fp) != 0) st = unit_ioerr;
    *u = conn;
    return st;
}

}  // namespace veldan
