#include <algorithm>

#include "command/command.h"
#include "minimize/minimize.h"

namespace veldan {

// Each trial is one FCN call, so the trials are held to the call cap of
// every command: a failure limit above a tenth of the cap makes the step
// limit the cap itself, and one above the cap is the cap.
void vdsklm(double arg, int npar, int &mxfail, int &mxstep) {
    mxfail = std::min(vdtrnc(arg), callcap);
    if (mxfail < 1) mxfail = 100 + 20 * npar;
    mxstep = mxfail > callcap / 10 ? callcap : 10 * mxfail;
}

}  // namespace veldan
