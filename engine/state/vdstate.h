// The engine state: every group exists once per thread (the thread's current
// engine) and is read and written in place by every routine.  Arrays are 1-based as the engine's
// formulas index them (element 0 unused) unless a range from 0 is given;
// two-dimensional arrays are column-major.
#pragma once

#include "state/vdtext.h"

namespace veldan {

constexpr int maxpar = 100;                        // most external parameters
constexpr int maxvar = 50;                         // most variable parameters
constexpr int maxtri = maxvar * (maxvar + 1) / 2;  // packed triangle, 1275
constexpr int maxarg = 30;                         // most command arguments
constexpr int maxpts = 101;                        // points of the character plot

struct Vd7nam {
    Text<10> parnam[maxpar + 1];  // names by external number
};

struct Vd7ext {
    double extval[maxpar + 1];  // external values
    double lolim[maxpar + 1];   // lower limits
    double uplim[maxpar + 1];   // upper limits
};

struct Vd7err {
    double errplus[maxvar + 1];   // positive MINOS errors (0: not computed)
    double errminus[maxvar + 1];  // negative MINOS errors (0: not computed)
    double errparab[maxvar + 1];  // parabolic errors
    double gcorr[maxvar + 1];     // global correlation coefficients
};

struct Vd7inx {
    int partype[maxpar + 1];   // -1 undefined, 0 constant, 1 free, 4 two limits
    int intofext[maxpar + 1];  // internal number, 0 if not variable
    int extofint[maxvar + 1];  // external number of each internal one
};

struct Vd7int {
    double xint[maxvar + 1];     // internal values
    double xtmp[maxvar + 1];     // reference copy of xint
    double dirstep[maxvar + 1];  // internal step sizes
};

struct Vd7fx2 {
    double xfix[maxvar + 1];         // xint of the fixed parameters, fixlist order
    double xtmpfix[maxvar + 1];      // xtmp likewise
    double errparabfix[maxvar + 1];  // errparab likewise
};

struct Vd7der {
    double grd[maxvar + 1];    // first derivatives
    double g2[maxvar + 1];     // diagonal second derivatives
    double gstep[maxvar + 1];  // derivative steps (negative: parameter with limits)
    double gfcn[maxpar + 1];   // gradient array handed to FCN, by external number
    double gerr[maxvar + 1];   // uncertainty of each first derivative
};

struct Vd7fx3 {
    double grdfix[maxvar + 1];
    double g2fix[maxvar + 1];
    double gstepfix[maxvar + 1];
};

struct Vd7fx1 {
    int fixlist[maxvar + 1];  // external numbers of fixed parameters, in fixing order
    int nfixed;
};

struct Vd7var {
    double vhmat[maxtri + 1];  // error matrix, packed lower triangle
};

struct Vd7vat {
    double vhsave[maxtri + 1];  // saved copy of vhmat
};

struct Vd7sim {
    // Simplex vertices, column j holding vertex j: element (i, j) at
    // simp[(j - 1) * maxvar + (i - 1)], so that it doubles as a square work
    // matrix with leading dimension maxvar.  Use the accessor simp(i, j).
    double simp[maxvar * (maxvar + 1)];
    double prefl[maxvar + 1];
    double pexp[maxvar + 1];
    double pcent[maxvar + 1];
    double pinterp[maxvar + 1];
};

struct Vd7xcr {
    double crxmid, crymid, crxdir, crydir;  // start point and direction
    int crpar1, crpar2;                     // external numbers of the two parameters
};

struct Vd7cnv {
    // The counts are 64-bit: a run of long commands passes 2^31 calls, and
    // the differences the call limits are tested on must stay exact.
    long long nfcall;      // FCN calls so far
    int maxcalls;          // call limit of the current command (at most 10^9)
    long long nfcallcmd;   // nfcall when the current command began
    long long nfcallfrom;  // nfcall when fromop was last set
    int limmode;           // 1 inside an inner minimization
    int strategy;          // 0, 1 or 2
    int nwarn[2 + 1];      // stored warning (1) and debug (2) messages
};

struct Vd7cns {
    double epsmac, eps2, asnlo, asnhi, undefv, edmbig, updef;
};

struct Vd7npr {
    int maxvar;
    int npar;  // variable parameters
    int maxpar;
    int nuext;  // highest external number defined so far
};

struct Vd7min {
    double amin;       // smallest FCN value found (undefv while none)
    double up;         // error definition UP
    double edm;        // estimated distance to the minimum (edmbig while none)
    double fvalfin;    // value returned by the last final call
    double tolerance;  // tolerance of the current command
    double tolsave;    // tolerance the running minimizer works to
    double covchg;     // relative change of the matrix at its last update
};

struct Vd7log {
    bool warnon;     // print warnings at once
    bool repall;     // print debug messages at once
    bool atlimit;    // the transformation moved a parameter to a limit
    bool newmin;     // a lower minimum turned up during MINOS or IMPROVE
    bool printhead;  // print the definitions heading before the next definition
};

struct Vd7flg {
    int callstat;    // 1 if the last minimization hit its call limit
    int covstat;     // 0 none, 1 approximate, 2 forced pos-def, 3 accurate
    int gradmode;    // 1 if derivatives come from FCN
    int minstat;     // 1 converged, -1 failed, 0 undetermined
    int printlev;    // -1 .. 3
    int interact;    // 1 if interactive
    int dbgopt[11];  // debug options 0..10
    int ncmd;        // commands executed
    int covload;     // 1 while vhmat is a save file's, not yet computed from FCN
};

struct Vd7iou {
    int unitin, unitout, unitsave;
    int pagewid, pagelen, pagethr;
};

struct Vd7tit {
    Text<8> fromop;    // operation that last changed the fit
    Text<10> cstatus;  // its outcome
    Text<50> title;
    Text<20> cmdword;    // current command word, upper-cased
    Text<10> undefnm;    // ")UNDEFINED"
    Text<6> version;     // "96.03 "
    Text<22> covmsg[4];  // wording of covstat 0..3
};

struct Vd7arg {
    double cmdarg[maxarg + 1];  // numeric arguments; those not given are 0
};

struct Vd7rpt {
    double ptx[maxpts + 1];
    double pty[maxpts + 1];
};

struct Vd7cpt {
    char ptch[maxpts + 1];  // plotting character of each point
};

struct Vd7wri {
    long long warncalls[2 + 1][10 + 1];  // [kind][slot]: nfcall at each stored message
    int warnpos[2 + 1];                  // slot of the latest stored message of each kind
};

struct Vd7wrc {
    Text<10> warnorig[2 + 1][10 + 1];  // [kind][slot]
    Text<60> warntext[2 + 1][10 + 1];  // [kind][slot]
};

// The random generator's state, and the last number IMPROVE drew.  They
// belong to the engine but initialisation leaves them alone, so that a run's
// sequence continues from command to command; a new engine starts them anew.
struct Vd7ran {
    int iseed = 12345;
    double rnum = 0;
};

extern thread_local constinit Vd7nam vd7nam;
extern thread_local constinit Vd7ext vd7ext;
extern thread_local constinit Vd7err vd7err;
extern thread_local constinit Vd7inx vd7inx;
extern thread_local constinit Vd7int vd7int;
extern thread_local constinit Vd7fx1 vd7fx1;
extern thread_local constinit Vd7fx2 vd7fx2;
extern thread_local constinit Vd7fx3 vd7fx3;
extern thread_local constinit Vd7der vd7der;
extern thread_local constinit Vd7var vd7var;
extern thread_local constinit Vd7vat vd7vat;
extern thread_local constinit Vd7sim vd7sim;
extern thread_local constinit Vd7xcr vd7xcr;
extern thread_local constinit Vd7cnv vd7cnv;
extern thread_local constinit Vd7cns vd7cns;
extern thread_local constinit Vd7npr vd7npr;
extern thread_local constinit Vd7min vd7min;
extern thread_local constinit Vd7log vd7log;
extern thread_local constinit Vd7flg vd7flg;
extern thread_local constinit Vd7iou vd7iou;
extern thread_local constinit Vd7tit vd7tit;
extern thread_local constinit Vd7arg vd7arg;
extern thread_local constinit Vd7rpt vd7rpt;
extern thread_local constinit Vd7cpt vd7cpt;
extern thread_local constinit Vd7wri vd7wri;
extern thread_local constinit Vd7wrc vd7wrc;
extern thread_local constinit Vd7ran vd7ran;

// Element (i, j) of a column-major matrix with leading dimension ld.
inline double &mat(double *a, int ld, int i, int j) {
    return a[(j - 1) * ld + (i - 1)];
}

// Element (i, j) of the simplex storage, also the square work matrix.
inline double &simp(int i, int j) {
    return mat(vd7sim.simp, maxvar, i, j);
}

// Position of element (i, j) of a packed symmetric matrix: the lower
// triangle row by row, (i, j) with j > i being (j, i).
inline int packed(int i, int j) {
    return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
}

}  // namespace veldan
