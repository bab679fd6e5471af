#include <algorithm>
#include <cmath>

#include "leastsq/leastsq.h"
#include "state/state.h"

namespace veldan {
namespace {

// The external step of internal parameter i for the check: epsmac^(1/3)
// relative to the larger of its value and its scale (longer than the fit's
// own forward step, so that residuals computed to fewer digits than a
// double's, in single precision say, still give their columns to a few
// per mille, while the difference's own error, half the step times the
// curvature, stays far below the tenth that counts as a disagreement),
// towards the middle of its limits (a point beyond them is not the user's
// to see), rounded so that it is the exact difference of the two values.
double extstep(const Lsq &w, int i) {
    const int e = vd7inx.extofint[i];
    const double x = vd7ext.extval[e];
    double scale = w.typ[i];
    double sign = 1;
    if (vd7inx.partype[e] > 1) {
        scale = scale * 0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]);
        if (2 * x > vd7ext.uplim[e] + vd7ext.lolim[e])
            sign = -1;
        else
            sign = 1;
    }
    const double h = sign * std::cbrt(vd7cns.epsmac) * std::max(std::fabs(x), scale);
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
// parameters' own (external) terms, column by column: one Jacobian call and
// one residual call per parameter, each stepping that parameter alone.  (A
// single direction through all of them is cheaper but blind to a column
// whose step moves the residuals little beside the others'.)  Returns 0
// when they agree (or the calls would pass the limit), else the first
// internal parameter whose column disagrees.  Uses w.ujac and w.wv; w.r
// (the residuals there) stays.
int vdljck(Lsq &w, long long nentry) {
    const int m = w.m;
    const int n = w.n;
    if (w.rjac == nullptr) return 0;
    if (static_cast<long long>(vd7cnv.nfcall) - nentry + n + 1 > vd7cnv.maxcalls) return 0;
    const int k = w.rjac(w.ncol, m, w.ujac.data() + 1, vd7ext.extval + 1, w.userarg);
    vd7cnv.nfcall = vd7cnv.nfcall + 1;
    if (k != m) throw LsqMiscount{k, true};
    const double *r = w.r.data();
    double rmax = 0;
    for (int i = 1; i <= m; ++i) rmax = std::max(rmax, std::fabs(r[i]));
    double *d = w.wv.data();
    for (int j = 1; j <= n; ++j) {
        const int e = vd7inx.extofint[j];
        const double x0 = vd7ext.extval[e];
        const double h = extstep(w, j);
        vd7ext.extval[e] = x0 + h;
        const bool finite = std::isfinite(vdlres(w, d));
        vd7ext.extval[e] = x0;
        if (!finite) continue;
        const double *c = col(w.ujac.data(), m, e);
        for (int i = 1; i <= m; ++i) d[i] = (d[i] - r[i]) / h;
        if (differ(m, d, c, rmax, h)) return j;
    }
    return 0;
}

}  // namespace veldan
