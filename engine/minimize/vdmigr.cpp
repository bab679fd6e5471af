#include <algorithm>
#include <cmath>

#include "errmatrix/errmatrix.h"
#include "minimize/minimize.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace veldan {
namespace {

// Where the minimization goes next: the stages and exits of one call.
enum class Go { stagea, stageb, stagec, staged, exitl, exitn, exitf, exitc, finish, done };

// A new gradient at xint.  When FCN supplies its own derivatives it is asked
// for them first (its value is not used); vdderi then takes them from gfcn.
void newgrad(vd_fcn fcn, void *userarg) {
    // vdderi makes extval match xint itself before its first call; it needs
    // it done here only for FCN's own gradient, or when it first takes amin.
    if (vd7flg.gradmode == 1 || vd7min.amin == vd7cns.undefv) vdinex(vd7int.xint);
    if (vd7flg.gradmode == 1) vdcall(fcn, userarg, 2);
    vdderi(fcn, userarg);
}

// A limited parameter that a step has sent to where its derivative cannot be
// taken (see vdfold) is brought back, and the minimization starts afresh
// there: the matrix, which belongs to the old internal coordinates, is
// dropped, and the value at the point as it now is becomes amin.  Never the
// case in a fit whose internal values stay within some 10^6 radians.
bool refold(vd_fcn fcn, void *userarg) {
    if (!vdfold()) return false;
    vd7flg.covstat = 0;
    vdamin(fcn, userarg);
    return true;
}

// Debug printout of stored elements 1..n of vhmat, ten to a line.
void prvhmat(int n, int d) {
    for (int k = 1; k <= n; k += 10) {
        Line line;
        line.x(1);
        for (int m = k; m <= n && m < k + 10; ++m) line.g(vd7var.vhmat[m], 10, d);
        vdputl(vd7iou.unitout, line);
    }
}

// V in full, column by column, beside the packed triangle: element (i, j)
// at w[(j - 1) * ldw + i].  Its columns are contiguous, which the triangle's
// are only down to the diagonal, so that a product with V can add term j to
// a block of its sums at once.  Rows past npar are zero up to ldw.
constexpr int blk = 16;                              // sums formed side by side
constexpr int ldw = (maxvar + blk - 1) / blk * blk;  // npar rounded up to blocks

// w from the packed triangle, after V has changed elsewhere.
void fill(int n, const double *vhmat, double *w) {
    for (int j = 1; j <= n; ++j) {
        double *col = w + (j - 1) * ldw;
        const double *row = vhmat + j * (j - 1) / 2;
        for (int i = 1; i <= j; ++i) col[i] = row[i];
        for (int i = j + 1; i <= n; ++i) col[i] = vhmat[i * (i - 1) / 2 + j];
        for (int i = n + 1; i <= ldw; ++i) col[i] = 0;
    }
}

// r = V x.  Term j goes to a block of sums at once, and every sum still
// takes its terms in the order 1..n: the sums advance side by side instead
// of each waiting on its own last addition.
struct Vmul {
    template <class V>
    [[gnu::always_inline]] static void run(int n, const double *w, const double *x, double *r) {
        constexpr int nv = blk / (sizeof(V) / sizeof(double));
        for (int i0 = 1; i0 <= n; i0 += blk) {
            V acc[nv];
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) acc[k] = V{};
            for (int j = 1; j <= n; ++j) {
                const double xj = x[j];
                const double *col = w + (j - 1) * ldw + i0;
#pragma GCC unroll 8
                for (int k = 0; k < nv; ++k) {
                    V c;
                    vload(c, col + k * (blk / nv));
                    acc[k] = acc[k] + c * xj;
                }
            }
            double sums[blk];
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) vstore(sums + k * (blk / nv), acc[k]);
            for (int b = 0; b < blk && i0 + b <= n; ++b) r[i0 + b] = sums[b];
        }
    }
};

// ra = V a and rb = V b in one pass over V, each formed as Vmul forms it.
struct Vmul2 {
    template <class V>
    [[gnu::always_inline]] static void run(int n, const double *w, const double *a, const double *b,
                                           double *ra, double *rb) {
        constexpr int nv = blk / (sizeof(V) / sizeof(double));
        for (int i0 = 1; i0 <= n; i0 += blk) {
            V acca[nv];
            V accb[nv];
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) {
                acca[k] = V{};
                accb[k] = V{};
            }
            for (int j = 1; j <= n; ++j) {
                const double aj = a[j];
                const double bj = b[j];
                const double *col = w + (j - 1) * ldw + i0;
#pragma GCC unroll 8
                for (int k = 0; k < nv; ++k) {
                    V c;
                    vload(c, col + k * (blk / nv));
                    acca[k] = acca[k] + c * aj;
                    accb[k] = accb[k] + c * bj;
                }
            }
            double sumsa[blk];
            double sumsb[blk];
#pragma GCC unroll 8
            for (int k = 0; k < nv; ++k) {
                vstore(sumsa + k * (blk / nv), acca[k]);
                vstore(sumsb + k * (blk / nv), accb[k]);
            }
            for (int m = 0; m < blk && i0 + m <= n; ++m) {
                ra[i0 + m] = sumsa[m];
                rb[i0 + m] = sumsb[m];
            }
        }
    }
};

// The rank-two update of V in the packed triangle and in w: the terms
// d(i, j) = delta(i) delta(j) / delgam - v(i) v(j) / gvg, j = 1..i, go into
// the packed d a row a whole vector at a time; V(i, j) + 2 d(i, j) replaces
// V(i, j); dsum and vsum take |d(i, j)| and the new |V(i, j)| in the order of
// the rows and, within a row, of j.  The terms of row i + 1 are formed before
// the sums run through row i, so that its divisions proceed while each sum
// waits on its own last addition.  Lanes past the end of a row of d fall on
// the next row, formed after it, or on d's margin; delta and v are read as
// far: zero past n.  With the switch term (sw), the new V(i, j) + c(i) f(j)
// (see Switch) is what is stored, in the same pass: vsum still takes the
// V(i, j) before it.
template <bool sw>
struct Rank2 {
    template <class V>
    [[gnu::always_inline]] static void terms(int i, const double *delta, const double *v,
                                             double delgam, double gvg, double *d) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        const double di = delta[i];
        const double vi = v[i];
        double *row = d + i * (i - 1) / 2;
        for (int j = 1; j <= i; j += lanes) {
            V dj;
            V vj;
            vload(dj, delta + j);
            vload(vj, v + j);
            vstore(row + j, di * dj / delgam - vi * vj / gvg);
        }
    }

    template <class V>
    [[gnu::always_inline]] static void run(int n, const double *delta, const double *v,
                                           double delgam, double gvg, const double *c,
                                           const double *f, double *d, double *vhmat, double *w,
                                           double *sums) {
        double dsum = 0;
        double vsum = 0;
        terms<V>(1, delta, v, delgam, gvg, d);
        for (int i = 1; i <= n; ++i) {
            if (i < n) terms<V>(i + 1, delta, v, delgam, gvg, d);
            double *row = vhmat + i * (i - 1) / 2;
            const double *di = d + i * (i - 1) / 2;
            const double ci = c[i];
            for (int j = 1; j <= i; ++j) {
                const double vij = row[j] + 2 * di[j];
                dsum = dsum + std::fabs(di[j]);
                vsum = vsum + std::fabs(vij);
                row[j] = sw ? vij + ci * f[j] : vij;
                w[(j - 1) * ldw + i] = row[j];
            }
            double *col = w + (i - 1) * ldw;
            for (int j = 1; j <= i; ++j) col[j] = row[j];
        }
        sums[0] = dsum;
        sums[1] = vsum;
    }
};

// The switch term V(i, j) + c(i) f(j), j <= i, c(i) = 2 gvg f(i), on w: in
// column j the rows above the diagonal belong to row j of the triangle, and
// take c(j) f(i); the rows from the diagonal down take c(i) f(j).  The
// packed triangle is then copied from the columns down to the diagonal.
struct Switch {
    template <class V>
    [[gnu::always_inline]] static void run(int n, const double *c, const double *f, double *w,
                                           double *vhmat) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int j = 1; j <= n; ++j) {
            double *col = w + (j - 1) * ldw;
            const double cj = c[j];
            const double fj = f[j];
            int i = 1;
            for (; i + lanes <= j; i += lanes) {
                V x;
                V fi;
                vload(x, col + i);
                vload(fi, f + i);
                vstore(col + i, x + cj * fi);
            }
            for (; i < j; ++i) col[i] = col[i] + cj * f[i];
            for (; i + lanes - 1 <= n; i += lanes) {
                V x;
                V ci;
                vload(x, col + i);
                vload(ci, c + i);
                vstore(col + i, x + ci * fj);
            }
            for (; i <= n; ++i) col[i] = col[i] + c[i] * fj;
        }
        for (int i = 1; i <= n; ++i) {
            double *row = vhmat + i * (i - 1) / 2;
            const double *col = w + (i - 1) * ldw;
            for (int j = 1; j <= i; ++j) row[j] = col[j];
        }
    }
};

}  // namespace

// The variable-metric minimization: Newton steps with the matrix V (twice
// the inverse second-derivative matrix, kept in vhmat), a line search along
// each, and a rank-two update of V from the change of position and gradient
// (Davidon-Fletcher-Powell, with the Broyden-Fletcher-Goldfarb-Shanno term
// added when the curvature along the step exceeds what V predicts).
void vdmigr(vd_fcn fcn, void *userarg) {
    const int npar = vd7npr.npar;
    // Nothing to minimize; a count beyond the arrays cannot come from the
    // parameter routines and is refused rather than followed.
    if (npar <= 0 || npar > maxvar) return;
    if (vd7min.amin == vd7cns.undefv) vdamin(fcn, userarg);
    refold(fcn, userarg);

    const int out = vd7iou.unitout;
    double *vhmat = vd7var.vhmat;
    double *xint = vd7int.xint;
    double *grd = vd7der.grd;
    double *g2 = vd7der.g2;
    double *gstep = vd7der.gstep;
    const double *dirstep = vd7int.dirstep;

    // The tolerance the line search works to: 0.05 in single precision.
    const double linetol = double(0.05f);

    // v and delta (the step, dirstep) are read a vector past npar: zero there.
    constexpr int margin = 8;
    double x0[maxvar + 1] = {};
    double g0[maxvar + 1] = {};
    double s[maxvar + 1] = {};
    double v[maxvar + 1 + margin] = {};
    double delta[maxvar + 1 + margin] = {};
    double f[maxvar + 1] = {};
    double c[maxvar + 1] = {};    // 2 gvg f
    double gam[maxvar + 1] = {};  // grd - g0
    double vg[maxvar + 1] = {};   // V grd
    double d[maxvar * (maxvar + 1) / 2 + 1 + margin];
    double w[maxvar * ldw + 1];
    double f0 = vd7min.amin;
    double slope = 0;
    double gvg = 0;
    double delgam = 0;
    double gamsq = 0;

    vd7tit.fromop = "MIGRAD  ";
    vd7cnv.nfcallfrom = vd7cnv.nfcall;
    const long long nentry = vd7cnv.nfcall;
    vd7tit.cstatus = "INITIATE  ";
    vd7flg.minstat = -1;
    int r = 0;  // passes begun
    int q = 0;  // 1: V repaired once since the last gradient
    int k = 0;  // negative-curvature line searches
    int iter = 0;
    // An inner minimization prints two levels lower.  SET PRIntout stores
    // any level; all below -1 print alike, so the floor keeps the
    // subtraction inside the integer range.
    const int p = std::max(vd7flg.printlev, -1) - 2 * vd7cnv.limmode;
    const bool debug = vd7flg.dbgopt[4] >= 1;
    // The convergence threshold, from 0.001 in single precision.
    const double t = double(0.001f) * vd7min.tolsave;

    if (p >= 1) {
        vdputl(out, Line()
                        .a(" START MIGRAD MINIMIZATION.  STRATEGY")
                        .i(vd7cnv.strategy, 2)
                        .a(".  CONVERGENCE WHEN EDM .LT.")
                        .e(t, 9, 2));
    }

    Go go = (vd7cnv.strategy >= 2 && vd7flg.covstat < 3) ? Go::stagea : Go::stageb;
    while (go != Go::done) {
        switch (go) {
            case Go::stagea: {
                // A full restart from the computed second-derivative matrix.
                if (r > vd7cnv.strategy) {
                    vd7tit.cstatus = "FAILED    ";
                    vd7flg.minstat = -1;
                    go = Go::exitf;
                    break;
                }
                vdhess(fcn, userarg);
                vdwerr();
                q = 0;
                go = Go::stagec;  // vdhess always leaves covstat at 1 or more
                break;
            }

            case Go::stageb: {
                // Gradient, then (without a matrix) a diagonal start.
                refold(fcn, userarg);
                newgrad(fcn, userarg);
                if (vd7flg.covstat >= 1) {
                    go = Go::stagec;
                    break;
                }
                for (int i = 1; i <= npar; ++i) {
                    x0[i] = xint[i];
                    s[i] = 0;
                }
                // Along a parameter of non-positive curvature the diagonal
                // start would be meaningless: search along it first, a
                // limited number of times in the whole call (k is never
                // reset).
                ++k;
                if (k < (vd7cnv.strategy + 1) * npar) {
                    int neg = 0;
                    for (int i = 1; i <= npar; ++i) {
                        if (g2[i] <= 0) {
                            neg = i;
                            break;
                        }
                    }
                    if (neg > 0) {
                        const int i = neg;
                        s[i] = grd[i] >= 0 ? -std::fabs(gstep[i]) : std::fabs(gstep[i]);
                        slope = s[i] * grd[i];
                        f0 = vd7min.amin;
                        vdline(fcn, x0, f0, s, slope, linetol, userarg);
                        vdwarn("D", "VDMIGR", "Negative G2 line search");
                        if (debug) {
                            vdputl(out, Line()
                                            .a(" Negative G2 line search, param ")
                                            .i(vd7inx.extofint[i], 3)
                                            .g(f0, 13, 3)
                                            .g(vd7min.amin, 13, 3));
                        }
                        break;  // back to the gradient, Stage B step 1
                    }
                }
                for (int i = 1; i <= npar; ++i) {
                    const int ndex = i * (i - 1) / 2;
                    for (int j = 1; j < i; ++j) vhmat[ndex + j] = 0;
                    if (g2[i] <= 0) g2[i] = 1;
                    vhmat[ndex + i] = 2 / g2[i];
                }
                vd7min.covchg = 1;
                vd7flg.covload = 0;
                if (debug) {
                    vdputl(out, Line().a(" DEBUG VDMIGR,").a(" STARTING MATRIX DIAGONAL,  VHMAT="));
                    prvhmat(npar * (npar + 1) / 2, 2);
                }
                go = Go::stagec;
                break;
            }

            case Go::stagec: {
                // A pass begins.
                ++r;
                if (r > vd7cnv.strategy + 1) {
                    vd7tit.cstatus = "FAILED    ";
                    go = Go::exitf;
                    break;
                }
                f0 = vd7min.amin;
                for (int i = 1; i <= npar; ++i) {
                    g0[i] = grd[i];
                    x0[i] = xint[i];
                }
                // edm = 1/4 g0' V g0 (1 + 3 covchg), from the packed
                // triangle: the strict lower part counts for both halves.
                double sum = 0;
                for (int i = 1; i <= npar; ++i) {
                    const int ndex = i * (i - 1) / 2;
                    for (int j = 1; j < i; ++j) sum = sum + g0[i] * vhmat[ndex + j] * g0[j];
                    sum = sum + 0.5 * (g0[i] * g0[i]) * vhmat[ndex + i];
                }
                vd7min.edm = sum * 0.5 * (1 + 3 * vd7min.covchg);
                // A NaN estimate is no more a usable start than a negative
                // one; both start again from the diagonal matrix.
                if (!(vd7min.edm >= 0)) {
                    vdwarn("W", "MIGRAD", "STARTING MATRIX NOT POS-DEFINITE.");
                    vd7flg.covstat = 0;
                    vd7min.covchg = 1;
                    go = Go::stageb;
                    break;
                }
                if (vd7flg.covstat == 0) vd7min.edm = vd7cns.edmbig;
                fill(npar, vhmat, w);
                iter = 0;
                vdinex(xint);
                vdwerr();
                if (p >= 1) vdprin(3, vd7min.amin);
                if (p >= 2) vdmatu(0);
                go = Go::staged;
                break;
            }

            case Go::staged: {
                // One iteration.
                if (vd7cnv.nfcall - nentry >= vd7cnv.maxcalls) {
                    go = Go::exitl;
                    break;
                }
                // Newton step s = -1/2 V g0.
                double g0sq = 0;
                slope = 0;
                simd<Vmul>(npar, w, g0, s);
                for (int i = 1; i <= npar; ++i) s[i] = -0.5 * s[i];
                for (int i = 1; i <= npar; ++i) {
                    slope = slope + s[i] * g0[i];
                    g0sq = g0sq + g0[i] * g0[i];
                }
                if (g0sq == 0) {
                    vdwarn("D", "MIGRAD", " FIRST DERIVATIVES OF FCN ARE ALL ZERO");
                    go = Go::exitc;
                    break;
                }
                // Not downhill: V is not positive-definite.  A NaN slope is
                // treated the same, so that no NaN step reaches the search.
                if (!(slope < 0)) {
                    vdwarn("D", "MIGRAD", " NEWTON STEP NOT DESCENT.");
                    if (q == 1) {
                        go = Go::stagea;
                        break;
                    }
                    vdpsdf();
                    fill(npar, vhmat, w);
                    q = 1;
                    break;  // step 1 again
                }
                vdline(fcn, x0, f0, s, slope, linetol, userarg);
                if (vd7min.amin == f0) {
                    go = Go::exitn;
                    break;
                }
                // A step too far for a limited parameter: a new start.
                if (refold(fcn, userarg)) {
                    go = Go::stageb;
                    break;
                }
                vd7tit.fromop = "MIGRAD  ";
                vd7cnv.nfcallfrom = nentry;
                vd7tit.cstatus = "PROGRESS  ";
                newgrad(fcn, userarg);
                q = 0;

                // The changes over the step, with the V of before the update.
                bool posdef = true;
                for (int i = 1; i <= npar; ++i) gam[i] = grd[i] - g0[i];
                for (;;) {
                    double edm = 0;
                    gvg = 0;
                    delgam = 0;
                    gamsq = 0;
                    simd<Vmul2>(npar, w, gam, grd, v, vg);
                    for (int i = 1; i <= npar; ++i) {
                        v[i] = 0.5 * v[i];
                        edm = edm + grd[i] * vg[i] * 0.5;
                    }
                    for (int i = 1; i <= npar; ++i) {
                        const double gami = gam[i];
                        gvg = gvg + gami * v[i];
                        delgam = delgam + dirstep[i] * gami;
                        gamsq = gamsq + gami * gami;
                    }
                    vd7min.edm = edm * 0.5 * (1 + 3 * vd7min.covchg);
                    // NaN in either counts as not positive-definite.
                    if (vd7min.edm >= 0 && gvg > 0) break;
                    vdwarn("D", "MIGRAD", "NOT POS-DEF. EDM OR GVG NEGATIVE.");
                    vd7tit.cstatus = "NOT POSDEF";
                    if (q == 1) {
                        posdef = false;
                        break;
                    }
                    vdpsdf();
                    fill(npar, vhmat, w);
                    q = 1;
                }
                if (!posdef) {
                    go = Go::exitf;
                    break;
                }

                ++iter;
                if (p >= 3 || (p == 2 && iter % 10 == 1)) {
                    vdwerr();
                    vdprin(3, vd7min.amin);
                }
                if (gamsq == 0) {
                    vdwarn("D", "MIGRAD", "NO CHANGE IN FIRST DERIVATIVES OVER LAST STEP");
                }
                if (delgam < 0) {
                    vdwarn("D", "MIGRAD", "FIRST DERIVATIVES INCREASING ALONG SEARCH LINE");
                }
                vd7tit.cstatus = "IMPROVEMNT";
                if (debug) {
                    vdputl(out, " VHMAT 1 =");
                    prvhmat(10, 3);
                }

                // Rank-two update.  A step exactly orthogonal to the change
                // of gradient gives no curvature information and would
                // divide by zero: V then stays as it is for this iteration.
                // The switch term of the second formula; it does not enter
                // covchg.  delgam > gvg > 0 here, so both divisions are safe.
                // Without the debug printout of V between the two, it is
                // added in the update's pass.
                const bool sw = delgam > gvg;
                if (sw) {
                    for (int i = 1; i <= npar; ++i) {
                        f[i] = dirstep[i] / delgam - v[i] / gvg;
                        c[i] = 2 * gvg * f[i];
                    }
                }
                bool switched = false;
                if (delgam != 0) {
                    for (int i = 1; i <= npar; ++i) delta[i] = dirstep[i];
                    double sums[2];
                    if (sw && !debug) {
                        simd<Rank2<true>>(npar, delta, v, delgam, gvg, c, f, d, vhmat, w, sums);
                        switched = true;
                    } else {
                        simd<Rank2<false>>(npar, delta, v, delgam, gvg, c, f, d, vhmat, w, sums);
                    }
                    const double dsum = sums[0];
                    const double vsum = sums[1];
                    // A matrix updated to all zeros has changed completely.
                    const double rel = vsum > 0 ? dsum / vsum : 1;
                    vd7min.covchg = 0.5 * (vd7min.covchg + rel);
                }
                if (p >= 3 || debug) {
                    vdputl(out, Line()
                                    .a(" RELATIVE CHANGE IN COV. MATRIX=")
                                    .f(100 * vd7min.covchg, 5, 1)
                                    .a("%"));
                }
                if (debug) {
                    vdputl(out, " VHMAT 2 =");
                    prvhmat(10, 3);
                }
                if (sw && !switched) simd<Switch>(npar, c, f, w, vhmat);
                if (vd7min.edm < double(0.1f) * t) {
                    go = Go::exitc;
                    break;
                }
                for (int i = 1; i <= npar; ++i) {
                    x0[i] = xint[i];
                    g0[i] = grd[i];
                }
                f0 = vd7min.amin;
                // Matrix status from the new covchg, tested in this order: a
                // status raised from 0 to 1 can reach 3 at once.
                if (vd7flg.covstat == 0 && vd7min.covchg < 0.5) vd7flg.covstat = 1;
                if (vd7flg.covstat == 3 && vd7min.covchg > double(0.1f)) vd7flg.covstat = 1;
                if (vd7flg.covstat == 1 && vd7min.covchg < double(0.05f)) vd7flg.covstat = 3;
                break;  // the next iteration
            }

            case Go::exitl: {
                vd7flg.callstat = 1;
                if (vd7flg.printlev >= 0) vdputl(out, " CALL LIMIT EXCEEDED IN MIGRAD.");
                vd7tit.cstatus = "CALL LIMIT";
                go = Go::exitf;
                break;
            }

            case Go::exitn: {
                // The line search found nothing lower than f0.
                if (p >= 1) vdputl(out, " MIGRAD FAILS TO FIND IMPROVEMENT");
                for (int i = 1; i <= npar; ++i) xint[i] = x0[i];
                if (vd7min.edm < t) {
                    go = Go::exitc;
                    break;
                }
                if (vd7min.edm < std::fabs(vd7cns.eps2 * vd7min.amin)) {
                    if (p >= 0) vdputl(out, " MACHINE ACCURACY LIMITS FURTHER IMPROVEMENT.");
                    go = Go::exitc;
                    break;
                }
                if (vd7cnv.strategy == 0) {
                    if (vd7flg.printlev >= 0) {
                        vdputl(out, " MIGRAD FAILS WITH STRATEGY=0.   WILL TRY WITH STRATEGY=1.");
                    }
                    vd7cnv.strategy = 1;  // stays in force after the command
                }
                go = Go::stagea;
                break;
            }

            case Go::exitf: {
                if (p >= 0) vdputl(out, " MIGRAD TERMINATED WITHOUT CONVERGENCE.");
                if (vd7flg.covstat == 3) vd7flg.covstat = 1;
                vd7flg.minstat = -1;
                go = Go::finish;
                break;
            }

            case Go::exitc: {
                if (p >= 0) {
                    vdputl(out, "");
                    vdputl(out, " MIGRAD MINIMIZATION HAS CONVERGED.");
                }
                // Verify with the full second-derivative matrix, unless this
                // is an inner minimization of another command.  A matrix
                // from a save file is verified whatever the strategy: only
                // a matrix computed from FCN, or built up from its
                // gradients from a start of its own, says how far the
                // minimum is, and an edited file's says nothing.
                if (vd7cnv.limmode == 0 &&
                    (vd7cnv.strategy >= 2 || (vd7cnv.strategy == 1 && vd7flg.covstat < 3) ||
                     vd7flg.covload == 1)) {
                    if (vd7flg.printlev >= 0) {
                        vdputl(out, "");
                        vdputl(out, " MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX.");
                    }
                    vdhess(fcn, userarg);
                    vdwerr();
                    q = 0;
                    if (vd7min.edm > t) {
                        go = Go::stagec;  // a further pass, within the restart limit
                        break;
                    }
                }
                vd7tit.cstatus = "CONVERGED ";
                vd7flg.minstat = 1;
                go = Go::finish;
                break;
            }

            case Go::finish: {
                vd7tit.fromop = "MIGRAD  ";
                vd7cnv.nfcallfrom = nentry;
                vdinex(xint);
                vdwerr();
                if (p >= 0) vdprin(3, vd7min.amin);
                if (p >= 1) vdmatu(1);
                go = Go::done;
                break;
            }

            case Go::done:
                break;
        }
    }
}

}  // namespace veldan
