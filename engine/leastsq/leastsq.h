// The least-squares minimizer: Levenberg-Marquardt on the engine's variable
// parameters, for a user function given as residuals r_1..r_m whose sum of
// squares F is the function minimized.
//
// Owns: one fit's work (struct Lsq: the user's callbacks, the residuals, the
// Jacobian and its factors, allocated once when the fit begins), the
// numerical routines on it (QR with column pivoting, the Levenberg-Marquardt
// parameter, the covariance from the factors) and the public routines vdlsqf
// (the fit) and vdrssq (the sum of squares as an FCN, for the commands that
// follow a fit).
// May call: state/ (parameters, the transformation, the call count),
// evaluate/ (batches for the Jacobian's columns), errmatrix/ (forcing and
// inverting a matrix, errors and correlations), report/ and platform/
// (printing), session/ (the image that undoes a fit a callback ended).
//
// Vectors of the m residuals are 1-based like every engine vector (element 0
// unused), so that a callback is handed &v[1].  A matrix of m rows is held
// column by column, column j (1-based) starting after element (j - 1) m: its
// element (i, j) is col(a, m, j)[i].  Matrices of the variable parameters
// (n by n, n <= maxvar) are held the same way with n rows.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "evaluate/evaluate.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {

// What a tolerance of 0 (or less, or NaN) stands for: EDM below 1e-12 of
// the residual variance, each parameter within 1e-6 of its standard
// deviation of the minimum.
constexpr double lsqdeftol = 1e-12;

// Column j (1-based) of a matrix of m rows held as described above: element
// (i, j) is col(a, m, j)[i] for i = 1..m.
inline double *col(double *a, int m, int j) {
    return a + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(m);
}
inline const double *col(const double *a, int m, int j) {
    return a + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(m);
}

// The factors of a Jacobian J P = Q R (R that of J with the rows of
// vdlcur below it when curved is true): R (n x n, upper triangle, diagonal
// also in rdiag; the lower triangle is work space of vdlqrs), the pivoting
// ipvt, the norms acnorm of J's columns before factoring (by parameter), the
// first n components of Q'r, and whether J came from central differences.
// Q itself stays in Lsq::jac until the next Jacobian.
struct LsqFac {
    double rmat[maxvar * maxvar + 1] = {};
    double rdiag[maxvar + 1] = {};
    double acnorm[maxvar + 1] = {};
    double qtf[maxvar + 1] = {};
    int ipvt[maxvar + 1] = {};
    bool central = false;
    bool curved = false;
};

// True when R is of full numerical rank: no pivot at or below n epsmac
// times the first (the pivoting puts the largest first).
bool vdlfull(const LsqFac &f, int n);

// One fit: its callbacks and sizes, and its work arrays, each of them
// allocated once when the fit begins and never during it.
struct Lsq {
    vd_resid resid = nullptr;
    vd_rjac rjac = nullptr;
    void *userarg = nullptr;
    int m = 0;           // residuals
    int n = 0;           // variable parameters
    int ncol = 0;        // columns of the user's Jacobian: the external numbers 1..nuext
    bool batch = false;  // the Jacobian's columns go through the batch evaluator

    std::vector<double> r;    // residuals at the current point, 1..m
    std::vector<double> rt;   // residuals at a trial point, 1..m
    std::vector<double> jac;  // m x n: the Jacobian in internal coordinates, then its QR factors
    std::vector<double>
        other;  // the points x - h of central differences: m x n with batches, m without
    std::vector<double> ujac;  // m x ncol: the user's Jacobian by external number (with rjac only)
    std::vector<double> wv;    // m: J v and the second directional derivative (acceleration)
    std::vector<double> wq;    // m: a work vector for products with Q

    // The parameters' scales for difference steps, fixed for the fit.
    double typ[maxvar + 1] = {};
    LsqFac fac;  // the factors of the last Jacobian
};

// The callbacks' count did not match: the residual function (or the
// Jacobian) gave got residuals where the fit has m.
struct LsqMiscount {
    int got;
    bool jacobian;
};

// A caller's batch evaluator gave values without calling the residual
// function at some point, so the point has no residuals.
struct LsqUnfilled {};

// The sum of squares r_1^2 + ... + r_m^2 of r[0..m-1], summed in order: the
// one formula for F, so that the fit's minimum and vdrssq's FCN agree to the
// last bit.
double vdlssq(int m, const double *r);

// Whether a plain sum of squares s is exact enough for vdlnrm's norm
// sqrt(s): neither overflowed nor near underflow.
inline bool lsqplain(double s) {
    return s >= 1e-280 && s <= std::numeric_limits<double>::max();
}

// The Euclidean norm of x[1..n], safe from overflow and underflow.
double vdlnrm(int n, const double *x);

// The residuals at extval into r[1..m] (one counted call, nfcall + 1), and
// their sum of squares.  Throws LsqMiscount when the function gives another
// number of residuals.
double vdlres(Lsq &w, double *r);

// The Jacobian of the residuals in internal coordinates at xint (extval
// matching, w.r the residuals there) into w.jac: the user's, or forward
// differences, or central ones when central is true.  False when it has a
// value that is not finite.  Counts one call per residual vector, one for
// the user's Jacobian.
bool vdljac(Lsq &w, bool central);

// The user's Jacobian at the current point (w.r its residuals there)
// against forward differences of the residuals, column by column (n + 1
// calls): 0 when they agree or the calls would pass the limit counted from
// nentry, else the first internal parameter whose column disagrees.
int vdljck(Lsq &w, long long nentry);

// The columns of a difference Jacobian through the batch evaluator: point
// p = 0..npt-1 at parameter vector x(p) (the batch's points), its residuals
// into slab[p][0..m-1].  Taken in order and counted as one by one.
void vdlbat(Lsq &w, Batch &b, double *const *slab);

// QR of the Jacobian just computed, the factors to w.fac (Q stays in
// w.jac); returns the decrease of F the Gauss-Newton step predicts.
double vdlfac(Lsq &w);

// The FCN that batches of residual vectors are evaluated with: the residuals
// of a batch point go to that point's slab, the value is their sum of
// squares.  userarg is an LsqPoints.
struct LsqPoints {
    const Lsq *w;
    const double *base;  // the first point of the batch
    int npt;
    double *slab[maxbat];
    int got[maxbat];  // residuals the function gave at the point; -1 while not called
};
void vdltrm(int npar, double *grad, double *fval, const double *xval, int iflag, void *userarg);

// The limits' transformation's own curvature added to the factors of the
// last Jacobian where it is positive (see the routine): acnorm the
// augmented columns' norms, edm the augmented model's Gauss-Newton
// decrease; false (nothing changed) when no term is added.
bool vdlcur(Lsq &w, double &edm);

// J'v from the factors f of J: z the first n components of Q'v, g (by
// parameter) P R' z.  With z = f.qtf, the gradient J'r of F/2.
void vdlgrd(const LsqFac &f, int n, const double *z, double *g);

// The secant update of the second-order term S (n x n, n rows) after the
// step s, from ysharp = J_new' r_new - J_old' r_new and the gradient's
// change y (see the routine).
void vdlsec(int n, double *smat, const double *s, const double *ysharp, const double *y);

// The Newton step of the augmented model: step with (J'J + S) step = -g,
// J'J from the factors f; false when J'J + S is not safely positive
// definite.
bool vdlaug(const LsqFac &f, int n, const double *smat, const double *g, double *step);

// QR factorization with column pivoting of the m x n matrix a (m >= n), by
// Householder reflections: column j of the factored matrix is column
// ipvt[j] of a.  On return a holds R above its diagonal (the diagonal in
// rdiag) and the reflections on and below it; acnorm the norms of a's
// columns before.  wa: n + 1 doubles of work.
void vdlqrf(int m, int n, double *a, int *ipvt, double *rdiag, double *acnorm, double *wa);

// b[1..m] := Q' b, with the reflections vdlqrf left in a; and b := Q b.
void vdlqtb(int m, int n, const double *a, double *b);
void vdlqb(int m, int n, const double *a, double *b);

// Reflection j of those vdlqrf left in a, applied to b (each is its own
// inverse: Q' and Q differ only in their order).
inline void vdlref(int m, const double *a, int j, double *b) {
    const double *cj = col(a, m, j);
    if (cj[j] == 0) return;
    double sum = 0;
    for (int i = j; i <= m; ++i) sum = sum + cj[i] * b[i];
    const double temp = -sum / cj[j];
    for (int i = j; i <= m; ++i) b[i] = b[i] + temp * cj[i];
}

// The Levenberg-Marquardt parameter par for the trust region delta: the
// step x (x[1..n]) of the damped problem min |J x - b|^2 + par |D x|^2 with
// |D x| within 10% of delta, or par = 0 when the Gauss-Newton step is
// shorter.  r: R in its upper triangle (n x n, n rows), diag the scaling D,
// qtb the first n of Q'b.  sdiag and the lower triangle of r return the
// factor S of the damped problem (see vdlqrs); wa1, wa2 work.
void vdlpar(int n, double *r, const int *ipvt, const double *diag, const double *qtb, double delta,
            double &par, double *x, double *sdiag, double *wa1, double *wa2);

// Solve the damped problem for a given diagonal d (d = sqrt(par) D): x with
// (R; d) P' x = (qtb; 0) in the least-squares sense.  S, the triangular
// factor of the damped problem, is left in the strict lower triangle of r
// (transposed) and sdiag; R stays in the upper triangle.
void vdlqrs(int n, double *r, const int *ipvt, const double *d, const double *qtb, double *x,
            double *sdiag, double *wa);

// How a Levenberg-Marquardt attempt ends.
// stuck: no trial lowers F where the linear model still predicts more than
// the tolerance, so that the model (the Jacobian) is wrong.
enum class LsqEnd { converged, accuracy, calls, jacobian, runaway, stuck };

// One attempt of the minimizer: how it runs, and what it found.  The
// attempt starts at xint, with w.r the residuals there and f their sum of
// squares; it ends with x the best point found, f its F and w.r its
// residuals, w.fac the factors of the last Jacobian (of x, or of a point
// before when the calls ran out) when factors is true, last the last step
// taken and edm the decrease the last Jacobian's Gauss-Newton step predicts.
struct LsqRun {
    double factor = 1;      // the first trust region: factor |D x|, factor when x is 0
    bool accelall = false;  // geodesic acceleration in every trial
    bool dmax = true;       // D the largest column norms so far (else the current ones)
    long long nentry = 0;   // nfcall when the fit began: the call limit counts from there
    LsqEnd end = LsqEnd::converged;
    double f = 0;
    double edm = 0;
    double x[maxvar + 1] = {};
    double last[maxvar + 1] = {};
    bool factors = false;
    bool collapsed = false;  // ended with a region of nothing far from a minimum
    int iter = 0;
};

// One attempt (see LsqRun), printing its iterations at print level 2 and
// more.
void vdlmar(Lsq &w, LsqRun &run);

// The error matrix (J'J)^-1 from the factors in w, into vhmat in internal
// coordinates, with covstat, covchg, grd, g2 and edm; the matrix forced
// positive-definite (covstat 2) or diagonal (covstat 1) as for HESSE when
// the Jacobian is short of full rank.
void vdlcov(Lsq &w);

// The fit on the current engine: vdlsqf's work after its checks.  Returns
// the status: 0 converged, 4 not, 3 when the start point has residuals that
// are not finite (the caller then undoes the fit).
int vdlsqr(Lsq &w);

}  // namespace veldan
