#include "minimize/minimize.h"

namespace veldan {

// Least-squares parabola y = pc(1) + pc(2) x + pc(3) x^2 through n points,
// fitted about the mean abscissa for accuracy; resvar is the residual sum of
// squares over n - 3 (0 for three points).  Points that do not determine a
// parabola give zero coefficients.
void vdpfit(const double *x, const double *y, int n, double *pc, double &resvar) {
    pc[1] = 0;
    pc[2] = 0;
    pc[3] = 0;
    resvar = 0;
    if (n < 3) return;

    // Only three different abscissas determine a parabola.  With fewer the
    // determinant A below is zero in exact arithmetic, but the rounding of
    // the mean (three abscissas 0.1 average to 0.10000000000000002) can leave
    // it a tiny number that would turn the division into noise; so they are
    // counted first, with exact comparisons.
    const double xa = x[1];
    int kb = 0;
    for (int k = 2; k <= n && kb == 0; ++k) {
        if (x[k] != xa) kb = k;
    }
    if (kb == 0) return;
    const double xb = x[kb];
    bool third = false;
    for (int k = kb + 1; k <= n && !third; ++k) {
        if (x[k] != xa && x[k] != xb) third = true;
    }
    if (!third) return;

    const double f = n;
    double xm = 0;
    for (int k = 1; k <= n; ++k) xm = xm + x[k];
    xm = xm / f;
    double s2 = 0;
    double s3 = 0;
    double s4 = 0;
    double sy = 0;
    double sy2 = 0;
    double ssy = 0;
    double s2y = 0;
    for (int k = 1; k <= n; ++k) {
        const double s = x[k] - xm;
        const double t = s * s;
        s2 = s2 + t;
        s3 = s3 + s * t;
        s4 = s4 + t * t;
        sy = sy + y[k];
        sy2 = sy2 + y[k] * y[k];
        ssy = ssy + s * y[k];
        s2y = s2y + t * y[k];
    }

    const double a = (f * s4 - s2 * s2) * s2 - f * (s3 * s3);
    if (a == 0) return;
    const double b3 = ((f * s2y - s2 * sy) * s2 - f * s3 * ssy) / a;
    const double b2 = (ssy - s3 * b3) / s2;
    const double b1 = (sy - s2 * b3) / f;
    if (n != 3) {
        resvar = sy2 - (b1 * sy + b2 * ssy + b3 * s2y);
        // Points on a parabola can leave a negative rounding residue.
        if (resvar < 0) resvar = 0;
        resvar = resvar / (f - 3);
    }
    pc[1] = b1 + xm * (xm * b3 - b2);
    pc[2] = b2 - 2 * xm * b3;
    pc[3] = b3;
}

}  // namespace veldan
