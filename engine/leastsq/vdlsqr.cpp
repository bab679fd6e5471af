#include <algorithm>
#include <cmath>

#include "errmatrix/errmatrix.h"
#include "leastsq/leastsq.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// The scale of each parameter for its difference steps, in internal units:
// its parabolic error (at the start its step), through the transformation
// for a parameter with limits, whose internal scale is at most 1.
void scales(Lsq &w) {
    for (int i = 1; i <= w.n; ++i) {
        const int e = vd7inx.extofint[i];
        double t = vd7err.errparab[i];
        if (vd7inx.partype[e] > 1) {
            double d = 1;
            vddxdi(vd7int.xint[i], i, d);
            t = d > 0 ? std::min(t / d, 1.0) : 1.0;
        }
        w.typ[i] = std::isfinite(t) && t > 0 ? t : 1.0;
    }
}

// The derivative step MIGRAD's first derivatives settle on at a minimum
// for a curvature g2 and gradient grd at x: the step whose central
// difference of F is the smallest trusted one, 8 eps2 (|F| + UP), within
// the same bounds.  A HESSE or MIGRAD after the fit starts from it as from
// the steps a MIGRAD leaves: HESSE's first diagonal cycle then takes its
// second differences there and keeps that step for the off-diagonal ones,
// which with a step of HESSE's own size (the one for its target change of
// F, some hundred times longer) carry a third-order error of their own.
double derivstep(int i, double g2, double grd, double x) {
    const double eps2 = vd7cns.eps2;
    const double fres = 8 * eps2 * (std::fabs(vd7min.amin) + vd7min.up);
    const double gprec = eps2 + std::fabs(grd * eps2);
    double d = std::sqrt(fres / (std::fabs(g2) + gprec));
    if (vd7inx.partype[vd7inx.extofint[i]] > 1) d = std::min(d, 0.5);
    const double minstep = std::max(8 * vd7cns.epsmac * vd7cns.epsmac, 8 * std::fabs(eps2 * x));
    if (!(d >= minstep)) d = minstep;
    return d;
}

// New starts from a limited parameter brought back (see vdfold) before a
// fit that keeps running away is given up.
constexpr int maxfolds = 3;

// What a finished attempt leaves for the next one to be measured against.
struct Kept {
    LsqRun run;
    LsqFac fac;
};

// An attempt is doubtful when it ended at a point whose Jacobian is short
// of full rank (a parameter that has run off to where the residuals no
// longer depend on it, or a merger of two terms), or when it could not move
// on although the Gauss-Newton step still predicts a decrease that the
// residuals' accuracy would show.
bool doubtful(const LsqRun &run, const Lsq &w) {
    if (run.end == LsqEnd::calls || run.end == LsqEnd::jacobian || !run.factors) return false;
    if (!vdlfull(w.fac, w.n)) return true;
    return run.end == LsqEnd::accuracy && run.collapsed;
}

// Of two attempts the one at a Jacobian of full rank, then the lower F.
bool better(const LsqRun &a, const LsqFac &fa, const LsqRun &b, const LsqFac &fb, int n) {
    const bool ra = a.factors && vdlfull(fa, n);
    const bool rb = b.factors && vdlfull(fb, n);
    if (ra != rb) return ra;
    return a.f < b.f;
}

}  // namespace

// The fit: one Levenberg-Marquardt attempt (vdlmar) from the engine's
// parameters, and when it ends doubtful a second one with what the
// literature offers for hard problems: from the start again when the first
// ran into a point of degenerate Jacobian (parameter evaporation, in
// Transtrum, Machta and Sethna's words, Phys. Rev. E 83, 036701, 2011),
// from its best point otherwise; with geodesic acceleration in every trial,
// a first region a hundred times smaller, and the scaling from the current
// column norms instead of their largest so far (Moré's two choices of D).
// The better attempt stands.  Then the engine's state as after MIGRAD.
int vdlsqr(Lsq &w) {
    const int n = w.n;
    const int out = vd7iou.unitout;
    const int p = std::max(vd7flg.printlev, -1);
    double *xint = vd7int.xint;
    const long long nentry = vd7cnv.nfcall;

    vd7tit.fromop = "LEASTSQ ";
    vd7cnv.nfcallfrom = nentry;
    vd7tit.cstatus = "INITIATE  ";

    vdexin(xint);
    vdinex(xint);
    scales(w);
    const double f0 = vdlres(w, w.r.data());
    if (!std::isfinite(f0)) {
        vdputl(out,
               Line().x(11).a(
                   "LEAST SQUARES REFUSED: THE RESIDUALS ARE NOT ALL FINITE AT THE START POINT."));
        return 3;
    }
    vd7flg.minstat = -1;
    vd7min.amin = f0;
    vd7min.edm = vd7cns.edmbig;
    if (p >= 1) {
        vdputl(out, Line()
                        .a(" START LEAST-SQUARES MINIMIZATION,")
                        .i(w.m, 9)
                        .a(" RESIDUALS.  CONVERGENCE WHEN EDM .LT.")
                        .e(vd7min.tolsave, 9, 2)
                        .a(" * F/NDF"));
        vdprin(3, vd7min.amin);
    }

    double x0[maxvar + 1];
    for (int j = 1; j <= n; ++j) x0[j] = xint[j];
    LsqRun run;
    run.nentry = nentry;
    run.f = f0;
    vdlmar(w, run);

    if (doubtful(run, w) && vd7cnv.nfcall - nentry < vd7cnv.maxcalls) {
        Kept first{run, w.fac};
        const bool degenerate = !vdlfull(w.fac, n);
        if (p >= 1) {
            vdputl(out, degenerate ? " LEAST SQUARES RESTARTS FROM THE START POINT: THE JACOBIAN"
                                     " THERE IS SHORT OF FULL RANK."
                                   : " LEAST SQUARES RESTARTS FROM ITS BEST POINT.");
        }
        LsqRun again;
        again.nentry = nentry;
        again.factor = 0.01;
        again.accelall = true;
        again.dmax = false;
        if (degenerate) {
            for (int j = 1; j <= n; ++j) xint[j] = x0[j];
            vdinex(xint);
            again.f = vdlres(w, w.r.data());
        } else {
            again.f = run.f;
        }
        // Residuals no longer finite at the start (they were there) leave
        // the first attempt standing.
        if (std::isfinite(again.f)) vdlmar(w, again);
        if (std::isfinite(again.f) && better(again, w.fac, first.run, first.fac, n)) {
            run = again;
        } else {
            run = first.run;
            w.fac = first.fac;
            for (int j = 1; j <= n; ++j) xint[j] = run.x[j];
            vdinex(xint);
            // The residuals there, for the check of a user's Jacobian.
            if (w.rjac != nullptr) vdlres(w, w.r.data());
        }
    }

    // A limited parameter that a step has sent to where its derivative cannot
    // be taken (see vdfold) is brought back, and the fit starts afresh
    // there, as MIGRAD does: the attempt that ended out there took noise for
    // its Jacobian.  A fit that cannot go on from there (the calls run out,
    // or it keeps running away) is left where it was, not converged.
    for (int fold = 0; run.end == LsqEnd::converged || run.end == LsqEnd::accuracy; ++fold) {
        if (!vdfold()) break;
        // F at the point the brought-back values stand for, to the last bit.
        vdinex(xint);
        const bool room = fold < maxfolds && vd7cnv.nfcall - nentry < vd7cnv.maxcalls;
        const double ff = room ? vdlres(w, w.r.data()) : 0;
        if (!room || !std::isfinite(ff)) {
            for (int j = 1; j <= n; ++j) xint[j] = run.x[j];
            vdinex(xint);
            run.end = LsqEnd::runaway;
            break;
        }
        LsqRun again;
        again.nentry = nentry;
        again.f = ff;
        vdlmar(w, again);
        run = again;
    }

    // The best point, its function value and the error matrix of the last
    // Jacobian (of this point, unless the calls ran out after a step).
    vd7min.amin = run.f;
    vd7tit.fromop = "LEASTSQ ";
    vd7cnv.nfcallfrom = nentry;
    if (run.factors) {
        vdlcov(w);
        vd7flg.covload = 0;  // the matrix is the fit's own now, not a file's
        for (int i = 1; i <= n; ++i) {
            vd7int.dirstep[i] = run.last[i];
            if (vd7der.g2[i] > 0) {
                const double d = derivstep(i, vd7der.g2[i], vd7der.grd[i], xint[i]);
                vd7der.gstep[i] = vd7inx.partype[vd7inx.extofint[i]] > 1 ? -d : d;
            }
        }
    } else {
        vd7min.edm = vd7cns.edmbig;
    }
    // No trial could lower F, yet the Gauss-Newton step still predicts more
    // than the tolerance and more than F's own accuracy: the linear model is
    // wrong, not the minimum found.  A user's Jacobian is held against
    // differences of the residuals wherever the fit would end as found: one
    // that is wrong leaves a point where the Gauss-Newton step of the wrong
    // model is small and nothing about the minimum is known.
    int wrongcol = 0;
    bool stuck = run.end == LsqEnd::accuracy && run.factors &&
                 !(vd7min.edm <= std::max(vd7min.tolsave * run.f / std::max(w.m - n, 1),
                                          vd7cns.eps2 * std::fabs(run.f)));
    if (w.rjac != nullptr && run.factors &&
        (run.end == LsqEnd::converged || run.end == LsqEnd::accuracy)) {
        wrongcol = vdljck(w, nentry);
        stuck = stuck || wrongcol != 0;
    }
    if (stuck) run.end = LsqEnd::stuck;
    int status = 0;
    switch (run.end) {
        case LsqEnd::converged:
        case LsqEnd::accuracy:
            if (p >= 0) {
                vdputl(out, "");
                if (run.end == LsqEnd::accuracy) {
                    vdputl(out, " MACHINE ACCURACY LIMITS FURTHER IMPROVEMENT.");
                }
                vdputl(out, " LEAST-SQUARES MINIMIZATION HAS CONVERGED.");
            }
            vd7tit.cstatus = vd7flg.covstat == 3 ? "CONVERGED " : "NOT POSDEF";
            vd7flg.minstat = 1;
            break;
        case LsqEnd::calls:
            vd7flg.callstat = 1;
            if (p >= 0) vdputl(out, " CALL LIMIT EXCEEDED IN LEAST SQUARES.");
            vd7tit.cstatus = "CALL LIMIT";
            vd7flg.minstat = -1;
            status = 4;
            break;
        case LsqEnd::runaway:
            if (p >= 0) {
                vdputl(out,
                       " LEAST SQUARES: A LIMITED PARAMETER RUNS BEYOND WHERE IT CAN BE"
                       " DIFFERENTIATED.");
            }
            vd7tit.cstatus = "FAILED    ";
            vd7flg.minstat = -1;
            status = 4;
            break;
        case LsqEnd::stuck:
            if (p >= 0) {
                if (wrongcol > 0) {
                    vdputl(out, Line()
                                    .a(" LEAST SQUARES: THE JACOBIAN AND THE RESIDUALS DISAGREE"
                                       " FOR PARAMETER ")
                                    .a(vd7nam.parnam[vd7inx.extofint[wrongcol]].trimmed())
                                    .a(".")
                                    .view());
                } else {
                    vdputl(out,
                           " LEAST SQUARES: NO DECREASE WITHIN THE RESIDUALS' ACCURACY, BUT EDM"
                           " ABOVE ITS TOLERANCE.");
                }
            }
            vd7tit.cstatus = "FAILED    ";
            vd7flg.minstat = -1;
            status = 4;
            break;
        case LsqEnd::jacobian:
            if (p >= 0) {
                vdputl(out, " LEAST SQUARES: THE JACOBIAN IS NOT ALL FINITE AT THE CURRENT POINT.");
            }
            vd7tit.cstatus = "FAILED    ";
            vd7flg.minstat = -1;
            status = 4;
            break;
    }
    if (status != 0) {
        if (p >= 0) vdputl(out, " LEAST-SQUARES MINIMIZATION TERMINATED WITHOUT CONVERGENCE.");
        if (vd7flg.covstat == 3) vd7flg.covstat = 1;
    }
    vdwerr();
    if (p >= 0) vdprin(3, vd7min.amin);
    if (p >= 1) vdmatu(1);
    return status;
}

}  // namespace veldan
