// SET and SHOW: SET followed by an option word changes one engine setting,
// SHOW followed by an option word prints it.  The option is found by its
// three-letter key anywhere in characters 4 to 10 of the command word.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

constexpr int nname = 25;  // entries shown in the option list

// Print levels -1 to 3, at index level + 1.
constexpr std::string_view cprlev[5] = {
    "-1: NO OUTPUT EXCEPT FROM \"SHOW\"  ", " 0: REDUCED OUTPUT                ",
    " 1: NORMAL OUTPUT                 ",   " 2: EXTRA OUTPUT FOR PROBLEM CASES",
    " 3: MAXIMUM OUTPUT                ",
};

constexpr std::string_view cstrat[3] = {
    " 0: MINIMIZE THE NUMBER OF CALLS TO FUNCTION",
    " 1: TRY TO BALANCE SPEED AGAINST RELIABILITY",
    " 2: MAKE SURE MINIMUM TRUE, ERRORS CORRECT  ",
};

constexpr int maxdbg = 6;  // highest debug option with a meaning
constexpr std::string_view cdbopt[maxdbg + 1] = {
    "REPORT ALL EXCEPTIONAL CONDITIONS       ", "VDLINE: LINE SEARCH MINIMIZATION        ",
    "VDDERI: FIRST DERIVATIVE CALCULATIONS   ", "VDHESS: SECOND DERIVATIVE CALCULATIONS  ",
    "VDMIGR: COVARIANCE MATRIX UPDATES       ", "VDHES1: FIRST DERIVATIVE UNCERTAINTIES  ",
    "VDCONT: VDCONTOUR PLOT (VDCROS SEARCH)  ",
};

// Length of the file name SHOW INPut prints.
constexpr int lenname = 64;

void illegal() {
    vdputl(vd7iou.unitout, " ABOVE COMMAND IS ILLEGAL.   IGNORED");
}

// The options that have to call FCN, given none: refused before anything
// changes, as the executor refuses its own commands.
void nofcn() {
    vdputl(vd7iou.unitout, Line()
                               .x(11)
                               .a("NO USER FUNCTION GIVEN.  COMMAND IGNORED: ")
                               .a(rtrim(vd7tit.cmdword.view())));
}

// Step 6: what SET and SHOW accept; word is "SET " or "SHOW".
void optlist(std::string_view word) {
    const int out = vd7iou.unitout;
    vdputl(out, Line().a(" THE FORMAT OF THE ").a(word, 4).a(" COMMAND IS:"));
    vdputl(out, "");
    vdputl(out, Line().a(" ").a(word, 4).a(" xxx    [numerical arguments if any]"));
    vdputl(out, "");
    vdputl(out, " WHERE xxx MAY BE ONE OF THE FOLLOWING:");
    for (int i = 1; i <= nname; i += 6) {
        Line line;
        line.x(7);
        for (int k = i; k <= std::min(i + 5, nname); ++k) line.a(setname[k], 12);
        vdputl(out, line);
    }
}

// The strategy texts; SET STRategy prints only the part from the empty line
// on.  The index is kept inside the table whatever strategy holds.
void stratlines(bool full) {
    const int out = vd7iou.unitout;
    if (full) {
        vdputl(out, " ALLOWED STRATEGIES ARE:");
        for (const std::string_view t : cstrat) vdputl(out, Line().x(20).a(t));
    }
    vdputl(out, "");
    const int s = std::clamp(vd7cnv.strategy, 0, 2);
    vdputl(out, Line().a(" NOW USING STRATEGY ").a(cstrat[s]));
    vdputl(out, "");
}

void gradline() {
    if (vd7flg.gradmode > 0) {
        vdputl(vd7iou.unitout, "   GRAD IS SET.  USER COMPUTES DERIVATIVES IN FCN.");
    } else {
        vdputl(vd7iou.unitout, " NOGRAD IS SET.  DERIVATIVES NOT COMPUTED IN FCN.");
    }
}

// The input mode and unit, and the name of the file connected to the unit as
// the unit layer knows it.
void inputline() {
    const int out = vd7iou.unitout;
    const std::string_view mode = vd7flg.interact == 1 ? "INTERACTIVE MODE" : "BATCH MODE      ";
    Text<lenname> cfname;
    bool named = false;
    vdinqu(vd7iou.unitin, cfname.c, lenname, &named);
    if (!named) cfname = "unknown";
    vdputl(out,
           Line().a(" INPUT NOW BEING READ IN ").a(mode).a(" FROM UNIT NO.").i(vd7iou.unitin, 3));
    vdputl(out, Line().a(" FILENAME: ").a(cfname.view()));
}

// The warning setting; while warnings are off, the stored ones are listed.
void warnline() {
    vdputl(
        vd7iou.unitout,
        Line().a(" VELDAN WARNING MESSAGES ARE ").a(vd7log.warnon ? "REPORTED  " : "SUPPRESSED"));
    if (!vd7log.warnon) vdwarn("W", "SHO", "SHO");
}

// The debug options; while debug messages are not reported at once, the
// stored ones are listed.
void dbglist() {
    for (int k = 0; k <= maxdbg; ++k) {
        vdputl(vd7iou.unitout, Line()
                                   .x(10)
                                   .a("DEBUG OPTION")
                                   .i(k, 3)
                                   .a(" IS ")
                                   .a(vd7flg.dbgopt[k] > 0 ? "ON " : "OFF")
                                   .a(" :")
                                   .a(cdbopt[k]));
    }
    if (!vd7log.repall) vdwarn("D", "SHO", "SHO");
}

void widline() {
    vdputl(vd7iou.unitout,
           Line().x(10).a("PAGE WIDTH IS SET TO").i(vd7iou.pagewid, 4).a(" COLUMNS"));
}

void lenline() {
    vdputl(vd7iou.unitout,
           Line().x(10).a("PAGE LENGTH IS SET TO").i(vd7iou.pagelen, 4).a(" LINES"));
}

void pagethrow() {
    const int out = vd7iou.unitout;
    vdputl(out, Line().a(" PAGE THROW CARRIAGE CONTROL =").i(vd7iou.pagethr, 3));
    if (vd7iou.pagethr == 0) vdputl(out, " NO PAGE THROWS IN VELDAN OUTPUT");
}

void epsline() {
    vdputl(vd7iou.unitout,
           Line().a(" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO").e(vd7cns.epsmac, 12, 3));
}

// SET PARameter: a new external value for one parameter, constants included.
void setpar() {
    const int p = vdtrnc(vd7arg.cmdarg[1]);
    const double value = vd7arg.cmdarg[2];
    if (p > vd7npr.nuext || p < 1 || vd7inx.partype[p] < 0) {
        vdputl(vd7iou.unitout, " UNDEFINED PARAMETER NUMBER.  IGNORED.");
        vdputl(vd7iou.unitout, "");
        return;
    }
    // A value that is no number would poison every internal value derived
    // from it; it is refused like an undefined parameter number.
    if (!std::isfinite(value)) {
        vdputl(vd7iou.unitout, " PARAMETER VALUE IS NOT A FINITE NUMBER.  IGNORED.");
        vdputl(vd7iou.unitout, "");
        return;
    }
    // Far enough beyond two limits, the value has no finite transform.
    const int kind = vd7inx.partype[p] == 4 ? 4 : 0;
    const std::string_view why = vdfini(kind, value, 0, vd7ext.lolim[p], vd7ext.uplim[p]);
    if (!why.empty()) {
        vdputl(vd7iou.unitout,
               Line().a(" VALUE OF PARAMETER").i(p, 4).a(" NOT CHANGED: ").a(why).a("."));
        vdputl(vd7iou.unitout, "");
        return;
    }
    vd7ext.extval[p] = value;
    vdexin(vd7int.xint);
    // The new point keeps at most an approximate matrix.
    const int covsave = vd7flg.covstat;
    vdrset(1);
    vd7flg.covstat = std::min(covsave, 1);
    vd7tit.fromop = "SET PARM";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "NEW VALUES";
}

// SET ERRordef: a new UP; 0 or less returns to the default.  The MINOS
// errors belong to the old UP and are dropped when it changes.
void seterr() {
    const double a = vd7arg.cmdarg[1];
    // Exact comparisons: only a different value changes anything.
    if (a == vd7min.up) return;
    if (std::isnan(a) || (a > 0 && std::isinf(a))) {
        // No error definition; refused, UP stays.  (Minus infinity is 0 or
        // less and returns to the default like any other.)
        vdputl(vd7iou.unitout, " ERROR DEFINITION IS NOT A FINITE NUMBER.  IGNORED.");
        return;
    }
    if (a <= 0) {
        if (vd7min.up == vd7cns.updef) return;
        vd7min.up = vd7cns.updef;
    } else {
        vd7min.up = a;
    }
    for (int i = 1; i <= vd7npr.npar; ++i) {
        vd7err.errplus[i] = 0;
        vd7err.errminus[i] = 0;
    }
    vdwerr();
}

// SET DEBug (flag 1) and SET NODebug (flag 0).
void setdbg(int flag) {
    const int d = vdtrnc(vd7arg.cmdarg[1]);
    if (d > maxdbg) {
        vdputl(vd7iou.unitout, Line().a(" UNKNOWN DEBUG OPTION").i(d, 6).a(" REQUESTED. IGNORED"));
        return;
    }
    if (d < 0) {
        for (int k = 0; k <= maxdbg; ++k) vd7flg.dbgopt[k] = flag;
    } else {
        vd7flg.dbgopt[d] = flag;
        // Switching any option on reports its conditions too.
        if (flag == 1) vd7flg.dbgopt[0] = 1;
    }
    vd7log.repall = vd7flg.dbgopt[0] > 0;
    vdwarn("D", "SHO", "SHO");
}

// SET OUTputfile: all printing moves to the unit given.  A number the unit
// layer has no unit for would lose every later line, so it is refused.
void setout() {
    const int u = vdtrnc(vd7arg.cmdarg[1]);
    if (u < 0 || u > maxunit) {
        vdputl(vd7iou.unitout, Line().a(" UNIT NUMBER").i(u, 11).a(" IS OUT OF RANGE.  IGNORED."));
        return;
    }
    vd7iou.unitout = u;
    if (vd7flg.printlev >= 0) {
        vdputl(vd7iou.unitout, Line().a("  VELDAN PRIMARY OUTPUT TO UNIT").i(vd7iou.unitout, 4));
    }
}

void set(int i, vd_fcn fcn, void *userarg) {
    const int out = vd7iou.unitout;
    const double arg1 = vd7arg.cmdarg[1];
    switch (i) {
        case 2:  // PARameters
            setpar();
            break;
        case 3:  // LIMits
            vdlims();
            break;
        case 6:  // PRInt: stored as given; SHOW PRInt clamps it
            vd7flg.printlev = vdtrnc(arg1);
            break;
        case 7:  // NOGradient
            vd7flg.gradmode = 0;
            break;
        case 8:  // GRAdient: a positive argument accepts FCN's gradient unchecked
            if (fcn == nullptr && !(arg1 > 0)) {
                nofcn();
                break;
            }
            vdgrad(fcn, userarg);
            break;
        case 9:  // ERRordef
            seterr();
            break;
        case 11:  // WIDth: at least 50, at most maxwid
            vd7iou.pagewid = std::max(vdtrnc(arg1), 50);
            if (vd7iou.pagewid > maxwid) {
                vd7iou.pagewid = maxwid;
                vdputl(out, " PAGE WIDTH HELD TO THE LARGEST ALLOWED.");
                widline();
            }
            break;
        case 12:  // LINes: stored as given up to maxlen
            vd7iou.pagelen = vdtrnc(arg1);
            if (vd7iou.pagelen > maxlen) {
                vd7iou.pagelen = maxlen;
                vdputl(out, " PAGE LENGTH HELD TO THE LARGEST ALLOWED.");
                lenline();
            }
            break;
        case 13:  // NOWarnings
            vd7log.warnon = false;
            break;
        case 14:  // WARnings: what was kept while they were off is listed now
            vd7log.warnon = true;
            vdwarn("W", "SHO", "SHO");
            break;
        case 15: {  // RANdom: any seed is taken, the set mode checks nothing
            int seed = vdtrnc(arg1);
            double val = 3.0;
            vdrn15(val, seed);
            if (vd7flg.printlev > 0) {
                vdputl(out, Line().a(" VELDAN RANDOM NUMBER SEED SET TO ").i(seed, 10));
            }
            break;
        }
        case 17:  // STRategy
            vd7cnv.strategy = std::clamp(vdtrnc(arg1), 0, 2);
            if (vd7flg.printlev > 0) stratlines(false);
            break;
        case 19:  // PAGe throw
            vd7iou.pagethr = vdtrnc(arg1);
            pagethrow();
            break;
        case 21:  // EPSmachine: 0.1 in single precision; NaN fails both tests
            if (arg1 > 0 && arg1 < double(0.1f)) vd7cns.epsmac = arg1;
            // Unlike vdinit, which doubles it.
            vd7cns.eps2 = std::sqrt(vd7cns.epsmac);
            epsline();
            break;
        case 22:  // OUTputfile
            setout();
            break;
        case 23:  // BATch
            vd7flg.interact = 0;
            if (vd7flg.printlev >= 0) inputline();
            break;
        case 24:  // INTeractive
            vd7flg.interact = 1;
            if (vd7flg.printlev >= 0) inputline();
            break;
        case 27:  // NODebug
            setdbg(0);
            break;
        case 28:  // DEBug
            setdbg(1);
            break;
        default:  // FCN, COVariance, CORrelations, INPut, TITle, EIGenvalues,
                  // MINos, VERsion, SHOw, SET
            illegal();
            break;
    }
}

void show(int i, vd_fcn fcn, void *userarg) {
    const int out = vd7iou.unitout;
    switch (i) {
        case 1:  // FCN value
        case 2:  // PARameters
        case 3:  // LIMits
            if (vd7min.amin == vd7cns.undefv) {
                if (fcn == nullptr) {
                    nofcn();
                    break;
                }
                vdamin(fcn, userarg);
            }
            vdprin(i == 1 ? 0 : (i == 2 ? 5 : 1), vd7min.amin);
            break;
        case 4:  // COVariance
            vdmatu(1);
            break;
        case 5:  // CORrelations
            vdmatu(0);
            break;
        case 6: {  // PRInt: an out-of-range level stored by SET is clamped now
            vd7flg.printlev = std::clamp(vd7flg.printlev, -1, 3);
            vdputl(out, " ALLOWED PRINT LEVELS ARE:");
            for (const std::string_view t : cprlev) vdputl(out, Line().x(27).a(t));
            vdputl(out, "");
            vdputl(out, Line().a(" CURRENT PRINTOUT LEVEL IS ").a(cprlev[vd7flg.printlev + 1]));
            break;
        }
        case 7:  // NOGradient
        case 8:  // GRAdient
            gradline();
            break;
        case 9:  // ERRordef
            vdputl(out, Line().a(" ERRORS CORRESPOND TO FUNCTION CHANGE OF").g(vd7min.up, 13, 5));
            break;
        case 10:  // INPut
        case 23:  // BATch
        case 24:  // INTeractive
            inputline();
            break;
        case 11:  // WIDth
            widline();
            break;
        case 12:  // LINes
            lenline();
            break;
        case 13:  // NOWarnings
        case 14:  // WARnings
            warnline();
            break;
        case 15: {  // RANdom: reading the seed draws a number, so it is set back
            double val = 0;
            int seed = 0;
            vdrn15(val, seed);
            vdputl(out, Line().a(" VELDAN RNDM SEED IS CURRENTLY=").i(seed, 10));
            vdputl(out, "");
            val = 3.0;
            vdrn15(val, seed);
            break;
        }
        case 16:  // TITle
            vdputl(out, Line().a(" TITLE OF CURRENT TASK IS:").a(vd7tit.title.view()));
            break;
        case 17:  // STRategy
            stratlines(true);
            break;
        case 18: {  // EIGenvalues: vdpsdf prints them at print level 3
            const int prsave = vd7flg.printlev;
            vd7flg.printlev = 3;
            if (vd7flg.covstat > 0) {
                vdpsdf();
            } else {
                vdputl(out, Line().a(" ").a(vd7tit.covmsg[0].view()));
            }
            vd7flg.printlev = prsave;
            break;
        }
        case 19:  // PAGe throw
            pagethrow();
            break;
        case 20: {  // MINos errors
            bool any = false;
            for (int k = 1; k <= vd7npr.npar; ++k) {
                if (vd7err.errplus[k] > 0 || vd7err.errminus[k] < 0) any = true;
            }
            if (any) {
                vdprin(4, vd7min.amin);
            } else {
                vdputl(out, "       THERE ARE NO MINOS ERRORS CURRENTLY VALID.");
            }
            break;
        }
        case 21:  // EPSmachine
            epsline();
            break;
        case 22:  // OUTputfile
            vdputl(out, Line().a("  VELDAN PRIMARY OUTPUT TO UNIT").i(vd7iou.unitout, 4));
            break;
        case 25:  // VERsion
            vdputl(out, Line().a(" THIS IS VELDAN VERSION:").a(vd7tit.version.view()));
            break;
        case 27:  // NODebug
        case 28:  // DEBug
            dbglist();
            break;
        case 29:  // SHOw
            optlist("SHOW");
            break;
        case 30:  // SET
            optlist("SET ");
            break;
        default:
            break;
    }
}

}  // namespace

void vdset(vd_fcn fcn, void *userarg) {
    const std::string_view cword = vd7tit.cmdword.view();

    // 1 and 2: the option, and whether it is SET or SHOW.
    bool isshow = false;
    bool isset = false;
    const int iopt = vdsopt(isshow, isset);

    // 3. No option: entry 26 can only be found by a word that is not
    // upper-cased, and counts as none.
    if (iopt == 0 || iopt == 26 || (!isshow && !isset)) {
        const int out = vd7iou.unitout;
        vdputl(out, Line().a(" THE COMMAND:").a(cword.substr(0, 10)).a(" IS UNKNOWN."));
        vdputl(out, "");
        optlist(isshow ? "SHOW" : "SET ");
        return;
    }

    if (isshow) {
        show(iopt, fcn, userarg);
    } else {
        set(iopt, fcn, userarg);
    }
}

}  // namespace veldan
