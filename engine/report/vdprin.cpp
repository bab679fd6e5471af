#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {

// The standard report: two header lines and, by print code, the parameter
// table.  It reads the state and changes none of it.  The columns are fixed:
// the table ends in column 72 and nothing is wider than 80 columns.
void vdprin(int code, double value) {
    const int out = vd7iou.unitout;
    // The name field is a prefix of these blanks followed by the name.
    constexpr std::string_view cblank = "           ";
    // The at-limit test is against a single-precision 0.001.
    constexpr double cosmin = double(0.001f);

    const int nuext = std::min(vd7npr.nuext, maxpar);
    if (nuext <= 0) {
        vdputl(out, " THERE ARE CURRENTLY NO PARAMETERS DEFINED");
        return;
    }

    // Code 5 chooses the table by the error-matrix status.  Codes outside
    // 0..5 (no caller passes one) print the header lines only.
    int k = code;
    if (code == 5) k = std::min(vd7flg.covstat + 1, 3);
    if (k < 0 || k > 4) k = 0;

    if (k == 4 && !(vd7tit.title == vd7tit.undefnm)) {
        vdputl(out, "");
        vdputl(out, Line().a(" VELDAN TASK: ").a(vd7tit.title.view(), 50));
    }

    // Exact comparisons with the marker values: anything else is a value.
    Line cfval;
    if (value == vd7cns.undefv) {
        cfval.a(" unknown       ");
    } else {
        cfval.g(value, 15, 7);
    }
    Line cedm;
    if (vd7min.edm == vd7cns.edmbig) {
        cedm.a(" unknown  ");
    } else {
        cedm.e(vd7min.edm, 10, 2);
    }

    vdputl(out, "");
    vdputl(out, Line()
                    .a(" FCN=")
                    .a(cfval.view(), 15)
                    .a(" FROM ")
                    .a(vd7tit.fromop.view(), 8)
                    .a("  STATUS=")
                    .a(vd7tit.cstatus.view(), 10)
                    .i(vd7cnv.nfcall - vd7cnv.nfcallfrom, 6)
                    .a(" CALLS")
                    .i(vd7cnv.nfcall, 9)
                    .a(" TOTAL"));
    const int covstat = vd7flg.covstat;
    if (covstat == 0 || covstat == 2 || vd7min.covchg == 0) {
        // Only reached for covstat 0 or 2, or with covchg exactly 0; a status
        // outside 0..3 never indexes the wording table.
        std::string_view msg = covstat >= 0 && covstat <= 3 ? vd7tit.covmsg[covstat].view() : "";
        vdputl(out, Line()
                        .x(21)
                        .a("EDM=")
                        .a(cedm.view(), 10)
                        .a("    STRATEGY=")
                        .i(vd7cnv.strategy, 2)
                        .x(6)
                        .a(msg, 22));
    } else {
        vdputl(out, Line()
                        .x(21)
                        .a("EDM=")
                        .a(cedm.view(), 10)
                        .a("  STRATEGY=")
                        .i(vd7cnv.strategy, 1)
                        .a("  ERROR MATRIX")
                        .a(" UNCERTAINTY=")
                        .f(100 * std::min(vd7min.covchg, 1.0), 5, 1)
                        .a("%"));
    }
    if (k == 0) return;

    // Name indent from the longest defined name: its trailing blanks, an
    // all-blank name counting 9.
    int nblank = 10;
    for (int i = 1; i <= nuext; ++i) {
        if (vd7inx.partype[i] < 0) continue;
        const Text<10> &name = vd7nam.parnam[i];
        int last = 10;
        while (last > 0 && name[last - 1] == ' ') --last;
        if (last == 0) last = 1;
        nblank = std::min(nblank, 10 - last);
    }
    const int indent = nblank / 2 + 1;

    std::string_view col1up, col2up, col3up, col1lo, col2lo, col3lo;
    col1lo = "      ERROR   ";
    if (k == 4) {
        col1up = "    PARABOLIC ";
        col2up = "        MINOS ";
        col3up = "ERRORS        ";
        col2lo = "   NEGATIVE   ";
        col3lo = "   POSITIVE   ";
    } else {
        if (covstat == 3) {
            col1up = "              ";
        } else if (covstat == 0) {
            col1up = " CURRENT GUESS";
        } else {
            col1up = "  APPROXIMATE ";
        }
        if (k == 1) {
            col2up = "      PHYSICAL";
            col3up = " LIMITS       ";
            col2lo = "    NEGATIVE  ";
            col3lo = "    POSITIVE  ";
        } else if (k == 2) {
            col2up = "    INTERNAL  ";
            col3up = "    INTERNAL  ";
            col2lo = "    STEP SIZE ";
            col3lo = "      VALUE   ";
        } else {
            col2up = "       STEP   ";
            col3up = "      FIRST   ";
            col2lo = "       SIZE   ";
            col3lo = "   DERIVATIVE ";
        }
    }
    vdputl(out, "");
    vdputl(out, Line().a("  EXT PARAMETER ").x(13).a(col1up, 14).a(col2up, 14).a(col3up, 14));
    vdputl(
        out,
        Line().a("  NO.   NAME    ").a("    VALUE    ").a(col1lo, 14).a(col2lo, 14).a(col3lo, 14));

    for (int i = 1; i <= nuext; ++i) {
        const int ptype = vd7inx.partype[i];
        if (ptype < 0) continue;
        // indent blanks and the name, cut to 11: the longest name is never cut.
        char field[21];
        std::copy_n(cblank.data(), indent, field);
        std::copy_n(vd7nam.parnam[i].c, 10, field + indent);
        const std::string_view cnambf(field, 11);

        int l = vd7inx.intofext[i];
        if (l < 0 || l > maxvar) l = 0;  // never index outside the internal arrays
        if (l == 0) {
            const std::string_view text = ptype > 0 ? "     fixed    " : "   constant   ";
            Line line;
            line.i(i, 4).x(1).a(cnambf, 11).g(vd7ext.extval[i], 14, 5).a(text, 14);
            if (ptype == 4 && k == 1) line.g(vd7ext.lolim[i], 14, 5).g(vd7ext.uplim[i], 14, 5);
            vdputl(out, line);
            continue;
        }

        const double err = vd7err.errparab[l];
        const bool limited = ptype > 1;
        if (k == 1 && !limited) {
            vdputl(out, Line().i(i, 4).x(1).a(cnambf, 11).g(vd7ext.extval[i], 14, 5).g(err, 14, 5));
            continue;
        }

        const bool atlim = limited && std::fabs(std::cos(vd7int.xint[l])) < cosmin;
        double u1 = 0, u2 = 0;
        Line c1, c2;
        bool have1 = false, have2 = false;
        if (k == 1) {
            u1 = vd7ext.lolim[i];
            u2 = vd7ext.uplim[i];
        } else if (k == 2) {
            u1 = vd7int.dirstep[l];
            u2 = vd7int.xint[l];
        } else if (k == 3) {
            u1 = vd7int.dirstep[l];
            u2 = vd7der.grd[l];
            if (atlim) {
                c2.a("** at limit **");
                have2 = true;
            }
        } else {
            u1 = vd7err.errminus[l];
            u2 = vd7err.errplus[l];
            // Exact markers: 0 is "not computed", undefv "ran into a limit".
            if (u1 == 0) {
                c1.x(14);
                have1 = true;
            }
            if (u1 == vd7cns.undefv) {
                c1.a("   at limit   ");
                have1 = true;
            }
            if (u2 == 0) {
                c2.x(14);
                have2 = true;
            }
            if (u2 == vd7cns.undefv) {
                c2.a("   at limit   ");
                have2 = true;
            }
        }
        if (!have1) c1.g(u1, 14, 5);
        if (!have2) c2.g(u2, 14, 5);
        vdputl(out, Line()
                        .i(i, 4)
                        .x(1)
                        .a(cnambf, 11)
                        .g(vd7ext.extval[i], 14, 5)
                        .g(err, 14, 5)
                        .a(c1.view(), 14)
                        .a(c2.view(), 14));
        if (atlim && k != 3) {
            vdputl(out, Line().a(" ").x(32).a("WARNING -   - ABOVE PARAMETER IS AT LIMIT."));
        }
    }

    // An exact comparison: only a changed error definition is shown.
    if (vd7min.up != vd7cns.updef) {
        vdputl(out, Line().x(31).a("ERR DEF=").g(vd7min.up, 10, 3));
    }
}

}  // namespace veldan
