#include <cmath>

#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

namespace {

// The settings of the step iteration, and the step of the next cycle of
// parameter i about x0: false when it differs from the last step by less
// than the tolerance (the derivative is then taken as converged).  optstep
// and minstep are the bounds the debug printout shows.
struct Cycle {
    int ncyc;
    double steptol, gradtol, amin, eps2, fres, tiny;
};

[[gnu::always_inline]] inline double trystep(const Cycle &c, int i, double x0, double gprec,
                                             double &optstep, double &minstep) {
    const double *g2 = vd7der.g2;
    const double *gstep = vd7der.gstep;
    optstep = std::sqrt(c.fres / (std::fabs(g2[i]) + gprec));
    double step = std::fabs(double(0.1f) * gstep[i]);
    if (optstep > step) step = optstep;
    if (gstep[i] < 0 && step > 0.5) step = 0.5;
    const double maxstep = 10 * std::fabs(gstep[i]);
    if (step > maxstep) step = maxstep;
    // The lower bound wins over the upper one.  Written as "not at least
    // minstep" so that a step made NaN by an earlier NaN from FCN (in g2 or
    // gstep) also falls back to the smallest sound step instead of moving
    // the parameter to NaN.  tiny > 0 is never NaN: the larger of the two,
    // tiny when the other is NaN.
    const double xstep = 8 * std::fabs(c.eps2 * x0);
    minstep = xstep > c.tiny ? xstep : c.tiny;
    if (!(step >= minstep) || std::isinf(step)) step = minstep;
    return step;
}

// Whether the step has changed enough from the last to be tried.  step >=
// minstep >= tiny > 0: the ratio is always defined.  Against a last step of
// 0 (the first cycle) the ratio is 1, or NaN for an infinite step, and the
// answer always yes.
bool moved(const Cycle &c, double step, double prevstep) {
    return !(std::fabs((step - prevstep) / step) < c.steptol);
}

bool nextstep(const Cycle &c, int i, double x0, double gprec, double prevstep, double &step,
              double &optstep, double &minstep) {
    step = trystep(c, i, x0, gprec, optstep, minstep);
    return moved(c, step, prevstep);
}

// The derivative and curvature of parameter i from FCN at x0 + step and x0
// - step; gprev keeps the derivative before.
void takepair(const Cycle &c, int i, double step, double f1, double f2, double &gprev) {
    gprev = vd7der.grd[i];
    vd7der.grd[i] = (f1 - f2) / (2 * step);
    vd7der.g2[i] = (f1 + f2 - 2 * c.amin) / (step * step);
}

// Whether the derivative of parameter i has settled.  The denominator is at
// least fres/step > 0 (up is never 0).
bool settled(const Cycle &c, int i, double step, double gprev) {
    const double g = vd7der.grd[i];
    return std::fabs(gprev - g) / (std::fabs(g) + c.fres / step) < c.gradtol;
}

// Both tests of a cycle compare a quotient with a tolerance, and the next
// call waits on the answer: through the derivative's division and the
// test's for the first, through the curvature's division, a division, a
// square root and the test's division for the second.  Where the quotient is
// far from the tolerance (by a millionth of it, against rounding errors some
// 10^-16 relative) the answer is certain from products and one division, and
// is the one the full test gives; only near the tolerance is the full test
// made.  Bounds within which products keep their relative precision.
constexpr double margin = 1e-6;
constexpr double lowest = 1e-100;
constexpr double highest = 1e100;

// settled() from a = |gprev - g| and b = |g| + fres/step, without dividing
// when a/b is clearly above or below the tolerance.
bool settledsoon(const Cycle &c, double a, double b) {
    if (b > lowest && b < highest) {
        if (a >= b * (c.gradtol * (1 + margin))) return false;
        if (a <= b * (c.gradtol * (1 - margin))) return true;
    }
    return a / b < c.gradtol;
}

// True when the next cycle's step of parameter i is certain to differ from
// prevstep by less than the tolerance, so that moved() would say no: the
// square of the unclamped step, fres / (|g2| + gprec), lies well inside the
// window (prevstep / (1 + tol), prevstep / (1 - tol)) squared, and none of
// the clamps of trystep can act there (0.1 and 10 times |gstep| = prevstep
// lie outside the window for tol <= 0.5, the half radian and minstep are
// checked).  False says nothing: the full step and test are made.
bool unmoved(const Cycle &c, int i, double gprec, double prevstep, double minstep) {
    if (!(prevstep > lowest && prevstep < highest)) return false;
    const double lo = prevstep * ((1 + margin) / (1 + c.steptol));
    const double hi = prevstep * ((1 - margin) / (1 - c.steptol));
    if (vd7der.gstep[i] < 0 && !(hi < 0.5 * (1 - margin))) return false;
    if (!(minstep < lo * (1 - margin))) return false;
    const double u = c.fres / (std::fabs(vd7der.g2[i]) + gprec);
    return u >= lo * lo && u <= hi * hi;
}

void unsettled(int i, double gprev) {
    vdwarn("D", "VDDERI",
           Line()
               .a("First derivative not converged. ")
               .e(vd7der.grd[i], 11, 3)
               .e(gprev, 11, 3)
               .view());
}

// The step iterations of all parameters side by side: cycle by cycle, the
// two points of every parameter still iterating form one batch.  Each
// parameter's iteration depends on its own results alone, so it takes the
// same steps and reaches the same values as one parameter after the other;
// the warnings are given afterwards in parameter order, each with the call
// count it has in that order.  When a point fails, the parameters before
// its own go on (they come first one by one), those after it stop, and the
// failure is raised once the earlier ones are done.
void rounds(const Cycle &c, vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    double *xint = vd7int.xint;
    double *gstep = vd7der.gstep;
    double x0[maxvar + 1];
    double gprec[maxvar + 1];
    double prevstep[maxvar + 1];
    double gprev[maxvar + 1];
    double step[maxvar + 1];
    bool active[maxvar + 1];
    bool done[maxvar + 1];
    int calls[maxvar + 1];
    int who[maxvar];
    double f1[maxvar];
    double f2[maxvar];
    for (int i = 1; i <= npar; ++i) {
        gprec[i] = c.eps2 + std::fabs(vd7der.grd[i] * c.eps2);
        x0[i] = xint[i];
        prevstep[i] = 0;
        gprev[i] = vd7der.grd[i];
        active[i] = true;
        done[i] = false;
        calls[i] = 0;
    }
    const long long base = vd7cnv.nfcall;
    int last = npar;  // parameters beyond a failure are never reached
    std::exception_ptr failure;
    bool failed = false;

    BatchScope scope;
    Batch &b = scope.b;
    for (int icyc = 1; icyc <= c.ncyc; ++icyc) {
        b.n = 0;
        int m = 0;
        for (int i = 1; i <= last; ++i) {
            if (!active[i]) continue;
            double optstep = 0;
            double minstep = 0;
            if (!nextstep(c, i, x0[i], gprec[i], prevstep[i], step[i], optstep, minstep)) {
                active[i] = false;
                done[i] = true;
                continue;
            }
            gstep[i] = gstep[i] < 0 ? -step[i] : step[i];
            prevstep[i] = step[i];
            vdbpnt(b, i, x0[i], step[i]);
            who[m++] = i;
        }
        if (m == 0) break;
        const int taken = vdbrnd(b, fcn, userarg, who, f1, f2, calls, failure);
        for (int q = 0; q < taken; ++q) {
            const int i = who[q];
            takepair(c, i, step[i], f1[q], f2[q], gprev[i]);
            if (settled(c, i, step[i], gprev[i])) {
                active[i] = false;
                done[i] = true;
            }
        }
        if (taken < m) {
            failed = true;
            last = who[taken];  // it stops here, those after it never start
            active[last] = false;
        }
    }

    long long count = base;
    for (int i = 1; i <= last; ++i) {
        count += calls[i];
        vd7cnv.nfcall = count;
        if (failed && i == last) vdbrai(failure);
        if (!done[i]) unsettled(i, gprev[i]);
    }
    vd7cnv.nfcall = count;
}

// The step iterations one parameter after the other, with extval matching
// xint at entry.  Each external value depends on its own internal value
// alone: a step of parameter i changes and restores extval of that parameter
// only.  The first cycle of every parameter depends on the state at entry
// alone: its steps are all formed before the first call, so that no call
// waits on a square root, and it is always tried.  Without the debug
// printout the loop keeps only what the next call needs.
template <bool debug>
void serial(const Cycle &c, vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    double *xint = vd7int.xint;
    double *grd = vd7der.grd;
    double *gstep = vd7der.gstep;
    double gprecs[maxvar + 1];
    double first[maxvar + 1];
    double optfirst[maxvar + 1];
    double minfirst[maxvar + 1];
    for (int i = 1; i <= npar; ++i) {
        gprecs[i] = c.eps2 + std::fabs(grd[i] * c.eps2);
        first[i] = trystep(c, i, xint[i], gprecs[i], optfirst[i], minfirst[i]);
    }
    for (int i = 1; i <= npar; ++i) {
        const double gprec = gprecs[i];
        const double x0 = xint[i];
        const int e = vd7inx.extofint[i];
        double &ext = vd7ext.extval[e];
        const double ext0 = ext;
        double prevstep = 0;
        double gprev = grd[i];
        bool done = false;
        double step = first[i];
        double optstep = optfirst[i];
        double minstep = minfirst[i];
        for (int icyc = 1; icyc <= c.ncyc; ++icyc) {
            if (icyc > 1) {
                if (!debug && unmoved(c, i, gprec, prevstep, minstep)) {
                    done = true;
                    break;
                }
                step = trystep(c, i, x0, gprec, optstep, minstep);
                if (!moved(c, step, prevstep)) {
                    done = true;
                    break;
                }
            }
            gstep[i] = gstep[i] < 0 ? -step : step;
            prevstep = step;
            const double fs = c.fres / step;  // formed while FCN runs

            xint[i] = x0 + step;
            ext = vdxofi(e, xint[i]);
            const double f1 = vdcall(fcn, userarg, 4);
            xint[i] = x0 - step;
            ext = vdxofi(e, xint[i]);
            const double f2 = vdcall(fcn, userarg, 4);

            takepair(c, i, step, f1, f2, gprev);
            xint[i] = x0;
            ext = ext0;

            if (debug) {
                const double d1d2 = (f1 + f2 - 2 * c.amin) / step;
                vdputl(out, Line()
                                .i(i, 4)
                                .g(grd[i], 11, 3)
                                .g(step, 11, 3)
                                .g(minstep, 10, 2)
                                .g(optstep, 10, 2)
                                .g(d1d2, 10, 2)
                                .g(vd7der.g2[i], 10, 2));
            }
            const double g = grd[i];
            if (debug ? settled(c, i, step, gprev)
                      : settledsoon(c, std::fabs(gprev - g), std::fabs(g) + fs)) {
                done = true;
                break;
            }
        }
        if (!done) unsettled(i, gprev);
    }
}

}  // namespace

// First derivatives with respect to the internal parameters at xint: central
// differences with a step iteration whose depth is set by the strategy, or
// FCN's own gradient (gfcn, filled by an IFLAG 2 call just before) carried
// through the limit transformation.  g2 and gstep are the memory of the
// iteration from call to call.
void vdderi(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    double *xint = vd7int.xint;
    double *grd = vd7der.grd;

    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);

    if (vd7flg.gradmode == 1) {
        // d(ext)/d(int) with its sign here, unlike vddxdi: the derivative
        // changes sign with the cosine.
        for (int i = 1; i <= npar; ++i) {
            const int k = vd7inx.extofint[i];
            if (vd7inx.partype[k] <= 1) {
                grd[i] = vd7der.gfcn[k];
            } else {
                grd[i] =
                    vd7der.gfcn[k] * std::cos(xint[i]) * (vd7ext.uplim[k] - vd7ext.lolim[k]) * 0.5;
            }
        }
        return;
    }

    const bool ldebug = vd7flg.dbgopt[2] > 0;
    if (ldebug) {
        vdinex(xint);
        const double f0 = vdcall(fcn, userarg, 4);
        if (f0 != vd7min.amin) {
            const double df = vd7min.amin - f0;
            vdwarn("D", "VDDERI",
                   Line().a("function value differs from AMIN by ").g(df, 12, 3).view());
            vd7min.amin = f0;
        }
        vdputl(out, "");
        vdputl(out, "  FIRST DERIVATIVE DEBUG PRINTOUT.  VDDERI");
        vdputl(out,
               Line().a(" PAR    DERIV     STEP      MINSTEP   OPTSTEP ").a(" D1-D2    2ND DRV"));
    }

    const double amin = vd7min.amin;
    const double eps2 = vd7cns.eps2;
    const double fres = 8 * eps2 * (std::fabs(amin) + vd7min.up);
    const double tiny = 8 * vd7cns.epsmac * vd7cns.epsmac;

    int ncyc;
    double steptol;
    double gradtol;
    if (vd7cnv.strategy <= 0) {
        ncyc = 2;
        steptol = 0.5;
        gradtol = double(0.1f);
    } else if (vd7cnv.strategy == 1) {
        ncyc = 3;
        steptol = double(0.3f);
        gradtol = double(0.05f);
    } else {
        ncyc = 5;
        steptol = double(0.1f);
        gradtol = double(0.02f);
    }

    const Cycle c{ncyc, steptol, gradtol, amin, eps2, fres, tiny};
    // With an evaluator other than the calls one by one, the parameters
    // iterate side by side; the debug printout needs them one by one.
    if (!ldebug && vdbpar()) {
        vdinex(xint);
        rounds(c, fcn, userarg);
        return;
    }
    if (!ldebug) vdinex(xint);
    if (ldebug) {
        serial<true>(c, fcn, userarg);
    } else {
        serial<false>(c, fcn, userarg);
    }
}

}  // namespace veldan
