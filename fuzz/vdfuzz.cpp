// A libFuzzer target: each input is decoded into a short session of the
// command language, run on the state of a freshly started program.  The session defines some
// parameters, then runs commands from the whole command table (and every SET
// and SHOW option, HELP topics, obsolete and unknown words) with arguments
// drawn mostly from edge values, on a user function that may return values
// that are not numbers or are infinite.  Midway it may redefine a
// parameter or read the state back through the access routines.
//
// Every unit, 0 to 99, is attached to a memory sink that keeps the first
// bytes it is given and counts the rest without keeping them, so no file is
// ever created and no output is lost from the count.  The input unit reads
// an empty stream.  A command that prints more than outcap bytes is a
// finding (unbounded output) and aborts, as does a status the command
// language does not know, or a definition route that leaves a parameter
// without finite numbers.  The user function gives up (by throwing past the
// engine back to the harness) once an input has spent callcap calls, so that
// a large call limit keeps an input short without hiding anything but time.
//
// Environment: VDFUZZ_SHOW=1 prints each session and what it printed on
// standard error, for turning a finding into a test.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// The memory sink.

constexpr size_t keepcap = 1 << 16;       // bytes kept for VDFUZZ_SHOW
constexpr long long outcap = 64LL << 20;  // bytes one command may print

struct Sink {
    char kept[keepcap];
    size_t nkept = 0;
    long long total = 0;  // bytes of the current command
};
thread_local Sink sink;
thread_local bool show = false;

ssize_t sinkwrite(void *, const char *buf, size_t size) {
    if (sink.nkept < keepcap) {
        const size_t n = std::min(size, keepcap - sink.nkept);
        std::memcpy(sink.kept + sink.nkept, buf, n);
        sink.nkept += n;
    }
    sink.total += static_cast<long long>(size);
    // Found at once, not after the gigabytes the command would go on to print.
    if (sink.total > outcap) {
        std::fprintf(stderr, "one command printed more than %lld bytes\n", outcap);
        std::abort();
    }
    return static_cast<ssize_t>(size);
}

// Nothing to read: every read is the end of the file.
ssize_t sinkread(void *, char *, size_t) {
    return 0;
}

int sinkseek(void *, off64_t *pos, int) {
    *pos = 0;
    return 0;
}

thread_local FILE *units[100];

void attach_all() {
    cookie_io_functions_t io{};
    io.read = sinkread;
    io.write = sinkwrite;
    io.seek = sinkseek;
    io.close = nullptr;
    for (int u = 0; u <= 99; ++u) {
        units[u] = fopencookie(nullptr, "r+", io);
        if (!units[u]) std::abort();
        setvbuf(units[u], nullptr, _IONBF, 0);
        if (vdattach(u, units[u]) != 0) std::abort();
    }
}

// ---------------------------------------------------------------------------
// The input, read byte by byte; past its end every byte is 0.

struct Input {
    const uint8_t *p;
    size_t n;
    size_t at = 0;
    bool done() const { return at >= n; }
    uint8_t byte() { return at < n ? p[at++] : 0; }
    double raw() {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};

const double edges[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    1e10,
    -1e10,
    1e308,
    -1e308,
    nan,
    inf,
    -inf,
    4.9406564584124654e-324,
    double(INT_MAX),
    double(INT_MIN),
    100.0,
    101.0,
};
const double ordinary[] = {
    2.0, 3.0, 0.5, 5.0, 10.0, 0.1, -2.0, 20.0, 1e-3, 40.0, 4.0, 0.01, 1.5, -0.5, 7.0, 1e-8,
};

double value(Input &in) {
    const uint8_t b = in.byte();
    if (b < 96) return edges[b % std::size(edges)];
    if (b < 224) return ordinary[b % std::size(ordinary)];
    if (b < 240) return static_cast<double>(static_cast<int8_t>(in.byte()));
    return in.raw();
}

// ---------------------------------------------------------------------------
// The user functions.  The harness catches Stop when an input has spent its
// calls.

constexpr long callcap = 20000;
struct Stop {};
thread_local long calls = 0;
thread_local int variant = 0;

void fcn(int, double *grad, double *fval, const double *x, int iflag, void *) {
    if (++calls > callcap) throw Stop{};
    // A bowl in the first six parameters with its minimum at (1, 2, ..., 6)
    // / 2, the first two correlated, the others read too.
    double f = 0;
    for (int k = 1; k <= 6; ++k) {
        const double d = x[k - 1] - 0.5 * k;
        f += d * d;
        grad[k - 1] = 2 * d;
    }
    f += 0.5 * (x[0] - 0.5) * (x[1] - 1);
    grad[0] += 0.5 * (x[1] - 1);
    grad[1] += 0.5 * (x[0] - 0.5);
    switch (variant) {
        case 1:  // not a number beyond x1 = 1
            if (x[0] > 1) f = nan;
            break;
        case 2:  // infinite beyond x1 + x2 = 2
            if (x[0] + x[1] > 2) f = inf;
            break;
        case 3:  // not a number at every 5th call
            if (calls % 5 == 0) f = nan;
            break;
        case 4:  // flat
            f = 3;
            break;
        case 5:  // huge beyond x1 = 0.7
            if (x[0] > 0.7) f = -1e300;
            break;
        case 6:  // a gradient that is not a number
            grad[0] = nan;
            break;
        case 7:  // the marker of "no value yet"
            if (x[0] > 0.8) f = -54321;
            break;
        default:
            break;
    }
    if (iflag == 3 && variant == 8) f = inf;
    *fval = f;
}

// A definition route (the definition routine, SET LIMits, SET PARameter)
// must leave every parameter it defines with a finite value and, when
// variable, a finite internal value, step and parabolic error: a definition
// that cannot keep them finite must be refused.  Only parameters that were
// finite before are held to this; minimizing a function that is no number
// somewhere may lose a value, which is not this check's business.
bool finite(int e) {
    using namespace veldan;
    if (e < 1 || e > maxpar || vd7inx.partype[e] < 0) return true;
    if (!std::isfinite(vd7ext.extval[e])) return false;
    const int i = vd7inx.intofext[e];
    if (i <= 0) return true;
    return std::isfinite(vd7int.xint[i]) && std::isfinite(vd7int.dirstep[i]) &&
           std::isfinite(vd7err.errparab[i]);
}

thread_local bool finitebefore[101];

void note_finite() {
    for (int e = 1; e <= 100; ++e) finitebefore[e] = finite(e);
}

// only: the one parameter touched, 0 for all; fresh: it has just been
// defined, whatever it was before.
void check_finite(int only, bool fresh, const char *after) {
    for (int e = 1; e <= 100; ++e) {
        if ((only == 0 || e == only) && (finitebefore[e] || fresh) && !finite(e)) {
            std::fprintf(stderr, "parameter %d not finite after %s\n", e, after);
            std::abort();
        }
    }
}

bool defines(const char *word) {
    const std::string w(word);
    return w == "SET PAR" || w == "SET LIM" || w == "LIMITS";
}

// ---------------------------------------------------------------------------
// Commands.

const char *const words[] = {
    // The command table, in full and abbreviated, and lower case.
    "MINIMIZE",
    "MINI",
    "MIN",
    "SEEK",
    "SIMPLEX",
    "MIGRAD",
    "migrad",
    "MINOS",
    "MINO",
    "SET",
    "SHOW",
    "TOP",
    "FIX",
    "RESTORE",
    "RELEASE",
    "SCAN",
    "CONTOUR",
    "HESSE",
    "SAVE",
    "IMPROVE",
    "CALL FCN",
    "STANDARD",
    "END",
    "EXIT",
    "RETURN",
    "CLEAR",
    "HELP",
    "VDCONTOUR",
    "STOP",
    "JUMP",
    "",
    "   ",
    "COVARIANCE",
    "PRINTOUT",
    "GRADIENT",
    "MATOUT",
    "ERROR DEF",
    "LIMITS",
    "PUNCH",
    "XYZ",
    "MIGRADMIGRADMIGRADMIGRADMIGRAD",
    "scan",
    "Contour",
    // HELP topics.
    "HELP MIGRAD",
    "HELP SET",
    "HELP SHOW",
    "HELP MINOS",
    "HELP MINI",
    "HELP MIN",
    "HELP SCAN",
    "HELP CON",
    "HELP VDC",
    "HELP XYZ",
    "HELP *",
    "HELP      SEEK",
    // Every SET and SHOW option, and words that find none.
    "SET FCN",
    "SET PAR",
    "SET LIM",
    "SET COV",
    "SET COR",
    "SET PRI",
    "SET NOG",
    "SET GRA",
    "SET ERR",
    "SET INP",
    "SET WID",
    "SET LIN",
    "SET NOW",
    "SET WAR",
    "SET RAN",
    "SET TIT",
    "SET STR",
    "SET EIG",
    "SET PAG",
    "SET MIN",
    "SET EPS",
    "SET OUT",
    "SET BAT",
    "SET INT",
    "SET VER",
    "SET reserve",
    "SET NOD",
    "SET DEB",
    "SET SHO",
    "SET SET",
    "SET XYZ",
    "SHOW FCN",
    "SHOW PAR",
    "SHOW LIM",
    "SHOW COV",
    "SHOW COR",
    "SHOW PRI",
    "SHOW NOG",
    "SHOW GRA",
    "SHOW ERR",
    "SHOW INP",
    "SHOW WID",
    "SHOW LIN",
    "SHOW NOW",
    "SHOW WAR",
    "SHOW RAN",
    "SHOW TIT",
    "SHOW STR",
    "SHOW EIG",
    "SHOW PAG",
    "SHOW MIN",
    "SHOW EPS",
    "SHOW OUT",
    "SHOW BAT",
    "SHOW INT",
    "SHOW VER",
    "SHOW NOD",
    "SHOW DEB",
    "SHOW SHO",
    "SHOW SET",
    "SHOW",
    "SET  PRINTOUT",
    "SHO WIDTHPAGE",
};

// Parameter numbers: mostly the first few, sometimes the edges.
int parno(Input &in) {
    const uint8_t b = in.byte();
    if (b < 200) return 1 + b % 8;
    const int edge[] = {0, -1, 50, 51, 99, 100, 101, INT_MAX, INT_MIN, 9, 12, 20};
    return edge[b % std::size(edge)];
}

std::string name(Input &in) {
    const char *const names[] = {"A",        "B",   "K width", "", "a very long parameter name",
                                 "\x01\x7f", "   ", "X"};
    return names[in.byte() % std::size(names)];
}

void define(Input &in) {
    const int k = parno(in);
    const std::string nm = name(in);
    const double v = value(in);
    const double step = value(in);
    double lo = 0;
    double hi = 0;
    const uint8_t kind = in.byte();
    if (kind % 3 == 1) {
        lo = value(in);
        hi = value(in);
    } else if (kind % 3 == 2) {
        lo = -10;
        hi = 10;
    }
    int err = -1;
    if (show) std::fprintf(stderr, "vdparm %d '%s' %g %g %g %g\n", k, nm.c_str(), v, step, lo, hi);
    vdparm(k, nm.c_str(), v, step, &lo, &hi, &err);
    if (err != 0 && err != 1) std::abort();
    if (err == 0) check_finite(k, true, "vdparm");
}

void readback(Input &in) {
    // Minus a number asks for an internal one; INT_MIN stays as it is.
    int k = parno(in);
    if (in.byte() % 2 && k != INT_MIN) k = -k;
    char nm[13] = {};  // at most 11 characters come back, without a NUL
    double v, e, lo, hi, ep, en, epar, gc;
    int other;
    vdpout(k, nm, static_cast<int>(in.byte() % 12), &v, &e, &lo, &hi, &other);
    vderrs(k, &ep, &en, &epar, &gc);
    double emat[100];
    vdemat(emat, 1 + in.byte() % 10);
    // The status read-back stays within the ranges it documents.
    vd_status st;
    vdstat(&st);
    if (st.nvar < 0 || st.nvar > 50 || st.ndef < 0 || st.ndef > 100 || st.nuext < 0 ||
        st.nuext > 100 || st.nvar > st.ndef || st.covstat < 0 || st.covstat > 3 ||
        st.minstat < -1 || st.minstat > 1 || std::strlen(st.cstatus) > 10 ||
        std::strlen(st.fromop) > 8) {
        std::fprintf(stderr, "vdstat out of its ranges\n");
        std::abort();
    }
    // The name read back, whatever it holds, as the title.
    vdunpt(nm);
    vdseti(nm);
}

// The state of a freshly started program, the generator's seed included, so
// that an input does the same whatever ran before it.
void reset_engine() {
    static const veldan::Image blank{};
    veldan::vdtake(blank);
}

// A caller's batch evaluator, one point after the other in this thread.  In
// its failing form it gives up at the failat-th point it is handed, which
// ends that command with status 5.
thread_local int failat = 0;
thread_local int handed = 0;

int batch(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn f, void *userarg,
          void *) {
    double grad[100];
    for (int p = 0; p < npt; ++p) {
        if (failat > 0 && ++handed == failat) return p + 1;
        f(npar, grad, &fval[p], xval + 100 * p, iflag, userarg);
    }
    return 0;
}

bool known(int status) {
    return status == 0 || status == 1 || status == 3 || status == 4 || status == 10 ||
           status == 11 || status == 12 || (status == 5 && failat > 0);
}

constexpr int maxcmds = 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *s = std::getenv("VDFUZZ_SHOW");
    show = s != nullptr && s[0] == '1';
    attach_all();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    reset_engine();
    calls = 0;
    sink.nkept = 0;
    sink.total = 0;
    // The first byte also chooses how batches of independent evaluations are
    // computed: below 240 one by one, else by the evaluator above, from 248
    // on failing at a point.
    const uint8_t first = in.byte();
    variant = first % 9;
    failat = first >= 248 ? 3 * (first - 247) : 0;
    handed = 0;
    vdbtch(first >= 240 ? batch : nullptr, nullptr);
    vdinit(5, 6, 7);
    if (show) {
        std::fprintf(stderr, "function variant %d, %s\n", variant,
                     first < 240 ? "batches one by one" : "batches by the caller");
    }

    try {
        const int ndef = in.byte() % 8;
        for (int k = 0; k < ndef; ++k) define(in);

        std::vector<double> args(40);
        for (int c = 0; c < maxcmds && !in.done(); ++c) {
            const uint8_t op = in.byte();
            if (op >= 240) {
                if (op % 2 == 0) {
                    define(in);
                } else {
                    readback(in);
                }
                continue;
            }
            const char *word = words[op % std::size(words)];
            int nargs = in.byte() % 8;
            if (nargs == 7) nargs = 31 + in.byte() % 8;  // more than the executor keeps
            for (int k = 0; k < nargs; ++k) args[static_cast<size_t>(k)] = value(in);
            if (show) {
                std::fprintf(stderr, "vdexcm \"%s\"", word);
                for (int k = 0; k < nargs; ++k) std::fprintf(stderr, " %.17g", args[size_t(k)]);
                std::fprintf(stderr, "\n");
            }
            sink.total = 0;
            note_finite();
            int status = -99;
            vdexcm(in.byte() % 16 == 0 ? nullptr : fcn, word, args.data(), nargs, &status, nullptr);
            if (!known(status)) {
                std::fprintf(stderr, "status %d of \"%s\"\n", status, word);
                std::abort();
            }
            if (defines(word)) {
                // SET PARameter and SET LIMits of one parameter touch that
                // one; SET LIMits without a number touches all.
                const int only = std::isfinite(args[0]) && std::fabs(args[0]) < 1000
                                     ? static_cast<int>(args[0])
                                     : -1;
                check_finite(nargs == 0 ? 0 : only, false, word);
            }
        }
    } catch (const Stop &) {
        // The input spent its calls; what ran so far ran cleanly.
    }
    if (show) std::fwrite(sink.kept, 1, sink.nkept, stderr);
    return 0;
}
