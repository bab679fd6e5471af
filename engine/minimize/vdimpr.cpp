#include <cmath>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// How one attempt ends.
enum class Outcome {
    matrix,  // the error matrix cannot carry the search (step 13, with its message)
    old,     // nothing lower away from the old minimum (step 13)
    keep,    // marginally below the old minimum, close to it (step 14, point kept)
    newmin,  // a truly new minimum: the caller minimizes there
};

}  // namespace

// The search for other minima.  Around the known minimum (xtmp, its value in
// tolsave, with an accurate error matrix) FCN is divided by the rise the
// matrix predicts (vdcalf) and that quotient is minimized by a simplex
// started at a random point; where it turns negative FCN lies below the old
// minimum, and such a point is minimized properly with the simplex
// minimizer.  amin holds transformed values while an attempt runs.
void vdimpr(vd_fcn fcn, void *userarg) {
    // The last random number drawn, passed to the generator as the value of
    // every draw; it persists from one IMPROVE to the next.
    double &rnum = vd7ran.rnum;

    const int npar = vd7npr.npar;
    // 1.  More variables than slots cannot be in the simplex.
    if (npar <= 0 || npar > maxvar) return;
    const int nparp1 = npar + 1;
    const int out = vd7iou.unitout;
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);

    // 2.
    vd7tit.cstatus = "UNCHANGED ";
    vd7cnv.limmode = 1;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    long long nentry = vd7cnv.nfcall;
    int nloop = vdtrnc(vd7arg.cmdarg[2]);
    if (nloop < 1) nloop = npar + 4;
    // A single-precision quotient, as in the simplex minimizer.
    const double wcent = double(1.0f / static_cast<float>(npar));
    const double edmsave = vd7min.edm;
    vd7min.tolsave = vd7min.amin;
    double e[maxvar + 1] = {};  // the parabolic errors: the step scales
    for (int i = 1; i <= npar; ++i) {
        vd7int.xtmp[i] = vd7int.xint[i];
        e[i] = vd7err.errparab[i];
    }

    auto draw = [&]() {
        int seed = 0;
        vdrn15(rnum, seed);
    };

    // 3.  The inverse of the error matrix, which vdcalf reads from vhsave.
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j <= i; ++j) {
            simp(i, j) = vd7var.vhmat[packed(i, j)];
            simp(j, i) = simp(i, j);
        }
    }
    int fail = 0;
    vdvert(vd7sim.simp, maxvar, maxvar, npar, fail);
    if (fail == 0) {
        for (int i = 1; i <= npar; ++i) {
            for (int j = 1; j <= i; ++j) vd7vat.vhsave[packed(i, j)] = simp(i, j);
        }
    }

    int attempt = 0;

    // Steps 4 to 12: one attempt.
    auto search = [&]() -> Outcome {
        // 4.
        for (int i = 1; i <= npar; ++i) {
            vd7int.dirstep[i] = 2 * e[i];
            draw();
            vd7int.xint[i] = vd7int.xtmp[i] + 2 * vd7int.dirstep[i] * (rnum - 0.5);
        }
        attempt = attempt + 1;
        double reg = 2;
        if (vd7flg.printlev >= 0) {
            vdputl(out, "");
            vdputl(out, Line().a(" START ATTEMPT NO.").i(attempt, 2).a(" TO FIND NEW MINIMUM"));
        }

        double y[maxvar + 2] = {};
        int jbest = nparp1;
        int jworst = nparp1;
        double spread0 = 0;

        // 5 and 6.  A random simplex around xint: each vertex differs from
        // the centre in one coordinate, vertex npar + 1 is the centre, and
        // xint stays at the centre.
        auto randomsimplex = [&]() {
            vdcalf(fcn, vd7int.xint, vd7min.amin, userarg);
            jbest = nparp1;
            jworst = nparp1;
            y[nparp1] = vd7min.amin;
            double ymax = vd7min.amin;
            for (int i = 1; i <= npar; ++i) {
                const double xi = vd7int.xint[i];
                draw();
                vd7int.xint[i] = xi - vd7int.dirstep[i] * (rnum - 0.5);
                vdcalf(fcn, vd7int.xint, y[i], userarg);
                if (y[i] < vd7min.amin) {
                    vd7min.amin = y[i];
                    jbest = i;
                } else if (y[i] > ymax) {
                    ymax = y[i];
                    jworst = i;
                }
                for (int k = 1; k <= npar; ++k) simp(k, i) = vd7int.xint[k];
                simp(i, nparp1) = xi;
                vd7int.xint[i] = xi;
            }
            vd7min.edm = vd7min.amin;
            spread0 = vd7min.edm;
        };

        randomsimplex();

        // 7.  Every cycle calls FCN and the call limit is tested in each, so
        // the cycles end whatever FCN returns.
        bool negative = false;
        for (;;) {
            if (vd7min.amin < 0) {
                negative = true;
                break;
            }
            if (vd7flg.covstat <= 2) return Outcome::matrix;
            const double ep = double(0.1f) * vd7min.amin;
            if (spread0 < ep && vd7min.edm < ep) break;
            spread0 = vd7min.edm;
            if (vd7cnv.nfcall - nentry > vd7cnv.maxcalls) {
                vd7flg.callstat = 1;
                return Outcome::old;
            }

            // Reflection.
            for (int i = 1; i <= npar; ++i) {
                double sum = 0;
                for (int j = 1; j <= nparp1; ++j) sum = sum + wcent * simp(i, j);
                vd7sim.pcent[i] = sum - wcent * simp(i, jworst);
                vd7sim.prefl[i] = 2 * vd7sim.pcent[i] - simp(i, jworst);
            }
            double ystar = 0;
            vdcalf(fcn, vd7sim.prefl, ystar, userarg);

            if (ystar < vd7min.amin) {
                // Expansion.
                for (int i = 1; i <= npar; ++i) {
                    vd7sim.pexp[i] = 2 * vd7sim.prefl[i] - vd7sim.pcent[i];
                }
                double ystst = 0;
                vdcalf(fcn, vd7sim.pexp, ystst, userarg);
                if (ystst < y[jbest]) {
                    vdrazz(ystst, vd7sim.pexp, y, jworst, jbest);
                } else {
                    vdrazz(ystar, vd7sim.prefl, y, jworst, jbest);
                }
                continue;
            }

            if (ystar < y[jworst]) {
                const int jwold = jworst;
                vdrazz(ystar, vd7sim.prefl, y, jworst, jbest);
                if (jworst != jwold) continue;
            }

            // Contraction.
            for (int i = 1; i <= npar; ++i) {
                vd7sim.pexp[i] = 0.5 * simp(i, jworst) + 0.5 * vd7sim.pcent[i];
            }
            double ycont = 0;
            vdcalf(fcn, vd7sim.pexp, ycont, userarg);
            if (ycont > y[jworst]) {
                // A new random simplex around the current point, within the
                // same attempt; the extents in dirstep are its steps.
                randomsimplex();
                continue;
            }
            vdrazz(ycont, vd7sim.pexp, y, jworst, jbest);
        }

        // 9.
        if (negative) {
            if (vd7flg.printlev >= 0) {
                vdputl(out, " AN IMPROVEMENT ON THE PREVIOUS MINIMUM HAS BEEN FOUND");
            }
            reg = double(0.1f);
        }

        // 10.  The true function value at the point; is it away from the old
        // minimum?  The later dirstep values stay as they were.
        vdinex(vd7int.xint);
        vd7min.amin = vdcall(fcn, userarg, 4);
        bool away = false;
        for (int i = 1; i <= npar; ++i) {
            vd7int.dirstep[i] = reg * e[i];
            if (std::fabs(vd7int.xint[i] - vd7int.xtmp[i]) > vd7int.dirstep[i]) {
                away = true;
                break;
            }
        }

        if (away) {
            // 11.  The calls left (formed so that no sum can overflow).
            vd7cnv.maxcalls = static_cast<int>(vd7cnv.maxcalls - (vd7cnv.nfcall - nentry));
            nentry = vd7cnv.nfcall;
            vdsimp(fcn, userarg);
            // A value that is not a number is not below the old minimum.
            if (!(vd7min.amin < vd7min.tolsave)) return Outcome::old;
            for (int i = 1; i <= npar; ++i) {
                vd7int.dirstep[i] = double(0.1f) * e[i];
                if (std::fabs(vd7int.xint[i] - vd7int.xtmp[i]) > vd7int.dirstep[i]) {
                    vd7log.newmin = true;
                    if (vd7flg.covstat >= 1) {
                        vd7flg.covstat = 1;
                        if (vd7min.covchg < 0.5) vd7min.covchg = 0.5;
                    } else {
                        vd7min.covchg = 1;
                    }
                    vd7cnv.limmode = 0;
                    vd7cnv.maxcalls = static_cast<int>(vd7cnv.maxcalls - (vd7cnv.nfcall - nentry));
                    vd7tit.cstatus = "NEW MINIMU";
                    if (vd7flg.printlev >= 0) {
                        vdputl(out, "");
                        vdputl(out, " IMPROVE HAS FOUND A TRULY NEW MINIMUM");
                        vdputl(out, " *************************************");
                        vdputl(out, "");
                    }
                    return Outcome::newmin;
                }
            }
        }

        // 12.
        return vd7min.amin < vd7min.tolsave ? Outcome::keep : Outcome::old;
    };

    Outcome how = fail == 0 ? search() : Outcome::matrix;
    for (;;) {
        if (how == Outcome::newmin) return;  // no further printout

        // 13.  Back to the old minimum.
        if (how != Outcome::keep) {
            if (how == Outcome::matrix && vd7flg.printlev >= 1) {
                vdputl(out, "");
                vdputl(out, " COVARIANCE MATRIX WAS NOT POSITIVE-DEFINITE");
            }
            for (int i = 1; i <= npar; ++i) {
                vd7int.dirstep[i] = double(0.01f) * e[i];
                vd7int.xint[i] = vd7int.xtmp[i];
            }
            vd7min.amin = vd7min.tolsave;
            vd7min.edm = edmsave;
        }

        // 14.
        vdinex(vd7int.xint);
        if (vd7flg.printlev >= 1) {
            vdputl(out, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM");
        }
        vd7tit.cstatus = "UNCHANGED ";

        // A further attempt, decided before the reset lowers the matrix
        // status.  It needs the inverse (the inversion succeeded), a matrix
        // still accurate (an attempt on any other ends at its first cycle),
        // an attempt that came back to the old minimum (a marginally lower
        // point is kept, and a new attempt would start from the old one),
        // attempts and calls left.
        if (fail == 0 && how == Outcome::old && vd7flg.covstat >= 3 && attempt < nloop &&
            vd7flg.callstat < 1) {
            if (vd7cnv.nfcall - nentry > vd7cnv.maxcalls) {
                vd7flg.callstat = 1;
            } else {
                how = search();
                continue;
            }
        }
        vdrset(0);
        break;
    }

    // 15.  Whatever the print level.
    vdprin(5, vd7min.amin);
    vd7cnv.limmode = 0;
}

}  // namespace veldan
