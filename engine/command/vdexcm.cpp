// The command executor: the one entry point through which a calling program
// drives the engine.  It normalises and echoes the command, sets the call
// limit and tolerance every operation reads, finds the command in its table
// by the first three letters and runs the command's branch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

constexpr int nntot = 40;
constexpr int lencmd = 20;  // characters of the command that take part

// A requested call limit above the cap is taken as the cap.
constexpr int maxcallcap = callcap;

constexpr std::string_view clower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view cupper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The command table; an entry's key is its first three characters.  Entries
// 27 to 33 are blank, so that a blank command finds one of them; 34 to 40 are
// obsolete commands.
constexpr std::string_view cname[nntot + 1] = {
    "",           "MINImize  ", "SEEk      ", "SIMplex   ", "MIGrad    ", "MINOs     ",
    "SET xxx   ", "SHOw xxx  ", "TOP of pag", "FIX       ", "REStore   ", "RELease   ",
    "SCAn      ", "CONtour   ", "HESse     ", "SAVe      ", "IMProve   ", "CALl fcn  ",
    "STAndard  ", "END       ", "EXIt      ", "RETurn    ", "CLEar     ", "HELP      ",
    "VDContour ", "STOp      ", "JUMp      ", "          ", "          ", "          ",
    "          ", "          ", "          ", "          ", "COVARIANCE", "PRINTOUT  ",
    "GRADIENT  ", "MATOUT    ", "ERROR DEF ", "LIMITS    ", "PUNCH     ",
};

// What the obsolete commands 35 to 40 become.
constexpr std::string_view cnew[6] = {
    "SET PRInt ", "SET GRAd  ", "SHOW COVar", "SET ERRdef", "SET LIMits", "SAVE      ",
};

// The command word as the messages show it.
std::string_view word() {
    return rtrim(vd7tit.cmdword.view());
}

// A command that has to call FCN, given none: refused before it changes
// anything, instead of calling through a null pointer.
void nofcn(int &errflag) {
    vdputl(vd7iou.unitout, Line().x(11).a("NO USER FUNCTION GIVEN.  COMMAND IGNORED: ").a(word()));
    errflag = 3;
}

// The echo: the command with its number and arguments between lines of
// asterisks.  Continuation lines are indented by len so that their values
// stand under those of the first line.
void echo(int len, const double *args, int nargs) {
    const int out = vd7iou.unitout;
    const std::string_view stars = " **********";
    vdputl(out, stars);
    Line first;
    first.a(" **").i(vd7flg.ncmd, 5).a(" **").a(vd7tit.cmdword.view().substr(0, len));
    for (int i = 1; i <= std::min(nargs, 4); ++i) first.g(args[i - 1], 12, 4);
    vdputl(out, first);
    if (nargs > 4) {
        const int top = std::min(nargs, maxarg);
        for (int i = 5; i <= top; i += 4) {
            Line more;
            more.a(stars).x(len);
            for (int j = i; j <= std::min(i + 3, top); ++j) more.g(args[j - 1], 12, 4);
            vdputl(out, more);
        }
    }
    vdputl(out, stars);
    if (nargs > maxarg) {
        vdputl(out, Line()
                        .a(stars)
                        .a("  ERROR: ABOVE CALL TO VDEXCM TRIED TO PASS MORE THAN ")
                        .i(maxarg, 3)
                        .a(" PARAMETERS."));
    }
}

// FIX and RELease.  The parameter numbers come from args itself, all nargs
// of them, not from cmdarg, which keeps only the first 30.
void fixrel(bool fix, const double *args, int nargs, int &errflag) {
    const int out = vd7iou.unitout;
    if (nargs <= 0) {
        vdputl(out, Line().a(vd7tit.cmdword.view()).a(":  NO PARAMETERS REQUESTED "));
        return;
    }
    bool fixdone = false;
    bool reldone = false;
    for (int n = 1; n <= nargs; ++n) {
        const int k = vdtrnc(args[n - 1]);
        std::string_view reason = " IS UNDEFINED.    ";
        // nuext never exceeds maxpar; the second bound only makes sure that
        // no argument can reach outside the parameter arrays.
        if (k >= 1 && k <= vd7npr.nuext && k <= maxpar && vd7inx.partype[k] >= 0) {
            reason = " IS CONSTANT.     ";
            if (vd7inx.partype[k] != 0) {
                if (fix) {
                    reason = " ALREADY FIXED.   ";
                    if (vd7inx.intofext[k] != 0) {
                        int fixerr = 0;
                        vdfixp(vd7inx.intofext[k], fixerr);
                        if (fixerr == 0) {
                            fixdone = true;
                        } else {
                            errflag = 4;
                        }
                        continue;
                    }
                } else {
                    reason = " ALREADY VARIABLE.";
                    if (vd7inx.intofext[k] <= 0) {
                        vdfree(-k);
                        reldone = true;
                        continue;
                    }
                }
            }
        }
        vdputl(out, Line().a(" PARAMETER").i(k, 4).a(reason).a(" IGNORED."));
    }
    if (fixdone || reldone) vdrset(0);
    if (reldone) {
        vd7flg.covstat = 0;
        vd7min.covchg = 1;
        vd7min.edm = vd7cns.edmbig;
        vd7flg.minstat = 0;
    }
    vdwerr();
    if (vd7flg.printlev > 1) vdprin(5, vd7min.amin);
}

// REStore: 0 releases all fixed parameters, 1 the last one fixed.
void restore(int &errflag) {
    const int c = vdtrnc(vd7arg.cmdarg[1]);
    if (c > 1 || c < 0) {
        vdputl(vd7iou.unitout, Line().a(" IGNORED.  UNKNOWN ARGUMENT:").i(c, 4));
        errflag = 3;
        return;
    }
    const bool anyfixed = vd7fx1.nfixed > 0;
    vdfree(c);
    if (anyfixed) {
        vdrset(0);
        vd7flg.covstat = 0;
        vd7min.covchg = 1;
        vd7min.edm = vd7cns.edmbig;
    }
}

// CALl fcn: one call at the stored external values with the code given.
void callfcn(vd_fcn fcn, void *userarg) {
    const int code = vdtrnc(vd7arg.cmdarg[1]);
    const double f = vdcall(fcn, userarg, code);
    // A function that set no value hands back undefv; such a call changes
    // neither the minimum nor the final value.
    if (f != vd7cns.undefv) {
        bool nowprt = false;
        if (vd7min.amin == vd7cns.undefv || f < vd7min.amin) {
            vd7min.amin = f;
            nowprt = true;
        }
        if (vd7flg.printlev >= 0 && code <= 5 && nowprt) vdprin(5, vd7min.amin);
        if (code == 3) vd7min.fvalfin = f;
    }
    if (code > 5) vdrset(1);
}

// END, EXIt, RETurn and STOp: the final call, unless one was made at the
// current minimum or the first argument asks to skip it.
void endcmd(vd_fcn fcn, void *userarg, int &errflag) {
    if (vd7min.fvalfin != vd7min.amin && vdtrnc(vd7arg.cmdarg[1]) == 0) {
        if (fcn == nullptr) {
            nofcn(errflag);
            return;
        }
        const int out = vd7iou.unitout;
        if (vd7flg.printlev >= 0) {
            // Empty records before and after, as a format's slashes give.
            vdputl(out, "");
            vdputl(out, " CALL TO USER FUNCTION WITH IFLAG = 3");
            vdputl(out, "");
        }
        vd7min.fvalfin = vdcall(fcn, userarg, 3);
    }
    errflag = 11;
    const std::string_view w = vd7tit.cmdword.view();
    if (w.substr(0, 3) == "END") errflag = 10;
    if (w.substr(0, 3) == "RET") errflag = 12;
}

void covariance(int &errflag) {
    const int out = vd7iou.unitout;
    vdputl(out, R"( THE "COVARIANCE" COMMAND IS OSBSOLETE.)");
    vdputl(out, " THE COVARIANCE MATRIX IS NOW SAVED IN A DIFFERENT FORMAT");
    vdputl(out, R"( WITH THE "SAVE" COMMAND AND READ IN WITH:"SET COVARIANCE")");
    errflag = 3;
}

// Obsolete commands 35 to 40: announce the new form and rewrite cmdword.
// Returns the table entry the command then runs as: SAVe for PUNCH, SET
// (which also serves SHOW) for the others.
int obsolete(int i) {
    const std::string_view repl = cnew[i - 35];
    vdputl(vd7iou.unitout, Line()
                               .a(" OBSOLETE COMMAND:")
                               .a(" ")
                               .a(vd7tit.cmdword.view().substr(0, 10))
                               .x(5)
                               .a("PLEASE USE:")
                               .a(" ")
                               .a(repl));
    vd7tit.cmdword = repl;
    return vd7tit.cmdword == "SAVE" ? 15 : 6;
}

// MINImize: MIGRAD; when it fails for another reason than the call limit,
// SIMPLEX and MIGRAD again with the calls that are left.
void minimize(vd_fcn fcn, void *userarg, int &errflag) {
    long long c0 = vd7cnv.nfcall;
    vd7min.tolsave = vd7min.tolerance;
    vdmigr(fcn, userarg);
    vdwerr();
    if (vd7flg.minstat > 0) return;
    errflag = 4;
    if (vd7flg.callstat == 1) return;
    vd7cnv.maxcalls = static_cast<int>(c0 + vd7cnv.maxcalls - vd7cnv.nfcall);  // the calls left
    c0 = vd7cnv.nfcall;
    vdsimp(fcn, userarg);
    if (vd7flg.callstat == 1) return;
    vd7cnv.maxcalls = static_cast<int>(c0 + vd7cnv.maxcalls - vd7cnv.nfcall);
    vdmigr(fcn, userarg);
    if (vd7flg.minstat > 0) errflag = 0;
    vdwerr();
}

// SCAn: a parameter asked for by number must be variable.
void scan(vd_fcn fcn, void *userarg, int &errflag) {
    const int k = vdtrnc(vd7arg.cmdarg[1]);
    if (k > 0 && (k > vd7npr.nuext || k > maxpar || vd7inx.intofext[k] <= 0)) {
        vdputl(vd7iou.unitout, Line().a(" PARAMETER").i(k, 4).a(" NOT VARIABLE."));
        errflag = 3;
        return;
    }
    vdscan(fcn, userarg);
}

// JUMp: a random jump of every variable parameter by up to step parabolic
// errors (2 when not given), then the function value there.  A parameter
// whose error is not a number (a fit that ran off to where FCN overflows)
// stays where it is: its value would not be one either, and no save file
// could hold it.
void jump(vd_fcn fcn, void *userarg) {
    double step = vd7arg.cmdarg[1];
    if (!(step > 0)) step = 2;  // also when it is not a number
    for (int i = 1; i <= vd7npr.npar; ++i) {
        double r = 0;  // any value but 3, which would set the seed
        int seed = 0;
        vdrn15(r, seed);
        r = 2 * r - 1;
        const double x = vd7int.xint[i] + r * step * vd7err.errparab[i];
        if (std::isfinite(x)) vd7int.xint[i] = x;
    }
    vdinex(vd7int.xint);
    vdamin(fcn, userarg);
    vdrset(0);
}

// MINOs: MINOS again, after a new MIGRAD, whenever it finds a lower minimum,
// until the call budget of (2 npar + 2) call limits is spent.
void minos(vd_fcn fcn, void *userarg, int &errflag) {
    // vdmnpa's plan, taken before anything can call the user function: a
    // command that FCN runs in this thread is a command of its own.  Only the
    // first analysis runs side by side; after a lower minimum the command
    // goes on one analysis after another.
    MinosPlan *plan = vdmplan();
    vdmplan() = nullptr;
    // Formed in 64 bits: maxcalls may be up to 1e9.
    const long long limit = vd7cnv.nfcall + (2LL * vd7npr.npar + 2) * vd7cnv.maxcalls;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    for (;;) {
        vdcuve(fcn, userarg);
        if (plan != nullptr) {
            vdmnpl(fcn, userarg, *plan);
            plan = nullptr;
        } else {
            vdmnos(fcn, userarg);
        }
        if (!vd7log.newmin) return;
        vdrset(0);
        vdmigr(fcn, userarg);
        vdwerr();
        if (vd7cnv.nfcall >= limit) break;
    }
    const int out = vd7iou.unitout;
    vdputl(out, "");
    vdputl(out, " TOO MANY FUNCTION CALLS. MINOS GIVES UP");
    vdputl(out, "");
    errflag = 4;
}

// VDContour: npts points (20 when not given, at most 101) of the contour of
// two parameters; with no parameters named and two variable, those two.
void vdcontour(vd_fcn fcn, void *userarg, int &errflag) {
    vd7min.tolerance = double(0.05f) * vd7min.up;
    int k1 = vdtrnc(vd7arg.cmdarg[1]);
    int k2 = vdtrnc(vd7arg.cmdarg[2]);
    if (k1 == 0 && vd7npr.npar == 2) {
        k1 = vd7inx.extofint[1];
        k2 = vd7inx.extofint[2];
    }
    int n = vdtrnc(vd7arg.cmdarg[3]);
    if (n <= 0) n = 20;
    if (n > maxpts) n = maxpts;
    vd7cnv.maxcalls = 100 * (n + 5) * (vd7npr.npar + 1);
    double xcont[maxpts + 1];
    double ycont[maxpts + 1];
    int nfound = 0;
    ContourSink *sink = vdcsink();
    vdcsink() = nullptr;
    vdcont(fcn, k1, k2, n, xcont, ycont, nfound, userarg);
    if (sink) {
        sink->nfound = nfound;
        for (int k = 0; k < std::min(nfound, sink->room); ++k) {
            sink->x[k] = xcont[k + 1];
            sink->y[k] = ycont[k + 1];
        }
    }
    if (nfound < n) errflag = 4;
    if (nfound == -1) errflag = 3;
}

// CONtour: the map of two parameters; with none named, the two variable
// ones when there are exactly two.
void contour(vd_fcn fcn, void *userarg, int &errflag) {
    int k1 = vdtrnc(vd7arg.cmdarg[1]);
    int k2 = vdtrnc(vd7arg.cmdarg[2]);
    if (k1 == 0) {
        if (vd7npr.npar != 2) {
            vdputl(vd7iou.unitout,
                   Line().a(vd7tit.cmdword.view()).a(":  NO PARAMETERS REQUESTED "));
            errflag = 3;
            return;
        }
        k1 = vd7inx.extofint[1];
        k2 = vd7inx.extofint[2];
    }
    vd7cnv.maxcalls = 1000;
    int istat = 0;
    vdcntr(fcn, k1, k2, istat, userarg);
    if (istat > 0) errflag = 3;  // invalid parameters, or a range without room
}

// HELP: the topic is the first non-blank character after "HELP" in the
// command as given and the three that follow it; the command list when there
// is none.
void help(int len) {
    Text<4> topic("*   ");
    const std::string_view w = vd7tit.cmdword.view();
    for (int k = 4; k < len; ++k) {
        if (w[static_cast<size_t>(k)] != ' ') {
            topic = w.substr(static_cast<size_t>(k), 4);
            break;
        }
    }
    vdhelp(topic.view(), vd7iou.unitout);
}

// Commands whose branch always evaluates the function: the minimizers,
// MINOs, SCAn, CONtour, HESse, IMProve, CALl fcn, VDContour and JUMp.
bool needsfcn(int i) {
    return (i >= 1 && i <= 5) || (i >= 12 && i <= 14) || i == 16 || i == 17 || i == 24 || i == 26;
}

// The branch of command table entry i.  The branches of the analysis
// commands live with the operations they run.
void branch(int i, vd_fcn fcn, void *userarg, const double *args, int nargs, int len, int &status) {
    const int out = vd7iou.unitout;
    switch (i) {
        case 1:  // MINImize
            minimize(fcn, userarg, status);
            break;
        case 2:  // SEEk
            vdseek(fcn, userarg);
            break;
        case 3:  // SIMplex
            vdsimp(fcn, userarg);
            if (vd7flg.minstat <= 0) status = 4;
            break;
        case 4:  // MIGrad
            vd7min.tolsave = vd7min.tolerance;
            vdmigr(fcn, userarg);
            vdwerr();
            if (vd7flg.minstat <= 0) status = 4;
            break;
        case 5:  // MINOs
            minos(fcn, userarg, status);
            break;
        case 6:  // SET xxx, SHOw xxx (one routine serves both)
        case 7:
            vdset(fcn, userarg);
            break;
        case 8:  // TOP of page: the page-throw control character alone
            vdputl(out, "1");
            break;
        case 9:  // FIX
            fixrel(true, args, nargs, status);
            break;
        case 10:  // REStore
            restore(status);
            break;
        case 11:  // RELease
            fixrel(false, args, nargs, status);
            break;
        case 12:  // SCAn
            scan(fcn, userarg, status);
            break;
        case 13:  // CONtour
            contour(fcn, userarg, status);
            break;
        case 14:  // HESse
            vdhess(fcn, userarg);
            vdwerr();
            if (vd7flg.printlev >= 0) vdprin(2, vd7min.amin);
            if (vd7flg.printlev >= 1) vdmatu(1);
            break;
        case 15:  // SAVe: a save that could not be written is a goal missed
            if (vdsave() == save_failed) status = 4;
            break;
        case 16:  // IMProve
            vdcuve(fcn, userarg);
            vdimpr(fcn, userarg);
            if (vd7log.newmin) {
                minimize(fcn, userarg, status);
            } else {
                status = 4;
            }
            break;
        case 17:  // CALl fcn
            callfcn(fcn, userarg);
            break;
        case 18:  // STAndard
            stand();
            break;
        case 19:  // END
        case 20:  // EXIt
        case 21:  // RETurn
        case 25:  // STOp
            endcmd(fcn, userarg, status);
            break;
        case 22:  // CLEar
            vdcler();
            if (vd7flg.printlev >= 1) {
                vdputl(out, " VELDAN MEMORY CLEARED. NO PARAMETERS NOW DEFINED.");
            }
            break;
        case 23:  // HELP
            help(len);
            break;
        case 24:  // VDContour
            vdcontour(fcn, userarg, status);
            break;
        case 26:  // JUMp
            jump(fcn, userarg);
            break;
        case 34:  // COVARIANCE
            covariance(status);
            break;
        default:  // 27 to 33: blank
            vdputl(out, Line().x(10).a(" BLANK COMMAND IGNORED."));
            status = 1;
            break;
    }
}

// Whether the SET or SHOW command in cmdword may call FCN: SET GRAdient to
// check the gradient, SHOW FCN value, PARameters and LIMits for a function
// value when there is none yet.  No other option reaches the user's code.
bool setrunsuser() {
    bool isshow = false;
    bool isset = false;
    const int iopt = vdsopt(isshow, isset);
    if (isshow) return iopt >= 1 && iopt <= 3;
    return isset && iopt == 8;
}

// Commands that call FCN or the program's stand().
bool mayrunuser(int i) {
    if (i == 6 || i == 7) return setrunsuser();
    return needsfcn(i) || i == 18 || (i >= 19 && i <= 21) || i == 25;
}

// The image kept for the next command: a state copy is some 60 kB, too much
// to take from the heap afresh for every command.  A command run by a user
// function inside another finds none and makes its own.
std::unique_ptr<Image> &spare() {
    thread_local std::unique_ptr<Image> im;
    return im;
}

std::unique_ptr<Image> keepstate() {
    std::unique_ptr<Image> im = std::move(spare());
    if (!im) im.reset(new (std::nothrow) Image);
    if (im) vdkeep(*im);
    return im;
}

// The user's code threw out of the command: everything the command did is
// undone, but the calls it made, the commands counted and the messages it
// left stay, so that the report of the calls stays true.
void abandon(const Image *before, std::string_view why) {
    if (before) {
        const int ncmd = vd7flg.ncmd;
        vdundo(*before);
        vd7flg.ncmd = ncmd;
    }
    vdputl(vd7iou.unitout, Line().x(11).a(why).a(" COMMAND ABANDONED: ").a(word()));
}

}  // namespace
}  // namespace veldan

extern "C" void vdexcm(vd_fcn fcn, const char *command, const double *args, int nargs, int *errflag,
                       void *userarg) {
    using namespace veldan;
    const int out = vd7iou.unitout;
    int status = 0;

    // Not from the user function of a command running on this engine: the
    // command would change the state the running one works on.  Nothing
    // changes, not even the command count.
    if (vdbusy()) {
        vdrefu("VDEXCM");
        if (errflag != nullptr) *errflag = 6;
        return;
    }
    const Running running;

    // A null command is a blank one.  A null args, or a negative count, is
    // no arguments at all.
    const std::string_view cmd = command != nullptr ? std::string_view(command) : "";
    if (args == nullptr || nargs < 0) nargs = 0;

    // 1. The first 20 characters, blank-padded, letters a to z upper-cased.
    const int len = static_cast<int>(std::min(cmd.size(), size_t{lencmd}));
    vd7tit.cmdword = cmd.substr(0, static_cast<size_t>(len));
    for (int k = 0; k < len; ++k) {
        const size_t p = clower.find(vd7tit.cmdword[k]);
        if (p != std::string_view::npos) vd7tit.cmdword[k] = cupper[p];
    }

    // 2. Arguments not given are 0; more than 30 are not kept.
    for (int i = 1; i <= maxarg; ++i) vd7arg.cmdarg[i] = i <= nargs ? args[i - 1] : 0;

    // 3.
    vd7flg.ncmd = vd7flg.ncmd + 1;
    vd7cnv.nfcallcmd = vd7cnv.nfcall;

    // 4. SET PRIntout with a negative level is not echoed, so that a quiet
    // run stays quiet from its first command.
    if (!(vd7flg.printlev < 0 ||
          (vd7tit.cmdword.view().substr(0, 7) == "SET PRI" && vd7arg.cmdarg[1] < 0))) {
        echo(len, args, nargs);
    }

    // 5. An argument that is not a number (NaN) counts as not given.
    vd7cnv.maxcalls = std::min(vdtrnc(vd7arg.cmdarg[1]), maxcallcap);
    if (vd7cnv.maxcalls <= 0) {
        const int n = vd7npr.npar;
        vd7cnv.maxcalls = 200 + 100 * n + 5 * n * n;
    }
    vd7min.tolerance = vd7arg.cmdarg[2];
    if (!(vd7min.tolerance > 0)) vd7min.tolerance = double(0.1f) * vd7min.up;

    // 6.
    vd7log.newmin = false;
    vd7log.printhead = true;
    vd7flg.callstat = 0;

    // 7. The first entry with the same first three characters.
    int i = 0;
    for (int k = 1; k <= nntot; ++k) {
        if (vd7tit.cmdword.view().substr(0, 3) == cname[k].substr(0, 3)) {
            i = k;
            break;
        }
    }
    if (i == 0) {
        // The command as passed, in its own case; cut only where the line
        // ends.
        constexpr std::string_view head = "UNKNOWN COMMAND IGNORED:";
        const size_t room = static_cast<size_t>(linemax - 11) - head.size();
        vdputl(out, Line().x(11).a(head).a(cmd.substr(0, room)));
        if (errflag != nullptr) *errflag = 3;
        return;
    }

    // 8. "MIN" finds MINImize first.
    if (vd7tit.cmdword.view().substr(0, 4) == "MINO") i = 5;

    if (fcn == nullptr && needsfcn(i)) {
        nofcn(status);
        if (errflag != nullptr) *errflag = status;
        return;
    }

    // What a command abandoned by the user's code must give back.
    const Text<8> fromop = vd7tit.fromop;
    const long long nfcallfrom = vd7cnv.nfcallfrom;

    // 9. SET, SHOw, TOP and HELP do not change the fit.
    if (i != 6 && i != 7 && i != 8 && i != 23) {
        vd7tit.fromop = cname[i].substr(0, 8);
        vd7cnv.nfcallfrom = vd7cnv.nfcall;
    }

    // 10. The obsolete commands are rewritten first and then run as the
    // command they became, so that each branch has one place below.
    if (i >= 35) i = obsolete(i);

    // A command that may call the user's code runs on a copy of the state it
    // found: should FCN (or stand) throw, the engine goes back to that state.
    std::unique_ptr<Image> before;
    if (mayrunuser(i)) before = keepstate();
    auto undo = [&](std::string_view why) {
        abandon(before.get(), why);
        vd7tit.fromop = fromop;
        vd7cnv.nfcallfrom = nfcallfrom;
        if (before) spare() = std::move(before);
        if (errflag != nullptr) *errflag = 5;
    };
    // The exception itself goes on to the caller, with the status set.
    try {
        branch(i, fcn, userarg, args, nargs, len, status);
    } catch (const BatchFailure &) {
        // A caller's batch evaluator could not evaluate a point: the command
        // ends as for a throwing FCN, but there is no exception to pass on.
        undo("THE BATCH EVALUATOR FAILED AT A POINT.");
        return;
    } catch (...) {
        undo("THE USER FUNCTION THREW AN EXCEPTION.");
        throw;
    }
    if (before) spare() = std::move(before);
    if (errflag != nullptr) *errflag = status;
}
