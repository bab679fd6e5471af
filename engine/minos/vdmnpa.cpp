// The command MINOS with the analyses of its parameters side by side: run
// through the executor exactly as a caller's own "MINOS" would be, with the
// plan that tells the command how to run the analyses.
#include "command/command.h"
#include "vdlib.h"

extern "C" void vdmnpa(vd_fcn fcn, const double *args, int nargs, int nworkers, vd_mnmap map,
                       void *maparg, int *errflag, void *userarg) {
    using namespace veldan;
    MinosPlan plan{nworkers, map, maparg};
    // Put back whatever plan an enclosing call had, also when the user
    // function throws out of the command; the command itself clears it
    // before it calls the user function.
    struct Restore {
        MinosPlan *outer;
        ~Restore() { vdmplan() = outer; }
    } restore{vdmplan()};
    vdmplan() = &plan;
    int status = 0;
    vdexcm(fcn, "MINOS", args, nargs, &status, userarg);
    if (errflag) *errflag = status;
}
