// Random commands against the executor: table words in any case and
// abbreviation, junk, any argument count and values that are not numbers,
// with random parameter definitions in between.  It asserts only that the
// engine survives and that every status is one the command language knows;
// under the sanitizers that also means no undefined behaviour and no access
// outside the fixed arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "vdlib.h"

namespace {

// A small generator of our own, so that the sequence is the same everywhere.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(int percent) { return below(100) < percent; }
};

// f = sum of (x(k) - k/2)^2 over the first twelve parameters.
void quad(int, double *grad, double *fval, const double *xval, int, void *) {
    double f = 0;
    for (int k = 1; k <= 12; ++k) {
        const double d = xval[k - 1] - 0.5 * k;
        f += d * d;
        grad[k - 1] = 2 * d;
    }
    *fval = f;
}

const char *const words[] = {
    "MINIMIZE", "mini",      "MIN",       "SEEK",      "simplex", "MIGRAD",   "migrad",
    "MINOS",    "mino",      "SET PRINT", "SET ERR",   "SET LIM", "SET STRA", "SHOW FCN",
    "SHOW PAR", "SHOW COV",  "TOP",       "FIX",       "fix",     "RESTORE",  "RELEASE",
    "rel",      "SCAN",      "CONTOUR",   "HESSE",     "SAVE",    "IMPROVE",  "CALL FCN",
    "call",     "STANDARD",  "END",       "EXIT",      "RETURN",  "CLEAR",    "HELP",
    "HELP SET", "VDCONTOUR", "STOP",      "JUMP",      "",        "   ",      "COVARIANCE",
    "PRINTOUT", "GRADIENT",  "MATOUT",    "ERROR DEF", "LIMITS",  "PUNCH",    "XYZ",
};

// Commands whose work grows with the call limit: their first argument is
// kept small, so that the test stays fast once their branches run.
bool bounded(const std::string &cmd) {
    std::string key;
    for (size_t k = 0; k < 3; ++k) {
        const char c = k < cmd.size() ? cmd[k] : ' ';
        key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const char *k : {"MIN", "SEE", "SIM", "MIG", "SCA", "CON", "HES", "IMP", "VDC", "JUM",
                          "SET", "SHO", "SAV", "HEL", "PRI", "GRA", "MAT", "ERR", "LIM", "PUN"}) {
        if (key == k) return true;
    }
    return false;
}

double anyvalue(Rng &r) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (r.below(12)) {
        case 0:
            return nan;
        case 1:
            return inf;
        case 2:
            return -inf;
        case 3:
            return 1e300;
        case 4:
            return -1e300;
        case 5:
            return 3e9;
        case 6:
            return -0.0;
        case 7:
            return r.unit() * 2 - 1;
        default:
            return r.range(-3, 110);
    }
}

std::string junk(Rng &r) {
    std::string s;
    const int n = r.range(0, 40);
    for (int k = 0; k < n; ++k) s += static_cast<char>(r.range(32, 126));
    return s;
}

void define(Rng &r) {
    const int parno = r.chance(5) ? r.range(-2, 120) : r.range(1, 12);
    const std::string name = r.chance(20) ? junk(r) : "P" + std::to_string(parno);
    const double value = r.unit() * 20 - 10;
    double step = r.chance(20) ? 0 : r.unit() * 2;
    if (r.chance(5)) step = -1;
    double lo = 0, hi = 0;
    switch (r.below(5)) {
        case 0:
            lo = -5, hi = 5;
            break;
        case 1:
            lo = 5, hi = -5;
            break;  // reversed
        case 2:
            lo = hi = 1;
            break;  // equal
        case 3:
            lo = value, hi = value + 1;
            break;  // start at a limit
        default:
            break;  // no limits
    }
    int err;
    vdparm(parno, name.c_str(), value, step, &lo, &hi, &err);
}

TEST(ExecFuzz, RandomCommandsLeaveValidStatuses) {
    // Everything the commands print, and anything a save writes, goes
    // nowhere; only the statuses are checked.
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    vdtest::NoInput noinput;  // SAVE asks its questions on unit 5
    vdinit(5, 6, 7);
    vdattach(6, sink);
    vdattach(7, sink);

    Rng r{20260101};
    std::vector<double> args(40);
    for (int n = 0; n < 20000; ++n) {
        if (r.chance(15)) define(r);
        if (r.chance(1)) vdinit(5, 6, 7);

        std::string cmd = r.chance(15) ? junk(r) : words[r.below(std::size(words))];
        if (r.chance(10)) cmd += junk(r);
        const int nargs = r.range(-3, 40);
        for (double &a : args) a = anyvalue(r);
        if (bounded(cmd)) args[0] = r.chance(20) ? std::nan("") : r.range(-5, 300);

        const char *text = r.chance(2) ? nullptr : cmd.c_str();
        const double *argp = r.chance(3) ? nullptr : args.data();
        vd_fcn fcn = r.chance(3) ? nullptr : quad;

        int status = -99;
        vdexcm(fcn, text, argp, nargs, &status, nullptr);
        const bool known = status == 0 || status == 1 || status == 3 || status == 4 ||
                           status == 10 || status == 11 || status == 12;
        ASSERT_TRUE(known) << "command " << n << " \"" << cmd << "\" nargs " << nargs << " status "
                           << status;
    }
    vdclose(7);
    vdattach(6, stdout);
    std::fclose(sink);
}

}  // namespace
