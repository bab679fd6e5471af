#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

// The secant update of S, the model of the second-order term sum_i r_i
// Hess(r_i) of F/2's Hessian that Gauss-Newton leaves out (Dennis, Gay and
// Welsch, "An adaptive nonlinear least-squares algorithm", ACM TOMS 7(3),
// 1981): after the step s, with ysharp = J_new' r_new - J_old' r_new (what
// the second-order term alone changes of the gradient) and y = J_new' r_new
// - J_old' r_old (the whole gradient's change), S is first sized by
// min(1, |s'ysharp| / |s'S s|), so that an S grown too large for the
// residuals now is cut back, then given the symmetric rank-two update that
// makes S s = ysharp while changing S least in the norm weighted by y:
//   S += (w y' + y w') / (y's) - (w's) y y' / (y's)^2,  w = ysharp - S s.
// A step along which the gradient did not grow (y's <= 0) says nothing
// about a positive model and leaves S as it is.  S: n x n, n rows.
void vdlsec(int n, double *smat, const double *s, const double *ysharp, const double *y) {
    double ys = 0;
    for (int j = 1; j <= n; ++j) ys = ys + y[j] * s[j];
    if (!(ys > 0)) return;
    double ss[maxvar + 1];
    double sss = 0;
    for (int i = 1; i <= n; ++i) {
        double sum = 0;
        for (int j = 1; j <= n; ++j) sum = sum + col(smat, n, j)[i] * s[j];
        ss[i] = sum;
        sss = sss + s[i] * sum;
    }
    double sy = 0;
    for (int j = 1; j <= n; ++j) sy = sy + s[j] * ysharp[j];
    if (sss != 0) {
        const double tau = std::fabs(sy) / std::fabs(sss);
        if (tau < 1) {
            for (int k = 1; k <= n * n; ++k) smat[k] = tau * smat[k];
            for (int i = 1; i <= n; ++i) ss[i] = tau * ss[i];
        }
    }
    double wv[maxvar + 1];
    double ws = 0;
    for (int i = 1; i <= n; ++i) {
        wv[i] = ysharp[i] - ss[i];
        ws = ws + wv[i] * s[i];
    }
    const double c = ws / (ys * ys);
    if (!std::isfinite(c)) return;
    for (int j = 1; j <= n; ++j) {
        double *cj = col(smat, n, j);
        for (int i = 1; i <= n; ++i)
            cj[i] = cj[i] + (wv[i] * y[j] + y[i] * wv[j]) / ys - c * y[i] * y[j];
    }
}

}  // namespace veldan
