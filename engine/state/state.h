// Engine state and parameters: initialisation and resets, the external /
// internal transformation, fixing and releasing, and the FCN protocol.
//
// Arrays passed as `double *intvec` are the engine's 1-based vectors (element
// 0 unused), as vd7int.xint is.
#pragma once

#include <atomic>

#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {

struct UnitTable;

// Everything one engine holds in its state groups, as a value: the image of
// an engine that is not current, or of the state before a command.
struct Image {
    Vd7nam nam;
    Vd7ext ext;
    Vd7err err;
    Vd7inx inx;
    Vd7int intv;
    Vd7fx1 fx1;
    Vd7fx2 fx2;
    Vd7fx3 fx3;
    Vd7der der;
    Vd7var var;
    Vd7vat vat;
    Vd7sim sim;
    Vd7xcr xcr;
    Vd7cnv cnv;
    Vd7cns cns;
    Vd7npr npr;
    Vd7min min;
    Vd7log log;
    Vd7flg flg;
    Vd7iou iou;
    Vd7tit tit;
    Vd7arg arg;
    Vd7rpt rpt;
    Vd7cpt cpt;
    Vd7wri wri;
    Vd7wrc wrc;
    Vd7ran ran;
};

// Copy the thread's live state groups into im, and back.
void vdkeep(Image &im);
void vdtake(const Image &im);

// Which engine is current in a thread, and the image of the thread's default
// engine while another one is.
struct Context {
    struct ::vd_engine *current = nullptr;  // null: the thread's default engine
    Image *defimage = nullptr;
    ~Context();
};

// The calling thread's context.
Context &vdectx();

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

// d(external)/d(internal) of internal parameter i at internal value intv.
void vddxdi(double intv, int i, double &deriv);

// Move the variable parameter in internal slot from to slot to, with its
// numbering and everything the slot holds for it.
void vdslot(int from, int to);

// Fix the variable parameter of internal number intno; fixerr 0 or 1.
void vdfixp(int intno, int &fixerr);

// Release: k < 0 parameter |k| (external number), 0 all, 1 the last fixed.
void vdfree(int k);

// SET LIMits, from cmdarg(1..3).
void vdlims();

// The one counted FCN call: FCN at extval with code iflag (gradient into
// gfcn), nfcall + 1.  Returns the value FCN gave; the value FCN sees before
// it writes one is undefv, so a caller can tell a function that set none.
double vdcall(vd_fcn fcn, void *userarg, int iflag);

// Evaluate FCN at the current parameters and take the value as the minimum.
void vdamin(vd_fcn fcn, void *userarg);

}  // namespace veldan

// An engine made by vdenew: its state while another engine is current, its
// units, and whether it is current in some thread now.
struct vd_engine {
    veldan::Image image;
    veldan::UnitTable *units = nullptr;
    std::atomic<bool> active{false};
};
