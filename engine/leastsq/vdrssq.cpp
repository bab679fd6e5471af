// The sum of squares of a residual function as an FCN.
#include <limits>
#include <vector>

#include "leastsq/leastsq.h"
#include "vdlib.h"

// The residuals go to a buffer of the calling thread, grown when a larger
// count comes and kept: the engine's workers may call this from several
// threads at once, each with a buffer of its own.  A count other than nres
// makes the value NaN, which every minimizer takes as worse than any
// number.
extern "C" void vdrssq(int npar, double *, double *fval, const double *xval, int, void *userarg) {
    thread_local std::vector<double> work;
    const auto *rs = static_cast<const vd_residuals *>(userarg);
    *fval = std::numeric_limits<double>::quiet_NaN();
    if (rs == nullptr || rs->resid == nullptr || rs->nres < 0) return;
    if (work.size() < static_cast<std::size_t>(rs->nres) + 1) work.resize(rs->nres + 1);
    const int k = rs->resid(npar, rs->nres, work.data(), xval, rs->userarg);
    if (k == rs->nres) *fval = veldan::vdlssq(rs->nres, work.data());
}
