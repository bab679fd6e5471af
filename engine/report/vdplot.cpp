#include <cmath>

#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"
#include "state/vdtext.h"

namespace veldan {
namespace {

// The working line: the largest x budget is 100 bins, vdbins gives one more
// at most (two where a single-precision power of ten falls short of the
// exact one), and the frame adds a column on either side.  Some room is left
// beyond that.
constexpr int maxcol = 110;

// Grid positions are truncated towards zero.  A position far outside the
// frame (it cannot happen for points inside the binned ranges, but rounding
// is not to be trusted with the array bounds) is kept far outside, without
// overflowing the integer.
int grid_of(double r) {
    if (!(r > -1.0e9)) return -1000000000;
    if (r > 1.0e9) return 1000000000;
    return static_cast<int>(r);
}

}  // namespace

// Character plot: one text row per y bin, one column per x bin, the points
// drawn with their characters inside a frame of dots, with a dotted
// cross-hair through the origin.  The point arrays are sorted by decreasing y
// and overwritten with grid positions.
void vdplot(double *px, double *py, char *pch, int npoint, int unit, int width, int length) {
    constexpr char cdot = '.';
    constexpr char cslash = '/';
    constexpr char cblank = ' ';
    // A single-precision 0.001 widens both ranges.
    constexpr double widen = double(0.001f);

    // Bin budgets.  (Written without width - 20 for a width near the most
    // negative integer.)
    const int maxnx = width < 30 ? 10 : (width > 120 ? 100 : width - 20);
    const int maxny = length < 10 ? 10 : length;
    if (npoint <= 1) return;
    // No caller has more points than the shared plot arrays hold; a longer
    // count is cut to them, so nothing past element maxpts is ever touched.
    if (npoint > maxpts) npoint = maxpts;

    const double xorig = px[1];
    const double yorig = py[1];
    const char chorig = pch[1];

    // Bubble sort by decreasing y; equal values are swapped too.  A y that is
    // not a number ranks below every number, so that such points sink to the
    // end and the others stay in order.
    for (int pass = 1; pass <= npoint - 1; ++pass) {
        bool swapped = false;
        for (int j = 1; j <= npoint - pass; ++j) {
            if (py[j] > py[j + 1] || (std::isnan(py[j + 1]) && !std::isnan(py[j]))) continue;
            const double ty = py[j];
            py[j] = py[j + 1];
            py[j + 1] = ty;
            const double tx = px[j];
            px[j] = px[j + 1];
            px[j + 1] = tx;
            const char tc = pch[j];
            pch[j] = pch[j + 1];
            pch[j + 1] = tc;
            swapped = true;
        }
        if (!swapped) break;
    }

    // The ranges come from the finite coordinates only: a point at an
    // infinity or at no number cannot be placed and would spoil the binning.
    double xmax = 0;
    double xmin = 0;
    bool anyx = false;
    for (int k = 1; k <= npoint; ++k) {
        if (!std::isfinite(px[k])) continue;
        if (!anyx) {
            xmax = px[k];
            xmin = px[k];
            anyx = true;
        }
        if (px[k] > xmax) xmax = px[k];
        if (px[k] < xmin) xmin = px[k];
    }
    double dxx = widen * (xmax - xmin);
    xmax = xmax + dxx;
    xmin = xmin - dxx;
    int nx;
    double colw;
    vdbins(xmin, xmax, maxnx, xmin, xmax, nx, colw);

    // ymax is the first sorted point, ymin the last (of the finite ones).
    int kfirst = 1;
    while (kfirst < npoint && !std::isfinite(py[kfirst])) ++kfirst;
    int klast = npoint;
    while (klast > 1 && !std::isfinite(py[klast])) --klast;
    double ymax = std::isfinite(py[kfirst]) ? py[kfirst] : 0;
    double ymin = std::isfinite(py[klast]) ? py[klast] : 0;
    if (ymax == ymin) ymax = ymin + 1;
    double dyy = widen * (ymax - ymin);
    ymax = ymax + dyy;
    ymin = ymin - dyy;
    int ny;
    double rowh;
    vdbins(ymin, ymax, maxny, ymin, ymax, ny, rowh);

    // Origin of the cross-hair: point 1 when its character is blank, else the
    // middle of the binned ranges.
    double xo;
    double yo;
    if (chorig == cblank) {
        xo = xorig;
        yo = yorig;
    } else {
        xo = (xmax + xmin) / 2;
        yo = (ymax + ymin) / 2;
    }

    // Grid positions: xmin maps to column 2, ymax to row 2.
    const double ax = 1 / colw;
    const double bx = 2 - ax * xmin;
    const double ay = 1 / rowh;
    const double by = -2 - ay * ymin;
    for (int k = 1; k <= npoint; ++k) {
        px[k] = ax * px[k] + bx;
        py[k] = ny - ay * py[k] - by;
    }
    const int colorig = grid_of(ax * xo + bx);
    const int roworig = grid_of(ny - ay * yo - by);

    // The frame.  No count of bins may take a row past the working line;
    // the cut never bites for the counts vdbins gives.
    nx = nx + 2;
    if (nx > maxcol) nx = maxcol;
    ny = ny + 2;
    char cline[maxcol + 1];  // columns 1..nx
    bool overprint = false;
    int next = 1;  // first point not yet placed
    for (int i = 1; i <= ny; ++i) {
        const bool full = i == 1 || i == ny || i == roworig;
        for (int c = 1; c <= nx; ++c) cline[c] = full ? cdot : cblank;
        cline[1] = cdot;
        cline[nx] = cdot;
        if (colorig >= 1 && colorig <= nx) cline[colorig] = cdot;
        const double yval = ymax - (i - 1) * rowh;

        for (; next <= npoint; ++next) {
            // A point that was not finite has no place on the grid: it is
            // passed over rather than left to hold up the points after it.
            if (!std::isfinite(px[next]) || !std::isfinite(py[next])) continue;
            if (grid_of(py[next]) > i) break;
            const int ks = grid_of(px[next]);
            if (ks < 1 || ks > nx) continue;
            const char ch = pch[next];
            // A blank character is an invisible point (the blank origin of
            // SCAN): it leaves the cell as it is, dot of the cross-hair or
            // the character of another point.
            if (ch == cblank) continue;
            if (cline[ks] == cdot || cline[ks] == cblank) {
                cline[ks] = ch;
            } else if (cline[ks] != ch) {
                cline[ks] = '&';
                overprint = true;
            }
        }

        const std::string_view row(cline + 1, static_cast<size_t>(nx));
        // Every other row is labelled with its y value, starting with the
        // first; the last row always is.
        if (i % 2 == 1 || i == ny) {
            vdputl(unit, Line().x(1).g(yval, 14, 7).a(" ..").a(row));
        } else {
            vdputl(unit, Line().x(18).a(row));
        }
    }

    // The x axis: a slash every ten columns, a value under each slash.
    for (int c = 1; c <= nx; ++c) cline[c] = (c - 1) % 10 == 0 ? cslash : cblank;
    vdputl(unit, Line().x(18).a(std::string_view(cline + 1, static_cast<size_t>(nx))));
    Line axis;
    axis.x(12);
    int nxlab = (nx + 9) / 10;
    if (nxlab > 12) nxlab = 12;
    for (int k = 1; k <= nxlab; ++k) axis.g(xmin + 10 * (k - 1) * colw, 10, 4);
    vdputl(unit, axis);

    Text<30> chmess;
    if (overprint) chmess = "   Overprint character is &";
    vdputl(unit, Line().x(25).a("ONE COLUMN=").g(colw, 13, 7).a(chmess.view()));
}

}  // namespace veldan
