#include <cmath>

#include "leastsq/leastsq.h"
#include "state/state.h"

namespace veldan {

// For a parameter with limits, x = lo + (hi - lo)(1 + sin t)/2, the chain
// rule gives F/2 in t a second derivative the Gauss-Newton product J'J
// leaves out even for a linear model: (sum_i r_i dr_i/dx) x''(t), which is
// g_t x''/x' = -g_t tan t with g_t = (J'r)_t.  Near a limit, where x'
// vanishes and J's column with it, that term is all the curvature there is
// across the limit, and without it the linear model keeps promising a
// decrease past the limit that no step can have: the fit crawls towards a
// minimum on the limit and ends with an EDM as large as F.  Where the term
// is positive it is added as a row sqrt(c) e_t below J, with right-hand
// side 0 (the exact second derivative of the transformation, the model's
// own second derivatives still left out, as in any Gauss-Newton step), and
// the row is rotated into R and Q'r by Givens rotations as in vdlqrs.  A
// negative term (the residuals pull the parameter away from the limit) is
// left out, as the Gauss-Newton matrix leaves out every negative curvature.
//
// The columns' norms in acnorm become those of the augmented J; returns
// whether any row was added, and edm becomes the Gauss-Newton decrease of
// the augmented model.
bool vdlcur(Lsq &w, double &edm) {
    const int n = w.n;
    LsqFac &fc = w.fac;
    auto at = [&](int i, int j) -> double & { return col(fc.rmat, n, j)[i]; };
    double c[maxvar + 1];
    bool any = false;
    for (int j = 1; j <= n; ++j) {
        const int k = fc.ipvt[j];
        c[j] = 0;
        if (vd7inx.partype[vd7inx.extofint[k]] <= 1) continue;
        double g = 0;
        for (int i = 1; i <= j; ++i) g = g + at(i, j) * fc.qtf[i];
        const double t = -g * std::tan(vd7int.xint[k]);
        if (t > 0 && std::isfinite(t)) {
            c[j] = t;
            fc.acnorm[k] = std::sqrt(fc.acnorm[k] * fc.acnorm[k] + t);
            any = true;
        }
    }
    if (!any) return false;
    double row[maxvar + 1];
    for (int j = 1; j <= n; ++j) {
        if (c[j] == 0) continue;
        for (int k = j; k <= n; ++k) row[k] = 0;
        row[j] = std::sqrt(c[j]);
        double rhs = 0;
        for (int k = j; k <= n; ++k) {
            if (row[k] == 0) continue;
            double sn, cs;
            if (std::fabs(at(k, k)) < std::fabs(row[k])) {
                const double cotan = at(k, k) / row[k];
                sn = 0.5 / std::sqrt(0.25 + 0.25 * (cotan * cotan));
                cs = sn * cotan;
            } else {
                const double tn = row[k] / at(k, k);
                cs = 0.5 / std::sqrt(0.25 + 0.25 * (tn * tn));
                sn = cs * tn;
            }
            for (int i = k; i <= n; ++i) {
                const double a = at(k, i);
                at(k, i) = cs * a + sn * row[i];
                row[i] = -sn * a + cs * row[i];
            }
            const double q = fc.qtf[k];
            fc.qtf[k] = cs * q + sn * rhs;
            rhs = -sn * q + cs * rhs;
        }
    }
    edm = 0;
    for (int j = 1; j <= n; ++j) {
        fc.rdiag[j] = at(j, j);
        if (fc.rdiag[j] != 0) edm = edm + fc.qtf[j] * fc.qtf[j];
    }
    return true;
}

}  // namespace veldan
