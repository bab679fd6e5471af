// Take a unit's connection out, so that the unit can serve other work.
#include "platform/platform.h"

namespace veldan {

Unitconn vdlend(int unit) {
    Unitconn *u = vdconn(unit);
    if (!u) return Unitconn{};
    const Unitconn lent = *u;
    *u = Unitconn{};
    return lent;
}

}  // namespace veldan
