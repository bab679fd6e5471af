#include <algorithm>
#include <cmath>
#include <string_view>

#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "state/vdtext.h"

namespace veldan {
namespace {

// How a search ended.
enum : int { end_floor = 1, end_tolerance = 2, end_calls = 3 };

// Ranking of function values: a value that is not a number counts as higher
// than every number, so that it is never kept as an interpolation point in
// place of a number and never counts as an improvement.
bool higher(double a, double b) {
    return (std::isnan(a) && !std::isnan(b)) || a > b;
}

}  // namespace

// Line search along xstart + lambda * step: a trial at the full step, then
// parabolas through the start value and slope while nothing is lower than f0,
// then parabolas through three points.  At most 12 points including the
// start (11 calls of FCN, one more for the debug check).  Leaves amin, xint,
// extval and dirstep at the best point found.
void vdline(vd_fcn fcn, const double *xstart, double f0, const double *step, double slope,
            double tol, void *userarg) {
    constexpr int maxpt = 12;
    constexpr std::string_view charal = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const int out = vd7iou.unitout;
    const int npar = std::min(vd7npr.npar, maxvar);

    // The caller may hand in engine vectors (xint itself as the start):
    // work on copies, so that the evaluations cannot move the line.
    double x0[maxvar + 1];
    double st[maxvar + 1];
    for (int i = 1; i <= npar; ++i) {
        x0[i] = xstart[i];
        st[i] = step[i];
    }

    const bool ldebug = vd7flg.dbgopt[1] >= 1;
    if (ldebug) {
        vdinex(x0);
        const double f = vdcall(fcn, userarg, 4);
        if (f != f0) {
            vdputl(out, " VDLINE start point not consistent, F values, parameters=");
            vdputl(out, Line().e(f0, 14, 5).e(f, 14, 5));
            for (int i = 1; i <= npar; i += 10) {
                Line l;
                l.x(2);
                for (int j = i; j <= std::min(i + 9, npar); ++j) l.f(vd7int.xint[j], 10, 5);
                vdputl(out, l);
            }
        }
    }

    // The points evaluated, labelled A, B, ... in order; A is the start.
    double xpq[maxpt + 1];
    double ypq[maxpt + 1];
    char chpq[maxpt + 1];
    int npts = 1;
    xpq[1] = 0;
    ypq[1] = f0;
    chpq[1] = charal[0];
    double fmin = f0;
    double xvmin = 0;
    bool improved = false;  // the last evaluation became the best point

    // The smallest factor that still moves a parameter in the arithmetic,
    // from the smallest ratio |xstart/step|.  A parameter at exactly 0 moves
    // at any factor, so its ratio of 0 sets no limit and is passed over; when
    // no ratio is left the limit is the machine precision.
    double overal = 0;
    for (int i = 1; i <= npar; ++i) {
        if (st[i] == 0) continue;
        const double ratio = std::fabs(x0[i] / st[i]);
        if (ratio > 0 && (overal == 0 || ratio < overal)) overal = ratio;
    }
    if (overal == 0) overal = vd7cns.epsmac;
    const double undral = overal * vd7cns.eps2;

    const auto evaluate = [&](double lam) {
        for (int i = 1; i <= npar; ++i) vd7int.xint[i] = x0[i] + lam * st[i];
        vdinex(vd7int.xint);
        const double f = vdcall(fcn, userarg, 4);
        npts = npts + 1;
        xpq[npts] = lam;
        ypq[npts] = f;
        chpq[npts] = charal[static_cast<size_t>(npts - 1)];
        improved = f < fmin;  // ties keep the earlier point
        if (improved) {
            fmin = f;
            xvmin = lam;
        }
        return f;
    };

    const auto search = [&]() -> int {
        const double f1 = evaluate(1);
        double lam = 1;
        double tau = tol;
        double dmax = 5;
        double flast = f1;
        double lamhi = 1000;
        double lamlo = -100;

        // First stage: nothing lower than f0 yet.  Each failed trial bounds
        // the next from above, and the tolerance shrinks with the step.
        for (;;) {
            const double c = 2 * (flast - f0 - slope * lam) / (lam * lam);
            double lnew = c == 0 ? 1 : -slope / c;
            // A value (or slope) that is not a number gives no parabola:
            // halve the failed step, so that no trial is ever made at a
            // factor that is not a number.
            if (std::isnan(lnew)) lnew = 0.5 * lam;
            lam = lnew;
            if (lam < 0) lam = dmax;
            if (lam > dmax) lam = dmax;
            if (lam < tau) lam = tau;
            if (lam < undral) return end_floor;
            if (std::fabs(lam - 1) < tau && f1 < f0) return end_tolerance;
            if (std::fabs(lam - 1) < tau) lam = 1 + tau;
            if (npts >= maxpt) return end_calls;
            const double f = evaluate(lam);
            if (fmin == f0) {
                flast = f;
                tau = tol * lam;
                lamhi = lam - tau;
                dmax = lamhi;
                continue;
            }
            break;
        }

        // Second stage: the start point and the last two points.
        double xvals[3 + 1];
        double yvals[3 + 1];
        xvals[1] = 0;
        yvals[1] = f0;
        xvals[2] = xpq[npts - 1];
        yvals[2] = ypq[npts - 1];
        xvals[3] = xpq[npts];
        yvals[3] = ypq[npts];
        for (;;) {
            dmax = std::max(dmax, 2 * std::fabs(xvmin));
            double coeff[3 + 1];
            double sdev;
            vdpfit(xvals, yvals, 3, coeff, sdev);
            if (std::isfinite(coeff[1]) && std::isfinite(coeff[2]) && std::isfinite(coeff[3])) {
                if (coeff[3] <= 0) {
                    // No minimum: go downhill from the best point by dmax.
                    const double slopem = 2 * coeff[3] * xvmin + coeff[2];
                    lam = slopem <= 0 ? xvmin + dmax : xvmin - dmax;
                } else {
                    lam = -coeff[2] / (2 * coeff[3]);
                    lam = std::min(lam, xvmin + dmax);
                    lam = std::max(lam, xvmin - dmax);
                }
            } else {
                // A value among the three that is not finite leaves the fit
                // meaningless: halve the way from the last trial to the best.
                lam = 0.5 * (lam + xvmin);
            }
            if (lam > 0) {
                lam = std::min(lam, lamhi);
            } else {
                lam = std::max(lam, lamlo);
            }

            int kworst;
            double fnew;
            for (;;) {
                const double toler9 = std::max(tau, std::fabs(tau * lam));
                for (int k = 1; k <= 3; ++k) {
                    if (std::fabs(lam - xvals[k]) < toler9) return end_tolerance;
                }
                if (npts >= maxpt) return end_calls;
                fnew = evaluate(lam);
                // The worst of the three: the highest, the earlier of equals.
                kworst = 1;
                for (int k = 2; k <= 3; ++k) {
                    if (higher(yvals[k], yvals[kworst])) kworst = k;
                }
                if (higher(yvals[kworst], fnew)) break;
                // No better than the worst: bound the search by this trial
                // and halve the way to the best point.
                if (npts >= maxpt) return end_calls;
                if (lam > xvmin) lamhi = std::min(lamhi, lam - tau);
                if (lam < xvmin) lamlo = std::max(lamlo, lam + tau);
                lam = 0.5 * (lam + xvmin);
            }
            xvals[kworst] = lam;
            yvals[kworst] = fnew;
            if (!improved) {
                if (lam > xvmin) lamhi = std::min(lamhi, lam - tau);
                if (lam < xvmin) lamlo = std::max(lamlo, lam + tau);
            }
            if (npts >= maxpt) return end_calls;
        }
    };

    const int how = search();

    vd7min.amin = fmin;
    for (int i = 1; i <= npar; ++i) {
        vd7int.dirstep[i] = st[i] * xvmin;
        vd7int.xint[i] = x0[i] + vd7int.dirstep[i];
    }
    vdinex(vd7int.xint);
    if (xvmin < 0) vdwarn("D", "VDLINE", " LINE MINIMUM IN BACKWARDS DIRECTION");
    // The trailing blank belongs to the message.
    if (fmin == f0) vdwarn("D", "VDLINE", " LINE SEARCH FINDS NO IMPROVEMENT ");

    if (ldebug) {
        if (how == end_calls) {
            vdputl(out, " VDLINE DEBUG: steps=");
            for (int i = 1; i <= npar; i += 6) {
                Line l;
                l.x(2);
                for (int j = i; j <= std::min(i + 5, npar); ++j) l.g(st[j], 12, 4);
                vdputl(out, l);
            }
        }
        Text<60> cmess;
        if (how == end_floor) {
            cmess = " STEP SIZE AT ARITHMETICALLY ALLOWED MINIMUM";
        } else if (how == end_tolerance) {
            cmess = " LINE SEARCH HAS ATTAINED TOLERANCE";
        } else {
            cmess = " LINE SEARCH HAS EXHAUSTED THE LIMIT OF FUNCTION CALLS";
        }
        vdputl(out, Line().a(" AFTER").i(npts, 3).a(" POINTS,").a(cmess.view()));
        vdplot(xpq, ypq, chpq, npts, out, vd7iou.pagewid, vd7iou.pagelen);
    }
}

}  // namespace veldan
