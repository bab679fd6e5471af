// Engine state and parameters: the state groups, initialisation and resets,
// the external / internal transformation, fixing and releasing, and the FCN
// protocol (the one counted call).
//
// Owns: the live state groups of the thread's current engine (vdstate.h),
// every routine that defines, moves, fixes or releases a parameter, and
// vdcall.  May call: report/ (warnings and refusal lines), platform/, and
// session/ (vdbusy, vdrefu: the public routines that change the engine
// refuse while it runs a command).
// Which engine is current lives in session/, batches of evaluations in
// evaluate/.
//
// Arrays passed as `double *intvec` are the engine's 1-based vectors (element
// 0 unused), as vd7int.xint is.
#pragma once

#include <cmath>
#include <string_view>

#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {

// Forget all parameter definitions.
void vdcler();

// mode > 0: forget the minimum and the error-matrix status; mode <= 0: forget
// only the MINOS errors and global correlations, downgrading the matrix.
void vdrset(int mode);

// b = a - 1, on a stored double: the precision probe's subtraction.
void vdtiny(double a, double &b);

// External value extv of parameter parno (external number) to internal intv.
// A value at or beyond a limit is moved (extv changes) and warned about.
void vdpint(double &extv, int parno, double &intv);

// intvec(1..npar) from extval, through vdpint; clears atlimit first.
void vdexin(double *intvec);

// extval of every variable parameter from intvec(1..npar).
void vdinex(const double *intvec);

// extval of variable parameter i alone from intvec(i), exactly as vdinex sets it.
void vdinx1(const double *intvec, int i);

// Bring the internal value of every limited variable parameter that has run
// beyond the range where it can be differentiated (|xint| above some 10^6)
// back to -pi/2..pi/2, at the same external value; true when one moved.
bool vdfold();

// The external value of parameter e (external number) at internal value x:
// the one formula of vdinex and vdinx1, inline so that the loop over all
// parameters, which runs for every FCN call of the line search, makes no
// call per parameter.
inline double vdxofi(int e, double x) {
    if (vd7inx.partype[e] == 1) return x;
    return vd7ext.lolim[e] + (std::sin(x) + 1) * 0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]);
}

// d(external)/d(internal) of internal parameter i at internal value intv.
void vddxdi(double intv, int i, double &deriv);

// Move the variable parameter in internal slot from to slot to, with its
// numbering and everything the slot holds for it.
void vdslot(int from, int to);

// Fix the variable parameter of internal number intno; fixerr 0 or 1.
void vdfixp(int intno, int &fixerr);

// Release: k < 0 parameter |k| (external number), 0 all, 1 the last fixed.
void vdfree(int k);

// Empty when a parameter of kind (0 constant, 1 free, 4 two limits) with
// this value, step and limits keeps every derived number finite, else the
// reason it does not, as a short upper-case phrase for a refusal line.
std::string_view vdfini(int kind, double value, double step, double lower, double upper);

// SET LIMits, from cmdarg(1..3).
void vdlims();

// The one counted FCN call: FCN at extval with code iflag (gradient into
// gfcn), nfcall + 1.  Returns the value FCN gave; the value FCN sees before
// it writes one is undefv, so a caller can tell a function that set none.
double vdcall(vd_fcn fcn, void *userarg, int iflag);

// Evaluate FCN at the current parameters and take the value as the minimum.
void vdamin(vd_fcn fcn, void *userarg);

// A 64-bit call count as an int for a caller: INT_MAX beyond it, 0 below 0.
int vdsatc(long long n);

}  // namespace veldan
