#include <cmath>
#include <exception>

#include "errmatrix/errmatrix.h"
#include "evaluate/evaluate.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {

namespace {

// The diagonal matrix 2/g2 that stands in when the full matrix cannot be
// had.  grd, g2, gstep and dirstep keep what the diagonal loop reached; edm
// is left alone.
void diagonal_fallback() {
    const int npar = vd7npr.npar;
    double *v = vd7var.vhmat;
    vdinex(vd7int.xint);
    vd7flg.covstat = 1;
    vd7min.covchg = 1;
    vd7flg.covload = 0;
    vd7tit.cstatus = "FAILED    ";
    if (vd7flg.printlev >= 0) {
        vdputl(vd7iou.unitout, "  VDHESS FAILS AND WILL RETURN DIAGONAL MATRIX. ");
    }
    for (int i = 1; i <= npar; ++i) {
        for (int j = 1; j < i; ++j) v[packed(i, j)] = 0;
        // "Not positive" also catches a NaN curvature: the diagonal must stay
        // usable.
        double g = vd7der.g2[i];
        if (!(g > 0)) g = 1;
        v[packed(i, i)] = 2 / g;
    }
}

}  // namespace

// The full second-derivative matrix at xint by finite differences: the
// diagonal with a step iteration aimed at a fixed function change, then one
// evaluation per pair for the off-diagonal terms.  Forced positive-definite
// and inverted, twice the inverse becomes the error matrix vhmat.
void vdhess(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    const int out = vd7iou.unitout;
    double *xint = vd7int.xint;
    double *grd = vd7der.grd;
    double *g2 = vd7der.g2;
    double *gstep = vd7der.gstep;
    double *dirstep = vd7int.dirstep;
    double *v = vd7var.vhmat;

    const bool ldebug = vd7flg.dbgopt[3] > 0;
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);

    int ncyc;
    double steptol;
    double curvtol;
    if (vd7cnv.strategy <= 0) {
        ncyc = 3;
        steptol = 0.5;
        curvtol = double(0.1f);
    } else if (vd7cnv.strategy == 1) {
        ncyc = 5;
        steptol = double(0.3f);
        curvtol = double(0.05f);
    } else {
        ncyc = 7;
        steptol = double(0.1f);
        curvtol = double(0.02f);
    }

    if (vd7flg.printlev >= 2 || ldebug) vdputl(out, "   START COVARIANCE MATRIX CALCULATION.");
    vd7tit.fromop = "HESSE   ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    vd7tit.cstatus = "OK        ";

    vdinex(xint);
    const double fnew = vdcall(fcn, userarg, 4);
    if (fnew != vd7min.amin) {
        const double df = vd7min.amin - fnew;
        vdwarn("D", "VDHESS", Line().a("function value differs from AMIN by ").g(df, 12, 3).view());
    }
    vd7min.amin = fnew;
    const double amin = vd7min.amin;
    const double eps2 = vd7cns.eps2;
    const double up = vd7min.up;

    if (ldebug) {
        vdputl(
            out,
            Line().a(" PAR D   GSTEP          ").a(" D          G2         GRD         SAG    "));
    }

    const double aim = std::sqrt(eps2) * (std::fabs(amin) + up);
    for (int k = 1; k <= npar * (npar + 1) / 2; ++k) v[k] = 0;

    // FCN at xint + dirstep(i) along each axis, for the off-diagonal terms.
    double yy[maxvar + 1] = {};

    // The step iteration of one parameter: where it stands and how it
    // ended.  Its arithmetic is the same whether the parameters go one after
    // the other or side by side.
    struct Diag {
        double x0, minstep, d, sag;
        int icyc, itry;
        bool limited, active, converged;
        int end;  // 1: no curvature found, 2: curvature not finite
    };
    // A start curvature where g2 is 0; true when it was (a message is due).
    auto prologue = [&](int i) {
        if (g2[i] != 0) return false;
        const int k = vd7inx.extofint[i];
        double w = vd7err.errparab[i];
        if (vd7inx.partype[k] > 1) {
            double dxdi = 0;
            vddxdi(xint[i], i, dxdi);
            if (std::fabs(dxdi) < double(0.001f)) {
                w = double(0.01f);
            } else {
                w = w / std::fabs(dxdi);
            }
        }
        // Without a parabolic error there is no start curvature to take;
        // g2 stays 0 rather than becoming up/0.
        if (w != 0) g2[i] = up / (w * w);
        return true;
    };
    auto zerowarn = [&](int i) {
        vdwarn("W", "HESSE",
               Line().a("Second derivative enters zero, param ").i(vd7inx.extofint[i], 4).view());
    };
    auto start = [&](int i, Diag &r) {
        r.limited = gstep[i] < 0;
        r.x0 = xint[i];
        r.minstep = 8 * eps2 * std::fabs(r.x0);
        r.d = std::fabs(gstep[i]);
        r.sag = 0;
        r.icyc = 1;
        r.itry = 1;
        r.active = true;
        r.converged = false;
        r.end = 0;
    };
    // One try of parameter i from FCN at x0 + d and x0 - d: a non-zero sag
    // ends the cycle, otherwise the step grows, up to four times.
    auto take = [&](int i, Diag &r, double f1, double f2) {
        const double d = r.d;
        r.sag = 0.5 * (f1 + f2 - 2 * amin);
        // A step of 0 (no step memory) can give no curvature, even from a
        // function that does not repeat its values.
        if (!(r.sag != 0 && d > 0)) {
            r.active = false;
            r.end = 1;
            if (r.limited) {
                if (d >= 0.5) return;
                r.d = 10 * d;
                if (r.d > 0.5) r.d = double(0.51f);
            } else {
                r.d = 10 * d;
            }
            if (++r.itry > 5) return;
            r.active = true;
            r.end = 0;
            return;
        }
        // NaN or infinity from FCN: no step size iteration can make a
        // curvature of it, and stepping on would evaluate FCN at NaN.
        if (!std::isfinite(r.sag)) {
            r.active = false;
            r.end = 2;
            return;
        }
        const double g2old = g2[i];
        g2[i] = 2 * r.sag / (d * d);
        grd[i] = (f1 - f2) / (2 * d);
        if (ldebug) {
            vdputl(out, Line()
                            .i(i, 4)
                            .i(2, 2)
                            .g(gstep[i], 12, 5)
                            .g(d, 12, 5)
                            .g(g2[i], 12, 5)
                            .g(grd[i], 12, 5)
                            .g(r.sag, 12, 5));
        }
        gstep[i] = r.limited ? -d : d;
        dirstep[i] = d;
        yy[i] = f1;
        const double prevstep = d;

        double dn = std::sqrt(2 * aim / std::fabs(g2[i]));
        if (r.limited && dn > 0.5) dn = 0.5;
        if (dn < r.minstep) dn = r.minstep;
        r.d = dn;
        // d is 0 only when minstep is (xint 0) and the curvature overflowed;
        // such a step is never taken as converged.
        if ((dn > 0 && std::fabs((dn - prevstep) / dn) < steptol) ||
            (g2[i] != 0 && std::fabs((g2[i] - g2old) / g2[i]) < curvtol)) {
            r.converged = true;
            r.active = false;
            return;
        }
        if (r.d > 10 * prevstep) r.d = 10 * prevstep;
        if (r.d < double(0.1f) * prevstep) r.d = double(0.1f) * prevstep;
        r.itry = 1;
        r.active = ++r.icyc <= ncyc;
    };
    // The message of an iteration that ended without a curvature.
    auto endwarn = [&](int i, const Diag &r) {
        const int k = vd7inx.extofint[i];
        if (r.end == 1) {
            vdwarn("W", "HESSE", Line().a("Second derivative zero for parameter").i(k, 4).view());
        } else {
            vdwarn("W", "HESSE",
                   Line().a("Second derivative not finite for parameter").i(k, 4).view());
        }
    };
    auto close = [&](int i, const Diag &r) {
        if (!r.converged) {
            vdwarn("D", "VDHESS",
                   Line()
                       .a("Second Deriv. SAG,AIM= ")
                       .i(vd7inx.extofint[i], 2)
                       .e(r.sag, 10, 2)
                       .e(aim, 10, 2)
                       .view());
        }
        v[packed(i, i)] = g2[i];
    };

    if (ldebug || !vdbpar()) {
        for (int i = 1; i <= npar; ++i) {
            if (prologue(i)) zerowarn(i);
            Diag r;
            start(i, r);
            while (r.active) {
                double f1 = 0;
                double f2 = 0;
                vdpair(fcn, userarg, i, r.x0, r.d, f1, f2);
                take(i, r, f1, f2);
            }
            if (r.end != 0) {
                endwarn(i, r);
                diagonal_fallback();
                return;
            }
            close(i, r);
        }
    } else {
        // All parameters side by side, one try of each in a batch.  The
        // messages follow in parameter order, each with its one-by-one call
        // count.  The first parameter (in that order) whose iteration fails,
        // by a failing call or by finding no curvature, ends the loop as it
        // would one by one: those after it are put back as they were.
        Diag r[maxvar + 1];
        bool zero[maxvar + 1];
        int calls[maxvar + 1];
        int who[maxvar];
        double f1[maxvar];
        double f2[maxvar];
        double g2s[maxvar + 1];
        double grds[maxvar + 1];
        double gsteps[maxvar + 1];
        double dirsteps[maxvar + 1];
        for (int i = 1; i <= npar; ++i) {
            g2s[i] = g2[i];
            grds[i] = grd[i];
            gsteps[i] = gstep[i];
            dirsteps[i] = dirstep[i];
        }
        for (int i = 1; i <= npar; ++i) {
            zero[i] = prologue(i);
            start(i, r[i]);
            calls[i] = 0;
        }
        const long long base = vd7cnv.nfcall;
        int last = npar;
        bool failed = false;
        std::exception_ptr failure;
        {
            BatchScope scope;
            Batch &b = scope.b;
            for (;;) {
                b.n = 0;
                int m = 0;
                for (int i = 1; i <= last; ++i) {
                    if (!r[i].active) continue;
                    vdbpnt(b, i, r[i].x0, r[i].d);
                    who[m++] = i;
                }
                if (m == 0) break;
                const int taken = vdbrnd(b, fcn, userarg, who, f1, f2, calls, failure);
                if (taken < m) {
                    failed = true;
                    last = who[taken];
                    r[last].active = false;
                }
                // An iteration that ends without a curvature before the
                // failure ends the loop instead; what was taken after it
                // (counted in calls and nfcall) is never used, and nfcall
                // is set from the calls below.
                for (int q = 0; q < taken; ++q) {
                    const int i = who[q];
                    take(i, r[i], f1[q], f2[q]);
                    if (r[i].end != 0) {
                        failed = false;
                        last = i;
                        break;
                    }
                }
            }
        }
        long long count = base;
        for (int i = 1; i <= last; ++i) {
            vd7cnv.nfcall = count;
            if (zero[i]) zerowarn(i);
            count += calls[i];
            vd7cnv.nfcall = count;
            if (i == last && failed) vdbrai(failure);
            if (i == last && r[i].end != 0) {
                for (int j = last + 1; j <= npar; ++j) {
                    g2[j] = g2s[j];
                    grd[j] = grds[j];
                    gstep[j] = gsteps[j];
                    dirstep[j] = dirsteps[j];
                }
                endwarn(i, r[i]);
                diagonal_fallback();
                return;
            }
            close(i, r[i]);
        }
        vd7cnv.nfcall = count;
    }

    vdinex(xint);
    if (vd7cnv.strategy > 0) vdhes1(fcn, userarg);
    vd7flg.covstat = 3;
    vd7min.covchg = 0;
    vd7flg.covload = 0;

    // The mixed term of (i, j) from FCN at both moved; false when it is not
    // finite (the diagonal matrix then stands in).
    auto mixed = [&](int i, int j, double fs1) {
        const double elem = (fs1 + amin - yy[i] - yy[j]) / (dirstep[i] * dirstep[j]);
        if (!std::isfinite(elem)) {
            vdwarn("W", "HESSE",
                   Line()
                       .a("Mixed second derivative not finite, params")
                       .i(vd7inx.extofint[i], 4)
                       .i(vd7inx.extofint[j], 4)
                       .view());
            diagonal_fallback();
            return false;
        }
        v[packed(i, j)] = elem;
        return true;
    };

    // extval matches xint here; each point moves two parameters and puts
    // their external values back.
    auto move = [&](int i, int j) {
        xint[i] = xint[i] + dirstep[i];
        xint[j] = xint[j] + dirstep[j];
        const int ei = vd7inx.extofint[i];
        const int ej = vd7inx.extofint[j];
        vd7ext.extval[ei] = vdxofi(ei, xint[i]);
        vd7ext.extval[ej] = vdxofi(ej, xint[j]);
    };
    if (!vdbpar()) {
        for (int i = 2; i <= npar; ++i) {
            const double xi = xint[i];
            double &exti = vd7ext.extval[vd7inx.extofint[i]];
            const double exti0 = exti;
            for (int j = 1; j < i; ++j) {
                const double xj = xint[j];
                double &extj = vd7ext.extval[vd7inx.extofint[j]];
                const double extj0 = extj;
                move(i, j);
                const double fs1 = vdcall(fcn, userarg, 4);
                xint[i] = xi;
                xint[j] = xj;
                exti = exti0;
                extj = extj0;
                if (!mixed(i, j, fs1)) return;
            }
        }
    } else {
        // The pairs in the same order, as many to a batch as it holds; a
        // failure or a term that is not finite ends the loop at its pair,
        // the points after it neither counted nor used.
        BatchScope scope;
        Batch &b = scope.b;
        int fi = 2;  // the next pair to fill
        int fj = 1;
        int ti = 2;  // the next pair to take
        int tj = 1;
        while (ti <= npar) {
            b.n = 0;
            while (fi <= npar && b.n < maxbat) {
                const double xi = xint[fi];
                const double xj = xint[fj];
                double &exti = vd7ext.extval[vd7inx.extofint[fi]];
                double &extj = vd7ext.extval[vd7inx.extofint[fj]];
                const double exti0 = exti;
                const double extj0 = extj;
                move(fi, fj);
                vdbadd(b);
                xint[fi] = xi;
                xint[fj] = xj;
                exti = exti0;
                extj = extj0;
                if (++fj == fi) {
                    ++fi;
                    fj = 1;
                }
            }
            vdbeva(b, fcn, userarg, 4);
            for (int p = 0; p < b.n; ++p) {
                double fs1 = 0;
                std::exception_ptr err;
                if (!vdbget(b, p, fs1, err)) vdbrai(err);
                if (!mixed(ti, tj, fs1)) return;
                if (++tj == ti) {
                    ++ti;
                    tj = 1;
                }
            }
        }
    }

    vdinex(xint);
    if (!vdhinv()) {
        diagonal_fallback();
        return;
    }

    if (vd7flg.printlev >= 1 && vd7flg.covstat == 3 && vd7cnv.limmode == 0) {
        vdputl(out, " COVARIANCE MATRIX CALCULATED SUCCESSFULLY");
    }
}

}  // namespace veldan
