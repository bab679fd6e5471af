/* The public header must compile as C: this translation unit is C11 and is
 * linked into the test program, which calls vdtest_c_header(). */
#include <stddef.h>
#include <string.h>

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
    /* A unit number out of range is refused with status 1; a save file that
     * is not there is status 1 too. */
    char msg[16];
    return (v == 9.0 && vdclose(-1) == 1 && vdopen(1000, "x", "w") == 1 &&
            vdload("/nonexistent/veldan.sav", msg, (int)sizeof msg) == 1 &&
            vdsavf(0, msg, (int)sizeof msg) == 1)
               ? 0
               : 1;
}

/* The status read-back from C: the struct is a plain C type, a null pointer
 * is ignored, the texts come back NUL-terminated within their arrays and
 * nuext within 0..100.  Returns the size of the struct as C sees it (0 when
 * a member is out of its range) and the
 * offset of its last member, for the caller to compare with its own. */
int vdtest_c_status(vd_status *st, int *fromop_offset) {
    vd_status local;
    vdstat(NULL);
    memset(&local, 0x5a, sizeof local);
    vdstat(&local);
    *fromop_offset = (int)offsetof(vd_status, fromop);
    if (memchr(local.cstatus, '\0', sizeof local.cstatus) == NULL) return 0;
    if (memchr(local.fromop, '\0', sizeof local.fromop) == NULL) return 0;
    /* A caller sizes its value array by nuext: it must be in range. */
    if (local.nuext < 0 || local.nuext > 100 || local.ndef > local.nuext) return 0;
    *st = local;
    return (int)sizeof(vd_status);
}
