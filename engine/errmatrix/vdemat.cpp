#include <algorithm>
#include <cstddef>

#include "platform/platform.h"
#include "state/state.h"
#include "vdlib.h"

namespace {

// Element (i, j) of the caller's column-major array; the offset is formed
// in ptrdiff_t, as the caller's leading dimension may be large.
double &el(double *a, int ld, int i, int j) {
    return a[static_cast<std::ptrdiff_t>(j - 1) * ld + (i - 1)];
}

}  // namespace

// The covariance matrix in external coordinates, m x m with m = min(npar,
// ndim), column by column into the caller's emat with leading dimension
// ndim.  Printed at print level 2 and above.
extern "C" void vdemat(double *emat, int ndim) {
    using namespace veldan;
    // A caller's array we cannot address is left alone.
    if (emat == nullptr || ndim < 1) return;
    if (vd7flg.covstat < 1) return;
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    const double up = vd7min.up;

    if (vd7flg.printlev >= 2) {
        vdputl(out, "");
        vdputl(out, Line()
                        .a(" EXTERNAL ERROR MATRIX.    NDIM=")
                        .i(ndim, 4)
                        .a("    NPAR=")
                        .i(npar, 3)
                        .a("    ERR DEF=")
                        .g(up, 10, 3));
    }
    int m = npar;
    if (ndim < npar) {
        m = ndim;
        if (vd7flg.printlev >= 0) {
            vdputl(out, Line()
                            .a(" USER-DIMENSIONED ")
                            .a(" ARRAY EMAT NOT BIG ENOUGH. REDUCED MATRIX CALCULATED."));
        }
    }
    // Values per printed line.  SET WIDth keeps the page at 50 columns or
    // more; a narrower page set otherwise still gets one value per line.
    const int perline = std::max(std::min((vd7iou.pagewid - 5) / 10, 13), 1);
    if (vd7flg.printlev >= 1 && m > perline) {
        vdputl(out, " ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED.");
    }

    // d(external)/d(internal) of every row, at the current internal values.
    double t[maxvar + 1];
    for (int i = 1; i <= m; ++i) vddxdi(vd7int.xint[i], i, t[i]);
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= i; ++j) {
            el(emat, ndim, i, j) = t[i] * vd7var.vhmat[packed(i, j)] * t[j] * up;
            el(emat, ndim, j, i) = el(emat, ndim, i, j);
        }
    }

    if (vd7flg.printlev < 2) return;
    for (int i = 1; i <= m; ++i) {
        // The full row while it fits on a line; the lower triangle once the
        // matrix is as wide as a line (the note above is printed only when it
        // is wider, so a matrix of exactly perline columns shows its lower
        // triangle without it).
        const int last = m >= perline ? i : m;
        for (int k = 1; k <= last; k += perline) {
            Line line;
            line.x(1);
            for (int j = k; j <= std::min(k + perline - 1, last); ++j) {
                line.e(el(emat, ndim, i, j), 10, 3);
            }
            vdputl(out, line);
        }
    }
}
