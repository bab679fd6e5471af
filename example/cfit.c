/*
 * A straight line y = offset + slope * x fitted to eight points by
 * chi-square, from C through vdlib.h.  The engine's reports go to the file
 * cfit.log; the fitted values are printed on standard output in the same
 * form as the Fortran and C++ versions of this program (ffit.f90,
 * cppfit.cpp), so the three can be compared line by line.
 */
#include <stdio.h>

#include "vdlib.h"

enum { npoints = 8 };

struct data {
    double x[npoints], y[npoints], sigma[npoints];
};

/* chi-square = sum ((y - offset - slope x) / sigma)^2; the derivatives
 * when the engine asks for them (iflag 2). */
static void chisq(int npar, double *grad, double *fval, const double *xval, int iflag,
                  void *userarg) {
    const struct data *d = userarg;
    double f = 0, g1 = 0, g2 = 0;
    int i;
    (void)npar;
    for (i = 0; i < npoints; ++i) {
        const double r = (d->y[i] - xval[0] - xval[1] * d->x[i]) / d->sigma[i];
        f = f + r * r;
        g1 = g1 - 2 * r / d->sigma[i];
        g2 = g2 - 2 * r * d->x[i] / d->sigma[i];
    }
    if (iflag == 2) {
        grad[0] = g1;
        grad[1] = g2;
    }
    *fval = f;
}

int main(void) {
    struct data d = {{0, 1, 2, 3, 4, 5, 6, 7},
                     {1.12, 2.89, 5.21, 6.87, 9.13, 10.95, 13.10, 14.86},
                     {0.2, 0.2, 0.3, 0.2, 0.3, 0.2, 0.3, 0.2}};
    double none = 0, cov[2][2];
    int err = 0, k;

    if (vdopen(20, "cfit.log", "w") != 0) return 1;
    vdinit(5, 20, 7);
    vdseti("Straight line, eight points");
    vdparm(1, "offset", 0.0, 0.1, &none, &none, &err);
    if (err != 0) return 1;
    vdparm(2, "slope", 1.0, 0.1, &none, &none, &err);
    if (err != 0) return 1;

    vdexcm(chisq, "MIGRAD", NULL, 0, &err, &d);
    printf("status %d\n", err);
    for (k = 1; k <= 2; ++k) {
        char name[11];
        double value, error, lower, upper;
        int other;
        vdpout(k, name, 10, &value, &error, &lower, &upper, &other);
        printf("%.10s %14.8f %14.8f\n", name, value, error);
    }
    vdemat(&cov[0][0], 2);
    printf("covariance %14.8f %14.8f %14.8f\n", cov[0][0], cov[0][1], cov[1][1]);
    vdclose(20);
    return err == 0 ? 0 : 1;
}
