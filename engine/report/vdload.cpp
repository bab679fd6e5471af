// Reading a save file back.  The whole file is checked against the layout
// SAVe writes before anything changes, so that a bad or cut file leaves the
// engine as it was; then the parameters are defined exactly as a caller
// would define them, and the matrix becomes the engine's error matrix.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "errmatrix/errmatrix.h"
#include "platform/platform.h"
#include "report/report.h"
#include "session/session.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {
namespace {

// Longer than any record a save writes (77 characters), so that a longer
// line is seen as such and refused.
constexpr int recmax = 128;

// The layout of the records: a parameter record is a blank, I5, an
// apostrophe, the 10-character name, an apostrophe and 2 or 4 E13.5 fields;
// the matrix records hold 7 E11.4 fields each.
constexpr int defhead = 18;  // columns before the first value of a parameter record
constexpr int defw = 13, defd = 5;
constexpr int matw = 11, matd = 4, matper = 7;
constexpr std::string_view covword = "SET COVARIANCE";
constexpr int covw = 6;

// One parameter record: value, error, and the limits when it has them.
struct Def {
    int num = 0;
    char name[11] = {};
    int namelen = 0;  // without trailing blanks
    int nval = 0;
    double val[4] = {};
    bool zerovar = false;  // variable, though written with an error of 0
    double zstep = 0;      // the first step it is then defined with
};

// A save file, checked.
struct Content {
    char title[51] = {};
    int ndef = 0;
    Def def[maxpar];
    int nvar = 0;  // parameters with an error > 0: the variable ones
    int nmat = 0;  // order of the matrix; 0 when the file has none
    double mat[maxtri + 1] = {};
};

// The first step of a variable parameter written with an error of 0: a
// tenth of its distance to the nearer limit, or of its value.
// Never 0, which would make a constant of it.
double zerostep(const Def &d) {
    double s = 0.1;
    if (d.nval == 4) {
        const double room = std::fmin(d.val[0] - d.val[2], d.val[3] - d.val[0]);
        s = room > 0 ? 0.1 * room : 0.01 * (d.val[3] - d.val[2]);
    } else if (d.val[0] != 0) {
        s = 0.1 * std::fabs(d.val[0]);
    }
    return s > 0 ? s : std::numeric_limits<double>::denorm_min();
}

// One record, blank-padded, with its length up to the last non-blank.
struct Record {
    char text[recmax + 1];
    int len = 0;
    int line = 0;                                    // its line number in the file
    std::string_view cols(int from, int to) const {  // columns from..to, counted from 1
        return {text + from - 1, static_cast<size_t>(to - from + 1)};
    }
    std::string_view view() const { return {text, static_cast<size_t>(len)}; }
};

// Why a file is refused.
struct Fault {
    int line = 0;
    bool io = false;  // the file could not be read, whatever it holds
    char text[160] = {};
};

enum : int { rec_ok, rec_eof, rec_long, rec_nul, rec_cr, rec_ioerr };

// The next line of the file into r; a carriage return before the newline is
// dropped, as trailing blanks are.  Reading stops as soon as the line is
// longer than any record, so that a file without newlines is not read to its
// end.
int nextrec(FILE *fp, Record &r) {
    std::memset(r.text, ' ', sizeof r.text);
    ++r.line;
    int n = 0;
    bool any = false, nul = false;
    for (;;) {
        const int ch = std::fgetc(fp);
        if (ch == EOF) {
            if (std::ferror(fp)) return rec_ioerr;
            if (!any) return rec_eof;
            break;
        }
        any = true;
        if (ch == '\n') break;
        if (ch == '\0') nul = true;
        // A carriage return may still follow as the line's last character.
        if (n == recmax) return rec_long;
        r.text[n++] = static_cast<char>(ch);
    }
    if (n > 0 && r.text[n - 1] == '\r') r.text[--n] = ' ';
    // One elsewhere would be taken for a line end once the record is
    // written again (a title ending in it, say), so the file would not read
    // back as itself.
    if (std::memchr(r.text, '\r', static_cast<size_t>(n)) != nullptr) return rec_cr;
    if (nul) return rec_nul;
    while (n > 0 && r.text[n - 1] == ' ') --n;
    r.len = n;
    return rec_ok;
}

// An I field: blanks, an optional minus, digits to its end.
bool readi(std::string_view f, int &v) {
    size_t k = f.find_first_not_of(' ');
    if (k == std::string_view::npos) return false;
    bool neg = false;
    if (f[k] == '-') {
        neg = true;
        ++k;
    }
    if (k == f.size()) return false;
    long long x = 0;
    for (; k < f.size(); ++k) {
        if (f[k] < '0' || f[k] > '9') return false;
        x = 10 * x + (f[k] - '0');
        if (x > 1000000000) return false;
    }
    v = static_cast<int>(neg ? -x : x);
    return true;
}

// An Ew.d field as the formatter writes it: blanks, an optional minus, "0."
// (or "." where the field is tight), d digits, and the exponent as "E" with
// a sign and two digits or, beyond 99, a sign and three digits.
bool reade(std::string_view f, int d, double &v) {
    size_t k = f.find_first_not_of(' ');
    if (k == std::string_view::npos) return false;
    char num[40];
    int n = 0;
    if (f[k] == '-') num[n++] = f[k++];
    if (k < f.size() && f[k] == '0') ++k;
    if (k >= f.size() || f[k] != '.') return false;
    ++k;
    num[n++] = '0';
    num[n++] = '.';
    for (int m = 0; m < d; ++m, ++k) {
        if (k >= f.size() || f[k] < '0' || f[k] > '9') return false;
        num[n++] = f[k];
    }
    if (k < f.size() && f[k] == 'E') ++k;
    num[n++] = 'E';
    if (k >= f.size() || (f[k] != '+' && f[k] != '-')) return false;
    num[n++] = f[k++];
    const size_t digits = f.size() - k;
    if (digits != 2 && digits != 3) return false;
    if (digits == 3 && f[k - 2] == 'E') return false;  // "E+ddd" is no form of it
    for (; k < f.size(); ++k) {
        if (f[k] < '0' || f[k] > '9') return false;
        num[n++] = f[k];
    }
    num[n] = '\0';
    v = std::strtod(num, nullptr);
    if (std::isinf(v)) {
        // SAVe rounds the values next to the largest double up past it
        // (0.17977+309): those stand for the largest double itself.
        char top[40];
        std::snprintf(top, sizeof top, "%.*e", d - 1, DBL_MAX);  // "1.7977e+308"
        const char *mant = num + (num[0] == '-' ? 3 : 2);        // the digits after "0."
        bool atmost = std::strcmp(mant + d, "E+309") == 0;
        for (int m = 0; m < d && atmost; ++m) {
            const char t = top[m == 0 ? 0 : m + 1];
            if (mant[m] != t) {
                atmost = mant[m] < t;
                break;
            }
        }
        if (atmost) v = num[0] == '-' ? -DBL_MAX : DBL_MAX;
    }
    return std::isfinite(v);
}

// Say why, and give up.
bool fault(Fault &why, int line, const char *text) {
    why.line = line;
    std::snprintf(why.text, sizeof why.text, "%s", text);
    return false;
}

// The fault of a record that could not be read; at the end of the file,
// eofwhy says what is missing.
bool recfault(int st, const Record &r, Fault &why, const char *eofwhy) {
    switch (st) {
        case rec_eof:
            return fault(why, r.line, eofwhy);
        case rec_long:
            return fault(why, r.line, "the line is longer than any record of a save file");
        case rec_nul:
            return fault(why, r.line, "the line holds a NUL character");
        case rec_cr:
            return fault(why, r.line, "the line holds a carriage return before its end");
        default:
            why.io = true;
            return fault(why, r.line, "the file cannot be read");
    }
}

// The next record, which must be there.
bool need(FILE *fp, Record &r, Fault &why, const char *eofwhy) {
    const int st = nextrec(fp, r);
    return st == rec_ok || recfault(st, r, why, eofwhy);
}

// One parameter record into d.
bool readdef(const Record &r, Def &d, Fault &why) {
    char text[120];
    if (r.text[0] != ' ' || r.text[6] != '\'' || r.text[17] != '\'') {
        return fault(why, r.line,
                     "not a parameter record (a blank, the number in columns 2-6, the name "
                     "between apostrophes in columns 7-18, then the values)");
    }
    if (!readi(r.cols(2, 6), d.num)) {
        return fault(why, r.line, "the parameter number in columns 2-6 is not an integer");
    }
    if (d.num < 1 || d.num > maxpar) {
        std::snprintf(text, sizeof text, "parameter number %d is outside 1..%d", d.num, maxpar);
        return fault(why, r.line, text);
    }
    std::memcpy(d.name, r.text + 7, 10);
    d.name[10] = '\0';
    d.namelen = static_cast<int>(rtrim(std::string_view(d.name, 10)).size());
    if (r.len != defhead + 2 * defw && r.len != defhead + 4 * defw) {
        return fault(why, r.line,
                     "a parameter record holds 2 or 4 values (value, error, and the two "
                     "limits), 13 columns each, from column 19");
    }
    d.nval = (r.len - defhead) / defw;
    for (int k = 0; k < d.nval; ++k) {
        const int from = defhead + 1 + k * defw;
        if (!reade(r.cols(from, from + defw - 1), defd, d.val[k])) {
            std::snprintf(text, sizeof text,
                          "columns %d-%d do not hold a finite number in E13.5 form", from,
                          from + defw - 1);
            return fault(why, r.line, text);
        }
    }
    if (d.val[1] < 0) return fault(why, r.line, "the error is negative");
    if (d.nval == 4 && !(d.val[2] < d.val[3])) {
        return fault(why, r.line, "the lower limit is not below the upper limit");
    }
    // What the definition routine refuses for want of finite numbers, found
    // before anything is cleared.
    const int kind = d.val[1] <= 0 ? 0 : (d.nval == 4 ? 4 : 1);
    const std::string_view no =
        vdfini(kind, d.val[0], d.val[1], d.nval == 4 ? d.val[2] : 0, d.nval == 4 ? d.val[3] : 0);
    if (!no.empty()) {
        char reason[64] = {};
        for (size_t k = 0; k < no.size() && k + 1 < sizeof reason; ++k) {
            reason[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(no[k])));
        }
        std::snprintf(text, sizeof text, "parameter %d cannot be defined: %s", d.num, reason);
        return fault(why, r.line, text);
    }
    return true;
}

// The whole file into c, or the first fault in why.
bool readfile(FILE *fp, Content &c, Fault &why) {
    Record r;
    char text[120];
    if (!need(fp, r, why, "the file is empty")) return false;
    if (r.view() != "SET TITLE") return fault(why, r.line, "the first record is not SET TITLE");
    if (!need(fp, r, why, "the file ends before the title")) return false;
    if (r.len > 50) return fault(why, r.line, "the title is longer than 50 characters");
    std::memcpy(c.title, r.text, static_cast<size_t>(r.len));
    c.title[r.len] = '\0';
    if (!need(fp, r, why, "the file ends before PARAMETERS")) return false;
    if (r.view() != "PARAMETERS") return fault(why, r.line, "the third record is not PARAMETERS");

    for (;;) {
        if (!need(fp, r, why,
                  "the file ends inside the parameter records (the blank record that ends "
                  "them is missing)"))
            return false;
        if (r.len == 0) break;
        if (c.ndef == maxpar) return fault(why, r.line, "more than 100 parameter records");
        Def &d = c.def[c.ndef];
        if (!readdef(r, d, why)) return false;
        if (c.ndef > 0 && d.num <= c.def[c.ndef - 1].num) {
            std::snprintf(text, sizeof text,
                          "parameter %d follows parameter %d: the numbers must increase", d.num,
                          c.def[c.ndef - 1].num);
            return fault(why, r.line, text);
        }
        // A name stands for one parameter: callers look parameters up by
        // name.  (A blank name is no name, and may stand more than once.)
        const std::string_view name(d.name, static_cast<size_t>(d.namelen));
        for (int k = 0; k < c.ndef && !name.empty(); ++k) {
            if (c.def[k].namelen == d.namelen &&
                std::memcmp(c.def[k].name, d.name, name.size()) == 0) {
                std::snprintf(text, sizeof text,
                              "parameter %d has the name '%.*s' of parameter %d: names must "
                              "differ",
                              d.num, static_cast<int>(name.size()), name.data(), c.def[k].num);
                return fault(why, r.line, text);
            }
        }
        if (d.val[1] > 0 && ++c.nvar > maxvar) {
            std::snprintf(text, sizeof text, "more than %d variable parameters", maxvar);
            return fault(why, r.line, text);
        }
        ++c.ndef;
    }

    // The matrix is optional; nothing else may follow the definitions.
    int st = nextrec(fp, r);
    if (st == rec_eof) return true;
    if (st != rec_ok) return recfault(st, r, why, "");
    const int covlen = static_cast<int>(covword.size()) + covw;
    int n = 0;
    if (r.len != covlen || r.cols(1, covlen - covw) != covword ||
        !readi(r.cols(covlen - covw + 1, covlen), n)) {
        return fault(why, r.line,
                     "after the parameters only SET COVARIANCE with the order in columns 15-20 "
                     "may follow");
    }
    // Order 0 is what SAVE writes for a matrix over no variable parameter.
    // SAVE writes an error of 0 for a fixed parameter, and also for a
    // variable one whose parabolic error came out 0 (rounded away next to a
    // limit).  When the records of error 0 are exactly as many as the matrix
    // has variables beyond the others, they are those variables.
    int zero = 0;
    for (int k = 0; k < c.ndef; ++k) zero += c.def[k].val[1] == 0;
    if (n < c.nvar || n > maxvar || (n > c.nvar && zero != n - c.nvar)) {
        std::snprintf(text, sizeof text,
                      "the matrix has order %d but the file defines %d variable parameters", n,
                      c.nvar);
        return fault(why, r.line, text);
    }
    if (n > c.nvar) {
        for (int k = 0; k < c.ndef; ++k) {
            Def &d = c.def[k];
            if (d.val[1] != 0) continue;
            d.zerovar = true;
            // Halved until the definition takes it (a step next to the
            // largest double would overflow).
            const double lo = d.nval == 4 ? d.val[2] : 0, hi = d.nval == 4 ? d.val[3] : 0;
            const int kind = d.nval == 4 ? 4 : 1;
            d.zstep = zerostep(d);
            while (d.zstep > 0 && !vdfini(kind, d.val[0], d.zstep, lo, hi).empty()) d.zstep *= 0.5;
            if (!(d.zstep > 0)) {
                std::snprintf(text, sizeof text,
                              "parameter %d cannot be defined as a variable parameter", d.num);
                return fault(why, r.line, text);
            }
        }
        c.nvar = n;
    }
    c.nmat = n;
    const int nval = n * (n + 1) / 2;
    for (int k1 = 1; k1 <= nval; k1 += matper) {
        const int m = nval - k1 + 1 < matper ? nval - k1 + 1 : matper;
        std::snprintf(text, sizeof text,
                      "the file ends inside the covariance matrix (%d of its %d values read)",
                      k1 - 1, nval);
        if (!need(fp, r, why, text)) return false;
        if (r.len != m * matw) {
            std::snprintf(text, sizeof text,
                          "a matrix record here holds %d values of 11 columns each", m);
            return fault(why, r.line, text);
        }
        for (int k = 0; k < m; ++k) {
            if (!reade(r.cols(1 + k * matw, (k + 1) * matw), matd, c.mat[k1 + k])) {
                std::snprintf(text, sizeof text,
                              "columns %d-%d do not hold a finite number in E11.4 form",
                              1 + k * matw, (k + 1) * matw);
                return fault(why, r.line, text);
            }
        }
    }
    st = nextrec(fp, r);
    if (st == rec_eof) return true;
    if (st == rec_ok)
        return fault(why, r.line, "a record follows the end of the covariance matrix");
    return recfault(st, r, why, "");
}

}  // namespace
}  // namespace veldan

extern "C" int vdload(const char *path, char *message, int msglen) {
    using namespace veldan;
    char text[1200];
    // Not from the user function of a command running on this engine.
    if (vdbusy()) {
        vdtell(message, msglen,
               "refused: the engine is running a command (vdload was called from its user "
               "function)");
        return 3;
    }
    if (!path || !*path) {
        vdtell(message, msglen, "no file name given");
        return 1;
    }
    // Opened without waiting (a FIFO that no one writes to would block the
    // open itself), and refused unless it is a regular file: a device or a
    // FIFO could be read forever, a directory not at all.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(text, sizeof text, "cannot open %s: %s", path, std::strerror(errno));
        vdtell(message, msglen, text);
        return 1;
    }
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        std::snprintf(text, sizeof text, "cannot read %s: not a regular file", path);
        vdtell(message, msglen, text);
        return 1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    FILE *fp =
        fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1 ? nullptr : ::fdopen(fd, "r");
    if (!fp) {
        std::snprintf(text, sizeof text, "cannot open %s: %s", path, std::strerror(errno));
        ::close(fd);
        vdtell(message, msglen, text);
        return 1;
    }
    Content c;
    Fault why;
    const bool good = readfile(fp, c, why);
    std::fclose(fp);
    if (!good) {
        std::snprintf(text, sizeof text, "line %d: %s", why.line, why.text);
        vdtell(message, msglen, text);
        return why.io ? 1 : 2;
    }

    // From here nothing can be refused: every check vdparm makes was made.
    vdcler();
    vdseti(c.title);
    for (int k = 0; k < c.ndef; ++k) {
        Def &d = c.def[k];
        double lo = d.nval == 4 ? d.val[2] : 0;
        double hi = d.nval == 4 ? d.val[3] : 0;
        int err = 0;
        vdparm(d.num, d.name, d.val[0], d.zerovar ? d.zstep : d.val[1], &lo, &hi, &err);
        // Its error stays what the file says; the matrix holds the rest.
        if (d.zerovar) vd7err.errparab[vd7inx.intofext[d.num]] = 0;
    }
    if (c.nmat > 0) {
        const int nval = c.nmat * (c.nmat + 1) / 2;
        for (int k = 1; k <= nval; ++k) vd7var.vhmat[k] = c.mat[k];
        // The file cannot say that the matrix belongs to the caller's
        // function at this point: an edited value or matrix reads as well
        // as a saved one.  So it is only approximate until the engine has
        // computed one: MIGRAD starts from it and verifies it at its end
        // (whatever the strategy), and MINOs and the contours compute a
        // new one before they use it.  One that can be a covariance matrix
        // keeps its own distance estimate (no change assumed); another is
        // only a starting point.
        const bool posdef = vdchol(vd7var.vhmat, c.nmat);
        vd7flg.covstat = 1;
        vd7flg.covload = 1;
        vd7min.covchg = posdef ? 0 : 1;
        std::snprintf(text, sizeof text,
                      "loaded %d parameter%s and the error matrix of the %d variable one%s (%s)",
                      c.ndef, c.ndef == 1 ? "" : "s", c.nmat, c.nmat == 1 ? "" : "s",
                      posdef ? "approximate until HESse or MIGRAD computes it from the function"
                             : "not positive-definite: approximate, recomputed before use");
    } else {
        // Also what a file cut just before its SET COVARIANCE record reads
        // as: the format cannot tell the two apart.
        std::snprintf(text, sizeof text, "loaded %d parameter%s; the file holds no error matrix",
                      c.ndef, c.ndef == 1 ? "" : "s");
    }
    vdtell(message, msglen, text);
    return 0;
}
