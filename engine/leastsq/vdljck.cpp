#include <algorithm>
#include <cmath>

#include "leastsq/leastsq.h"
#include "state/state.h"

namespace veldan {
namespace {

// The external step of internal parameter i for the check: sqrt(epsmac)
// relative to the larger of its value and its scale, towards the middle of
// its limits (a point beyond them is not the user's to see), rounded so
// that it is the exact difference of the two values.
double extstep(const Lsq &w, int i, double sign) {
    const int e = vd7inx.extofint[i];
    const double x = vd7ext.extval[e];
    double scale = w.typ[i];
    if (vd7inx.partype[e] > 1) {
        scale = scale * 0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]);
        if (2 * x > vd7ext.uplim[e] + vd7ext.lolim[e])
            sign = -1;
        else
            sign = 1;
    }
    const double h = sign * std::sqrt(vd7cns.epsmac) * std::max(std::fabs(x), scale);
    return (x + h) - x;
}

// Whether the difference d of the residuals (per unit step) and the
// Jacobian's u disagree by more than a tenth of the larger of the two,
// beyond the rounding of residuals of size rmax over a step h.
bool differ(int m, const double *d, const double *u, double rmax, double h) {
    double nd = 0, nu = 0, diff = 0;
    for (int k = 1; k <= m; ++k) {
        nd = std::max(nd, std::fabs(d[k]));
        nu = std::max(nu, std::fabs(u[k]));
        diff = std::max(diff, std::fabs(d[k] - u[k]));
    }
    return diff > 0.1 * std::max(nd, nu) + 64 * vd7cns.epsmac * rmax / std::fabs(h);
}

}  // namespace

// The user's Jacobian against the residuals at the current point, in the
// parameters' own (external) terms: first along one direction that moves
// every parameter by its step (signs alternating, towards the middle of
// the limits), one Jacobian and one residual call; then, when that
// disagrees and columns is true, column by column, one call each.  A
// Jacobian of the wrong sign, the wrong scale or another model's is seen
// along almost any direction.  Returns 0 when they agree (or the calls
// would pass the limit), the first internal parameter whose column
// disagrees, or -1 when only the direction was tried or no single column
// shows it.  Uses w.ujac, w.wv and w.wq; w.r (the residuals there) stays.
int vdljck(Lsq &w, long long nentry, bool columns) {
    const int m = w.m;
    const int n = w.n;
    if (w.rjac == nullptr) return 0;
    auto room = [&](int k) {
        return static_cast<long long>(vd7cnv.nfcall) - nentry + k <= vd7cnv.maxcalls;
    };
    if (!room(2)) return 0;
    const int k = w.rjac(w.ncol, m, w.ujac.data() + 1, vd7ext.extval + 1, w.userarg);
    vd7cnv.nfcall = vd7cnv.nfcall + 1;
    if (k != m) throw LsqMiscount{k, true};
    const double *r = w.r.data();
    double rmax = 0;
    for (int i = 1; i <= m; ++i) rmax = std::max(rmax, std::fabs(r[i]));
    double *d = w.wv.data();
    double *u = w.wq.data();
    double h[maxvar + 1];
    double x0[maxvar + 1];

    for (int i = 1; i <= n; ++i) {
        x0[i] = vd7ext.extval[vd7inx.extofint[i]];
        h[i] = extstep(w, i, i % 2 == 1 ? 1 : -1);
    }
    // Along the direction: the point x + h, the step per unit of t = 1.
    for (int i = 1; i <= m; ++i) u[i] = 0;
    for (int j = 1; j <= n; ++j) {
        const double *c = col(w.ujac.data(), m, vd7inx.extofint[j]);
        for (int i = 1; i <= m; ++i) u[i] = u[i] + c[i] * h[j];
        vd7ext.extval[vd7inx.extofint[j]] = x0[j] + h[j];
    }
    bool finite = std::isfinite(vdlres(w, d));
    for (int j = 1; j <= n; ++j) vd7ext.extval[vd7inx.extofint[j]] = x0[j];
    if (!finite) return 0;
    for (int i = 1; i <= m; ++i) d[i] = d[i] - r[i];
    if (!differ(m, d, u, rmax, 1)) return 0;
    if (!columns || !room(n)) return -1;
    for (int j = 1; j <= n; ++j) {
        const int e = vd7inx.extofint[j];
        vd7ext.extval[e] = x0[j] + h[j];
        finite = std::isfinite(vdlres(w, d));
        vd7ext.extval[e] = x0[j];
        if (!finite) continue;
        const double *c = col(w.ujac.data(), m, e);
        for (int i = 1; i <= m; ++i) d[i] = (d[i] - r[i]) / h[j];
        if (differ(m, d, c, rmax, h[j])) return j;
    }
    return -1;
}

}  // namespace veldan
