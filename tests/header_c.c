/* The public header must compile as C: this translation unit is C11 and is
 * linked into the test program, which calls vdtest_c_header(). */
#include "vdlib.h"

static void c_fcn(int npar, double *grad, double *fval, const double *xval, int iflag,
                  void *userarg) {
    (void)npar;
    (void)grad;
    (void)iflag;
    (void)userarg;
    *fval = xval[0] * xval[0];
}

int vdtest_c_header(void) {
    vd_fcn f = c_fcn;
    double g[100] = {0}, x[100] = {0}, v = -1;
    x[0] = 3;
    f(1, g, &v, x, 4, 0);
    /* A unit number out of range is refused with status 1. */
    return (v == 9.0 && vdclose(-1) == 1 && vdopen(1000, "x", "w") == 1) ? 0 : 1;
}
