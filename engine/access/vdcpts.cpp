// The points of a contour handed back to the caller: the VDContour command,
// run through the executor exactly as a caller's own "VDCONTOUR parx pary
// npts" would be, with the points it found copied out.
#include "command/command.h"
#include "vdlib.h"

extern "C" void vdcpts(vd_fcn fcn, int parx, int pary, int npts, double *xcont, double *ycont,
                       int room, int *nfound, int *errflag, void *userarg) {
    using namespace veldan;
    ContourSink sink{xcont, ycont, xcont && ycont ? room : 0, -1};
    // Put back whatever sink an enclosing call had, also when the user
    // function throws out of the command.
    struct Restore {
        ContourSink *outer;
        ~Restore() { vdcsink() = outer; }
    } restore{vdcsink()};
    vdcsink() = &sink;
    const double args[3] = {double(parx), double(pary), double(npts)};
    int status = 0;
    vdexcm(fcn, "VDCONTOUR", args, 3, &status, userarg);
    if (nfound) *nfound = sink.nfound;
    if (errflag) *errflag = status;
}
