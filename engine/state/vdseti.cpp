#include <cstring>

#include "session/session.h"
#include "state/vdstate.h"
#include "vdlib.h"

// The title is cut or blank-padded to its 50 characters.
extern "C" void vdseti(const char *title) {
    using namespace veldan;
    // Not from the user function of a command running on this engine.
    if (vdbusy()) {
        vdrefu("VDSETI");
        return;
    }
    vd7tit.title = title ? std::string_view(title, std::strlen(title)) : std::string_view();
}
