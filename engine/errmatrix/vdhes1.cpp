#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

// Refine the first derivatives at xint with steps matched to the curvature
// in g2, shrinking the step by five each cycle while the estimate still
// improves, and estimate each derivative's uncertainty in gerr.
void vdhes1(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    double *xint = vd7int.xint;
    double *grd = vd7der.grd;
    double *gstep = vd7der.gstep;

    const bool ldebug = vd7flg.dbgopt[5] > 0;
    int ncyc;
    if (vd7cnv.strategy <= 0) {
        ncyc = 1;
    } else if (vd7cnv.strategy == 1) {
        ncyc = 2;
    } else {
        ncyc = 6;
    }

    const double amin = vd7min.amin;
    const double eps2 = vd7cns.eps2;
    const double epsmac = vd7cns.epsmac;
    const double fres = 4 * eps2 * (std::fabs(amin) + vd7min.up);

    // A step of parameter i changes and restores its own external value only.
    vdinex(xint);
    for (int i = 1; i <= npar; ++i) {
        const double x0 = xint[i];
        const double minstep = 4 * eps2 * std::fabs(x0);
        const double gprec = eps2 + std::fabs(grd[i] * eps2);
        const double optstep = std::sqrt(fres / (std::fabs(vd7der.g2[i]) + gprec));
        double d = double(0.2f) * std::fabs(gstep[i]);
        if (d > optstep) d = optstep;
        if (d < minstep) d = minstep;
        // No step at all (gstep 0 at xint 0) would divide by zero below:
        // take the step the curvature asks for, and when even that is 0
        // (an infinite curvature) leave this derivative as it is.
        if (!(d > 0)) d = optstep;
        if (!(d > 0)) continue;
        double prevchange = 10000;

        double gprev = grd[i];
        double gnew = grd[i];
        double gres = 0;
        bool stopped = false;
        for (int icyc = 1; icyc <= ncyc; ++icyc) {
            double f1 = 0;
            double f2 = 0;
            vdpair(fcn, userarg, i, x0, d, f1, f2);

            const double sag = 0.5 * (f1 + f2 - 2 * amin);
            gprev = grd[i];
            gnew = (f1 - f2) / (2 * d);
            gres = epsmac * (std::fabs(f1) + std::fabs(f2)) / d;
            if (ldebug) {
                vdputl(out, Line()
                                .i(i, 4)
                                .i(1, 2)
                                .g(gstep[i], 12, 5)
                                .g(d, 12, 5)
                                .g(vd7der.g2[i], 12, 5)
                                .g(gnew, 12, 5)
                                .g(sag, 12, 5));
            }
            // A zero gnew cannot serve as the denominator of the change; a
            // NaN or infinite one (FCN gave no usable value) must not
            // replace the derivative the diagonal step found.
            if (gnew == 0 || !std::isfinite(gnew)) {
                stopped = true;
                break;
            }
            const double change = std::fabs((gprev - gnew) / gnew);
            if (change > prevchange && icyc > 1) {
                stopped = true;
                break;
            }
            prevchange = change;
            grd[i] = gnew;
            gstep[i] = gstep[i] < 0 ? -d : d;
            if (change < double(0.05f) || std::fabs(gprev - gnew) < gres) {
                stopped = true;
                break;
            }
            if (d < minstep) {
                vdwarn("D", "VDHES1", "Step size too small for 1st drv.");
                stopped = true;
                break;
            }
            d = double(0.2f) * d;
        }
        if (!stopped) {
            vdwarn("D", "VDHES1",
                   Line().a("Too many iterations on D1.").g(gprev, 11, 3).g(gnew, 11, 3).view());
        }
        // The larger of the two; written out so that a NaN difference shows
        // as an unknown uncertainty rather than being passed over.
        const double dg = std::fabs(gprev - gnew);
        vd7der.gerr[i] = gres > dg ? gres : dg;
    }
}

}  // namespace veldan
