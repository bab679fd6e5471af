// SAVe: the parameter definitions and the error matrix, written to the save
// unit as records of parameter-definition and SET commands, so that the state
// can be given to the engine again.
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

constexpr int lenname = 64;  // file names as the unit layer reports them

// The answer to the file-name question is read into a line longer than a
// name, so that a longer answer is refused rather than cut to a file name
// the user never typed.
constexpr int lenanswer = 1024;

// The name given in answer to " PLEASE GIVE FILE NAME:", without its leading
// and trailing blanks, into name.  False for an answer that cannot name a
// file: nothing read (end of file, read error), only blanks, more than 64
// characters, or a control character anywhere (a tab, a NUL, an escape),
// which would make a file the user can hardly name again.
bool askname(Text<lenname> &name) {
    char answer[lenanswer];
    if (vdgetl(vd7iou.unitin, answer, lenanswer) != unit_ok) return false;
    std::string_view s(answer, lenanswer);
    for (char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) return false;
    }
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    s = rtrim(s.substr(first));
    if (s.size() > static_cast<size_t>(lenname)) return false;
    name = s;
    return true;
}

// The failure lines: a text and the unit as I4.
void failed(std::string_view text) {
    vdputl(vd7iou.unitout, Line().a(text).i(vd7iou.unitsave, 4));
}

// The records of one save: written in order until one fails, counted.
struct Records {
    int unit;
    int count = 0;
    bool ok = true;

    void put(std::string_view text) {
        if (ok && vdputl(unit, text) != unit_ok) ok = false;
        if (ok) ++count;
    }
    // True when every record reached the file.
    bool flush() {
        if (ok && vdflsh(unit) != unit_ok) ok = false;
        return ok;
    }
};

}  // namespace

int vdsave() {
    const int out = vd7iou.unitout;
    const int isave = vd7iou.unitsave;
    const bool interactive = vd7flg.interact == 1;

    // 1. Is the save unit connected, and under which name?
    Text<lenname> cfname;
    bool named = false;
    const bool opened = vdinqu(isave, cfname.c, lenname, &named);

    if (opened) {
        // 2.
        if (!named) cfname = "UNNAMED FILE";
        vdputl(
            out,
            Line().a(" CURRENT VALUES WILL BE SAVED ON UNIT").i(isave, 3).a(": ").a(cfname.view()));
        vdputl(out, "");
    } else {
        // 3.
        vdputl(out, Line().a(" UNIT").i(isave, 3).a(" IS NOT OPENED."));
        if (!interactive) {
            vdputl(out, Line().a(" UNIT").i(isave, 4).a(" IS NOT OPENED."));
            return save_unavailable;
        }
        vdputl(out, " PLEASE GIVE FILE NAME:");
        // The file must be new: an existing file of that name is never
        // overwritten, and its opening fails like any other.
        if (!askname(cfname) || vdopnw(isave, cfname.view()) != unit_ok) {
            failed(" I/O ERROR: UNABLE TO OPEN UNIT");
            return save_unavailable;
        }
    }

    // 4. Without an answer (end of input) the unit is not rewound.
    if (interactive) {
        vdputl(out, Line().a(" SHOULD UNIT").i(isave, 3).a(" BE REWOUND BEFORE WRITING TO IT?"));
        char yes = ' ';
        if (vdgetc(vd7iou.unitin, &yes) == unit_ok && (yes == 'Y' || yes == 'y')) vdrwnd(isave);
    }

    // 5 to 8.  Every record's status counts, and so does the flush at the
    // end: a buffered unit takes the first records happily and fails only
    // when the buffer goes to the file, so a save is written only once the
    // flush has succeeded.  The first failure ends the save.
    Records rec{isave};
    rec.put("SET TITLE ");
    rec.put(vd7tit.title.view());
    rec.put("PARAMETERS");

    // 6. One record per defined parameter.  A parameter without an internal
    // number (a constant, or fixed now) has no parabolic error of its own.
    for (int e = 1; e <= vd7npr.nuext; ++e) {
        if (vd7inx.partype[e] < 0) continue;
        const int i = vd7inx.intofext[e];
        const double err = i > 0 ? vd7err.errparab[i] : 0.0;
        Line def;
        def.a(" ").i(e, 5).a("'").a(vd7nam.parnam[e].view()).a("'");
        def.e(vd7ext.extval[e], 13, 5).e(err, 13, 5);
        if (vd7inx.partype[e] > 3) def.e(vd7ext.lolim[e], 13, 5).e(vd7ext.uplim[e], 13, 5);
        rec.put(def.view());
    }
    // The end of the definitions: a record holding a single blank, which a
    // reader of parameter definitions takes for a blank line.
    rec.put(" ");

    // 7.
    if (vd7flg.covstat < 1) {
        if (!rec.flush()) {
            failed(" ERROR: UNABLE TO WRITE TO UNIT");
            return save_failed;
        }
        vdputl(out, " THERE IS NO COVARIANCE MATRIX TO SAVE.");
        return save_written;
    }

    // 8. The packed lower triangle, seven values to a record.
    const int npar = vd7npr.npar;
    const int nrec0 = rec.count;
    rec.put(Line().a("SET COVARIANCE").i(npar, 6).view());
    const int nval = npar * (npar + 1) / 2;
    for (int k1 = 1; k1 <= nval; k1 += 7) {
        Line vals;
        for (int k = k1; k <= nval && k < k1 + 7; ++k) vals.e(vd7var.vhmat[k], 11, 4);
        rec.put(vals.view());
    }
    const int nmat = rec.count - nrec0;
    if (!rec.flush()) {
        failed(" ERROR: UNABLE TO WRITE TO UNIT");
        return save_failed;
    }

    // 9.
    vdputl(out, Line()
                    .a(" ")
                    .i(rec.count, 5)
                    .a(" RECORDS WRITTEN TO UNIT")
                    .i(isave, 4)
                    .a(":")
                    .a(cfname.view().substr(0, 45)));
    vdputl(out, Line().a(" INCLUDING").i(nmat, 5).a(" RECORDS FOR THE COVARIANCE MATRIX."));
    vdputl(out, "");
    return save_written;
}

}  // namespace veldan
