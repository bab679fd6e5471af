// Read back what the engine knows of the fit: the minimum, the distance to
// it, the matrix and minimization states, the call counts and the status
// words, without printing or calling FCN.
#include <cstring>
#include <limits>
#include <string_view>

#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {
namespace {

// The text without its trailing blanks into a buffer of n characters and
// its NUL.
void putword(char *buf, std::size_t n, std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    const std::size_t k = s.size() < n ? s.size() : n;
    std::memcpy(buf, s.data(), k);
    buf[k] = '\0';
}

}  // namespace
}  // namespace veldan

extern "C" void vdstat(vd_status *st) {
    using namespace veldan;
    if (st == nullptr) return;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // The engine marks "no value yet" with its two marker values, compared
    // exactly as the parameter report compares them.
    st->amin = vd7min.amin == vd7cns.undefv ? nan : vd7min.amin;
    st->edm = vd7min.edm == vd7cns.edmbig ? nan : vd7min.edm;
    st->up = vd7min.up;

    st->nvar = vd7npr.npar;
    // nuext never exceeds the arrays, but a caller sizes its own arrays by
    // it, so the bound is made sure of here.
    const int nuext = vd7npr.nuext < 0 ? 0 : vd7npr.nuext < maxpar ? vd7npr.nuext : maxpar;
    int ndef = 0;
    for (int e = 1; e <= nuext; ++e) {
        if (vd7inx.partype[e] >= 0) ++ndef;
    }
    st->ndef = ndef;
    st->nuext = nuext;

    st->covstat = vd7flg.covstat;
    st->minstat = vd7flg.minstat;

    // nfcallcmd is taken when a command begins, but vdinit and CLEar set
    // nfcall back to 0 without touching it: a count below it means the
    // counter was reset since, and every call counted now came after that.
    // The engine counts in 64 bits; a count beyond the int fields reads as
    // INT_MAX, never as a wrapped negative number.
    st->ncalls = vdsatc(vd7cnv.nfcall);
    st->ncallscmd = vdsatc(vd7cnv.nfcall >= vd7cnv.nfcallcmd ? vd7cnv.nfcall - vd7cnv.nfcallcmd
                                                             : vd7cnv.nfcall);

    putword(st->cstatus, sizeof st->cstatus - 1, vd7tit.cstatus.view());
    putword(st->fromop, sizeof st->fromop - 1, vd7tit.fromop.view());
}
