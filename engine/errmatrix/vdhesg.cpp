// The error matrix from first derivatives that FCN computes itself: each
// column of the second-derivative matrix a central difference of two
// gradients, 2 n + 1 calls of FCN with IFLAG 2 in place of HESSE's
// O(n^2) function values.  Central differences of an exact gradient err by
// O(h^2) and by rounding O(eps |g| / h) (Nocedal and Wright 2006, Numerical
// Optimization, section 8.1), so each step is a small fraction of the
// parameter's error, where the function is nearly quadratic.  The matrix is
// symmetrised, then made positive-definite, inverted and reported exactly as
// HESSE's is.
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "report/report.h"
#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

// The step of parameter i as a fraction of its error: small enough that
// the third derivatives of a likelihood or chi-square near its minimum add
// an error of some 1e-6 relative, large enough that rounding in a gradient
// of moderate cancellation stays below it.
constexpr double stepfrac = 2e-3;

void refuse(const std::string &why) {
    vdputl(vd7iou.unitout, Line().x(11).a("HESSE FROM GRADIENTS REFUSED: ").a(why));
}

void abandoned(const std::string &why) {
    vdputl(vd7iou.unitout, Line().x(11).a("HESSE FROM GRADIENTS ABANDONED: ").a(why));
}

// What a gradient call can find wrong: none, a component FCN left alone,
// one that is not finite.
enum class Fault { none, missing, infinite };

// FCN with IFLAG 2 at xint (extval made to match), its gradient converted
// to internal coordinates into g(1..npar); the fault and the parameter's
// external number when it is unusable.
Fault gradient_at(vd_fcn fcn, void *userarg, double *g, double &fval, int &where) {
    const int npar = vd7npr.npar;
    const double undefv = vd7cns.undefv;
    for (int k = 1; k <= vd7npr.nuext; ++k) vd7der.gfcn[k] = undefv;
    vdinex(vd7int.xint);
    fval = vdcall(fcn, userarg, 2);
    for (int i = 1; i <= npar; ++i) {
        const int k = vd7inx.extofint[i];
        const double gk = vd7der.gfcn[k];
        where = k;
        if (gk == undefv) return Fault::missing;
        double dxdi = 1;
        vddxdi(vd7int.xint[i], i, dxdi);
        g[i] = gk * dxdi;
        if (!std::isfinite(g[i])) return Fault::infinite;
    }
    return Fault::none;
}

// The step of internal parameter i: a fraction of its error from the
// matrix the engine holds, or from its curvature, or of its step size.
double step_of(int i) {
    const double up = vd7min.up;
    double sigma = 0;
    if (vd7flg.covstat > 0) sigma = std::sqrt(std::fabs(vd7var.vhmat[packed(i, i)] * up));
    if (!(sigma > 0) && vd7der.g2[i] > 0) sigma = std::sqrt(2 * up / vd7der.g2[i]);
    if (!(sigma > 0)) sigma = std::fabs(vd7der.gstep[i]);
    if (!(sigma > 0)) sigma = std::fabs(vd7int.dirstep[i]);
    if (!(sigma > 0) || !std::isfinite(sigma)) sigma = 0.1 * (std::fabs(vd7int.xint[i]) + 1);
    double h = stepfrac * sigma;
    // A limited parameter's internal value is an angle: a step beyond a
    // fraction of a radian would see the sine, not the function.
    if (vd7inx.partype[vd7inx.extofint[i]] > 1 && h > 0.05) h = 0.05;
    const double tiny = 8 * vd7cns.eps2 * (std::fabs(vd7int.xint[i]) + 1);
    return h > tiny ? h : tiny;
}

// The matrix of second derivatives in vhmat, with its gradient, made the
// error matrix as HESSE's is; false when it cannot be inverted (the
// diagonal then stands in, covstat 1).
bool install(const double *grd) {
    const int npar = vd7npr.npar;
    double *v = vd7var.vhmat;
    for (int i = 1; i <= npar; ++i) {
        vd7der.g2[i] = v[packed(i, i)];
        vd7der.grd[i] = grd[i];
    }
    vd7flg.covstat = 3;
    vd7min.covchg = 0;
    if (vdhinv()) return true;
    vd7flg.covstat = 1;
    vd7min.covchg = 1;
    vd7tit.cstatus = "FAILED    ";
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j < i; ++j) v[packed(i, j)] = 0;
        double g = vd7der.g2[i];
        if (!(g > 0)) g = 1;
        v[packed(i, i)] = 2 / g;
    }
    return false;
}

// The work: 0 done, 3 refused (no derivative from FCN), 4 a gradient not
// finite; the state is undone by the caller unless 0.
int run(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    double *xint = vd7int.xint;
    double g0[maxvar + 1];
    double gp[maxvar + 1];
    double gm[maxvar + 1];
    int where = 0;
    double f0 = 0;
    double f = 0;

    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    auto check = [&](Fault fault) {
        if (fault == Fault::none) return 0;
        if (fault == Fault::missing) {
            refuse("FCN GAVE NO DERIVATIVE FOR PARAMETER " + std::to_string(where) + ".");
            return 3;
        }
        abandoned("THE DERIVATIVE FOR PARAMETER " + std::to_string(where) + " IS NOT FINITE.");
        return 4;
    };
    if (const int st = check(gradient_at(fcn, userarg, g0, f0, where))) return st;
    if (vd7min.amin != vd7cns.undefv && f0 != vd7min.amin) {
        vdwarn("D", "VDHESG",
               Line().a("function value differs from AMIN by ").g(vd7min.amin - f0, 12, 3).view());
    }
    vd7min.amin = f0;

    double *v = vd7var.vhmat;
    for (int k = 1; k <= npar * (npar + 1) / 2; ++k) v[k] = 0;
    for (int j = 1; j <= npar; ++j) {
        const double x0 = xint[j];
        const double h = step_of(j);
        xint[j] = x0 + h;
        if (const int st = check(gradient_at(fcn, userarg, gp, f, where))) return st;
        xint[j] = x0 - h;
        if (const int st = check(gradient_at(fcn, userarg, gm, f, where))) return st;
        xint[j] = x0;
        // Column j; each pair (i, j) gets half of its two estimates.
        for (int i = 1; i <= npar; ++i) {
            const double hij = (gp[i] - gm[i]) / (2 * h);
            v[i >= j ? packed(i, j) : packed(j, i)] += i == j ? hij : 0.5 * hij;
        }
        vd7int.dirstep[j] = h;
    }
    vdinex(xint);
    vd7tit.fromop = "HESSE   ";
    vd7tit.cstatus = "OK        ";
    const bool inverted = install(g0);
    if (inverted && vd7flg.printlev >= 1 && vd7flg.covstat == 3 && vd7cnv.limmode == 0)
        vdputl(out, " COVARIANCE MATRIX CALCULATED SUCCESSFULLY");
    vdwerr();
    if (vd7flg.printlev >= 0) vdprin(2, vd7min.amin);
    if (vd7flg.printlev >= 1) vdmatu(1);
    return 0;
}

}  // namespace
}  // namespace veldan

extern "C" void vdhesg(vd_fcn fcn, int *errflag, void *userarg) {
    using namespace veldan;
    auto done = [&](int st) {
        if (errflag != nullptr) *errflag = st;
    };
    if (vdbusy()) {
        vdrefu("VDHESG");
        return done(3);
    }
    if (fcn == nullptr) {
        refuse("NO USER FUNCTION GIVEN.");
        return done(3);
    }
    if (vd7npr.npar <= 0) {
        refuse("NO VARIABLE PARAMETERS.");
        return done(3);
    }
    std::unique_ptr<Image> before;
    try {
        before = std::make_unique<Image>();
    } catch (const std::bad_alloc &) {
        refuse("NO MEMORY.");
        return done(3);
    }
    vdkeep(*before);
    const Running running;
    vd7cnv.nfcallcmd = vd7cnv.nfcall;
    // Undone when it fails; the calls made stay counted all the same.
    int status = 0;
    try {
        status = run(fcn, userarg);
    } catch (...) {
        vdundo(*before);
        abandoned("THE USER FUNCTION THREW AN EXCEPTION.");
        done(5);
        throw;
    }
    if (status != 0) vdundo(*before);
    done(status);
}
