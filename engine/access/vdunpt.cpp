// Does a text hold a character outside the printable set?
#include <string_view>

#include "vdlib.h"

namespace {

// A blank, the 52 letters, the ten digits, the full stop and 16 signs.
constexpr std::string_view cpt =
    " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890./;:[]$%*_!@#&+()";
static_assert(cpt.size() == 80);

}  // namespace

extern "C" int vdunpt(const char *text) {
    if (text == nullptr) return 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (cpt.find(*p) == std::string_view::npos) return 1;
    }
    return 0;
}
