// Derivatives and the error matrix: matrix utilities, errors and correlations.
//
// Square matrices are column-major with a leading dimension, element (i, j)
// at a[(j - 1) * ld + (i - 1)] (see mat() in vdstate.h); callers pass
// vd7sim.simp with maxvar.
#pragma once

#include "vdlib.h"

namespace veldan {

// First derivatives (grd), diagonal second derivatives (g2) and steps
// (gstep) at xint, by finite differences or from FCN's own gradient.
void vdderi(vd_fcn fcn, void *userarg);

// Check FCN's own gradient against a numerical one (SET GRAdient).
void vdgrad(vd_fcn fcn, void *userarg);

// The full second-derivative matrix at xint, made positive-definite and
// inverted into vhmat (HESSE).
void vdhess(vd_fcn fcn, void *userarg);

// The second-derivative matrix in vhmat forced positive-definite and
// inverted into the error matrix, edm from grd; false (with a warning) when
// the inversion fails, the stand-in then the caller's.
bool vdhinv();

// Refine the first derivatives with steps matched to the curvature.
void vdhes1(vd_fcn fcn, void *userarg);

// Invert the symmetric positive-definite a(1..n, 1..n) in place (scaled
// Gauss-Jordan); fail 0 on success, 1 otherwise.
void vdvert(double *a, int l, int m, int n, int &fail);

// Check vhmat and force it positive-definite by enlarging its diagonal.
void vdpsdf();

// True when the packed symmetric matrix v of order n is positive-definite
// as it stands (its Cholesky factorisation succeeds, every pivot positive).
bool vdchol(const double *v, int n);

// Eigenvalues (ascending, into w(1..n)) and eigenvectors (columns of a) of
// the symmetric matrix in the lower triangle of a; w holds 2n doubles.
// w is 1-based like every engine vector.  Without vectors the values come
// out exactly as with them and a is left holding the reduced matrix in its
// lower triangle; the upper triangle is work space.
void vdeig(double *a, int lda, int n, int maxit, double *w, double prec, int &fail,
           bool vectors = true);

// FCN at x0 + d and x0 - d of internal parameter i (extval matching xint),
// both counted; xint(i) and its external value are put back.
void vdpair(vd_fcn fcn, void *userarg, int i, double x0, double d, double &f1, double &f2);

// Parabolic errors and global correlations from vhmat.
void vdwerr();

// Print the external error matrix (code 1) and the correlations (0 and 1).
void vdmatu(int code);

}  // namespace veldan
