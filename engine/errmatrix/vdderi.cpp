#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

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
    double *g2 = vd7der.g2;
    double *gstep = vd7der.gstep;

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

    // Each external value depends on its own internal value alone: with
    // extval made to match xint once, a step of parameter i changes and
    // restores extval of that parameter only.
    if (!ldebug) vdinex(xint);
    for (int i = 1; i <= npar; ++i) {
        const double gprec = eps2 + std::fabs(grd[i] * eps2);
        const double x0 = xint[i];
        double &ext = vd7ext.extval[vd7inx.extofint[i]];
        const double ext0 = ext;
        double prevstep = 0;
        double gprev = grd[i];
        bool done = false;
        for (int icyc = 1; icyc <= ncyc; ++icyc) {
            const double optstep = std::sqrt(fres / (std::fabs(g2[i]) + gprec));
            double step = std::fabs(double(0.1f) * gstep[i]);
            if (optstep > step) step = optstep;
            if (gstep[i] < 0 && step > 0.5) step = 0.5;
            const double maxstep = 10 * std::fabs(gstep[i]);
            if (step > maxstep) step = maxstep;
            // The lower bound wins over the upper one.  Written as "not at
            // least minstep" so that a step made NaN by an earlier NaN from
            // FCN (in g2 or gstep) also falls back to the smallest sound step
            // instead of moving the parameter to NaN.
            const double minstep = std::fmax(tiny, 8 * std::fabs(eps2 * x0));
            if (!(step >= minstep) || std::isinf(step)) step = minstep;

            // step >= minstep >= tiny > 0: the ratio is always defined.
            if (std::fabs((step - prevstep) / step) < steptol) {
                done = true;
                break;
            }
            gstep[i] = gstep[i] < 0 ? -step : step;
            prevstep = step;

            xint[i] = x0 + step;
            vdinx1(xint, i);
            const double f1 = vdcall(fcn, userarg, 4);
            xint[i] = x0 - step;
            vdinx1(xint, i);
            const double f2 = vdcall(fcn, userarg, 4);

            gprev = grd[i];
            grd[i] = (f1 - f2) / (2 * step);
            g2[i] = (f1 + f2 - 2 * amin) / (step * step);
            xint[i] = x0;
            ext = ext0;

            if (ldebug) {
                const double d1d2 = (f1 + f2 - 2 * amin) / step;
                vdputl(out, Line()
                                .i(i, 4)
                                .g(grd[i], 11, 3)
                                .g(step, 11, 3)
                                .g(minstep, 10, 2)
                                .g(optstep, 10, 2)
                                .g(d1d2, 10, 2)
                                .g(g2[i], 10, 2));
            }
            // The denominator is at least fres/step > 0 (up is never 0).
            if (std::fabs(gprev - grd[i]) / (std::fabs(grd[i]) + fres / step) < gradtol) {
                done = true;
                break;
            }
        }
        if (!done) {
            vdwarn("D", "VDDERI",
                   Line()
                       .a("First derivative not converged. ")
                       .e(grd[i], 11, 3)
                       .e(gprev, 11, 3)
                       .view());
        }
    }
}

}  // namespace veldan
