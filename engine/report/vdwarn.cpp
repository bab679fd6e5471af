/*
 * Prints a message at once when its kind is switched on, and otherwise keeps it in a ring of the
 * ten latest of that kind. A call whose origin and text both begin with SHO stores nothing: it
 * lists the kept messages, oldest first, and zeroes their count. That count runs on past ten, so
 * the listing can tell how many were suppressed.
 */
#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

constexpr int ringsize = 10;

bool begins_sho(std::string_view s) {
    return s.substr(0, 3) == "SHO";
}

// Slots run from 1 to 10; 0 is only a starting position, whose successor is slot 1.
int next_slot(int slot) {
    return slot >= ringsize ? 1 : slot + 1;
}

void list_ring(int kind) {
    const int out = vd7iou.unitout;
    int &count = vd7cnv.nwarn[kind];
    if (count <= 0) return;
    const std::string_view name = kind == 1 ? "WARNING" : "*DEBUG*";
    vdputl(out, "");
    vdputl(out, Line()
                    .a(" ")
                    .i(count, 5)
                    .a(" VELDAN ")
                    .a(name)
                    .a(" MESSAGE")
                    .a(count == 1 ? " WAS SUPPRESSED.    " : "S WERE SUPPRESSED.  "));
    vdputl(out, "");
    int slot;
    int nlist;
    if (count > ringsize) {
        vdputl(out, Line().a(" ONLY THE MOST RECENT ").i(ringsize, 2).a(" WILL BE LISTED BELOW."));
        nlist = ringsize;
        // After 13 messages the latest is in slot 3, so the list runs 4 to 10, then 1 to 3.
        slot = vd7wri.warnpos[kind];  // the oldest kept follows the latest
    } else {
        nlist = count;
        slot = 0;
    }
    vdputl(out, "  CALLS  ORIGIN         MESSAGE");
    for (int k = 1; k <= nlist; ++k) {
        slot = next_slot(slot);
        vdputl(out, Line()
                        .a(" ")
                        .i(vd7wri.warncalls[kind][slot], 6)
                        .a(" ")
                        .a(vd7wrc.warnorig[kind][slot].view())
                        .a(" ")
                        .a(vd7wrc.warntext[kind][slot].view()));
    }
    count = 0;  // warnpos stays: the next stored message restarts at slot 1
    vdputl(out, " ");
}

}  // namespace

void vdwarn(std::string_view kind, std::string_view orig, std::string_view text) {
    const int k = !kind.empty() && kind[0] == 'W' ? 1 : 2;
    if (begins_sho(orig) && begins_sho(text)) {
        list_ring(k);
        return;
    }
    const bool on = k == 1 ? vd7log.warnon : vd7log.repall;
    if (on) {
        const int out = vd7iou.unitout;
        vdputl(out, Line().a(k == 1 ? " VELDAN WARNING IN " : " VELDAN DEBUG FOR  ").a(orig));
        vdputl(out, Line().a(" ============== ").a(text));
        return;
    }
    // An empty ring must refill from slot 1, because a listing of ten or fewer messages starts
    // there whatever warnpos says.
    if (vd7cnv.nwarn[k] == 0) vd7wri.warnpos[k] = 0;
    ++vd7cnv.nwarn[k];
    vd7wri.warnpos[k] = next_slot(vd7wri.warnpos[k]);
    const int slot = vd7wri.warnpos[k];
    vd7wrc.warnorig[k][slot] = orig;
    vd7wrc.warntext[k][slot] = text;
    vd7wri.warncalls[k][slot] = vd7cnv.nfcall;
}

}  // namespace veldan
