#include "minimize/minimize.h"
#include "platform/platform.h"
#include "state/state.h"

namespace veldan {

// Replace simplex vertex jworst by prep with value yrep, keep xint and amin
// at the best vertex, find the new worst vertex, the spread edm and the
// extent of the simplex in each coordinate.
void vdrazz(double yrep, const double *prep, double *y, int &jworst, int &jbest) {
    const int npar = vd7npr.npar;
    const int nparp1 = npar + 1;
    // A vertex number outside the simplex would write outside its storage.
    if (npar < 1 || npar > maxvar || jworst < 1 || jworst > nparp1) return;

    // 1.
    for (int i = 1; i <= npar; ++i) simp(i, jworst) = prep[i];
    y[jworst] = yrep;

    // 2.
    if (yrep < vd7min.amin) {
        for (int i = 1; i <= npar; ++i) vd7int.xint[i] = prep[i];
        vdinex(vd7int.xint);
        vd7min.amin = yrep;
        vd7tit.cstatus = "PROGRESS  ";
        jbest = jworst;
    }

    // 3. A strict comparison: among equal values the lowest index wins.
    jworst = 1;
    for (int j = 2; j <= nparp1; ++j) {
        if (y[j] > y[jworst]) jworst = j;
    }

    // 4.
    vd7min.edm = y[jworst] - y[jbest];

    // 5. Printed whatever the print level: the user has to know.  dirstep
    // keeps its previous values, a zero extent being no step to build on.
    if (vd7min.edm <= 0) {
        const int out = vd7iou.unitout;
        vdputl(out, Line()
                        .a("   FUNCTION VALUE DOES NOT SEEM TO DEPEND ON ANY OF THE")
                        .i(npar, 3)
                        .a(" VARIABLE PARAMETERS."));
        vdputl(out,
               Line().x(10).a("VERIFY THAT STEP SIZES ARE").a(" BIG ENOUGH AND CHECK FCN LOGIC."));
        const std::string_view stars =
            "*******************************************************************************";
        vdputl(out, Line().x(1).a(stars));
        vdputl(out, Line().x(1).a(stars));
        vdputl(out, "");
        return;
    }

    // 6.
    for (int i = 1; i <= npar; ++i) {
        double pbig = simp(i, 1);
        double plit = pbig;
        for (int j = 1; j <= nparp1; ++j) {
            if (simp(i, j) > pbig) pbig = simp(i, j);
            if (simp(i, j) < plit) plit = simp(i, j);
        }
        vd7int.dirstep[i] = pbig - plit;
    }
}

}  // namespace veldan
