// Chi-square between the time distribution of leptonic K0 decays, split by
// the lepton's sign, and 30 bins of observed counts.  The parameters (by
// external number): 1 Re(X), 2 Im(X), 5 the mass difference, 10 and 11 the
// short and long lifetimes.  The call with IFLAG 1 fills the time table and
// the observed totals that every later call uses.
#include "fcnk0.h"

#include <cmath>

#include "platform/platform.h"

namespace {

using veldan::Line;
using veldan::vdputl;

constexpr int out = 6;  // everything goes to standard output
constexpr int nbins = 30;
constexpr int nevtot = 250;

double t[50 + 1];
const double evtp[50 + 1] = {0, 11, 9, 13, 13, 17, 9, 1, 7, 8, 9, 6, 4, 6, 3, 7,
                             4, 7,  3, 8,  4,  6,  5, 7, 2, 7, 1, 4, 1, 4, 5};
const double evtm[50 + 1] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 1, 4, 4,
                             2, 4, 2, 2, 0, 2, 3, 7, 2, 3, 6, 2, 4, 1, 5};
double thplu[50 + 1];
double thmin[50 + 1];
double sevtp = 0;
double sevtm = 0;
int nevplu = 0;
int nevmin = 0;

// The model in every bin, unnormalised; returns the sums of both signs.
void model(const double *xval, double &sthplu, double &sthmin) {
    const double xre = xval[0];
    const double xim = xval[1];
    const double dm = xval[4];
    const double gams = 1 / xval[9];
    const double gaml = 1 / xval[10];
    const double gamls = 0.5 * (gaml + gams);
    sthplu = 0;
    sthmin = 0;
    for (int i = 1; i <= nbins; ++i) {
        const double ti = t[i];
        const double ehalf = std::exp(-ti * gamls);
        const double th = ((1 - xre) * (1 - xre) + xim * xim) * std::exp(-ti * gaml) +
                          ((1 + xre) * (1 + xre) + xim * xim) * std::exp(-ti * gams) -
                          4 * xim * std::sin(dm * ti) * ehalf;
        const double sterm = 2 * (1 - xre * xre - xim * xim) * std::cos(dm * ti) * ehalf;
        thplu[i] = th + sterm;
        thmin[i] = th - sterm;
        sthplu += thplu[i];
        sthmin += thmin[i];
    }
}

void initialise(const double *xval) {
    // Bin times as single-precision products, kept as doubles.
    for (int i = 1; i <= nbins; ++i) t[i] = double(0.1f * static_cast<float>(i));
    double sthplu, sthmin;
    model(xval, sthplu, sthmin);
    nevplu = static_cast<int>(sthplu / (sthplu + sthmin) * nevtot);
    nevmin = static_cast<int>(sthmin / (sthplu + sthmin) * nevtot);
    vdputl(out, "  LEPTONIC K ZERO DECAYS");
    vdputl(out, Line().a(" PLUS, MINUS, TOTAL=").i(nevplu, 10).i(nevmin, 10).i(nevtot, 10));
    vdputl(out, "0    TIME        THEOR+      EXPTL+     THEOR-      EXPTL-");
    sevtp = 0;
    sevtm = 0;
    for (int i = 1; i <= nbins; ++i) {
        thplu[i] = nevplu * thplu[i] / sthplu;
        thmin[i] = nevmin * thmin[i] / sthmin;
        sevtp += evtp[i];
        sevtm += evtm[i];
        vdputl(out, Line()
                        .x(1)
                        .g(t[i], 12, 4)
                        .g(thplu[i], 12, 4)
                        .g(evtp[i], 12, 4)
                        .g(thmin[i], 12, 4)
                        .g(evtm[i], 12, 4));
    }
    vdputl(out, Line().a(" DATA EVTS PLUS, MINUS=").f(sevtp, 10, 2).f(sevtm, 10, 2));
}

}  // namespace

void fcnk0(int /*npar*/, double * /*grad*/, double *fval, const double *xval, int iflag,
           void * /*userarg*/) {
    if (iflag == 1) initialise(xval);

    double chisq = 0;
    double sthplu, sthmin;
    model(xval, sthplu, sthmin);
    double thp = 0, thm = 0, evp = 0, evm = 0;
    const bool table = iflag != 4;
    if (table) {
        vdputl(out, Line().a("0").x(10).a("POSITIVE LEPTONS").x(20).a("NEGATIVE LEPTONS"));
        vdputl(out, Line()
                        .a("      TIME    THEOR    EXPTL    CHISQ")
                        .x(3)
                        .a("      TIME    THEOR    EXPTL    CHISQ"));
    }
    // Bins are merged forward until the observed count exceeds 3.
    for (int i = 1; i <= nbins; ++i) {
        thplu[i] = thplu[i] * sevtp / sthplu;
        thmin[i] = thmin[i] * sevtm / sthmin;
        thp += thplu[i];
        thm += thmin[i];
        evp += evtp[i];
        evm += evtm[i];
        if (evp > 3) {
            const double chi1 = (evp - thp) * (evp - thp) / evp;
            chisq += chi1;
            if (table)
                vdputl(out, Line().x(1).f(t[i], 9, 3).f(thp, 9, 3).f(evp, 9, 3).f(chi1, 9, 3));
            thp = 0;
            evp = 0;
        }
        if (evm > 3) {
            const double chi2 = (evm - thm) * (evm - thm) / evm;
            chisq += chi2;
            if (table)
                vdputl(out, Line().x(42).f(t[i], 9, 3).f(thm, 9, 3).f(evm, 9, 3).f(chi2, 9, 3));
            thm = 0;
            evm = 0;
        }
    }
    *fval = chisq;
}
