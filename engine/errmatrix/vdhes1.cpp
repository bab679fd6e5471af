#include <cmath>
#include <exception>

#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

namespace {

// The refinement of one parameter's derivative: where it stands and how it
// ended.  The arithmetic of a cycle is the same whether the parameters go
// one after the other or side by side.
struct Refine {
    double x0, minstep, d, prevchange, gprev, gnew, gres;
    int icyc;
    bool active;    // more cycles to go
    bool stopped;   // ended by a test, not by the cycle limit
    bool toosmall;  // ended with the step below its bound
};

struct Setting {
    int ncyc;
    double amin, eps2, epsmac, fres;
    bool ldebug;
};

// The start of parameter i; false when there is no step to take at all.
bool begin(const Setting &c, int i, Refine &r) {
    const double *grd = vd7der.grd;
    const double *gstep = vd7der.gstep;
    r.x0 = vd7int.xint[i];
    r.minstep = 4 * c.eps2 * std::fabs(r.x0);
    const double gprec = c.eps2 + std::fabs(grd[i] * c.eps2);
    const double optstep = std::sqrt(c.fres / (std::fabs(vd7der.g2[i]) + gprec));
    r.d = double(0.2f) * std::fabs(gstep[i]);
    if (r.d > optstep) r.d = optstep;
    if (r.d < r.minstep) r.d = r.minstep;
    // No step at all (gstep 0 at xint 0) would divide by zero below: take
    // the step the curvature asks for, and when even that is 0 (an infinite
    // curvature) leave this derivative as it is.
    if (!(r.d > 0)) r.d = optstep;
    r.active = r.d > 0;
    r.prevchange = 10000;
    r.gprev = grd[i];
    r.gnew = grd[i];
    r.gres = 0;
    r.icyc = 1;
    r.stopped = false;
    r.toosmall = false;
    return r.active;
}

// One cycle of parameter i from FCN at x0 + d and x0 - d.
void cycle(const Setting &c, int i, Refine &r, double f1, double f2) {
    double *grd = vd7der.grd;
    double *gstep = vd7der.gstep;
    const double d = r.d;
    const double sag = 0.5 * (f1 + f2 - 2 * c.amin);
    r.gprev = grd[i];
    r.gnew = (f1 - f2) / (2 * d);
    r.gres = c.epsmac * (std::fabs(f1) + std::fabs(f2)) / d;
    if (c.ldebug) {
        vdputl(vd7iou.unitout, Line()
                                   .i(i, 4)
                                   .i(1, 2)
                                   .g(gstep[i], 12, 5)
                                   .g(d, 12, 5)
                                   .g(vd7der.g2[i], 12, 5)
                                   .g(r.gnew, 12, 5)
                                   .g(sag, 12, 5));
    }
    r.active = false;
    r.stopped = true;
    // A zero gnew cannot serve as the denominator of the change; a NaN or
    // infinite one (FCN gave no usable value) must not replace the
    // derivative the diagonal step found.
    if (r.gnew == 0 || !std::isfinite(r.gnew)) return;
    const double change = std::fabs((r.gprev - r.gnew) / r.gnew);
    if (change > r.prevchange && r.icyc > 1) return;
    r.prevchange = change;
    grd[i] = r.gnew;
    gstep[i] = gstep[i] < 0 ? -d : d;
    if (change < double(0.05f) || std::fabs(r.gprev - r.gnew) < r.gres) return;
    if (d < r.minstep) {
        r.toosmall = true;
        return;
    }
    r.d = double(0.2f) * d;
    r.stopped = false;
    r.active = ++r.icyc <= c.ncyc;
}

// What parameter i's refinement leaves when it is over: its message, if
// any, and the derivative's uncertainty.
void finish(int i, const Refine &r) {
    if (r.toosmall) vdwarn("D", "VDHES1", "Step size too small for 1st drv.");
    if (!r.stopped) {
        vdwarn("D", "VDHES1",
               Line().a("Too many iterations on D1.").g(r.gprev, 11, 3).g(r.gnew, 11, 3).view());
    }
    // The larger of the two; written out so that a NaN difference shows as
    // an unknown uncertainty rather than being passed over.
    const double dg = std::fabs(r.gprev - r.gnew);
    vd7der.gerr[i] = r.gres > dg ? r.gres : dg;
}

// All parameters side by side, a cycle of each in one batch; as in vdderi,
// the messages follow in parameter order with their one-by-one call counts,
// and a failing point stops its parameter and those after it.
void rounds(const Setting &c, vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    Refine r[maxvar + 1];
    bool started[maxvar + 1];
    int calls[maxvar + 1];
    int who[maxvar];
    double f1[maxvar];
    double f2[maxvar];
    for (int i = 1; i <= npar; ++i) {
        started[i] = begin(c, i, r[i]);
        calls[i] = 0;
    }
    const long long base = vd7cnv.nfcall;
    int last = npar;
    bool failed = false;
    std::exception_ptr failure;

    BatchScope scope;
    Batch &b = scope.b;
    for (;;) {
        b.n = 0;
        int m = 0;
        for (int i = 1; i <= last; ++i) {
            if (!r[i].active) continue;
            vdbpnt(b, i, r[i].x0, r[i].d);
            who[m++] = i;
        }
        if (m == 0) break;
        const int taken = vdbrnd(b, fcn, userarg, who, f1, f2, calls, failure);
        for (int q = 0; q < taken; ++q) cycle(c, who[q], r[who[q]], f1[q], f2[q]);
        if (taken < m) {
            failed = true;
            last = who[taken];
            r[last].active = false;
        }
    }

    long long count = base;
    for (int i = 1; i <= last; ++i) {
        count += calls[i];
        vd7cnv.nfcall = count;
        if (failed && i == last) vdbrai(failure);
        if (started[i]) finish(i, r[i]);
    }
    vd7cnv.nfcall = count;
}

}  // namespace

// Refine the first derivatives at xint with steps matched to the curvature
// in g2, shrinking the step by five each cycle while the estimate still
// improves, and estimate each derivative's uncertainty in gerr.
void vdhes1(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    Setting c;
    c.ldebug = vd7flg.dbgopt[5] > 0;
    if (vd7cnv.strategy <= 0) {
        c.ncyc = 1;
    } else if (vd7cnv.strategy == 1) {
        c.ncyc = 2;
    } else {
        c.ncyc = 6;
    }
    c.amin = vd7min.amin;
    c.eps2 = vd7cns.eps2;
    c.epsmac = vd7cns.epsmac;
    c.fres = 4 * c.eps2 * (std::fabs(c.amin) + vd7min.up);

    // A step of parameter i changes and restores its own external value only.
    vdinex(vd7int.xint);
    // Side by side when batches are evaluated other than one by one; the
    // debug printout needs the parameters one after the other.
    if (!c.ldebug && vdbpar()) {
        rounds(c, fcn, userarg);
        return;
    }
    for (int i = 1; i <= npar; ++i) {
        Refine r;
        if (!begin(c, i, r)) continue;
        while (r.active) {
            double f1 = 0;
            double f2 = 0;
            vdpair(fcn, userarg, i, r.x0, r.d, f1, f2);
            cycle(c, i, r, f1, f2);
        }
        finish(i, r);
    }
}

}  // namespace veldan
