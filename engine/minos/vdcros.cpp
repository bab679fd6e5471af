#include <algorithm>
#include <cmath>
#include <string_view>

#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

// Where the search goes next.
enum class Go { slope, secant, third, classify, parabola, done };

// The slope between two points of the working set.  Two points at the same
// position (both cut back to the same bound) have no slope; 0 then counts as
// "not of the right sign" and never becomes a divisor.
double slopeof(double ta, double fa, double tb, double fb) {
    const double dt = tb - ta;
    if (dt == 0) return 0;
    return (fb - fa) / dt;
}

// The tolerance on the position near the candidate t: 0.01 in single
// precision, relative beyond |t| = 1.
double ttolat(double t) {
    const double c = double(0.01f);
    return std::abs(t) > 1 ? c * std::abs(t) : c;
}

}  // namespace

// The crossing-point search: along the line of vd7xcr, find the position t
// where the profile function (FCN minimized over the parameters still
// variable) reaches amin + up.  A first guess assumes a parabolic profile
// with its minimum at t = -1; then secant steps, a search for a slope of the
// right sign when the profile does not rise, and three-point parabola fits
// close in on the target.  Every evaluation is an inner minimization, so the
// search is held to at most 15 recorded points (13 evaluations on a MINOS
// line, 14 on a contour line).
void vdcros(vd_fcn fcn, double &tcross, int &crstat, void *userarg) {
    constexpr std::string_view charal = " .ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view orig = "VDCROS    ";
    const int out = vd7iou.unitout;
    const double up = vd7min.up;
    const int k1 = vd7xcr.crpar1;
    const int k2 = vd7xcr.crpar2;

    tcross = 0;
    crstat = 3;
    // A line through a parameter that does not exist, a line that is no
    // line, or a target that is no number cannot be searched: the search
    // fails before anything is evaluated.
    const double aminstart = vd7min.amin;
    const double ftarget = aminstart + up;
    if (k1 < 1 || k1 > maxpar || k2 < 0 || k2 > maxpar || !std::isfinite(ftarget) ||
        !std::isfinite(vd7xcr.crxmid) || !std::isfinite(vd7xcr.crxdir) ||
        (k2 != 0 && (!std::isfinite(vd7xcr.crymid) || !std::isfinite(vd7xcr.crydir)))) {
        return;
    }

    // 1. Set-up.
    const bool ldebug = vd7flg.dbgopt[6] > 0;
    const double ftol = double(0.01f) * up;
    double ttol = double(0.01f);
    double *ptx = vd7rpt.ptx;
    double *pty = vd7rpt.pty;
    char *ptch = vd7cpt.ptch;
    int nplot = 1;
    ptx[1] = 0;
    pty[1] = ftarget;
    ptch[1] = ' ';
    if (k2 == 0) {
        nplot = 2;
        ptx[2] = -1;
        pty[2] = aminstart;
        ptch[2] = '.';
    }

    // 2. The largest position the limits of the line's parameters allow.
    double tmax = 100;
    for (int m = 1; m <= 2; ++m) {
        const int k = m == 1 ? k1 : k2;
        if (k == 0) continue;
        const double start = m == 1 ? vd7xcr.crxmid : vd7xcr.crymid;
        const double d = m == 1 ? vd7xcr.crxdir : vd7xcr.crydir;
        if (vd7inx.partype[k] > 1 && d != 0) {
            const double lim = d > 0 ? vd7ext.uplim[k] : vd7ext.lolim[k];
            const double tl = (lim - start) / d;
            if (tl < tmax) tmax = tl;
        }
    }

    // The working set: three points, 1-based for the parabola fit.
    double tp[4] = {};
    double fp[4] = {};
    double f = 0;
    double s = 0;

    // A position beyond tmax is cut back to it, and then lies at the limit.
    auto cut = [&]() {
        vd7log.atlimit = false;
        if (tcross > tmax) {
            tcross = tmax;
            vd7log.atlimit = true;
        }
    };

    // Evaluate the profile at tcross, trace it, apply the standard checks
    // and record the point.  True when the checks end the search (crstat
    // set, the point not recorded).
    auto evaluate = [&]() {
        int evstat = 0;
        vdeval(fcn, tcross, f, evstat, userarg);
        if (ldebug) {
            vdputl(out, Line()
                            .a(" VDCROS: calls=")
                            .i(vd7cnv.nfcall, 8)
                            .a("   AIM=")
                            .f(ftarget, 10, 5)
                            .a("  F,A=")
                            .f(f, 10, 5)
                            .f(tcross, 10, 5));
        }
        if (evstat > 0) {
            crstat = evstat == 1 ? 2 : 3;
            return true;
        }
        if (vd7log.atlimit && f <= ftarget) {
            crstat = 1;
            return true;
        }
        // A value that is no finite number gives neither a slope nor a
        // parabola: the search has failed.
        if (!std::isfinite(f)) {
            crstat = 3;
            return true;
        }
        // At most 15 points are ever recorded (see the bounds below); the
        // guard only keeps the arrays safe.
        if (nplot < maxpts && nplot < static_cast<int>(charal.size())) {
            ++nplot;
            ptx[nplot] = tcross;
            pty[nplot] = f;
            ptch[nplot] = charal[static_cast<size_t>(nplot - 1)];
        }
        return false;
    };

    Go go = Go::done;
    // 3. The first point, t = 0.
    vd7log.atlimit = 0 + ttol > tmax;
    if (!evaluate()) {
        tp[1] = 0;
        fp[1] = f;

        // 4. The parabolic guess: the parabola with its minimum aminstart at
        // t = -1 and the value f at t = 0 reaches ftarget at tcross.  A
        // profile that has not risen above aminstart (possible only by
        // rounding, f is raised to aminstart + 0.1 up first) points as far
        // as the guess may go.
        const double flow = aminstart + double(0.1f) * up;
        if (f < flow) f = flow;
        const double den = f - aminstart;
        tcross = den > 0 ? std::sqrt(up / den) - 1 : 1;
        if (std::abs(f - ftarget) < ftol) {
            crstat = 0;
        } else {
            if (tcross < -0.5) tcross = -0.5;
            if (tcross > 1) tcross = 1;
            // 5. The second point.
            cut();
            if (!evaluate()) {
                tp[2] = tcross;
                fp[2] = f;
                s = slopeof(tp[1], fp[1], tp[2], fp[2]);
                go = s > 0 ? Go::secant : Go::slope;
            }
        }
    }

    int ref = 0;  // the reference point of the parabola fits
    while (go != Go::done) {
        switch (go) {
            case Go::slope: {
                // 6. Move on along the line until the profile rises: from
                // the newest point by 0.2, then 0.4, 0.6, ...
                vdwarn("D", orig, "Looking for slope of the right sign");
                const int nrep = 15 - nplot;
                go = Go::done;
                bool ended = false;
                for (int k = 1; k <= nrep; ++k) {
                    tp[1] = tp[2];
                    fp[1] = fp[2];
                    // The step 0.2 k is formed in single precision.
                    tcross = tp[1] + double(0.2f * static_cast<float>(k));
                    cut();
                    ended = evaluate();
                    if (ended) break;
                    tp[2] = tcross;
                    fp[2] = f;
                    s = slopeof(tp[1], fp[1], tp[2], fp[2]);
                    if (s > 0) {
                        go = Go::secant;
                        break;
                    }
                }
                if (go == Go::done && !ended) {
                    vdwarn("W", orig, "Cannot find slope of the right sign");
                    crstat = 3;
                }
                break;
            }

            case Go::secant: {
                // 7. The secant step to the target.  The slope is positive
                // when it comes from steps 5 and 6; after the copy of step 9
                // it can be 0 (two equal values), which gives no step at all:
                // the search has failed.
                if (s == 0) {
                    crstat = 3;
                    go = Go::done;
                    break;
                }
                tcross = tp[2] + (ftarget - fp[2]) / s;
                const double fgap = std::min(std::abs(ftarget - fp[1]), std::abs(ftarget - fp[2]));
                const double tgap = std::min(std::abs(tcross - tp[1]), std::abs(tcross - tp[2]));
                ttol = ttolat(tcross);
                if (tgap < ttol && fgap < ftol) {
                    crstat = 0;
                    go = Go::done;
                } else if (nplot > 14) {
                    crstat = 3;
                    go = Go::done;
                } else {
                    go = Go::third;
                }
                break;
            }

            case Go::third: {
                // 8. The third point, at most one unit beyond the two.  (The
                // lower end is written so that a position that is no number
                // is taken in as well.)
                const double tlo = std::min(tp[1], tp[2]) - 1;
                const double thi = std::max(tp[1], tp[2]) + 1;
                if (!(tcross >= tlo)) tcross = tlo;
                if (tcross > thi) tcross = thi;
                cut();
                if (evaluate()) {
                    go = Go::done;
                    break;
                }
                tp[3] = tcross;
                fp[3] = f;
                go = Go::classify;
                break;
            }

            case Go::classify: {
                // 9. Which side of the target the three points lie on.
                int nbelow = 0;
                for (int k = 1; k <= 3; ++k) {
                    if (fp[k] < ftarget) ++nbelow;
                }
                // The near point: ties keep point 3.  The far point: ties
                // keep the first.
                int near = 3;
                for (int k = 1; k <= 2; ++k) {
                    if (std::abs(fp[k] - ftarget) < std::abs(fp[near] - ftarget)) near = k;
                }
                int far = 1;
                for (int k = 2; k <= 3; ++k) {
                    if (std::abs(fp[k] - ftarget) > std::abs(fp[far] - ftarget)) far = k;
                }
                if (nbelow == 1 || nbelow == 2) {
                    ref = near;
                    go = Go::parabola;
                } else if (nbelow == 0 && near != 3) {
                    // All above and the newest is not the closest: moving
                    // away from the target.
                    crstat = 3;
                    go = Go::done;
                } else if (nbelow == 3 && near != 3) {
                    tp[2] = tp[3];
                    fp[2] = fp[3];
                    go = Go::slope;
                } else {
                    // The newest point is the closest, all on one side.
                    tp[far] = tp[3];
                    fp[far] = fp[3];
                    s = slopeof(tp[1], fp[1], tp[2], fp[2]);
                    go = Go::secant;
                }
                break;
            }

            case Go::parabola: {
                // 10. The parabola through the three points.
                double pc[4] = {};
                double resvar = 0;
                vdpfit(tp, fp, 3, pc, resvar);
                const double c1 = pc[1];
                const double c2 = pc[2];
                const double c3 = pc[3];
                if (c3 <= 0) vdwarn("D", orig, "Curvature is negative near contour line.");
                const double dis = c2 * c2 - 4 * c3 * (c1 - ftarget);
                if (!(dis > 0)) {
                    vdwarn("D", orig, "Problem 2, impossible determinant");
                    crstat = 3;
                    go = Go::done;
                    break;
                }
                double p = 0;
                if (c3 == 0) {
                    // Three points on a straight line (the fit's curvature
                    // is exactly 0; dis > 0 means its slope is not): the
                    // line's own crossing is the one root.
                    tcross = (ftarget - c1) / c2;
                    p = c2;
                } else {
                    const double r = std::sqrt(dis);
                    const double x1 = (-c2 + r) / (2 * c3);
                    const double p1 = c2 + 2 * x1 * c3;
                    const double x2 = (-c2 - r) / (2 * c3);
                    const double p2 = c2 + 2 * x2 * c3;
                    if (p1 * p2 > 0) vdputl(out, " VDCONTour problem 1");
                    tcross = x1;
                    p = p1;
                    if (p2 > 0) {
                        tcross = x2;
                        p = p2;
                    }
                }
                ttol = ttolat(tcross);
                if (std::abs(tcross - tp[ref]) < ttol && std::abs(fp[ref] - ftarget) < ftol) {
                    crstat = 0;
                    go = Go::done;
                    break;
                }
                if (nplot > 14) {
                    crstat = 3;
                    go = Go::done;
                    break;
                }

                // The bracket: the upper end is the lowest point above the
                // target, the lower end the highest point at or below it;
                // ties go to the later point.
                int upper = 0;
                int lower = 0;
                for (int k = 1; k <= 3; ++k) {
                    if (fp[k] > ftarget) {
                        if (upper == 0 || fp[k] <= fp[upper]) upper = k;
                    } else {
                        if (lower == 0 || fp[k] >= fp[lower]) lower = k;
                    }
                }
                // A value exactly at the target is no point below it, so
                // the points can all lie at or below the target here, with
                // no upper end to bracket the crossing: the search has
                // failed.
                if (upper == 0 || lower == 0) {
                    crstat = 3;
                    go = Go::done;
                    break;
                }
                const int repl = 6 - upper - lower;
                double fmaxdist = 0;
                for (int k = 1; k <= 3; ++k) {
                    if (std::abs(fp[k] - ftarget) > fmaxdist) fmaxdist = std::abs(fp[k] - ftarget);
                }
                if (fmaxdist > 10 * std::abs(fp[repl] - ftarget)) {
                    tcross = 0.5 * tcross + 0.25 * (tp[lower] + tp[upper]);
                }
                // Keep clear of the bracket's ends (by 0.1 in single
                // precision of the position tolerance, or less where the
                // profile is steep).  A position that is no number is taken
                // to the lower end.
                double sep = double(0.1f) * ttol;
                if (p * sep > ftol) sep = ftol / p;
                const double lo = tp[lower] + sep;
                const double hi = tp[upper] - sep;
                if (!(tcross >= lo)) tcross = lo;
                if (tcross > hi) tcross = hi;
                if (lo > hi) tcross = (lo + hi) / 2;
                cut();
                if (evaluate()) {
                    go = Go::done;
                    break;
                }
                tp[repl] = tcross;
                fp[repl] = f;
                ref = repl;
                break;
            }

            case Go::done:
                break;
        }
    }

    // The end report, under debug option 6.
    if (ldebug) {
        const double ftop = ftarget + up;
        bool lowered = false;
        for (int k = 1; k <= nplot; ++k) {
            if (pty[k] > ftop) {
                pty[k] = ftop;
                ptch[k] = '+';
                lowered = true;
            }
        }
        if (k2 == 0) {
            vdputl(out, Line()
                            .x(2)
                            .a(vd7xcr.crxdir >= 0 ? "POSI" : "NEGA")
                            .a("TIVE MINOS ERROR, PARAMETER ")
                            .i(k1, 3));
        }
        if (lowered) vdputl(out, Line().x(10).a("POINTS LABELLED \"+\" WERE TOO HIGH TO PLOT."));
        if (crstat == 1) vdputl(out, Line().x(10).a("RIGHTMOST POINT IS UP AGAINST LIMIT."));
        vdplot(ptx, pty, ptch, nplot, out, vd7iou.pagewid, vd7iou.pagelen);
    }
}

}  // namespace veldan
