#include <cmath>

#include "errmatrix/errmatrix.h"
#include "leastsq/leastsq.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// The matrix 2/g2 on the diagonal, when not even a forced matrix can be
// inverted: as HESSE falls back.
void diagonal() {
    const int n = vd7npr.npar;
    double *v = vd7var.vhmat;
    vd7flg.covstat = 1;
    vd7min.covchg = 1;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j < i; ++j) v[packed(i, j)] = 0;
        double g = vd7der.g2[i];
        if (!(g > 0)) g = 1;
        v[packed(i, i)] = 2 / g;
    }
}

}  // namespace

// With J P = Q R, J'J = P R'R P', so (J'J)^-1 = P R^-1 R^-T P': the inverse
// of the triangle alone, never the product J'J, whose condition is the
// square of J's.  That is the error matrix of a least-squares fit (twice the
// inverse of F's Gauss-Newton second derivatives 2 J'J).  The gradient of F
// is 2 J'r = 2 P R'(Q'r), its diagonal curvature 2 |J_i|^2, and EDM the
// decrease the Gauss-Newton step predicts, |Q'r|^2 over the first n
// components.
//
// A Jacobian short of full rank (a pivot of R at or below n epsmac of the
// first, or an inverse that is not finite) has no such inverse: then the
// matrix 2 J'J goes the way of HESSE's second derivatives, forced
// positive-definite by vdpsdf and inverted by vdvert, and is marked forced
// (covstat 2); with a column of zeros the matrix is diagonal (covstat 1).
void vdlcov(Lsq &w) {
    const int n = w.n;
    const LsqFac &fc = w.fac;
    const double *rm = fc.rmat;
    auto rr = [&](int i, int j) { return col(rm, n, j)[i]; };
    double *v = vd7var.vhmat;

    double edm = 0;
    for (int j = 1; j <= n; ++j) {
        double sum = 0;
        for (int i = 1; i <= j; ++i) sum = sum + rr(i, j) * fc.qtf[i];
        vd7der.grd[fc.ipvt[j]] = 2 * sum;
        vd7der.g2[j] = 2 * (fc.acnorm[j] * fc.acnorm[j]);
        if (fc.rdiag[j] != 0) edm = edm + fc.qtf[j] * fc.qtf[j];
    }
    vd7min.edm = edm;
    vd7min.covchg = 0;

    bool full = vdlfull(fc, n);

    if (full) {
        // T = R^-1, upper triangular, column by column: T(i, j) for i < j
        // from the columns already inverted.
        double t[maxvar * maxvar + 1];
        auto tt = [&](int i, int j) -> double & { return col(t, n, j)[i]; };
        for (int j = 1; j <= n; ++j) {
            tt(j, j) = 1 / rr(j, j);
            for (int i = j - 1; i >= 1; --i) {
                double sum = 0;
                for (int k = i + 1; k <= j; ++k) sum = sum + rr(i, k) * tt(k, j);
                tt(i, j) = -sum / rr(i, i);
            }
        }
        // C = T T' in the pivoted order, to vhmat in the parameters' own.
        for (int a = 1; a <= n; ++a) {
            for (int b = 1; b <= a; ++b) {
                double sum = 0;
                for (int k = a; k <= n; ++k) sum = sum + tt(a, k) * tt(b, k);
                v[packed(fc.ipvt[a], fc.ipvt[b])] = sum;
            }
        }
        for (int i = 1; i <= n && full; ++i) {
            const double d = v[packed(i, i)];
            if (!(d > 0) || !std::isfinite(d)) full = false;
            for (int j = 1; j < i && full; ++j)
                if (!std::isfinite(v[packed(i, j)])) full = false;
        }
        if (full && !vdchol(v, n)) full = false;
        if (full) {
            vd7flg.covstat = 3;
            return;
        }
    }

    // A parameter the residuals do not depend on (at this point) has no
    // error to give: the diagonal matrix, as HESSE gives it for a second
    // derivative of zero.
    for (int j = 1; j <= n; ++j) {
        if (fc.acnorm[j] == 0) {
            vdwarn(
                "W", "LEASTSQ",
                Line().a("Residuals do not depend on parameter").i(vd7inx.extofint[j], 4).view());
            diagonal();
            return;
        }
    }
    // 2 J'J = 2 P R'R P' into vhmat, then as HESSE: forced and inverted.
    for (int a = 1; a <= n; ++a) {
        for (int b = 1; b <= a; ++b) {
            double sum = 0;
            for (int k = 1; k <= b; ++k) sum = sum + rr(k, a) * rr(k, b);
            v[packed(fc.ipvt[a], fc.ipvt[b])] = 2 * sum;
        }
    }
    vd7flg.covstat = 3;
    vdpsdf();
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) simp(i, j) = simp(j, i) = v[packed(i, j)];
    int fail = 0;
    vdvert(vd7sim.simp, maxvar, maxvar, n, fail);
    if (fail != 0) {
        vdwarn("W", "LEASTSQ", "Matrix inversion fails.");
        diagonal();
        return;
    }
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) v[packed(i, j)] = 2 * simp(i, j);
    // Forced or not, a matrix from a Jacobian short of full rank is not
    // accurate.
    vd7flg.covstat = 2;
}

}  // namespace veldan
