#include <algorithm>
#include <cmath>

#include "report/report.h"

namespace veldan {
namespace {

// 10**n as the plot has always had it: repeated single-precision products
// of 10 (or of 0.1 for negative n), widened to double.  Beyond the range of
// normal floats (about 1e-37 .. 1e38) the float product is lost to overflow
// or underflow, so the same products are taken in double there.
double power10(int n) {
    float pf = 1.0f;
    const float ff = n >= 0 ? 10.0f : 0.1f;
    const int nn = n >= 0 ? n : -n;
    for (int k = 1; k <= nn && std::isnormal(pf); ++k) pf = pf * ff;
    if (std::isnormal(pf)) return double(pf);
    double pd = 1.0;
    const double fd = n >= 0 ? 10.0 : double(0.1f);
    for (int k = 1; k <= nn; ++k) pd = pd * fd;
    return pd;
}

// A bin index, truncated towards zero.  It is kept as an integral double so
// that an interval far from 0 in units of the width (al/binw beyond the
// integer range) cannot overflow; the bounds binw*lw and binw*kw are the
// same products as with an integer index.
double index_of(double r) {
    double t = std::trunc(r);
    if (r < 0) t = t - 1;
    return t;
}

// A bin count that fits an int whatever the rounding left.
int count_of(double d) {
    if (!(d >= 0)) return 0;
    return d > 1.0e9 ? 1000000000 : static_cast<int>(d);
}

}  // namespace

// Bin widths are 1, 2, 2.5 or 5 times a power of ten; the bounds are
// multiples of the width, and the upper one always leaves a bin of room above
// hi.  binlo and binhi may be the caller's lo and hi: those come in by value.
void vdbins(double lo, double hi, int nwant, double &binlo, double &binhi, int &nbin,
            double &binw) {
    double al = std::min(lo, hi);
    double ah = std::max(lo, hi);
    if (al == ah) ah = al + 1;

    // Nothing finite to bin (a NaN or an infinity among the ends, or a range
    // wider than the largest double): one bin over the ends as given, so the
    // caller's arithmetic stays away from divisions by zero.
    const auto cannot_bin = [&]() {
        const double w = ah - al;
        binw = std::isfinite(w) && w > 0 ? w : 1.0;
        binlo = al;
        binhi = ah;
        nbin = 1;
    };
    if (!std::isfinite(al) || !std::isfinite(ah) || !std::isfinite(ah - al)) {
        cannot_bin();
        return;
    }

    const bool given = nwant == -1 && binw > 0 && std::isfinite(binw);
    int na = std::max(nwant - 1, 1);
    // Far from 0 a narrow interval (a few units in the last place, or the
    // unit added above lost to rounding) cannot be cut into na bins whose
    // bounds are multiples of the width: al/binw would pass the integers a
    // double holds.  Such an interval is opened to the narrowest that can,
    // which leaves every interval of some 1e-13 of its magnitude or more
    // alone.
    const double minwid = std::max(std::fabs(al), std::fabs(ah)) * 0x1p-48 * na;
    if (ah - al < minwid) ah = al + minwid;
    for (;;) {
        if (!given) {
            const double rawwid = (ah - al) / na;
            if (!(rawwid > 0) || !std::isnormal(rawwid)) {
                cannot_bin();
                return;
            }
            int lg = static_cast<int>(std::log10(rawwid));
            if (rawwid <= 1) lg = lg - 1;
            const double m = rawwid * power10(-lg);
            double mround;
            if (m <= 2) {
                mround = 2;
            } else if (m <= 2.5) {
                mround = 2.5;
            } else if (m <= 5) {
                mround = 5;
            } else {
                mround = 1;
                lg = lg + 1;
            }
            binw = mround * power10(lg);
            if (!(binw > 0) || !std::isfinite(binw)) {
                cannot_bin();
                return;
            }
        }

        const double lw = index_of(al / binw);
        binlo = binw * lw;
        const double kw = index_of(ah / binw + 1);
        binhi = binw * kw;
        nbin = count_of(kw - lw);

        // A binning of exactly half the budget is tried again with one more
        // bin asked for.  This ends: the width falls with na, so the count
        // grows past nwant/2 within about nwant more tries.
        if (nwant > 5) {
            if (2 * nbin == nwant) {
                na = na + 1;
                continue;
            }
            return;
        }
        if (nwant == -1 || nwant > 1 || nbin == 1) return;
        // At most one bin was asked for and more came out: one bin of
        // double width (binlo and binhi stay as computed).
        binw = 2 * binw;
        nbin = 1;
        return;
    }
}

}  // namespace veldan
