// The example program's user function: a chi-square of a model of leptonic
// neutral-kaon decays against a built-in table of event counts.
#pragma once

void fcnk0(int npar, double *grad, double *fval, const double *xval, int iflag, void *userarg);
