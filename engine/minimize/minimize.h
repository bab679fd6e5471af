// Minimizers: variable-metric with its line search, simplex, Monte Carlo
// search and the generator, the search for other minima, the parameter scan.
//
// Vectors are the engine's 1-based arrays (element 0 unused).
#pragma once

#include "vdlib.h"

namespace veldan {

// Minimize FCN along xstart + lambda * step; leaves amin, xint, extval and
// dirstep (the displacement) at the best point found.
void vdline(vd_fcn fcn, const double *xstart, double f0, const double *step, double slope,
            double tol, void *userarg);

// Least-squares parabola y = pc(1) + pc(2) x + pc(3) x^2 through x(1..n),
// y(1..n); pc has 4 elements (pc[1..3] used); resvar the residual variance.
void vdpfit(const double *x, const double *y, int n, double *pc, double &resvar);

// The variable-metric minimization (MIGRAD).
void vdmigr(vd_fcn fcn, void *userarg);

// The simplex minimization (SIMPLEX).
void vdsimp(vd_fcn fcn, void *userarg);

// Replace simplex vertex jworst by prep(1..npar) with value yrep; y(1..npar+1)
// holds the vertex values; finds the new worst and best vertices.
void vdrazz(double yrep, const double *prep, double *y, int &jworst, int &jbest);

// The engine's random number generator: val = 3 sets the seed, any other
// val draws (seed returns the state before the draw).
void vdrn15(double &val, int &seed);

// The Monte Carlo search (SEEK).
void vdseek(vd_fcn fcn, void *userarg);

// SEEK's limits from its first argument: mxfail successive failures (100 +
// 20 npar when the argument is below 1) and mxstep trials, both held to the
// call cap, since every trial is one FCN call.
void vdsklm(double arg, int npar, int &mxfail, int &mxstep);

// The parameter scan (SCAN).
void vdscan(vd_fcn fcn, void *userarg);

// The search for other minima (IMPROVE).
void vdimpr(vd_fcn fcn, void *userarg);

// The function IMPROVE minimizes, at the internal point pvec(1..npar).
void vdcalf(vd_fcn fcn, const double *pvec, double &ycalc, void *userarg);

}  // namespace veldan
