/* Uses an installed Veldan through vdlib.h from C: minimizes
 * (a - 3)^2 + 4 (b + 1)^2, whose minimum is (3, -1) with errors 1 and 0.5
 * for UP = 1, and exits 0 only when the engine finds exactly that. */
#include <math.h>
#include <stdio.h>
/* An installed Veldan offers both include forms. */
#ifdef CONSUMER_PREFIXED_INCLUDE
#include <veldan/vdlib.h>
#else
#include <vdlib.h>
#endif

static void f(int npar, double *grad, double *fval, const double *x, int iflag, void *userarg) {
    (void)npar;
    (void)grad;
    (void)iflag;
    (void)userarg;
    *fval = (x[0] - 3) * (x[0] - 3) + 4 * (x[1] + 1) * (x[1] + 1);
}

int main(void) {
    double none = 0, a, b, ea, eb, lo, hi;
    char name[11];
    int err = 0, other, ok;
    FILE *log = tmpfile();

    if (!log || vdattach(6, log) != 0) return 1;
    vdinit(5, 6, 7);
    vdparm(1, "a", 0.0, 0.5, &none, &none, &err);
    vdparm(2, "b", 0.0, 0.5, &none, &none, &err);
    vdexcm(f, "MIGRAD", NULL, 0, &err, NULL);
    vdpout(1, name, 10, &a, &ea, &lo, &hi, &other);
    vdpout(2, name, 10, &b, &eb, &lo, &hi, &other);
    vdattach(6, stdout);
    fclose(log);
    ok = err == 0 && fabs(a - 3) < 1e-4 && fabs(b + 1) < 1e-4 && fabs(ea - 1) < 1e-4 &&
         fabs(eb - 0.5) < 1e-4;
    printf("C consumer: a = %.6f +- %.6f, b = %.6f +- %.6f: %s\n", a, ea, b, eb,
           ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
