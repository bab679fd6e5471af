/*
 * Veldan: minimization and error analysis of a user's function of named
 * parameters.  The public interface; it compiles as C and as C++, and every
 * routine has C linkage.
 */
#ifndef VELDAN_VDLIB_H
#define VELDAN_VDLIB_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every routine declared here is exported by the shared library, which
 * hides everything else. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/*
 * The user function.  xval[k-1] is external parameter k (all 100 entries,
 * constants and fixed parameters included); grad[k-1] likewise, filled by the
 * function only when it supplies its own derivatives (iflag 2).  iflag is 4
 * for a value, 2 for value and gradient, 3 for the final call, 1 for the
 * first call; userarg is handed through untouched.
 */
typedef void (*vd_fcn)(int npar, double *grad, double *fval, const double *xval, int iflag,
                       void *userarg);

/* Initialise the engine with its input, output and save units; prints the
 * banner on the output unit.  Call once before anything else, or again to
 * start afresh.  Refused (nothing changes; a line says so on the output
 * unit) while the engine is running a command: see vdbusy. */
void vdinit(int unitin, int unitout, int unitsave);

/* Set the title of the problem (NUL-terminated; cut or blank-padded to 50
 * characters).  A null text sets a blank title.  Refused like vdinit while
 * the engine is running a command. */
void vdseti(const char *title);

/* Define parameter parno (1..100): name (cut or blank-padded to 10
 * characters), start value, step (<= 0: a constant) and limits (both 0: no
 * limits).  Limits given in reverse order are swapped in the caller's
 * variables; a null lower or upper counts as 0.  *errflag: 0 defined, 1
 * refused (with a line on the output unit saying why; also while the engine
 * is running a command, see vdbusy). */
void vdparm(int parno, const char *name, double value, double step, double *lower, double *upper,
            int *errflag);

/* Run one command of the command language with its numeric arguments
 * (nargs of them in args) on the user function fcn; userarg is handed to
 * fcn untouched.  *errflag: 0 done, 1 blank command, 3 unknown command or
 * unusable argument, 4 goal missed, 5 abandoned, 6 refused because the
 * engine is running a command (vdexcm was called from the user function of
 * one of its commands: see vdbusy; nothing changes and a line says so), 10
 * END, 11 EXIt or STOp, 12 RETurn.  Abandoned: a C++ user function (or stand()) threw; the command
 * is undone, leaving every parameter, the matrix and the settings as the
 * command found them (the FCN calls it made stay counted), one line says so
 * on the output unit, and the exception is thrown on to the caller. */
void vdexcm(vd_fcn fcn, const char *command, const double *args, int nargs, int *errflag,
            void *userarg);

/* The covariance matrix in external coordinates, min(npar, ndim) square,
 * column by column into emat with leading dimension ndim. */
void vdemat(double *emat, int ndim);

/* Read back one parameter: parno > 0 an external number, < 0 minus an
 * internal number.  name receives exactly namelen characters, blank-padded
 * or cut, without a terminating NUL; "undefined" when the parameter is not
 * defined.  *other: the internal number for an external parno (0 for a
 * constant or fixed parameter), the external number for an internal one, -1
 * when undefined.  Null output pointers are skipped. */
void vdpout(int parno, char *name, int namelen, double *value, double *error, double *lower,
            double *upper, int *other);

/* The MINOS errors, the parabolic error and the global correlation
 * coefficient of one parameter (parno as for vdpout). */
void vderrs(int parno, double *errpos, double *errneg, double *errpar, double *gcoef);

/* What the values alone do not tell of one variable parameter (parno as for
 * vdpout), as bits; 0 for a constant, fixed or undefined parameter.  Read
 * without printing or calling FCN.
 *   1  its value is at one of its limits: the test by which the parameter
 *      report prints its "AT LIMIT" warning;
 *   2  its positive MINOS error runs beyond the upper limit (the report's
 *      "at limit"; vderrs gives 0 for it, as for an error not computed);
 *   4  its negative MINOS error runs beyond the lower limit, likewise.
 * A MINOS error that is 0 without bit 2 or 4 was not computed: never asked
 * for since the last reset, or its search failed or ran out of calls. */
int vdpflg(int parno);

/* 1 when the current engine takes first derivatives from FCN (SET GRAdient
 * accepted them: their check against the engine's own agreed, or was waived
 * with a positive argument), 0 when it computes them itself (after vdinit,
 * SET NOGradient, or a check that found a disagreement).  Read without
 * printing or calling FCN; safe to call from inside FCN. */
int vdgmod(void);

/*
 * The error matrix from the first derivatives FCN computes itself (IFLAG 2),
 * as HESse makes it from function values: at the current parameters, each
 * column of the second-derivative matrix (in internal coordinates) a central
 * difference of two gradients, with steps of 0.002 of each parameter's error
 * (from the error matrix the engine holds, or its curvature or step), the
 * matrix symmetrised, made positive-definite, inverted and installed with
 * the same status (vdstat: fromop "HESSE", covstat 3, or 2 when it had to be
 * forced positive-definite, 1 when it could not be inverted), EDM,
 * parabolic errors and report at the print level as after HESse.  2n + 1
 * calls of FCN, all with IFLAG 2, in place of HESse's O(n^2) values; no
 * SET GRAdient is needed, but FCN must fill grad for every variable
 * parameter.
 *
 * *errflag: 0 done; 3 refused, nothing changed (no variable parameters, no
 * FCN, a component of the gradient FCN did not fill, or called from the user
 * function of a command running on this engine); 4 a derivative that is not
 * finite, the state as found; 5 FCN threw (the exception is passed on), the
 * state as found.  A refusal or failure prints one line on the output unit;
 * the calls made stay counted.
 */
void vdhesg(vd_fcn fcn, int *errflag, void *userarg);

/* What the engine knows of the fit, read back without printing or calling FCN.
 * A value the engine does not have yet is NaN, never left over from before. */
typedef struct vd_status {
    double amin;      /* smallest FCN value found; NaN while there is none */
    double edm;       /* estimated distance to the minimum; NaN while there is none */
    double up;        /* error definition UP (1 after vdinit) */
    int nvar;         /* variable parameters, 0..50 */
    int ndef;         /* defined parameters, constants and fixed ones included, 0..100 */
    int nuext;        /* highest external number defined so far, 0..100: the
                         entries of xval the user function can depend on.  Every
                         accepted definition raises it to its number, a refused one
                         leaves it; vdinit and CLEar set it to 0; redefining,
                         fixing or releasing never lower it */
    int covstat;      /* 0 not calculated, 1 diagonal approximation,
                         2 forced positive-definite, 3 accurate */
    int minstat;      /* last minimization: 1 converged, -1 failed or stopped,
                         0 undetermined (none since the last reset) */
    int ncalls;       /* FCN calls in total since vdinit or the last CLEar: the
                         report's TOTAL */
    int ncallscmd;    /* FCN calls made by the last vdexcm; inside FCN, those
                         of the running command made before this call */
    char cstatus[11]; /* status word of the last operation ("CONVERGED",
                         "CALL LIMIT", ...), NUL-terminated, trailing blanks cut */
    char fromop[9];   /* the operation that last changed the fit ("MIGRAD",
                         "HESSE", ...), likewise */
} vd_status;

/* Fill *st from the current engine's state; a null pointer is ignored.
 * amin and edm are NaN exactly when the parameter report prints "unknown"
 * for them: no function value yet (after vdinit, CLEar, a parameter
 * definition or any other full reset) and no distance estimate yet (also
 * after RELease and REStore).  On an engine not yet given vdinit every
 * number is 0 (amin and edm NaN) and both texts are empty.  Safe to call
 * from inside FCN. */
void vdstat(vd_status *st);

/* Run the command VDContour for parameters parx and pary (external numbers)
 * and npts points, exactly as vdexcm(fcn, "VDCONTOUR", {parx, pary, npts},
 * 3, errflag, userarg) does, and hand back the points it found in order
 * around the curve: the first min(*nfound, room) of them into xcont and
 * ycont (external values).  *nfound: the number found, 0 when not even the
 * first four were, -1 for invalid arguments or when the command did not
 * search; *errflag: vdexcm's.  Null output pointers are skipped. */
void vdcpts(vd_fcn fcn, int parx, int pary, int npts, double *xcont, double *ycont, int room,
            int *nfound, int *errflag, void *userarg);

/*
 * MINOS with the analyses of its parameters side by side.
 *
 * vdmnpa runs the command MINOS with the arguments args[0..nargs-1] (call
 * limit, then up to six external parameter numbers, 0 or none for all
 * variable ones) exactly as vdexcm(fcn, "MINOS", args, nargs, errflag,
 * userarg) does, except that each named parameter's analysis (both its
 * errors) runs on a copy of the engine as the command has prepared it: on
 * nworkers threads (0: one after another in the calling thread), or as tasks
 * handed to the caller's map when map is not null.  The copies' printout is
 * written in the order of the parameters, the messages they stored and the
 * calls they made are added in that order, and the engine is left as if the
 * analyses had been run in turn, each from the state before the first.
 *
 * Each parameter's errors, lines and calls are then exactly those of the
 * command MINOS run for that parameter alone.  They equal those of the
 * sequential command for several parameters where no derivative step of
 * one analysis is remembered into the next (two variable parameters); with
 * more, the sequential command starts each analysis from the derivative
 * steps the one before left, and its errors may differ in the last digits.
 * When any analysis meets a lower minimum, or a copy's printout outgrows a
 * task's text area, the copies' work is dropped (their calls not counted)
 * and the command runs exactly as vdexcm's MINOS from the state before, one
 * analysis after another.  With threads, FCN must be reentrant (as for
 * vdwork).  A map that fails, or a result that is not its task's, ends the
 * command with *errflag 5 and the engine as it was; an exception from FCN
 * ends it so too and goes on to the caller.
 *
 * A map is called as map(ntask, tasks, results, size, fcn, userarg, maparg):
 * tasks and results are ntask blocks of size bytes each (size is vdmnsz());
 * it must make results[k] what vdmnrt(tasks[k], results[k], fcn, userarg)
 * makes it, for every k, in any thread or in another process of the same
 * program (the blocks are plain bytes), and return 0, or k + 1 when task k
 * is the first it could not run.
 */
typedef int (*vd_mnmap)(int ntask, const void *tasks, void *results, size_t size, vd_fcn fcn,
                        void *userarg, void *maparg);
void vdmnpa(vd_fcn fcn, const double *args, int nargs, int nworkers, vd_mnmap map, void *maparg,
            int *errflag, void *userarg);

/* The size in bytes of one task or result of vdmnpa's map. */
size_t vdmnsz(void);

/* Run one task of vdmnpa's map into result (size vdmnsz() bytes each; task
 * and result may be the same block), on an engine of its own: the calling
 * thread's current engine is left as it was.  Returns 0 done; 1 the task is
 * no task of this program's engine (another build, or not a task); 2 out of
 * memory.  An exception from FCN goes on to the caller, with result not
 * written. */
int vdmnrt(const void *task, void *result, vd_fcn fcn, void *userarg);

/* 1 when the NUL-terminated text holds a character outside the printable
 * set, 0 otherwise (also for an empty or null text). */
int vdunpt(const char *text);

/*
 * Save files.  The SAVe command writes the title, one record per defined
 * parameter (number, name, value, error, and the limits when it has them; an
 * error of 0 stands for a constant or a parameter fixed at the time) and,
 * when there is one, the error matrix, to the save unit.  Its status is 4
 * when a record or the final flush to the file failed: then the failure line
 * is printed instead of the record counts.
 */

/* SAVe to a new file at path.  The save unit is connected to the file for
 * this one save and given back its own connection afterwards; nothing is
 * asked on the input unit; the SAVe report is printed on the output unit.
 * An existing file is never overwritten.  Returns 0 written; 1 the file
 * could not be created (it exists, the name or directory is unusable, or
 * the save unit is also the input or output unit); 2 writing failed, and
 * the incomplete file was removed.  message receives "" or the reason
 * (msglen bytes at most, NUL-terminated; may be null). */
int vdsavf(const char *path, char *message, int msglen);

/* Read a save file back.  Only a regular file is read (a device, a FIFO or a
 * directory is refused before anything is read from it).  The whole file is
 * checked first against the layout SAVe writes, and a bad or cut file changes
 * nothing; a file holds one save (a unit that took two SAVe commands holds
 * two, and is refused at the second), and no two of its parameters may have
 * the same name (blank names aside).  The matrix block is optional: a file
 * that ends after the blank record closing the parameter records is a
 * complete save without a matrix, so a file cut just before its "SET
 * COVARIANCE" record loads as such (the format cannot tell it from one
 * written without a matrix; the message says which was loaded).  Then the
 * engine forgets its parameters (as CLEar does, which also sets the FCN call
 * count to 0), takes the title, defines every parameter through vdparm
 * (which prints the definitions at print level 0 and above; an error of 0
 * makes a constant, so a parameter fixed when saved comes back as a
 * constant; but when the matrix has exactly as many variables more than the
 * records with an error above 0 as there are records of error 0, those are
 * variable parameters whose error rounded to 0, and come back variable with
 * that error; without a matrix they cannot be told from fixed ones, and where
 * the records of error 0 are more than the matrix needs, the file is
 * refused), and takes the matrix as its error matrix with matrix status 1
 * (approximate): nothing in the file shows that it belongs to the caller's
 * function at the loaded point, so MIGRAD starts from it and verifies it
 * with a new second-derivative matrix at its end, whatever the strategy, and
 * MINOs and the contours compute one before they use it.  The file holds no
 * function value: the minimum is unknown until the next minimization, and
 * MINOs first runs MIGRAD from the loaded point and matrix.  Nor does it hold UP or any
 * other setting: set them as they were when the file was written.  Returns 0
 * loaded; 1 the file cannot be opened or read, or is not a regular file; 2
 * it is not a save file as SAVe writes one; 3 refused, the engine is running
 * a command (called from its user function; nothing changes).  message
 * receives what was loaded ("loaded 6 parameters and the error matrix of the
 * 4 variable ones (approximate until HESse or MIGRAD computes it from the
 * function)", "loaded 6 parameters; the file holds no error
 * matrix") or the reason, with the line number for a bad file ("line 7: the
 * error is negative"); msglen bytes at most, NUL-terminated; may be null. */
int vdload(const char *path, char *message, int msglen);

/* Answers whether the engine runs interactively (the library's version: 1).
 * A calling program may define its own. */
int intrac(double dummy);

/* Called by the STAndard command; the library's version does nothing.  A
 * calling program may define its own. */
void stand(void);

/*
 * Independent evaluations.  Many of the engine's calls of FCN do not depend
 * on each other: the two points of a derivative step, the steps of all
 * parameters in one cycle of the gradient, the mixed points of the
 * second-derivative matrix.  The engine gathers them into batches and hands
 * each batch to the current engine's evaluator; the results are taken in the
 * order the engine would have made the calls one by one, so every result,
 * printed line and call count is the same whichever evaluator is used.  The
 * line search and every other call stay sequential.  By default the calls
 * are made one by one in the calling thread, as FCN has always been called.
 *
 * With workers or a batch evaluator, FCN must be reentrant: it is called
 * from several threads at once, each call with its own copy of the 100
 * parameter values and its own scratch gradient array (written values are
 * not used: a batch only asks for values, iflag 4), and it must not call
 * the engine it is evaluated for.  When calls fail (FCN throws, or the batch
 * evaluator reports a failure), the command ends as the first failure in
 * the one-by-one order would have ended it; calls made past that point are
 * neither counted nor used.
 */

/* Evaluate the batches of the current engine with a pool of nworkers
 * threads (1..256) that only call FCN, or one by one in the calling thread
 * (nworkers 0, the default).  Replaces a batch evaluator set by vdbtch.  The
 * setting belongs to the engine and survives vdinit.  Returns 0, 1 when
 * nworkers is out of range (nothing changes). */
int vdwork(int nworkers);

/* The workers of the current engine: 0 when its batches are evaluated one
 * by one or by a caller's evaluator. */
int vdwcnt(void);

/*
 * A caller's batch evaluator: it computes FCN at npt points and stores the
 * values in fval[0..npt-1].  Point p's parameter values are xval[100 p] to
 * xval[100 p + 99] (as FCN's xval); npar and iflag are those FCN would be
 * called with, fcn and userarg those of the command, batcharg the argument
 * given to vdbtch.  The evaluator may call fcn (from any thread), or compute
 * the values in any other way.  It returns 0 when every value is there, or
 * p + 1 when point p is the first (in batch order) it could not evaluate:
 * the values before p are used and the command then ends with status 5, the
 * engine as the command found it, as when FCN throws.
 */
typedef int (*vd_batch)(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn fcn,
                        void *userarg, void *batcharg);

/* Hand the current engine's batches to evaluator batch with batcharg; a
 * null batch goes back to evaluating one by one.  Replaces workers set by
 * vdwork. */
void vdbtch(vd_batch batch, void *batcharg);

/*
 * Least squares.  A fit whose function is a sum of squares F = r_1^2 + ...
 * + r_m^2 of residuals (each already divided by its error, so that F is a
 * chi-square and UP = 1) can be given as the residuals themselves and fitted
 * by vdlsqf, a Levenberg-Marquardt minimizer, on the current engine's
 * parameters: their names, limits (through the same transformation as the
 * other minimizers), fixed parameters and constants.
 *
 * The residual function fills resid[0..nres-1] at the external values xval
 * (xval[k-1] is parameter k, all 100 entries, as for FCN; npar is the number
 * of variable parameters, as FCN is given) and returns the number of
 * residuals it computed, which must be nres every time.  A residual that is
 * NaN or infinite makes the point unusable, as such an FCN value does for
 * the other minimizers.
 */
typedef int (*vd_resid)(int npar, int nres, double *resid, const double *xval, void *userarg);

/* An optional Jacobian of the residuals: jac[(k-1) nres + (i-1)] = d r_i / d
 * x_k for every external parameter k = 1..ncol (ncol is the highest
 * parameter number defined; the columns of constants and fixed parameters
 * are not read), at xval.  Returns the number of rows it filled, nres. */
typedef int (*vd_rjac)(int ncol, int nres, double *jac, const double *xval, void *userarg);

/*
 * Minimize F = sum of resid's nres residuals squared by Levenberg-Marquardt
 * with a trust region on the scaled step (Moré's formulation), the Jacobian
 * from jac, or when jac is null by forward differences and, from the point
 * where they have converged, central ones.  userarg is handed to both
 * functions untouched.
 *
 * maxcalls: the call limit (0 or less: 500 (n + 1) for n variable
 * parameters, room for the long valleys some fits go down); every residual
 * vector counts as one FCN call in the engine's counts, so does every call
 * of jac.  tolerance: the fit has converged when EDM, the decrease of F
 * its Gauss-Newton step predicts, is below tolerance times F/(nres - n)
 * (the residual variance); 0 or less means 1e-12, each parameter then
 * within a millionth of its standard deviation of the minimum.  A looser
 * tolerance saves calls: from 1e-8 on (parameters within 1e-4 of their
 * standard deviations) the differences stay forward ones to the end, whose
 * eight digits that asks for no more than.  The fit
 * also ends, converged, where the accuracy of the residuals allows no
 * further decrease and EDM is below tolerance times F/(nres - n) or the
 * accuracy of F itself (eps2 F); with EDM above both it fails: the
 * Gauss-Newton model still predicts a decrease that no step has, so the
 * Jacobian does not describe the residuals.  A user's Jacobian is held
 * against forward differences of the residuals, column by column, where the
 * fit would end (n + 1 more calls), and one that disagrees ends the fit as
 * failed, with a line that names the parameter.
 *
 * With limits, the transformation's own second derivative (the Jacobian's
 * chain rule leaves it out of J'J) enters the Gauss-Newton matrix where it
 * is positive: a minimum on a limit, or a start exactly on one, is reached
 * as from inside.
 *
 * Afterwards the engine holds the result: the parameter values, F at the
 * minimum, the error matrix (J'J)^-1 in internal coordinates (scaled by UP
 * for the errors, as always: with UP = 1 the covariance of the
 * parameters), the Gauss-Newton one, exact for a model linear in its
 * parameters (for a nonlinear one HESse afterwards gives that of the full
 * second-derivative matrix, as after MIGRAD), the derivative steps MIGRAD
 * leaves at a minimum of that curvature, EDM, the status read-back (vdstat:
 * fromop "LEASTSQ", cstatus "CONVERGED" ("NOT POSDEF" when the matrix had to be
 * forced positive-definite), "CALL LIMIT" or "FAILED") and the standard
 * report printed at the print level.  SHOW, SAVe, HESse, MINOs, SCAn and the
 * contours then work on F through the FCN vdrssq below.
 *
 * The Jacobian's columns are independent evaluations: with workers (vdwork)
 * or a batch evaluator (vdbtch) they are evaluated as a batch, every result
 * the same bits as one by one.  A caller's evaluator is then handed an FCN of
 * the engine's own with its userarg: it must call that fcn at each point's
 * own xval (xval + 100 p) from any thread; an evaluator that computes the
 * values in another way cannot serve a least-squares fit (the fit ends with
 * status 5).
 *
 * A limited parameter that a step sends so far out in internal coordinates
 * (beyond some 10^6 radians) that no derivative can be taken there is
 * brought back to the same value within -pi/2..pi/2 and the fit starts
 * afresh from there, as MIGRAD does.
 *
 * *errflag: 0 converged; 4 not converged (call limit, a Jacobian that is
 * not finite, a model that the residuals do not follow as above, or a
 * limited parameter that keeps running out so); 3 refused
 * or stopped with nothing of the engine's state changed (no residual
 * function, nres below the number of variable parameters, residuals not
 * finite at the start point, no memory, a function that gave another number
 * of residuals than nres, or called from the user function of a command
 * running on this engine); 5 abandoned,
 * the state as found: the residual function or the Jacobian threw (a C++
 * exception, passed on to the caller) or the batch evaluator failed.  Every
 * refusal and abandonment prints one line on the output unit, whatever the
 * print level; the calls made stay counted.
 */
void vdlsqf(vd_resid resid, vd_rjac jac, int nres, int maxcalls, double tolerance, int *errflag,
            void *userarg);

/* The residual function of a fit as an FCN: userarg points to a
 * vd_residuals, and fval becomes the sum of the nres squared residuals,
 * summed as vdlsqf sums them (so F at the fit's minimum is met again to the
 * last bit), or NaN when the function gives another count.  For the
 * commands after a fit:
 *
 *     vd_residuals rs = {resid, nres, &data};
 *     vdlsqf(resid, NULL, nres, 0, 0, &err, &data);
 *     vdexcm(vdrssq, "MINOS", NULL, 0, &err, &rs);
 *
 * The residuals go to a buffer of the calling thread, so it may be used with
 * workers. */
typedef struct vd_residuals {
    vd_resid resid;
    int nres;
    void *userarg;
} vd_residuals;

void vdrssq(int npar, double *grad, double *fval, const double *xval, int iflag, void *userarg);

/*
 * Engines.  Each thread has an engine of its own, its default engine, which
 * every routine above works on until another is made current; fits in
 * different threads never see each other.  A program may make further
 * engines, each with its own parameters, minimum, settings, units and random
 * sequence, and make them current in turn.  Switching copies the state (some
 * 60 kB), so it costs a few microseconds; nothing else does.
 *
 * A vd_engine * is a handle, not an address: every routine that takes one
 * checks it first, and a handle that vdenew never returned, or whose engine
 * vdedel destroyed, is refused with status 3 and never followed (handles are
 * not used again for a later engine).
 *
 * While a command runs, its user function may read the engine (vdpout,
 * vderrs, vdstat, vdemat, vdsavf), and may use another engine: make it
 * current, fit, and make the engine of the command current again before
 * returning.  What would change the engine under its command is refused:
 * vdinit, vdseti, vdparm, vdexcm (and vdcpts), vdlsqf, vdload and vdedel of
 * it; a least-squares fit is such a command for its residual function.  The
 * same holds for a user function called on a worker thread (vdwork): the
 * engine it finds current there stands for the one it evaluates for.  A
 * caller's batch evaluator is called inside the command, and is refused alike
 * in the calling thread; its own threads have engines of their own, which
 * the engine cannot tell from any other.
 */
typedef struct vd_engine vd_engine;

/* A new engine, as a new program finds it: nothing initialised (call vdinit
 * once it is current), units 5, 6 and 0 on the standard streams, the random
 * sequence at its start.  Null when memory runs out. */
vd_engine *vdenew(void);

/* Make engine e current in the calling thread; null makes the thread's
 * default engine current.  The engine that was current keeps its state.
 * Returns 0; 1 when e is current in another thread, or is running a command
 * there (an engine is current in one thread at a time; nothing changes); 2
 * when memory runs out; 3 when e is no engine (deleted, or never made by
 * vdenew).  Do not switch while a command of the current engine runs unless
 * the user function switches back before it returns (a fit inside FCN may
 * use an engine of its own that way). */
int vdeuse(vd_engine *e);

/* The engine current in the calling thread; null for the thread's default. */
vd_engine *vdecur(void);

/* Destroy engine e, closing the files its units opened.  If it is current in
 * the calling thread, the thread's default engine becomes current first.
 * Returns 0; 1 when e is current in another thread (it is left alone); 2
 * when e is running a command in the calling thread (vdedel was called from
 * its user function; it is left alone); 3 when e is no engine (deleted
 * already, or never made by vdenew).  A null e is ignored. */
int vdedel(vd_engine *e);

/* Copy the current engine's state into engine e: parameters, minimum, error
 * matrix, MINOS errors, settings, call counts, title, messages and random
 * sequence, so that e goes on from where the current engine stands and the
 * two are independent from then on.  e keeps its own units (its output goes
 * where it went) and its own workers or batch evaluator.  Call it between
 * commands, not from inside FCN.  Returns 0 copied; 1 e is current in another
 * thread; 2 e is null, the current engine itself, or an engine running a
 * command in the calling thread; 3 e is no engine (deleted already, or never
 * made by vdenew).  Nothing changes unless 0 is returned. */
int vdecpy(vd_engine *e);

/* 1 when the engine current in the calling thread is running a command, that
 * is, when the caller is the user function (or stand, or a batch evaluator)
 * of a command of that engine, or FCN on one of its worker threads; then
 * the routines that would change it refuse (see above).  0 otherwise. */
int vdbusy(void);

/*
 * Numbered units.  Units 0..99; by default 5 is standard input, 6 standard
 * output and 0 standard error.  Writing to an unconnected unit connects it to
 * the file "fort.N" in the current directory.  Every routine returns 0 on
 * success, otherwise a status: 1 unit number out of range, 2 null or bad
 * argument, 3 the file cannot be opened, 4 an I/O error.
 */

/* Connect a unit to the file at path, opened with mode "r", "w", "a", "r+",
 * "w+" or "a+" (as fopen).  A unit already connected is disconnected first. */
int vdopen(int unit, const char *path, const char *mode);

/* Attach an open stream to a unit.  The stream stays the caller's: vdclose
 * only forgets it. */
int vdattach(int unit, FILE *fp);

/* Disconnect a unit; a file the engine opened is closed.  Disconnecting a
 * unit that is not connected is not an error. */
int vdclose(int unit);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDAN_VDLIB_H */
