#include <cmath>

#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

// The simplex minimization of Nelder and Mead, with a staircase construction
// of the starting simplex, a parabolic choice of the expansion length, a new
// simplex whenever a contraction fails, and a last look at the centroid.
// It needs function values only.  The call limit maxcalls counts from entry;
// the spread of the vertex values, edm, is what has to fall below tolerance.
void vdsimp(vd_fcn fcn, void *userarg) {
    constexpr double alpha = 1.0;   // reflection
    constexpr double beta = 0.5;    // contraction
    constexpr double gamma = 2.0;   // expansion
    constexpr double rhomin = 4.0;  // smallest interpolated factor tried
    constexpr double rhomax = 8.0;  // largest one; larger ones are cut to it

    const int npar = vd7npr.npar;
    // Entry 1.  More variables than slots cannot be in the simplex.
    if (npar <= 0 || npar > maxvar) return;
    const int nparp1 = npar + 1;
    const int out = vd7iou.unitout;

    // Entry 2, 3.
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);
    vd7tit.fromop = "SIMPLEX ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "UNCHANGED ";
    const long long nentry = vd7cnv.nfcall;
    const double rho1 = 1.0 + alpha;
    const double rho2 = rho1 + alpha * gamma;
    // The weight is a single-precision quotient (1/3 is 0.3333333432674408).
    const double wcent = double(1.0f / static_cast<float>(npar));

    // Entry 4.
    if (vd7flg.printlev >= 0) {
        vdputl(out, Line()
                        .a(" START SIMPLEX MINIMIZATION.    CONVERGENCE WHEN EDM .LT.")
                        .e(vd7min.tolerance, 10, 2));
    }

    // Entry 5: steps of one parabolic error, in internal units.  The signed
    // comparison also replaces a negative step (from a limited parameter
    // where the transformation decreases) by the smallest step.
    for (int i = 1; i <= npar; ++i) {
        double dxdi = 0;
        vddxdi(vd7int.xint[i], i, dxdi);
        vd7int.dirstep[i] = dxdi == 0 ? vd7err.errparab[i] : vd7err.errparab[i] / dxdi;
        const double dmin = vd7cns.eps2 * std::fabs(vd7int.xint[i]);
        if (vd7int.dirstep[i] < dmin) vd7int.dirstep[i] = dmin;
    }

    // The vertex values, the worst and the best vertex, the previous spread
    // and the counted cycles.
    double y[maxvar + 2] = {};
    int jworst = nparp1;
    int jbest = nparp1;
    double spread0 = vd7cns.edmbig;
    int ncycl = 0;

    auto evaluate = [&](const double *point) {
        vdinex(point);
        return vdcall(fcn, userarg, 4);
    };

    // pcent: the centroid of all vertices but the worst.
    auto centroid = [&]() {
        for (int i = 1; i <= npar; ++i) {
            double sum = 0;
            for (int j = 1; j <= nparp1; ++j) sum = sum + wcent * simp(i, j);
            vd7sim.pcent[i] = sum - wcent * simp(i, jworst);
        }
    };

    // A simplex around xint, whose value is amin: each parameter alone is
    // moved along its step, the earlier ones keeping their new values.
    auto build = [&]() {
        const double f0 = vd7min.amin;
        y[nparp1] = f0;
        jbest = nparp1;
        double ybest = f0;
        for (int i = 1; i <= npar; ++i) {
            vd7sim.pcent[i] = vd7int.xint[i];
            double best = vd7int.xint[i];
            // The value at the construction's start point, not at the point
            // moved by the earlier parameters.
            double fbest = vd7min.amin;
            bool success = false;
            int nfail = 0;
            int nsucc = 0;
            for (;;) {
                vd7int.xint[i] = best + vd7int.dirstep[i];
                const double f = evaluate(vd7int.xint);
                if (f < fbest) {
                    best = vd7int.xint[i];
                    vd7int.dirstep[i] = 3 * vd7int.dirstep[i];
                    fbest = f;
                    vd7tit.cstatus = "PROGRESS  ";
                    success = true;
                    nsucc = nsucc + 1;
                    if (nsucc <= 5) continue;
                    break;
                }
                if (success) break;
                nfail = nfail + 1;
                vd7int.dirstep[i] = double(-0.4f) * vd7int.dirstep[i];
                if (nfail <= 2) continue;
                // The third failure: the last trial point is taken anyway.
                best = vd7int.xint[i];
                vd7int.dirstep[i] = 3 * vd7int.dirstep[i];
                fbest = f;
                break;
            }
            y[i] = fbest;
            if (fbest < ybest) {
                jbest = i;
                ybest = fbest;
            }
            vd7int.xint[i] = best;
            for (int k = 1; k <= npar; ++k) simp(k, i) = vd7int.xint[k];
        }
        // The start point, kept in pcent, becomes vertex npar + 1.
        jworst = nparp1;
        vd7min.amin = y[jbest];
        vdrazz(f0, vd7sim.pcent, y, jworst, jbest);
        for (int i = 1; i <= npar; ++i) vd7int.xint[i] = simp(i, jbest);
        vdinex(vd7int.xint);
        if (vd7flg.printlev >= 1) vdprin(5, vd7min.amin);
        vd7min.edm = vd7cns.edmbig;
        spread0 = vd7min.edm;
        ncycl = 0;
    };

    // To accept a point: it replaces the worst vertex, and the cycle counts.
    auto accept = [&](double value, const double *point) {
        vdrazz(value, point, y, jworst, jbest);
        ncycl = ncycl + 1;
        if (vd7flg.printlev >= 2 && (vd7flg.printlev >= 3 || ncycl % 10 == 0)) {
            vdprin(5, vd7min.amin);
        }
    };

    // One simplex per pass; the final step may ask for another one.  Every
    // pass and every cycle calls FCN, and the call limit is tested at the
    // start of each cycle, so the loops end whatever values FCN returns.
    for (;;) {
        build();

        bool converged = false;
        for (;;) {
            // Two successive spreads below the tolerance.
            if (spread0 < vd7min.tolerance && vd7min.edm < vd7min.tolerance) {
                converged = true;
                break;
            }
            spread0 = vd7min.edm;
            if (vd7cnv.nfcall - nentry > vd7cnv.maxcalls) break;

            // Reflection.
            centroid();
            for (int i = 1; i <= npar; ++i) {
                vd7sim.prefl[i] = (1 + alpha) * vd7sim.pcent[i] - alpha * simp(i, jworst);
            }
            const double ystar = evaluate(vd7sim.prefl);

            if (ystar < vd7min.amin) {
                vd7tit.cstatus = "PROGRESS  ";
                // Expansion.
                for (int i = 1; i <= npar; ++i) {
                    vd7sim.pexp[i] = gamma * vd7sim.prefl[i] + (1 - gamma) * vd7sim.pcent[i];
                }
                const double ystst = evaluate(vd7sim.pexp);
                // The minimum of the parabola through the worst vertex and
                // the two trial values.  When a equals b the parabola has
                // none (the quotient would be minus infinity), and a value
                // that is not a number is no factor either: both take the
                // branch of a factor below rhomin.
                const double a = (ystar - y[jworst]) * rho2;
                const double b = (ystst - y[jworst]) * rho1;
                bool parab = false;
                double rho = 0;
                if (a != b) {
                    rho = 0.5 * (rho2 * a - rho1 * b) / (a - b);
                    parab = rho >= rhomin;
                }
                if (parab) {
                    if (rho > rhomax) rho = rhomax;
                    for (int i = 1; i <= npar; ++i) {
                        vd7sim.pinterp[i] = rho * vd7sim.pcent[i] + (1 - rho) * simp(i, jworst);
                    }
                    const double yrho = evaluate(vd7sim.pinterp);
                    if (yrho < vd7min.amin) vd7tit.cstatus = "PROGRESS  ";
                    if (yrho < y[jbest] && yrho < ystst) {
                        accept(yrho, vd7sim.pinterp);
                        continue;
                    }
                    if (ystst < y[jbest]) {
                        accept(ystst, vd7sim.pexp);
                        continue;
                    }
                    if (!(yrho > y[jbest])) {
                        accept(yrho, vd7sim.pinterp);
                        continue;
                    }
                }
                if (ystst < y[jbest]) {
                    accept(ystst, vd7sim.pexp);
                } else {
                    accept(ystar, vd7sim.prefl);
                }
                continue;
            }

            // Not better than the best vertex: the reflected point may still
            // replace the worst one.
            if (ystar < y[jworst]) {
                const int jwold = jworst;
                vdrazz(ystar, vd7sim.prefl, y, jworst, jbest);
                if (jworst != jwold) continue;
            }

            // Contraction from the worst vertex towards the centroid.
            for (int i = 1; i <= npar; ++i) {
                vd7sim.pexp[i] = beta * simp(i, jworst) + (1 - beta) * vd7sim.pcent[i];
            }
            const double ycont = evaluate(vd7sim.pexp);
            if (ycont > y[jworst]) {
                // Failed: a new simplex around the best point, which xint and
                // amin hold, with the extents as steps.
                build();
                continue;
            }
            if (ycont < vd7min.amin) {
                vd7tit.cstatus = "PROGRESS  ";
                accept(ycont, vd7sim.pexp);
                continue;
            }
            vdrazz(ycont, vd7sim.pexp, y, jworst, jbest);
        }

        if (converged) {
            if (vd7flg.printlev >= 0) vdputl(out, " SIMPLEX MINIMIZATION HAS CONVERGED.");
            vd7flg.minstat = 1;
        } else {
            if (vd7flg.printlev >= 0) vdputl(out, " SIMPLEX TERMINATES WITHOUT CONVERGENCE.");
            vd7tit.cstatus = "CALL LIMIT";
            vd7flg.minstat = -1;
            vd7flg.callstat = 1;
        }

        // The final step: the centroid may be lower than every vertex.
        centroid();
        const double ycent = evaluate(vd7sim.pcent);
        if (ycent < vd7min.amin) vdrazz(ycent, vd7sim.pcent, y, jworst, jbest);
        vdinex(vd7int.xint);
        // If it lowered the best value by much and calls remain, the search
        // goes on with a new simplex around the new best point.
        // (The calls left, nentry + maxcalls - nfcall, formed so that no
        // call limit can overflow the sum.)
        if (vd7cnv.maxcalls - (vd7cnv.nfcall - nentry) >= 3 * npar &&
            vd7min.edm > 2 * vd7min.tolerance) {
            continue;
        }
        break;
    }

    if (vd7flg.printlev >= 0) vdprin(5, vd7min.amin);
}

}  // namespace veldan
