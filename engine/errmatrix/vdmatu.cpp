#include <algorithm>
#include <cmath>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {
namespace {

// " " and the 22-character wording of the matrix status (1X,A).
void print_covmsg(int out) {
    const int k = std::clamp(vd7flg.covstat, 0, 3);
    vdputl(out, Line().a(" ").a(vd7tit.covmsg[k].view()));
}

}  // namespace

// Print the external error matrix (code 1) and the table of correlation
// coefficients with the global correlations (codes 0 and 1).
void vdmatu(int code) {
    const int out = vd7iou.unitout;
    const int npar = vd7npr.npar;
    if (vd7flg.covstat < 1) {
        print_covmsg(out);
        return;
    }
    if (npar < 1) {
        vdputl(out, " VDMATU: NPAR=0");
        return;
    }

    if (code == 1) {
        // Print level 2 for the call, so that vdemat prints the matrix.
        const int isave = vd7flg.printlev;
        vd7flg.printlev = 2;
        vdemat(vd7sim.simp, maxvar);
        if (vd7flg.covstat <= 2) print_covmsg(out);
        vd7flg.printlev = isave;
    }
    if (npar <= 1) return;

    vdwerr();

    // Correlation values per line.  SET WIDth keeps the page at 50 columns or
    // more; a narrower page set otherwise still gets one value per line.
    const int ncols = std::max(std::min((vd7iou.pagewid - 19) / 6, 20), 1);
    const int nshown = std::min(npar, ncols);
    const double *v = vd7var.vhmat;

    vdputl(out, "");
    vdputl(out, " PARAMETER  CORRELATION COEFFICIENTS");
    Line head;
    head.a("       NO.  GLOBAL");
    for (int j = 1; j <= nshown; ++j) head.i(vd7inx.extofint[j], 6);
    vdputl(out, head);

    double corr[maxvar + 1];
    for (int i = 1; i <= npar; ++i) {
        const double vii = v[packed(i, i)];
        for (int j = 1; j <= npar; ++j) {
            corr[j] = v[packed(i, j)] / std::sqrt(std::fabs(vii * v[packed(j, j)]));
        }
        Line line;
        line.x(6).i(vd7inx.extofint[i], 3).x(2).f(vd7err.gcorr[i], 7, 5).x(1);
        for (int j = 1; j <= nshown; ++j) line.f(corr[j], 6, 3);
        vdputl(out, line);
        // Continuation lines until the row has reached its diagonal, at
        // most ten of them; each takes the next ncols columns.
        int shown = nshown;
        for (int iso = 1; iso <= 10 && i > shown; ++iso) {
            const int from = shown + 1;
            shown = std::min(npar, shown + ncols);
            Line cont;
            cont.x(19);
            for (int j = from; j <= shown; ++j) cont.f(corr[j], 6, 3);
            vdputl(out, cont);
        }
    }
    if (vd7flg.covstat <= 2) print_covmsg(out);
}

}  // namespace veldan
