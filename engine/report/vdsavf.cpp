// SAVe to a new file named by the caller: the save unit is lent to the file
// for the one save, and nothing is asked on the input unit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"
#include "vdlib.h"

extern "C" int vdsavf(const char *path, char *message, int msglen) {
    using namespace veldan;
    char text[1200];
    if (!path || !*path) {
        vdtell(message, msglen, "no file name given");
        return 1;
    }
    const int isave = vd7iou.unitsave;
    // The report of the save goes to the output unit: lent to the file, a
    // save unit that is also the output (or input) unit would take it in.
    if (isave == vd7iou.unitout || isave == vd7iou.unitin) {
        std::snprintf(text, sizeof text,
                      "the save unit %d is also the %s unit: give vdinit a save unit of its own",
                      isave, isave == vd7iou.unitout ? "output" : "input");
        vdtell(message, msglen, text);
        return 1;
    }
    const Unitconn kept = vdlend(isave);
    // A new file only: vdopnw refuses one that exists, so that no file of
    // the user's is ever overwritten.
    errno = 0;
    const int st = vdopnw(isave, std::string_view(path, std::strlen(path)));
    if (st != unit_ok) {
        const int cause = errno;
        vdback(isave, kept);
        if (st == unit_badarg) {
            std::snprintf(text, sizeof text, "cannot create %s: the name is not usable", path);
        } else {
            std::snprintf(text, sizeof text, "cannot create %s: %s", path,
                          cause == EEXIST ? "the file exists already (it is never overwritten)"
                                          : std::strerror(cause));
        }
        vdtell(message, msglen, text);
        return 1;
    }

    // Batch mode for the one save: no file-name or rewind question.
    const int interact = vd7flg.interact;
    vd7flg.interact = 0;
    const int saved = vdsave();
    vd7flg.interact = interact;
    // The name as opened (without trailing blanks), for the removal below.
    char name[unitnamemax + 1] = {};
    vdinqu(isave, name, unitnamemax, nullptr);
    for (int n = unitnamemax; n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0'); --n)
        name[n - 1] = '\0';
    const bool closed = vdclose(isave) == unit_ok;
    vdback(isave, kept);

    if (saved != save_written || !closed) {
        // A file that holds part of a save could be read back as a smaller
        // one; it is ours, so it goes.
        std::remove(name);
        std::snprintf(text, sizeof text, "writing %s failed; the file was removed", path);
        vdtell(message, msglen, text);
        return 2;
    }
    vdtell(message, msglen, "");
    return 0;
}
