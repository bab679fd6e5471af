#include <cstring>

#include "state/vdstate.h"
#include "vdlib.h"

// The title is cut or blank-padded to its 50 characters.
extern "C" void vdseti(const char *title) {
    using namespace veldan;
    vd7tit.title = title ? std::string_view(title, std::strlen(title)) : std::string_view();
}
