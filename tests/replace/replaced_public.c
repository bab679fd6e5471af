/* A calling program's own stand and intrac, seen only through the public
 * interface: the library's own calls must reach them, from the static
 * library at link time and from the shared one at load time.  vdinit asks
 * intrac whether the run is interactive (ours says no: batch mode), and the
 * STAndard command calls stand. */
#include <stdio.h>
#include <string.h>

#include "vdlib.h"

static int stand_calls = 0;
static int intrac_calls = 0;

void stand(void) {
    ++stand_calls;
}

int intrac(double dummy) {
    (void)dummy;
    ++intrac_calls;
    return 0;
}

static void none(int npar, double *grad, double *fval, const double *xval, int iflag,
                 void *userarg) {
    (void)npar;
    (void)grad;
    (void)xval;
    (void)iflag;
    (void)userarg;
    *fval = 0;
}

int main(void) {
    char line[200];
    int err = -1, batch = 0, ok;
    FILE *out = tmpfile();

    if (!out || vdattach(6, out) != 0) return 1;
    vdinit(5, 6, 7);
    vdexcm(none, "STANDARD", NULL, 0, &err, NULL);
    vdexcm(none, "SHOW INPUT", NULL, 0, &err, NULL);
    vdclose(6);
    rewind(out);
    while (fgets(line, sizeof line, out))
        if (strstr(line, " INPUT NOW BEING READ IN BATCH MODE")) batch = 1;
    fclose(out);
    ok = err == 0 && stand_calls == 1 && intrac_calls >= 1 && batch;
    printf("stand called %d times, intrac %d times, %s mode: %s\n", stand_calls, intrac_calls,
           batch ? "batch" : "interactive",
           ok ? "replacement routines in use" : "library routines were linked");
    return ok ? 0 : 1;
}
