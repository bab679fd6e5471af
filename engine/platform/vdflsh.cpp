// Push a unit's buffered output to its file.
#include <cstdio>

#include "platform/platform.h"

namespace veldan {

// Lines handed to a stream sit in its buffer; only the flush shows whether
// the device took them (a full disk fails here, not at the write).
int vdflsh(int unit) {
    Unitconn *u = vdconn(unit);
    if (!u) return unit_badnum;
    if (!u->fp) return unit_notconn;
    if (std::fflush(u->fp) != 0 || std::ferror(u->fp)) {
        std::clearerr(u->fp);  // report this failure once
        return unit_ioerr;
    }
    return unit_ok;
}

}  // namespace veldan
