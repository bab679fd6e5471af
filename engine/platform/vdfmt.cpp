// Fixed-format fields that reproduce gfortran's output for Iw, Fw.d, Ew.d,
// Gw.d and Aw, and the Line builder on top of them.
//
// Digits come from std::to_chars with an explicit precision: it rounds the
// exact binary value to nearest with ties to even, which is what gfortran
// does under its default rounding mode (0.125 -> 0.12, 0.375 -> 0.38,
// 2.5 -> 2.).  to_chars needs no locale and no allocation and is several
// times faster than snprintf.  Everything below rearranges those digits into
// the Fortran layout; the one place where gfortran does more than lay out
// correctly rounded digits is the choice between the two forms of Gw.d (see
// gmagnitude).
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace veldan {

namespace {

// Significant digits of a double never exceed 767 and fractional digits never
// exceed 1074; asking to_chars for more only appends zeros, so precisions are
// capped there and the remaining zeros are written by hand.  The buffers hold
// the longest fixed form (309 integer digits, point, 1074 decimals).
constexpr int maxsig = 800;
constexpr int maxfrac = 1100;
constexpr int convbuf = 1500;

void stars(char *dst, int w) {
    std::memset(dst, '*', static_cast<size_t>(w));
}

void blanks(char *dst, int n) {
    if (n > 0) std::memset(dst, ' ', static_cast<size_t>(n));
}

// Copy n digits to dst: those in src first, then zeros.
char *putdigits(char *dst, const char *src, int have, int n) {
    int k = have < n ? have : n;
    std::memcpy(dst, src, static_cast<size_t>(k));
    if (n > k) std::memset(dst + k, '0', static_cast<size_t>(n - k));
    return dst + n;
}

// Infinity and NaN in F, E and G fields: the long word when it fits, the
// short one otherwise, asterisks below three characters.  A NaN never shows
// its sign.
void nonfinite(char *dst, int w, double v) {
    const char *s;
    if (std::isnan(v)) {
        s = "NaN";
    } else if (std::signbit(v)) {
        s = w >= 9 ? "-Infinity" : "-Inf";
    } else {
        s = w >= 8 ? "Infinity" : "Inf";
    }
    int n = static_cast<int>(std::strlen(s));
    if (n > w) {
        stars(dst, w);
        return;
    }
    blanks(dst, w - n);
    std::memcpy(dst + w - n, s, static_cast<size_t>(n));
}

// The value a (finite, >= 0) rounded to d >= 1 significant digits, as
// 0.D1D2...Dd x 10^exp.  Digits go to dig (at most maxsig of them; the rest
// are zeros), their count to *have.  Zero has exponent 0.
struct Sig {
    char dig[maxsig + 8];
    int have;
    int exp;
};

void sigdigits(double a, int d, Sig &s) {
    if (a == 0) {
        s.have = 0;
        s.exp = 0;
        return;
    }
    int p = d - 1 < maxsig - 1 ? d - 1 : maxsig - 1;
    char tmp[maxsig + 16];
    char *end = std::to_chars(tmp, tmp + sizeof tmp, a, std::chars_format::scientific, p).ptr;
    // tmp is "D.DDDe+XX" (or "De+XX" when p is 0).
    int n = 0;
    const char *c = tmp;
    for (; *c != 'e'; ++c) {
        if (*c != '.') s.dig[n++] = *c;
    }
    ++c;
    bool eneg = *c == '-';
    int x = 0;
    for (++c; c < end; ++c) x = x * 10 + (*c - '0');
    s.have = n;
    s.exp = (eneg ? -x : x) + 1;
}

// Ew.d from digits already rounded: [-][0].DDDDE+xx, or [-][0].DDDD+xxx for
// exponents beyond two digits.  The leading zero goes first when room is
// short.
void eform(char *dst, int w, int d, bool neg, const Sig &s) {
    int need = (neg ? 1 : 0) + 1 + d + 4;
    if (need > w) {
        stars(dst, w);
        return;
    }
    bool zero = need < w;
    char *p = dst;
    blanks(p, w - need - (zero ? 1 : 0));
    p += w - need - (zero ? 1 : 0);
    if (neg) *p++ = '-';
    if (zero) *p++ = '0';
    *p++ = '.';
    p = putdigits(p, s.dig, s.have, d);
    int x = s.exp < 0 ? -s.exp : s.exp;
    if (x <= 99) {
        *p++ = 'E';
        *p++ = s.exp < 0 ? '-' : '+';
    } else {
        *p++ = s.exp < 0 ? '-' : '+';
        *p++ = static_cast<char>('0' + x / 100);
        x %= 100;
    }
    *p++ = static_cast<char>('0' + x / 10);
    *p = static_cast<char>('0' + x % 10);
}

// Lay out a fixed field from its integer digits ip[0..ni) and d decimals
// (fp[0..nf) then zeros).  An integer part of "0" is dropped when the field
// is one short, except with no decimals: gfortran never prints a bare ".".
// Returns false, writing nothing, when the field does not fit.
bool fixedlayout(char *dst, int w, int d, bool neg, const char *ip, int ni, const char *fp,
                 int nf) {
    bool intzero = ni == 1 && ip[0] == '0';
    int need = (neg ? 1 : 0) + (intzero ? 0 : ni) + 1 + d;
    bool zero = intzero;
    if (intzero && need + 1 > w && d > 0) zero = false;
    if (zero) need += 1;
    if (need > w) return false;
    char *p = dst;
    blanks(p, w - need);
    p += w - need;
    if (neg) *p++ = '-';
    if (!intzero) {
        std::memcpy(p, ip, static_cast<size_t>(ni));
        p += ni;
    } else if (zero) {
        *p++ = '0';
    }
    *p++ = '.';
    putdigits(p, fp, nf, d);
    return true;
}

// Fw.d of a finite a >= 0; false when it does not fit.
bool fixed(char *dst, int w, int d, bool neg, double a) {
    // The integer digits alone must fit; this also keeps the huge values
    // away from the conversion.
    if (a >= 1e16 && std::log10(a) >= w) return false;
    int p = d < maxfrac ? d : maxfrac;
    char tmp[convbuf];
    char *end = std::to_chars(tmp, tmp + sizeof tmp, a, std::chars_format::fixed, p).ptr;
    int n = static_cast<int>(end - tmp);
    int ni = p > 0 ? n - p - 1 : n;
    return fixedlayout(dst, w, d, neg, tmp, ni, tmp + ni + 1, p);
}

// 10^n by repeated multiplication (exact up to 10^22), 1/10^-n below zero.
double pow10n(int n) {
    double r = 1;
    for (int k = 0; k < (n >= 0 ? n : -n); ++k) r *= 10;
    return n >= 0 ? r : 1 / r;
}

// How Gw.d picks between its two forms.  The rule is stated on the value
// rounded to d digits (0.1 <= |x| < 10^d gives fixed), but gfortran does not
// round first: it compares |x| in double arithmetic with the thresholds
// 10^k (1 - 0.5 10^-d), and a value equal to a computed threshold counts as
// having rounded up.  Near a threshold the two disagree (G12.5 of 99.9995,
// whose double is a little below the tie, prints 100.00; G6.1 of 0.95 prints
// 1.), so the comparison is repeated here operation for operation.
// Returns -1 for the exponent form, otherwise the magnitude class mid, with
// d + 1 - mid decimals in the fixed form.
int gmagnitude(double m, int d) {
    const double r = 0.5;
    double expd = pow10n(d);
    double rsc = 1 - r / expd;
    if (m < 0.1 * rsc || r >= expd - m) return -1;
    // Binary search over the decades 10^(mid-1) rsc for mid in 0..d+1.
    int low = 0, high = d + 1, lbound = 0, ubound = d + 1, mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        double t = pow10n(mid - 1) * rsc;
        if (m < t) {
            ubound = mid;
            if (ubound == lbound + 1) break;
            high = mid - 1;
        } else if (m > t) {
            lbound = mid;
            if (ubound == lbound + 1) {
                ++mid;
                break;
            }
            low = mid + 1;
        } else {
            ++mid;
            break;
        }
    }
    return mid;
}

}  // namespace

void fmti(char *dst, int w, long long v) {
    if (w < 1) return;
    // Magnitude in unsigned so that the most negative value has one too.
    unsigned long long m =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) tmp[n++] = '-';
    if (n > w) {
        stars(dst, w);
        return;
    }
    blanks(dst, w - n);
    for (int k = 0; k < n; ++k) dst[w - 1 - k] = tmp[k];
}

void fmtf(char *dst, int w, int d, double v) {
    if (w < 1) return;
    if (d < 0) d = 0;
    if (!std::isfinite(v)) {
        nonfinite(dst, w, v);
        return;
    }
    // A negative value that rounds to zero keeps its sign, as does -0.
    if (!fixed(dst, w, d, std::signbit(v), std::fabs(v))) stars(dst, w);
}

void fmte(char *dst, int w, int d, double v) {
    if (w < 1) return;
    if (d < 0) d = 0;
    if (!std::isfinite(v)) {
        nonfinite(dst, w, v);
        return;
    }
    // gfortran rejects Ew.0 at run time; a field with no digits has no valid
    // form, so it prints as overflow.
    if (d == 0) {
        stars(dst, w);
        return;
    }
    Sig s;
    sigdigits(std::fabs(v), d, s);
    eform(dst, w, d, std::signbit(v), s);
}

void fmtg(char *dst, int w, int d, double v) {
    if (w < 1) return;
    if (d < 0) d = 0;
    if (!std::isfinite(v)) {
        nonfinite(dst, w, v);
        return;
    }
    if (d == 0) {  // rejected by gfortran like Ew.0
        stars(dst, w);
        return;
    }
    bool neg = std::signbit(v);
    double m = std::fabs(v);
    int dec;
    if (m == 0) {
        dec = d - 1;
    } else {
        int mid = gmagnitude(m, d);
        if (mid < 0) {
            Sig s;
            sigdigits(m, d, s);
            eform(dst, w, d, neg, s);
            return;
        }
        dec = d + 1 - mid;
    }
    // Fixed form F(w-4).dec, then four blanks where the exponent would be.
    int fw = w - 4;
    if (fw < 1 || !fixed(dst, fw, dec, neg, m)) {
        stars(dst, w);
        return;
    }
    blanks(dst + fw, 4);
}

void fmta(char *dst, int w, std::string_view s) {
    if (w < 1) return;
    // Fortran keeps the leftmost w characters of a longer text and puts the
    // blanks in front of a shorter one.
    size_t uw = static_cast<size_t>(w);
    if (s.size() >= uw) {
        std::memcpy(dst, s.data(), uw);
        return;
    }
    size_t pad = uw - s.size();
    std::memset(dst, ' ', pad);
    std::memcpy(dst + pad, s.data(), s.size());
}

// A field that does not fit in what is left of the line is dropped whole:
// a partial number would be misread, and dropping keeps every field that is
// printed at its column.
char *Line::room(int w) {
    if (w < 0 || w > linemax - len) return nullptr;
    char *p = buf + len;
    len += w;
    return p;
}

Line &Line::a(std::string_view s) {
    if (s.size() <= static_cast<size_t>(linemax - len)) {
        char *p = room(static_cast<int>(s.size()));
        std::memcpy(p, s.data(), s.size());
    }
    return *this;
}

Line &Line::a(std::string_view s, int w) {
    if (char *p = room(w)) fmta(p, w, s);
    return *this;
}

Line &Line::i(long long v, int w) {
    if (char *p = room(w)) fmti(p, w, v);
    return *this;
}

Line &Line::f(double v, int w, int d) {
    if (char *p = room(w)) fmtf(p, w, d, v);
    return *this;
}

Line &Line::e(double v, int w, int d) {
    if (char *p = room(w)) fmte(p, w, d, v);
    return *this;
}

Line &Line::g(double v, int w, int d) {
    if (char *p = room(w)) fmtg(p, w, d, v);
    return *this;
}

Line &Line::x(int n) {
    if (char *p = room(n)) blanks(p, n);
    return *this;
}

}  // namespace veldan
