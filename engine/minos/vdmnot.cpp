#include <algorithm>
#include <cmath>
#include <string_view>

#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace veldan {

// Both MINOS errors of the external parameter ipar.  For each sign the
// parameter is fixed one parabolic error away from the minimum (less when a
// limit is closer), the others are moved along their correlation with it, and
// the crossing search walks the line to where the profile has risen by up.
// Everything the inner minimizations disturb is put back at the end, except
// after a new, lower minimum: then the engine is left at the new point.
void vdmnot(vd_fcn fcn, int ipar, int ipar2, double &other2pos, double &other2neg, void *userarg) {
    const int out = vd7iou.unitout;

    // Only a variable parameter has a profile to follow; any other number is
    // refused before anything is saved or changed.
    if (ipar < 1 || ipar > vd7npr.nuext || ipar > maxpar || vd7inx.intofext[ipar] <= 0) {
        vdputl(out, Line().a(" PARAMETER NUMBER ").i(ipar, 5).a(" NOT VARIABLE. IGNORED."));
        return;
    }

    // 1. The state saved on entry.
    const double aminsav = vd7min.amin;
    const double edmsav = vd7min.edm;
    const int covstatsav = vd7flg.covstat;
    const int minstatsav = vd7flg.minstat;
    const double covchgsav = vd7min.covchg;
    const int strategysav = vd7cnv.strategy;
    const int maxcallssav = vd7cnv.maxcalls;
    vd7log.newmin = false;
    vd7min.tolsave = 0.5 * vd7min.tolerance;

    // 2. The minimum the searches start from and return to.
    const int nparsav = vd7npr.npar;
    const int ntri = nparsav * (nparsav + 1) / 2;
    double errparabsav[maxvar + 1];
    double gcorrsav[maxvar + 1];
    for (int i = 1; i <= nparsav; ++i) {
        vd7int.xtmp[i] = vd7int.xint[i];
        errparabsav[i] = vd7err.errparab[i];
        gcorrsav[i] = vd7err.gcorr[i];
    }
    for (int m = 1; m <= ntri; ++m) vd7vat.vhsave[m] = vd7var.vhmat[m];

    // 3.
    const int q = vd7inx.intofext[ipar];
    vd7err.errplus[q] = 0;
    vd7err.errminus[q] = 0;
    vdinex(vd7int.xtmp);
    const double x0 = vd7ext.extval[ipar];
    const double e = errparabsav[q];
    // Without a positive parabolic error there is no first step and no line
    // to follow: neither error can be calculated.
    const bool usable = e > 0 && std::isfinite(e);

    // 4. A parameter without limits gets bounds for its first step only; its
    // kind stays 1, so nothing else treats them as limits.
    if (vd7inx.partype[ipar] == 1 && usable) {
        vd7ext.lolim[ipar] = x0 - 100 * e;
        vd7ext.uplim[ipar] = x0 + 100 * e;
    }

    // 5. How far the other parameters move, per parabolic error of ipar,
    // along their correlation with it; numbered as they will be once ipar is
    // fixed.  A diagonal element that is no positive number gives no
    // direction to follow: the others then start where they are.
    double shift[maxvar + 1] = {};
    const double vqq = vd7vat.vhsave[packed(q, q)];
    if (vqq > 0) {
        const double c = std::sqrt(vd7min.up / vqq);
        int k = 0;
        for (int i = 1; i <= nparsav; ++i) {
            if (i == q) continue;
            ++k;
            shift[k] = c * vd7vat.vhsave[packed(i, q)];
        }
    }

    // 6.
    int fixerr = 0;
    vdfixp(q, fixerr);
    if (fixerr != 0) {
        vdputl(
            out,
            Line().a(" VELDAN ERROR. CANNOT FIX PARAMETER").i(ipar, 5).a("    INTERNAL").i(q, 5));
    } else {
        // 7. The positive error, then the negative one.
        const std::string_view name = vd7nam.parnam[ipar].view();
        bool newmin = false;
        for (int isw = 1; isw <= 2; ++isw) {
            const double sig = isw == 1 ? 1.0 : -1.0;
            const std::string_view csig = isw == 1 ? "POSI" : "NEGA";
            if (vd7flg.printlev > 1) {
                vdputl(out, "");
                vdputl(out, Line()
                                .a(" DETERMINATION OF ")
                                .a(csig)
                                .a("TIVE MINOS ERROR FOR PARAMETER")
                                .i(ipar, 3)
                                .x(2)
                                .a(name));
            }
            if (vd7flg.covstat < 1) vdwarn("D", "MINOS", "NO COVARIANCE MATRIX.");
            vd7cnv.strategy = std::max(strategysav - 1, 0);

            // 7.4 The first step, kept inside the limits.
            double err = 0;
            // The crossing status, or the one that stands for it when no
            // search can be made.
            int crstat = 3;
            bool search = false;
            double xnew = x0;
            double step = 0;
            if (usable) {
                xnew = x0 + sig * e;
                xnew = std::min(xnew, vd7ext.uplim[ipar]);
                xnew = std::max(xnew, vd7ext.lolim[ipar]);
                vd7ext.extval[ipar] = xnew;
                step = xnew - x0;
                // At its limit on this side.  A step of exactly 0 counts so
                // too: at x0 = 0 the ratio would be 0/0.
                if (step == 0 || std::abs(step) / (std::abs(x0) + std::abs(xnew)) < vd7cns.epsmac) {
                    crstat = 1;
                } else {
                    search = true;
                }
            }

            double tcross = 0;
            if (search) {
                // 7.5 The others start where their correlation takes them.
                const double r = step / e;
                for (int i = 1; i <= vd7npr.npar; ++i) {
                    vd7int.xint[i] = vd7int.xtmp[i] + r * shift[i];
                }
                if (vd7flg.printlev > 1) {
                    vdputl(out, "");
                    vdputl(out, Line()
                                    .a(" PARAMETER")
                                    .i(ipar, 4)
                                    .a(" SET TO")
                                    .e(x0, 11, 3)
                                    .a(" + ")
                                    .e(step, 10, 3)
                                    .a(" = ")
                                    .e(xnew, 12, 3));
                }
                // 7.7 t = 0 is the first step, t = -1 the minimum; each inner
                // minimization may use the call limit of the command.
                vd7xcr.crpar1 = ipar;
                vd7xcr.crpar2 = 0;
                vd7xcr.crxmid = xnew;
                vd7xcr.crxdir = step;
                vd7min.amin = aminsav;
                vd7cnv.maxcalls = maxcallssav;
                vdcros(fcn, tcross, crstat, userarg);

                // 7.8 A lower minimum on the way ends the analysis here: the
                // engine stays at the new point for the next minimization.
                if (aminsav - vd7min.amin > double(0.01f) * vd7min.up) {
                    vd7log.newmin = true;
                    vd7flg.covstat = 0;
                    vd7min.covchg = 1;
                    vd7flg.minstat = 0;
                    const double xkeep = vd7ext.extval[ipar];
                    vd7cnv.limmode = 1;
                    vdfree(1);
                    vd7ext.extval[ipar] = xkeep;
                    vdexin(vd7int.xint);
                    vd7min.edm = vd7cns.edmbig;
                    newmin = true;
                    break;
                }
            }

            if (crstat == 1) {
                if (vd7flg.printlev > 0) {
                    vdputl(out, Line()
                                    .x(5)
                                    .a("THE ")
                                    .a(csig)
                                    .a("TIVE MINOS ERROR OF PARAMETER")
                                    .i(ipar, 3)
                                    .a(", ")
                                    .a(name)
                                    .a(", EXCEEDS ITS LIMIT."));
                    vdputl(out, "");
                }
                err = vd7cns.undefv;
            } else if (crstat == 2) {
                if (vd7flg.printlev > 0) {
                    vdputl(out, Line()
                                    .x(9)
                                    .a("THE ")
                                    .a(csig)
                                    .a("TIVE MINOS ERROR")
                                    .i(ipar, 4)
                                    .a(" REQUIRES MORE THAN")
                                    .i(maxcallssav, 5)
                                    .a(" FUNCTION CALLS."));
                    vdputl(out, "");
                }
                err = 0;
            } else if (crstat == 0) {
                err = vd7xcr.crxmid - x0 + tcross * vd7xcr.crxdir;
                if (vd7flg.printlev > 1) {
                    vdputl(out, "");
                    vdputl(out, Line()
                                    .x(9)
                                    .a("THE ")
                                    .a(csig)
                                    .a("TIVE MINOS ERROR OF PARAMETER")
                                    .i(ipar, 3)
                                    .a(" ,")
                                    .a(name, 10)
                                    .a(", IS")
                                    .e(err, 12, 4));
                }
            } else {
                // 3, and any status the search does not give: no error.
                if (vd7flg.printlev > 0) {
                    vdputl(out, Line()
                                    .x(25)
                                    .a(csig)
                                    .a("TIVE MINOS ERROR NOT CALCULATED FOR PARAMETER")
                                    .i(ipar, 4));
                    vdputl(out, "");
                }
                err = 0;
            }
            if (vd7flg.printlev > 1) {
                Line stars;
                stars.x(5);
                for (int m = 1; m <= 74; ++m) stars.a("*");
                vdputl(out, stars);
            }

            // 7.10
            if (isw == 1) {
                vd7err.errplus[q] = err;
            } else {
                vd7err.errminus[q] = err;
            }
            if (ipar2 >= 1 && ipar2 <= vd7npr.nuext && ipar2 <= maxpar) {
                if (isw == 1) {
                    other2pos = vd7ext.extval[ipar2];
                } else {
                    other2neg = vd7ext.extval[ipar2];
                }
            }
        }

        // 8. Back to the minimum as it was.
        if (!newmin) {
            vd7cnv.limmode = 1;
            vdfree(1);
            for (int m = 1; m <= ntri; ++m) vd7var.vhmat[m] = vd7vat.vhsave[m];
            for (int i = 1; i <= nparsav; ++i) {
                vd7err.errparab[i] = errparabsav[i];
                vd7err.gcorr[i] = gcorrsav[i];
                vd7int.xint[i] = vd7int.xtmp[i];
            }
            vdinex(vd7int.xint);
            vd7min.edm = edmsav;
            vd7min.amin = aminsav;
            vd7flg.covstat = covstatsav;
            vd7flg.minstat = minstatsav;
            vd7min.covchg = covchgsav;
        }
    }

    // 9. On every exit.
    vd7cnv.limmode = 0;
    vd7cnv.maxcalls = maxcallssav;
    vd7cnv.strategy = strategysav;
}

}  // namespace veldan
