#include <cstdio>

#include "report/report.h"

namespace veldan {

// Give the caller the text of what went wrong: at most msglen bytes of it
// into message, NUL-terminated; nothing when message is null or msglen is
// not positive.
void vdtell(char *message, int msglen, const char *text) {
    if (message && msglen > 0) std::snprintf(message, static_cast<size_t>(msglen), "%s", text);
}

}  // namespace veldan
