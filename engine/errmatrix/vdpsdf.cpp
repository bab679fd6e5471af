#include <algorithm>
#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace veldan {

// Check the error matrix for positive-definiteness through the eigenvalues of
// the matrix scaled to unit diagonal, and force it when needed by enlarging
// the diagonal.  The eigenvalues, when they are formed, are left in
// prefl(1..npar), ascending.
void vdpsdf() {
    const int npar = vd7npr.npar;
    if (npar < 1 || npar > maxvar) return;  // no matrix to look at
    double *v = vd7var.vhmat;
    const int out = vd7iou.unitout;
    const std::string_view orig = vd7tit.fromop.view();

    // 1.0E-6 in single precision, as the tolerance has always been.
    const double tol = std::max(double(1.0e-6f), vd7cns.eps2);

    double dlow = v[1];
    for (int i = 1; i <= npar; ++i) {
        const double d = v[packed(i, i)];
        if (d <= 0) {
            vdwarn("W", orig,
                   Line().a("Negative diagonal element").i(i, 3).a(" in Error Matrix").view());
        }
        if (d < dlow) dlow = d;
    }
    double shift = 0;
    if (dlow <= 0) {
        shift = (1 + tol) - dlow;
        vdwarn("W", orig, Line().e(shift, 12, 2).a(" added to diagonal of error matrix").view());
    }

    // Scaled copy into the lower triangle of the square work matrix.  The
    // diagonal corrections made here stay in vhmat whatever follows.
    double s[maxvar + 1];
    for (int i = 1; i <= npar; ++i) {
        const int ndex = packed(i, i);
        v[ndex] = v[ndex] + shift;
        if (v[ndex] <= 0) v[ndex] = 1;
        s[i] = 1 / std::sqrt(v[ndex]);
        for (int j = 1; j <= i; ++j) simp(i, j) = v[packed(i, j)] * s[i] * s[j];
    }

    // The eigenvalues decide nothing when the scaled matrix stays
    // positive-definite with 4 n tol taken from its diagonal: its smallest
    // eigenvalue is then above 4 n tol, less the factorisation's rounding
    // (some n^2 10^-16), its largest at most its trace, about n, and the
    // eigenvalues vdeig finds are within some n^3 10^-16 of the true ones,
    // so that the test pmin > tol pmax below passes whatever they are.
    // Unless they are printed they are not formed; prefl keeps what it had.
    if (vd7flg.printlev < 2) {
        double c[maxtri + 1];
        const double shift4 = 4 * npar * tol;
        for (int i = 1; i <= npar; ++i) {
            for (int j = 1; j < i; ++j) c[packed(i, j)] = simp(i, j);
            c[packed(i, i)] = simp(i, i) - shift4;
        }
        if (vdchol(c, npar)) return;
    }

    // vdeig needs 2n contiguous doubles after its unused element 0; prefl
    // alone holds only maxvar, so it works in a local array and the
    // eigenvalues are copied to prefl afterwards.  Its failure flag is not
    // looked at: an unconverged value is still the best estimate there is.
    double work[2 * maxvar + 1] = {};
    int ifault = 0;
    vdeig(vd7sim.simp, maxvar, npar, maxvar, work, tol, ifault, false);
    double *pe = vd7sim.prefl;
    for (int i = 1; i <= npar; ++i) pe[i] = work[i];

    double pmin = pe[1];
    double pmax = pe[1];
    for (int i = 2; i <= npar; ++i) {
        if (pe[i] < pmin) pmin = pe[i];
        if (pe[i] > pmax) pmax = pe[i];
    }
    pmax = std::max(std::fabs(pmax), 1.0);

    if ((pmin <= 0 && vd7log.warnon) || vd7flg.printlev >= 2) {
        vdputl(out, " EIGENVALUES OF SECOND-DERIVATIVE MATRIX:");
        for (int i = 1; i <= npar; i += 6) {
            Line line;
            line.x(7);
            for (int k = i; k <= std::min(i + 5, npar); ++k) line.e(pe[k], 12, 4);
            vdputl(out, line);
        }
    }
    if (pmin > tol * pmax) return;

    // Not positive-definite: add to the scaled diagonal what lifts the
    // smallest eigenvalue to 0.001 of the largest (single precision).
    if (vd7flg.covstat == 3) vd7flg.covstat = 2;
    const double extra = double(0.001f) * pmax - pmin;
    for (int i = 1; i <= npar; ++i) {
        const int ndex = packed(i, i);
        v[ndex] = v[ndex] * (1 + extra);
    }
    vd7tit.cstatus = "NOT POSDEF";
    vdwarn("W", orig,
           Line().a("MATRIX FORCED POS-DEF BY ADDING ").g(extra, 12, 5).a(" TO DIAGONAL.").view());
}

}  // namespace veldan
