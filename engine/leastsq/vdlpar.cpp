#include <algorithm>
#include <cfloat>
#include <cmath>

#include "leastsq/leastsq.h"

namespace veldan {

// Moré's iteration for the Levenberg-Marquardt parameter ("The
// Levenberg-Marquardt algorithm: implementation and theory", 1978, sections
// 5 and 7): phi(par) = |D x(par)| - delta is driven to within 10% of delta
// by Newton steps on 1/|D x| (Hebden's form), safeguarded by lower and upper
// bounds that shrink with every step; at most 10 steps.  When the
// Gauss-Newton step itself lies within the region, par is 0 and x that
// step (with the components of a singular R from its first zero pivot on
// set to 0).
void vdlpar(int n, double *r, const int *ipvt, const double *diag, const double *qtb, double delta,
            double &par, double *x, double *sdiag, double *wa1, double *wa2) {
    constexpr double dwarf = DBL_MIN;
    auto at = [&](int i, int j) -> double & { return col(r, n, j)[i]; };

    // The Gauss-Newton direction.
    int nsing = n;
    for (int j = 1; j <= n; ++j) {
        wa1[j] = qtb[j];
        if (at(j, j) == 0 && nsing == n) nsing = j - 1;
        if (nsing < n) wa1[j] = 0;
    }
    for (int j = nsing; j >= 1; --j) {
        wa1[j] = wa1[j] / at(j, j);
        const double temp = wa1[j];
        for (int i = 1; i < j; ++i) wa1[i] = wa1[i] - at(i, j) * temp;
    }
    for (int j = 1; j <= n; ++j) x[ipvt[j]] = wa1[j];

    int iter = 0;
    for (int j = 1; j <= n; ++j) wa2[j] = diag[j] * x[j];
    double dxnorm = vdlnrm(n, wa2);
    double fp = dxnorm - delta;
    if (fp <= 0.1 * delta) {
        par = 0;
        return;
    }

    // The lower bound from the Newton step at par = 0 (only for a full-rank
    // R: otherwise phi'(0) is not defined and the bound is 0).
    double parl = 0;
    if (nsing >= n) {
        for (int j = 1; j <= n; ++j) {
            const int l = ipvt[j];
            wa1[j] = diag[l] * (wa2[l] / dxnorm);
        }
        for (int j = 1; j <= n; ++j) {
            double sum = 0;
            for (int i = 1; i < j; ++i) sum = sum + at(i, j) * wa1[i];
            wa1[j] = (wa1[j] - sum) / at(j, j);
        }
        const double temp = vdlnrm(n, wa1);
        parl = ((fp / delta) / temp) / temp;
    }
    // The upper bound: |(J'r) / D| / delta.
    for (int j = 1; j <= n; ++j) {
        double sum = 0;
        for (int i = 1; i <= j; ++i) sum = sum + at(i, j) * qtb[i];
        wa1[j] = sum / diag[ipvt[j]];
    }
    const double gnorm = vdlnrm(n, wa1);
    double paru = gnorm / delta;
    if (paru == 0) paru = dwarf / std::min(delta, 0.1);

    par = std::max(par, parl);
    par = std::min(par, paru);
    if (par == 0) par = gnorm / dxnorm;

    for (;;) {
        ++iter;
        if (par == 0) par = std::max(dwarf, 0.001 * paru);
        const double sq = std::sqrt(par);
        for (int j = 1; j <= n; ++j) wa1[j] = sq * diag[j];
        vdlqrs(n, r, ipvt, wa1, qtb, x, sdiag, wa2);
        for (int j = 1; j <= n; ++j) wa2[j] = diag[j] * x[j];
        dxnorm = vdlnrm(n, wa2);
        const double prev = fp;
        fp = dxnorm - delta;
        // Close enough, or the bounds cannot improve (par has reached the
        // region from above with parl 0), or out of steps.
        if (std::fabs(fp) <= 0.1 * delta || (parl == 0 && fp <= prev && prev < 0) || iter == 10)
            break;
        // The Newton correction, through S.
        for (int j = 1; j <= n; ++j) {
            const int l = ipvt[j];
            wa1[j] = diag[l] * (wa2[l] / dxnorm);
        }
        for (int j = 1; j <= n; ++j) {
            wa1[j] = wa1[j] / sdiag[j];
            const double temp = wa1[j];
            for (int i = j + 1; i <= n; ++i) wa1[i] = wa1[i] - at(i, j) * temp;
        }
        const double temp = vdlnrm(n, wa1);
        const double parc = ((fp / delta) / temp) / temp;
        if (fp > 0) parl = std::max(parl, par);
        if (fp < 0) paru = std::min(paru, par);
        par = std::max(parl, par + parc);
    }
}

}  // namespace veldan
