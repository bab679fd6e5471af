#include <string_view>

#include "command/command.h"
#include "state/vdstate.h"

namespace veldan {

// The option is found by its three-letter key anywhere in characters 4 to 10
// of the command word.
int vdsopt(bool &isshow, bool &isset) {
    const std::string_view cword = vd7tit.cmdword.view();
    const std::string_view opt = cword.substr(3, 7);
    int iopt = 0;
    for (int i = 1; i <= nsetopt; ++i) {
        if (opt.find(setname[i].substr(0, 3)) != std::string_view::npos) {
            iopt = i;
            break;
        }
    }
    // SHOW when the first four characters hold "SHO", else SET when they
    // hold "SET".  A word with neither (the executor sends none) is treated
    // as an unknown option of SET, so that it only prints the option list.
    const std::string_view head = cword.substr(0, 4);
    isshow = head.find("SHO") != std::string_view::npos;
    isset = !isshow && head.find("SET") != std::string_view::npos;
    return iopt;
}

}  // namespace veldan
