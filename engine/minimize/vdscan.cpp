#include <algorithm>
#include <cmath>

#include "command/command.h"
#include "evaluate/evaluate.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// Append a point to the plot list.  The list can be longer than the shared
// plot arrays: a scan over a given range has 101 grid points and one over
// the error range up to 103, behind the two leading points.  Once the arrays
// are full, every further point takes the last slot, so the plot still ends
// at the last grid point and shows the whole range; only the few grid
// points just before the end are missing from the picture.  Every grid
// point is evaluated and counts for the minimum all the same.
void addpoint(int &np, double u, double f, char c) {
    np = std::min(np + 1, maxpts);
    vd7rpt.ptx[np] = u;
    vd7rpt.pty[np] = f;
    vd7cpt.ptch[np] = c;
}

}  // namespace

// The parameter scan: FCN along one parameter at a time on a regular grid,
// the others held at their current values, plotted against that parameter.
// The best grid value of each parameter becomes its current value.
void vdscan(vd_fcn fcn, void *userarg) {
    const int out = vd7iou.unitout;

    // 1.  An end that is not a number counts as not given, as every
    // argument of the executor does; it would make every grid point one.
    const double c3 = std::isnan(vd7arg.cmdarg[3]) ? 0 : vd7arg.cmdarg[3];
    const double c4 = std::isnan(vd7arg.cmdarg[4]) ? 0 : vd7arg.cmdarg[4];
    const double from = std::min(c3, c4);
    const double to = std::max(c3, c4);

    // 2.  A count just short of an integer counts as that integer.
    int n = vdtrnc(vd7arg.cmdarg[2] + double(0.01f));
    if (n <= 1) n = 41;
    if (n > 101) n = 101;

    // 3.
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);
    const int pone = vdtrnc(vd7arg.cmdarg[1] + double(0.1f));
    vd7tit.cstatus = "NO CHANGE ";
    const int nuext = std::min(vd7npr.nuext, maxpar);
    int pfirst = 1;
    int plast = nuext;
    if (pone > 0) {
        // The executor checked the number truncated without the 0.1 that is
        // added here, so 2.95 can name a parameter it did not check.
        if (pone > nuext || vd7inx.intofext[pone] <= 0) {
            vdputl(out, Line().a(" PARAMETER").i(pone, 4).a(" NOT VARIABLE."));
            return;
        }
        pfirst = pone;
        plast = pone;
    }

    for (int p = pfirst; p <= plast; ++p) {
        const int k = vd7inx.intofext[p];
        if (k <= 0 || k > vd7npr.npar) continue;

        // 4.1  The origin of the plot, then the starting point.
        double best = vd7ext.extval[p];
        int np = 0;
        addpoint(np, best, vd7min.amin, ' ');
        addpoint(np, best, vd7min.amin, 'X');

        // 4.2  The grid: its first point, its step and its count.
        double u = 0;
        double step = 0;
        int npts = n;
        const bool limits = vd7inx.partype[p] > 1;
        if (!limits && from == to) {
            double binlo = 0;
            double binhi = 0;
            double binw = 0;
            int nbin = 0;
            vdbins(best - vd7err.errparab[k], best + vd7err.errparab[k], n, binlo, binhi, nbin,
                   binw);
            u = binlo;
            step = binw;
            // At most one bin more than the budget; the bound only matters
            // for an interval that is not a number.
            npts = std::clamp(nbin + 1, 0, n + 2);
        } else if (!limits) {
            u = from;
            step = (to - from) / double(static_cast<float>(n - 1));
        } else if (from == to) {
            u = vd7ext.lolim[p];
            step = (vd7ext.uplim[p] - vd7ext.lolim[p]) / double(static_cast<float>(n - 1));
        } else {
            const double lo = std::max(from, vd7ext.lolim[p]);
            const double hi = std::min(to, vd7ext.uplim[p]);
            if (lo >= hi) {
                // Printed whatever the print level.
                vdputl(out, Line().a(" REQUESTED RANGE OUTSIDE LIMITS FOR PARAMETER ").i(p, 3));
                vdputl(out, "");
                continue;
            }
            u = lo;
            step = (hi - lo) / double(static_cast<float>(n - 1));
        }

        // 4.3  The new best value waits for the end of the scan: all grid
        // points are evaluated with the other parameters where they were.
        // So they are independent evaluations: with workers or a batch
        // evaluator they go in batches, taken back in the grid's order.
        auto take = [&](double x, double f) {
            addpoint(np, x, f, '*');
            if (f < vd7min.amin) {
                vd7min.amin = f;
                best = x;
                vd7tit.cstatus = "IMPROVED  ";
            }
        };
        if (fcn != nullptr && vdbpar()) {
            for (int m = 1; m <= npts;) {
                const BatchScope scope;
                Batch &b = scope.b;
                double grid[maxbat];
                int nb = 0;
                for (; m <= npts && nb < maxbat; ++m) {
                    if (m > 1) u = u + step;
                    vdbadd(b)[p - 1] = u;
                    grid[nb++] = u;
                }
                vdbeva(b, fcn, userarg, 4);
                for (int i = 0; i < nb; ++i) {
                    double f = 0;
                    std::exception_ptr err;
                    vd7ext.extval[p] = grid[i];
                    if (!vdbget(b, i, f, err)) vdbrai(err);
                    take(grid[i], f);
                }
            }
        } else {
            for (int m = 1; m <= npts; ++m) {
                if (m > 1) u = u + step;
                vd7ext.extval[p] = u;
                take(u, vdcall(fcn, userarg, 4));
            }
        }

        // 4.4
        vd7ext.extval[p] = best;
        vdexin(vd7int.xint);

        // 4.5  The page-throw code stands in the carriage-control column.
        if (vd7flg.printlev >= 1) {
            vdputl(out, Line()
                            .i(vd7iou.pagethr, 1)
                            .a("SCAN OF PARAMETER NO.")
                            .i(p, 3)
                            .a(",  ")
                            .a(vd7nam.parnam[p].view(), 10));
            vdplot(vd7rpt.ptx, vd7rpt.pty, vd7cpt.ptch, np, out, vd7iou.pagewid, vd7iou.pagelen);
        }
    }

    // 5.
    if (vd7flg.printlev >= 0) vdprin(5, vd7min.amin);
}

}  // namespace veldan
