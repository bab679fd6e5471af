// Read back one parameter's name, value, parabolic error and limits, by
// external number (parno > 0) or by internal number (parno < 0).
#include <cstring>
#include <string_view>

#include "state/vdstate.h"
#include "vdlib.h"

namespace {

// The name blank-padded or cut to the caller's length; no NUL is added.
void putname(char *name, int namelen, std::string_view s) {
    if (name == nullptr || namelen <= 0) return;
    const size_t n = static_cast<size_t>(namelen);
    const size_t k = s.size() < n ? s.size() : n;
    std::memcpy(name, s.data(), k);
    std::memset(name + k, ' ', n - k);
}

}  // namespace

extern "C" void vdpout(int parno, char *name, int namelen, double *value, double *error,
                       double *lower, double *upper, int *other) {
    using namespace veldan;

    // 1.
    double err = 0, lo = 0, hi = 0;

    // 2.  An internal number is compared as -parno >= ... without negating,
    // so that no parno overflows.  The range checks on what the maps give
    // keep every index inside its array.
    int e = 0, i = 0, oth = -1;
    bool defined = false;
    if (parno < 0) {
        if (parno >= -vd7npr.npar) {
            i = -parno;
            e = vd7inx.extofint[i];
            oth = e;
            defined = true;
        }
    } else if (parno > 0 && parno <= vd7npr.nuext) {
        e = parno;
        i = vd7inx.intofext[e];
        oth = i;
        defined = true;
    }

    // 3.
    if (defined && (e < 1 || e > maxpar || vd7inx.partype[e] < 0)) defined = false;

    double val = 0;
    if (defined) {
        // 4.
        putname(name, namelen, vd7nam.parnam[e].view());
        val = vd7ext.extval[e];
        if (i > 0 && i <= maxvar) err = vd7err.errparab[i];
        if (vd7inx.partype[e] == 4) {
            lo = vd7ext.lolim[e];
            hi = vd7ext.uplim[e];
        }
    } else {
        // 5.
        oth = -1;
        putname(name, namelen, "undefined");
    }

    if (value != nullptr) *value = val;
    if (error != nullptr) *error = err;
    if (lower != nullptr) *lower = lo;
    if (upper != nullptr) *upper = hi;
    if (other != nullptr) *other = oth;
}
