#include <algorithm>
#include <cmath>
#include <string_view>

#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// The call limit of every inner minimization, 100 (npts + 5)(npar + 1),
// formed wide and capped so that a caller's large npts cannot overflow it.
int contcalls(int npts, int npar) {
    const long long c = 100LL * (static_cast<long long>(npts) + 5) * (npar + 1);
    return static_cast<int>(std::min<long long>(c, 1000000000LL));
}

// The plot of the minimum (x0, y0), invisible but carrying the cross-hair,
// and of np points with the character c, or the four characters of chars.
void plotpoints(double x0, double y0, const double *xcont, const double *ycont, int np,
                std::string_view chars) {
    vd7rpt.ptx[1] = x0;
    vd7rpt.pty[1] = y0;
    vd7cpt.ptch[1] = ' ';
    for (int k = 1; k <= np; ++k) {
        vd7rpt.ptx[k + 1] = xcont[k];
        vd7rpt.pty[k + 1] = ycont[k];
        vd7cpt.ptch[k + 1] = chars.size() == 1 ? chars[0] : chars[static_cast<size_t>(k - 1)];
    }
    vdplot(vd7rpt.ptx, vd7rpt.pty, vd7cpt.ptch, np + 1, vd7iou.unitout, vd7iou.pagewid,
           vd7iou.pagelen);
}

// One end of a MINOS error as a contour coordinate.  An error beyond the
// limit puts the point on the limit; an error of the wrong sign (0 after a
// failed search or a new minimum, or no number at all) loses the point.
bool minosend(double err, double x0, double limit, bool positive, double &value) {
    if (err == vd7cns.undefv) {
        value = limit;
        vdwarn("W", "VDContour ", "Contour squeezed by parameter limits.");
        return true;
    }
    // Written as the negation of the good sign so that a NaN fails too.
    if (positive ? !(err > 0) : !(err < 0)) return false;
    value = x0 + err;
    return true;
}

}  // namespace

// Points of the contour of parx and pary on which the function, minimized
// over the other variable parameters, is amin + up.  The first four are the
// ends of the two MINOS errors; each further one is the crossing on a line
// outward from the middle of the widest gap, so that the points stay in
// order around the curve and spread evenly in units of the contour's width.
void vdcont(vd_fcn fcn, int parx, int pary, int npts, double *xcont, double *ycont, int &nfound,
            void *userarg) {
    const int out = vd7iou.unitout;
    const long long nfcall0 = vd7cnv.nfcall;

    // 1.  Checks.  Nothing of the fit changes on a user error.
    const int nuext = std::min(vd7npr.nuext, maxpar);
    if (parx < 1 || parx > nuext || pary < 1 || pary > nuext || vd7inx.intofext[parx] <= 0 ||
        vd7inx.intofext[pary] <= 0 || vd7inx.intofext[parx] == vd7inx.intofext[pary] ||
        xcont == nullptr || ycont == nullptr) {
        vdputl(out, " INVALID PARAMETER NUMBERS.");
        nfound = -1;
        vd7tit.cstatus = "USER ERROR";
        vd7tit.fromop = "VDContou";
        vd7cnv.nfcallfrom = nfcall0;
        return;
    }
    if (npts <= 3) {
        vdputl(out, " LESS THAN FOUR POINTS REQUESTED.");
        nfound = -1;
        vd7tit.cstatus = "USER ERROR";
        vd7tit.fromop = "VDContou";
        vd7cnv.nfcallfrom = nfcall0;
        return;
    }

    // 2.  Set-up.
    vd7cnv.maxcalls = contcalls(npts, vd7npr.npar);
    vdcuve(fcn, userarg);
    const double x0 = vd7ext.extval[parx];
    const double y0 = vd7ext.extval[pary];
    nfound = 0;
    vd7tit.fromop = "VDContou";

    // 3.  Heading.
    if (vd7flg.printlev >= 0) {
        vdputl(
            out,
            Line().a(" ").a("START VDCONTOUR CALCULATION OF").i(npts, 4).a(" POINTS ON CONTOUR."));
        if (vd7npr.npar == 3) {
            int third = 0;
            for (int i = 1; i <= vd7npr.npar; ++i) {
                const int e = vd7inx.extofint[i];
                if (e != parx && e != pary) third = e;
            }
            vdputl(out, Line()
                            .a(" ")
                            .a("EACH POINT IS A MINIMUM WITH RESPECT TO PARAMETER ")
                            .i(third, 3)
                            .x(2)
                            .a(vd7nam.parnam[third].view(), 10));
        } else if (vd7npr.npar > 3) {
            vdputl(out, Line()
                            .a(" ")
                            .a("EACH POINT IS A MINIMUM WITH RESPECT TO THE OTHER")
                            .i(vd7npr.npar - 2, 3)
                            .a(" VARIABLE PARAMETERS."));
        }
    }

    // 4.  The first four points by MINOS: left, bottom, right, top.
    double other2pos = 0;
    double other2neg = 0;
    bool found = false;
    double sx = 0;
    double sy = 0;
    vdmnot(fcn, parx, pary, other2pos, other2neg, userarg);
    {
        const int qx = vd7inx.intofext[parx];
        found = qx > 0 && minosend(vd7err.errminus[qx], x0, vd7ext.lolim[parx], false, xcont[1]) &&
                minosend(vd7err.errplus[qx], x0, vd7ext.uplim[parx], true, xcont[3]);
    }
    if (found) {
        ycont[1] = other2neg;
        ycont[3] = other2pos;
        sx = 1 / (xcont[3] - xcont[1]);
        vdmnot(fcn, pary, parx, other2pos, other2neg, userarg);
        const int qy = vd7inx.intofext[pary];
        found = qy > 0 && minosend(vd7err.errminus[qy], y0, vd7ext.lolim[pary], false, ycont[2]) &&
                minosend(vd7err.errplus[qy], y0, vd7ext.uplim[pary], true, ycont[4]);
        if (found) {
            xcont[2] = other2neg;
            xcont[4] = other2pos;
            sy = 1 / (ycont[4] - ycont[2]);
        }
    }

    // 9.  Failure to find four points.
    if (!found) {
        vdputl(out, " VDCONT UNABLE TO FIND FOUR POINTS.");
        vd7ext.extval[parx] = x0;
        vd7ext.extval[pary] = y0;
        nfound = 0;
        vd7tit.cstatus = "FAILED    ";
        vd7tit.fromop = "VDContou";
        vd7cnv.nfcallfrom = nfcall0;
        return;
    }

    // 5.  Debug plot.
    if (vd7flg.dbgopt[6] != 0) {
        vdputl(out, " Plot of four points found by MINOS");
        plotpoints(x0, y0, xcont, ycont, 4, "ABCD");
    }

    // 6.  Save what the inner minimizations disturb; the internal values go
    // into xtmp, which fixing and releasing carry along with the slots.
    const int savcovstat = vd7flg.covstat;
    const int savminstat = vd7flg.minstat;
    const double savedm = vd7min.edm;
    const int savstrategy = vd7cnv.strategy;
    const double savcovchg = vd7min.covchg;
    const double savamin = vd7min.amin;
    const int savnpar = vd7npr.npar;
    const int savmaxcalls = vd7cnv.maxcalls;
    double savgcorr[maxvar + 1];
    double saverrparab[maxvar + 1];
    for (int i = 1; i <= savnpar; ++i) {
        vd7int.xtmp[i] = vd7int.xint[i];
        savgcorr[i] = vd7err.gcorr[i];
        saverrparab[i] = vd7err.errparab[i];
    }
    const int ntri = savnpar * (savnpar + 1) / 2;
    for (int k = 1; k <= ntri; ++k) vd7vat.vhsave[k] = vd7var.vhmat[k];
    vd7min.tolsave = 0.5 * vd7min.tolerance;

    // Both parameters are fixed, pary's internal number taken after parx's
    // fix has moved it.  A refused fix (the fixed stack full) leaves no
    // plane to search in: the four points are all there is.
    int nfix = 0;
    int fixerr = 0;
    vdfixp(vd7inx.intofext[parx], fixerr);
    if (fixerr == 0) {
        ++nfix;
        vdfixp(vd7inx.intofext[pary], fixerr);
        if (fixerr == 0) ++nfix;
    }

    // 7.  Further points, each in the widest gap.
    int n = 4;
    while (nfix == 2 && n < npts) {
        // 7.1  The first widest gap in scaled units.  A gap that is no
        // number never wins; when none wins there is no line to search.
        double big = 0;
        int ka = 0;
        for (int k = 1; k <= n; ++k) {
            const int k1 = k == n ? 1 : k + 1;
            const double a = (xcont[k] - xcont[k1]) * sx;
            const double b = (ycont[k] - ycont[k1]) * sy;
            const double d = a * a + b * b;
            if (d > big) {
                big = d;
                ka = k;
            }
        }
        bool stop = ka == 0;
        const int kb = ka == n ? 1 : ka + 1;

        // 7.2 .. 7.6  The line from the middle of the gap, and once from a
        // quarter of the way when that fails.
        double w1 = 0.5;
        double w2 = 0.5;
        bool inserted = false;
        for (int attempt = 1; attempt <= 2 && !stop; ++attempt) {
            vd7xcr.crxmid = w1 * xcont[ka] + w2 * xcont[kb];
            vd7xcr.crymid = w1 * ycont[ka] + w2 * ycont[kb];
            const double dx = ycont[kb] - ycont[ka];
            const double dy = xcont[ka] - xcont[kb];
            const double s = std::max(std::abs(dx * sx), std::abs(dy * sy));
            // A scale of no size or beyond all size gives no direction.
            if (!(s > 0) || !std::isfinite(s)) {
                stop = true;
                break;
            }
            vd7xcr.crxdir = dx / s;
            vd7xcr.crydir = dy / s;
            vd7xcr.crpar1 = parx;
            vd7xcr.crpar2 = pary;
            vd7min.amin = savamin;

            double tcross = 0;
            int crstat = 3;
            vdcros(fcn, tcross, crstat, userarg);

            if (crstat == 0 || crstat == 1) {
                for (int j = n; j >= ka + 1; --j) {
                    xcont[j + 1] = xcont[j];
                    ycont[j + 1] = ycont[j];
                }
                xcont[ka + 1] = vd7xcr.crxmid + tcross * vd7xcr.crxdir;
                ycont[ka + 1] = vd7xcr.crymid + tcross * vd7xcr.crydir;
                ++n;
                inserted = true;
                break;
            }
            if (attempt == 1) {
                vdwarn("W", "VDContour ", "Cannot find midpoint, try closer.");
                w1 = 0.75;
                w2 = 0.25;
            }
        }
        if (inserted) continue;

        // 7.7
        if (vd7flg.printlev >= 0) {
            vdputl(out, Line()
                            .a(" VDCONT CANNOT FIND NEXT")
                            .a(" POINT ON CONTOUR.  ONLY ")
                            .i(n, 3)
                            .a(" POINTS FOUND."));
        }
        break;
    }

    // 8.  End of the search.
    nfound = n;
    vd7tit.cstatus = n < npts ? "INCOMPLETE" : "SUCCESSFUL";

    // 8.1  The plot shows at most 100 points besides the minimum.
    if (vd7flg.printlev >= 0) {
        vdputl(out,
               Line().a(" Y-AXIS: PARAMETER ").i(pary, 3).x(2).a(vd7nam.parnam[pary].view(), 10));
        plotpoints(x0, y0, xcont, ycont, std::min(n, maxpts - 1), "X");
        vdputl(
            out,
            Line().x(25).a("X-AXIS: PARAMETER ").i(parx, 3).x(2).a(vd7nam.parnam[parx].view(), 10));
    }

    // 8.2  The listing in two columns; with n odd the middle point h comes
    // alone on the last line.
    if (vd7flg.printlev >= 1) {
        vdputl(out, "");
        vdputl(out, Line()
                        .i(n, 5)
                        .a(" POINTS ON CONTOUR.   FMIN=")
                        .g(savamin, 13, 5)
                        .a("   ERRDEF=")
                        .g(vd7min.up, 11, 3));
        vdputl(out, Line()
                        .x(9)
                        .a(vd7nam.parnam[parx].view(), 10)
                        .x(3)
                        .a(vd7nam.parnam[pary].view(), 10)
                        .x(18)
                        .a(vd7nam.parnam[parx].view(), 10)
                        .x(3)
                        .a(vd7nam.parnam[pary].view(), 10));
        const int h = (n + 1) / 2;
        const int m = n / 2;
        for (int j = 1; j <= m; ++j) {
            vdputl(out, Line()
                            .a(" ")
                            .i(j, 5)
                            .g(xcont[j], 13, 5)
                            .g(ycont[j], 13, 5)
                            .x(10)
                            .i(h + j, 5)
                            .g(xcont[h + j], 13, 5)
                            .g(ycont[h + j], 13, 5));
        }
        if (n % 2 != 0) {
            vdputl(out, Line().a(" ").i(h, 5).g(xcont[h], 13, 5).g(ycont[h], 13, 5));
        }
    }

    // 8.3  Back to the minimum with its matrix and status.
    vd7cnv.limmode = 1;
    for (int k = 1; k <= nfix; ++k) vdfree(1);
    for (int k = 1; k <= ntri; ++k) vd7var.vhmat[k] = vd7vat.vhsave[k];
    for (int i = 1; i <= savnpar; ++i) {
        vd7err.gcorr[i] = savgcorr[i];
        vd7err.errparab[i] = saverrparab[i];
        vd7int.xint[i] = vd7int.xtmp[i];
    }
    vdinex(vd7int.xint);
    vd7min.edm = savedm;
    vd7min.amin = savamin;
    vd7flg.covstat = savcovstat;
    vd7flg.minstat = savminstat;
    vd7min.covchg = savcovchg;
    vd7cnv.limmode = 0;
    vd7cnv.maxcalls = savmaxcalls;
    vd7cnv.strategy = savstrategy;
    vd7ext.extval[parx] = x0;
    vd7ext.extval[pary] = y0;

    // 10.
    vd7tit.fromop = "VDContou";
    vd7cnv.nfcallfrom = nfcall0;
}

}  // namespace veldan
