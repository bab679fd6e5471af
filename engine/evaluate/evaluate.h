// Batches of independent FCN evaluations, and who computes them: one by one
// in the calling thread, a pool of worker threads, or the caller's own
// evaluator.
//
// Owns: the batch of points (one per depth of fits inside FCN), the worker
// pool of each calling thread, and the evaluator settings of an engine
// (vdwork, vdwcnt, vdbtch).  The engine fills a batch, the evaluator computes
// the values, and the derivative loops take them back in the one-by-one
// order, so no result depends on who evaluated them.
// May call: state/ (the live state groups, extval and the call count) and
// session/ (vdevcu: the evaluator of the engine that is current; the mark of
// a worker's engine as running a command).  Workers never touch engine state.
#pragma once

#include <exception>

#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {

// How an engine's batches of independent evaluations are computed: one by
// one in the calling thread (workers 0, no hook), by a pool of worker
// threads, or by the caller's own evaluator.  Not part of the fit's state:
// it survives vdinit and is not undone with an abandoned command.
struct Evaluator {
    int workers = 0;
    vd_batch hook = nullptr;
    void *hookarg = nullptr;
};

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

}  // namespace veldan
