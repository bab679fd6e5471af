#include <cmath>

#include "evaluate/evaluate.h"
#include "leastsq/leastsq.h"
#include "state/state.h"

namespace veldan {
namespace {

// The difference step of internal parameter i at x0: eta times the larger of
// |x0| and the parameter's own scale, rounded so that x0 + h is a number
// and h the exact difference between the two.
double step(const Lsq &w, int i, double x0, double eta) {
    const double s = std::fabs(x0) > w.typ[i] ? std::fabs(x0) : w.typ[i];
    const double xh = x0 + eta * s;
    return xh - x0;
}

// d(external)/d(internal) of internal parameter i, with its sign: the
// chain rule's factor for the user's Jacobian.
double slope(int i) {
    const int e = vd7inx.extofint[i];
    if (vd7inx.partype[e] <= 1) return 1;
    return 0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]) * std::cos(vd7int.xint[i]);
}

bool finite(int m, int n, const double *a) {
    for (int j = 1; j <= n; ++j) {
        const double *c = col(a, m, j);
        for (int i = 1; i <= m; ++i)
            if (!std::isfinite(c[i])) return false;
    }
    return true;
}

}  // namespace

// Forward differences take one residual vector per parameter, with steps of
// sqrt(epsmac) relative; central ones two, with steps of epsmac^(1/3), and
// divide by the distance between their two points.  The columns go through
// the batch evaluator when the engine has one; the arithmetic on the
// residuals is the same either way, so is every bit of the Jacobian.
bool vdljac(Lsq &w, bool central) {
    const int m = w.m;
    const int n = w.n;
    double *xint = vd7int.xint;
    double *jac = w.jac.data();
    const double *r = w.r.data();
    w.fac.central = central && w.rjac == nullptr;

    if (w.rjac != nullptr) {
        // When the variable parameters are the external ones 1..n in order,
        // the user's columns are the fit's: the function fills the Jacobian
        // in place, and only a limited parameter's column is scaled there.
        bool direct = w.ncol == n;
        for (int i = 1; i <= n && direct; ++i) direct = vd7inx.extofint[i] == i;
        double *into = direct ? jac : w.ujac.data();
        const int k = w.rjac(w.ncol, m, into + 1, vd7ext.extval + 1, w.userarg);
        vd7cnv.nfcall = vd7cnv.nfcall + 1;
        if (k != m) throw LsqMiscount{k, true};
        if (direct) {
            for (int i = 1; i <= n; ++i) {
                if (vd7inx.partype[i] <= 1) continue;
                const double d = slope(i);
                double *c = col(jac, m, i);
                for (int k2 = 1; k2 <= m; ++k2) c[k2] = c[k2] * d;
            }
            return finite(m, n, jac);
        }
        for (int i = 1; i <= n; ++i) {
            const double d = slope(i);
            const double *u = col(w.ujac.data(), m, vd7inx.extofint[i]);
            double *c = col(jac, m, i);
            for (int k2 = 1; k2 <= m; ++k2) c[k2] = u[k2] * d;
        }
        return finite(m, n, jac);
    }

    const double eps = vd7cns.epsmac;
    const double eta = central ? std::cbrt(eps) : std::sqrt(eps);
    double hp[maxvar + 1];  // x0 + h - x0
    double hm[maxvar + 1];  // x0 - (x0 - h)
    for (int i = 1; i <= n; ++i) {
        hp[i] = step(w, i, xint[i], eta);
        hm[i] = central ? xint[i] - (xint[i] - hp[i]) : 0;
    }

    // Column i of the plus points, and where the minus points go.
    auto minus = [&](int i) { return w.batch ? col(w.other.data(), m, i) : w.other.data(); };
    // Column i from the residuals at its plus point (already in the column)
    // and at its minus point or the centre.
    auto difference = [&](int i) {
        double *c = col(jac, m, i);
        if (central) {
            const double *o = minus(i);
            const double h = hp[i] + hm[i];
            for (int k = 1; k <= m; ++k) c[k] = (c[k] - o[k]) / h;
        } else {
            for (int k = 1; k <= m; ++k) c[k] = (c[k] - r[k]) / hp[i];
        }
    };
    if (!w.batch) {
        for (int i = 1; i <= n; ++i) {
            const int e = vd7inx.extofint[i];
            const double x0 = xint[i];
            const double ext0 = vd7ext.extval[e];
            xint[i] = x0 + hp[i];
            vdinx1(xint, i);
            vdlres(w, col(jac, m, i));
            if (central) {
                xint[i] = x0 - hm[i];
                vdinx1(xint, i);
                vdlres(w, minus(i));
            }
            xint[i] = x0;
            vd7ext.extval[e] = ext0;
            difference(i);
        }
        return finite(m, n, jac);
    }

    BatchScope scope;
    Batch &b = scope.b;
    double *slab[maxbat];
    for (int i = 1; i <= n; ++i) {
        const int e = vd7inx.extofint[i];
        const double x0 = xint[i];
        const double ext0 = vd7ext.extval[e];
        xint[i] = x0 + hp[i];
        vdinx1(xint, i);
        slab[b.n] = col(jac, m, i) + 1;
        vdbadd(b);
        if (central) {
            xint[i] = x0 - hm[i];
            vdinx1(xint, i);
            slab[b.n] = minus(i) + 1;
            vdbadd(b);
        }
        xint[i] = x0;
        vd7ext.extval[e] = ext0;
    }
    vdlbat(w, b, slab);
    for (int i = 1; i <= n; ++i) difference(i);
    return finite(m, n, jac);
}

}  // namespace veldan
