#include <algorithm>
#include <cmath>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "state/state.h"

namespace veldan {
namespace {

constexpr int lenbuf = 115;  // characters of a map line

// One grid value.  The map keeps the calling protocol of every evaluation
// (a copy of npar, gfcn, a local value, extval, code 4) but does not count
// its calls: nfcall and maxcalls stay out of it.
double mapval(vd_fcn fcn, void *userarg) {
    int npar = vd7npr.npar;
    double fval = vd7cns.undefv;
    if (fcn != nullptr) fcn(npar, vd7der.gfcn + 1, &fval, vd7ext.extval + 1, 4, userarg);
    return fval;
}

// The values of one row of the grid, y at extval(pary) and x at
// xlo + (ix - 1) bx for ix = 1..n, into row(1..n); extval(parx) is left at
// the last x.  The points are independent, so with workers or a batch
// evaluator they go in batches; the first failure in the row's order is
// raised as the one-by-one call would have raised it.
void maprow(vd_fcn fcn, void *userarg, int parx, double xlo, double bx, int n, double *row) {
    if (fcn == nullptr || !vdbpar()) {
        for (int ix = 1; ix <= n; ++ix) {
            vd7ext.extval[parx] = xlo + (ix - 1) * bx;
            row[ix] = mapval(fcn, userarg);
        }
        return;
    }
    for (int ix = 1; ix <= n;) {
        const BatchScope scope;
        Batch &b = scope.b;
        const int first = ix;
        for (; ix <= n && b.n < maxbat; ++ix) vdbadd(b)[parx - 1] = xlo + (ix - 1) * bx;
        vdbeva(b, fcn, userarg, 4);
        for (int i = 0; i < b.n; ++i) {
            if (b.err[i]) vdbrai(b.err[i]);
            row[first + i] = b.f[i];
        }
    }
    vd7ext.extval[parx] = xlo + (n - 1) * bx;
}

}  // namespace

// A character map of FCN over a grid in the plane of parx and pary, the other
// parameters held at their values: each cell shows the lowest contour level
// AMIN + k**2 UP that crosses it, as the digit (or letter) k.  Nothing is
// minimized; every grid point costs one call.
void vdcntr(vd_fcn fcn, int parx, int pary, int &istat, void *userarg) {
    constexpr std::string_view clabel = "0123456789ABCDEFGHIJ";
    const int out = vd7iou.unitout;
    const int nuext = std::min(vd7npr.nuext, maxpar);

    // 1.
    if (parx < 1 || parx > nuext || pary < 1 || pary > nuext || vd7inx.intofext[parx] <= 0 ||
        vd7inx.intofext[pary] <= 0 || parx == pary) {
        vdputl(out, " INVALID PARAMETER NUMBER(S) REQUESTED.  IGNORED.");
        vdputl(out, "");
        istat = 1;
        return;
    }

    // 2.
    if (vd7flg.covstat < 1) {
        vdhess(fcn, userarg);
        vdwerr();
    }

    // 3.  A span that is not a number counts as not given.
    const double x0 = vd7ext.extval[parx];
    const double y0 = vd7ext.extval[pary];
    double span = vd7arg.cmdarg[3];
    if (!(span > 0)) span = 2;
    const double ex = vd7err.errparab[vd7inx.intofext[parx]];
    const double ey = vd7err.errparab[vd7inx.intofext[pary]];
    double xlo = x0 - span * ex;
    double xup = x0 + span * ex;
    double ylo = y0 - span * ey;
    double yup = y0 + span * ey;
    if (vd7inx.partype[parx] > 1) {
        xlo = std::max(xlo, vd7ext.lolim[parx]);
        xup = std::min(xup, vd7ext.uplim[parx]);
    }
    if (vd7inx.partype[pary] > 1) {
        ylo = std::max(ylo, vd7ext.lolim[pary]);
        yup = std::min(yup, vd7ext.uplim[pary]);
    }

    // 4.
    int nx = 0;
    int ny = 0;
    const int g = vdtrnc(vd7arg.cmdarg[4]);
    if (g > 0) {
        nx = g;
        ny = g;
    } else {
        nx = std::min(25, vd7iou.pagewid - 15);
        // SET LINes stores any length below its bound; one below the
        // integer range's floor plus 7 acts as any other short page.
        ny = std::min(25, std::max(vd7iou.pagelen, 0) - 7);
    }
    if (nx < 11) nx = 11;
    if (ny < 11) ny = 11;
    if (nx > lenbuf - 1) nx = lenbuf - 1;
    // Rows are held to the widest number of columns too: every cell is an
    // FCN call that no call limit counts, so a grid size of, say, 1e9 would
    // otherwise keep the map running for good.
    if (ny > lenbuf - 1) ny = lenbuf - 1;

    // A range without room (a parabolic error of 0, or a value on or beyond
    // a limit) has no cells to draw and no column of the minimum; one that
    // is not finite has no grid.  Both are refused before any drawing.
    // The negated comparisons also refuse a width that is not a number.
    const double xwid = xup - xlo;
    const double ywid = yup - ylo;
    if (!(xwid > 0) || !(ywid > 0) || !(xwid / nx > 0) || !(ywid / ny > 0)) {
        vdputl(out, " CONTOUR RANGE OF ZERO WIDTH.  IGNORED.");
        vdputl(out, "");
        istat = 2;
        return;
    }
    if (!std::isfinite(xwid) || !std::isfinite(ywid)) {
        vdputl(out, " CONTOUR RANGE IS NOT FINITE.  IGNORED.");
        vdputl(out, "");
        istat = 2;
        return;
    }

    // 5.  The minimum lies inside the range, so its column is 1 to nx + 1;
    // a value outside (not yet brought inside its limits) has none.
    const double bx = xwid / nx;
    const double by = ywid / ny;
    const double cmin = (x0 - xlo) * nx / xwid;
    const int colmin = cmin >= 0 && cmin < nx + 1 ? static_cast<int>(cmin) + 1 : 0;

    // 6.  The squares are exact in single precision, as the levels need them.
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);
    const double amin = vd7min.amin;
    const double up = vd7min.up;
    double levels[20 + 1] = {};
    levels[1] = amin + double(0.01f) * up;
    for (int i = 2; i <= 20; ++i) {
        const float k = static_cast<float>(i - 1);
        levels[i] = amin + double(k * k) * up;
    }

    // 7.  The top row; the column where x changes sign from negative to
    // positive between two grid points (none when a point lies on 0); the
    // "*" line and the "-" line.
    double urow[lenbuf + 1] = {};
    double lrow[lenbuf + 1] = {};
    char starline[lenbuf + 1];
    char dashline[lenbuf + 1];
    char line[lenbuf + 1];
    for (int k = 0; k <= lenbuf; ++k) {
        starline[k] = dashline[k] = line[k] = ' ';
    }
    vd7ext.extval[pary] = yup;
    int colzero = 0;
    double xprev = 0;
    maprow(fcn, userarg, parx, xlo, bx, nx + 1, urow);
    for (int ix = 1; ix <= nx + 1; ++ix) {
        const double x = xlo + (ix - 1) * bx;
        if (ix > 1 && xprev < 0 && x > 0) colzero = ix - 1;
        xprev = x;
        starline[ix] = '*';
        dashline[ix] = '-';
    }

    // 8.
    vdputl(out, Line().a(" Y-AXIS: PARAMETER ").i(pary, 3).a(": ").a(vd7nam.parnam[pary].view()));
    if (colzero > 0) {
        dashline[colzero] = '+';
        vdputl(out, Line().x(12).x(colzero).a("X=0"));
    }

    // 9.  Two rows of values at a time.  The loop ends at the last row
    // without ever counting past ny, whatever size was asked for.
    double ycur = yup;
    for (int r = 1;; ++r) {
        const double ynew = ycur - by;
        const char *background = nullptr;
        if (ycur > y0 && y0 > ynew) background = starline;
        if (ycur > 0 && 0 > ynew) background = dashline;
        if (background != nullptr) {
            std::copy(background, background + lenbuf + 1, line);
        } else {
            std::fill(line, line + lenbuf + 1, ' ');
            if (colmin > 0) line[colmin] = '*';
            if (colzero > 0) line[colzero] = ':';
        }
        vd7ext.extval[pary] = ynew;
        const double ylabel = ynew + by / 2;
        if (r > 1) {
            for (int ix = 1; ix <= nx + 1; ++ix) urow[ix] = lrow[ix];
        }
        maprow(fcn, userarg, parx, xlo, bx, nx + 1, lrow);
        for (int ix = 1; ix <= nx; ++ix) {
            double fmin = urow[ix];
            double fmax = fmin;
            for (const double f : {urow[ix + 1], lrow[ix], lrow[ix + 1]}) {
                if (f < fmin) fmin = f;
                if (f > fmax) fmax = f;
            }
            for (int i = 1; i <= 20; ++i) {
                if (levels[i] > fmin) {
                    if (levels[i] < fmax) line[ix] = clabel[static_cast<size_t>(i - 1)];
                    break;
                }
            }
        }
        vdputl(out, Line()
                        .a(" ")
                        .g(ylabel, 12, 4)
                        .a(" ")
                        .a(std::string_view(line + 1, static_cast<size_t>(nx))));
        ycur = ynew;
        if (r >= ny) break;
    }

    // 10.
    std::fill(line, line + lenbuf + 1, ' ');
    line[1] = 'I';
    if (colmin > 0) line[colmin] = 'I';
    line[nx] = 'I';
    vdputl(out, Line().x(14).a(std::string_view(line + 1, static_cast<size_t>(nx))));

    // 11.
    if (nx <= 26) {
        const int gapa = std::max(nx - 12, 2);
        const int gapb = gapa / 2;
        vdputl(out, Line().x(8).g(xlo, 12, 4).x(gapa).g(xup, 12, 4));
        vdputl(out, Line().x(14).x(gapb).g(x0, 12, 4));
    } else {
        const int gapa = std::max(nx - 24, 2) / 2;
        const int gapb = gapa > 10 ? gapa - 6 : gapa;
        vdputl(out, Line().x(8).g(xlo, 12, 4).x(gapa).g(x0, 12, 4).x(gapb).g(xup, 12, 4));
    }

    // 12.
    vdputl(out, Line()
                    .x(6)
                    .a(" X-AXIS: PARAMETER")
                    .i(parx, 3)
                    .a(": ")
                    .a(vd7nam.parnam[parx].view())
                    .a("  ONE COLUMN=")
                    .g(bx, 12, 4));
    vdputl(out,
           Line().a(" FUNCTION VALUES: F(I)=").g(amin, 12, 4).a(" +").g(up, 12, 4).a(" *I**2"));

    // 13.
    vd7ext.extval[parx] = x0;
    vd7ext.extval[pary] = y0;
    istat = 0;
}

}  // namespace veldan
