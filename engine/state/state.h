// Engine state and parameters: initialisation and resets, the external /
// internal transformation, fixing and releasing, and the FCN protocol.
//
// Arrays passed as `double *intvec` are the engine's 1-based vectors (element
// 0 unused), as vd7int.xint is.
#pragma once

#include <atomic>
#include <exception>
#include <string_view>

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

// How an engine's batches of independent evaluations are computed: one by
// one in the calling thread (workers 0, no hook), by a pool of worker
// threads, or by the caller's own evaluator.  Not part of the fit's state:
// it survives vdinit and is not undone with an abandoned command.
struct Evaluator {
    int workers = 0;
    vd_batch hook = nullptr;
    void *hookarg = nullptr;
};

// Which engine is current in a thread, and the image of the thread's default
// engine while another one is.
struct Context {
    struct ::vd_engine *current = nullptr;  // null: the thread's default engine
    Image *defimage = nullptr;
    Evaluator defeval;  // the default engine's evaluator
    ~Context();
};

// The current engine's evaluator.
Evaluator &vdevcu();

// Points of one batch of independent evaluations: each with its own copy of
// all maxpar external values; the values and failures come back per point.
constexpr int maxbat = 2 * maxvar;
struct Batch {
    int n = 0;
    double x[maxbat][maxpar];
    double f[maxbat];
    std::exception_ptr err[maxbat];
};

// The failure a caller's batch evaluator reports for a point: it ends the
// command with status 5, as an exception from FCN does, but is not passed on.
struct BatchFailure {};

// True when the current engine evaluates batches other than one by one:
// the derivative loops then gather their points into batches.
bool vdbpar();

// The batch of the calling thread at the current depth (a batch evaluated
// for a fit inside FCN, in the same thread, must not reuse the outer one),
// and the end of its use.
Batch &vdbopn();
void vdbcls();

// Held while a routine fills and evaluates batches.
struct BatchScope {
    Batch &b;
    BatchScope() : b(vdbopn()) {}
    ~BatchScope() { vdbcls(); }
    BatchScope(const BatchScope &) = delete;
    BatchScope &operator=(const BatchScope &) = delete;
};

// A new point of b: a copy of extval, for the caller to move; null when the
// batch is full.
double *vdbadd(Batch &b);

// Evaluate points 0..b.n-1 of b with the current engine's evaluator, code
// iflag.  Counts nothing: vdbget takes the results in the engine's order.
void vdbeva(Batch &b, vd_fcn fcn, void *userarg, int iflag);

// The value of point p: true and nfcall + 1, or false with the failure in
// err (the point counts as not called).
bool vdbget(const Batch &b, int p, double &f, std::exception_ptr &err);

// Add the points x0 + d and x0 - d of internal parameter i to b, putting
// parameter i back afterwards.
void vdbpnt(Batch &b, int i, double x0, double d);

// The two values of the pair starting at point 2q (see vdbpnt), each one
// taken counted in ncall; false at the first failure, with it in err.
bool vdbtwo(const Batch &b, int q, double &f1, double &f2, int &ncall, std::exception_ptr &err);

// Evaluate the pairs of b, pair q that of internal parameter who[q], and take
// their values in order into f1[q] and f2[q], counted in calls[who[q]]; the
// number of pairs taken, fewer than all at the first failure, with it in err.
int vdbrnd(Batch &b, vd_fcn fcn, void *userarg, const int *who, double *f1, double *f2, int *calls,
           std::exception_ptr &err);

// Raise a failure taken from vdbget.
[[noreturn]] void vdbrai(const std::exception_ptr &err);

// Evaluate FCN at npt points with nworkers threads of the calling thread's
// pool: fval[p] from x[p], failures into err[p].
void vdpool(int nworkers, vd_fcn fcn, void *userarg, int npar, int iflag, int npt,
            const double (*x)[maxpar], double *fval, std::exception_ptr *err);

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

}  // namespace veldan

// An engine made by vdenew: its state while another engine is current, its
// units, and whether it is current in some thread now.
struct vd_engine {
    veldan::Image image;
    veldan::UnitTable *units = nullptr;
    std::atomic<bool> active{false};
    veldan::Evaluator eval;
};
