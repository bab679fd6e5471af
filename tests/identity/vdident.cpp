// The bit-identity guard: a fixed set of fits, each a short list of commands,
// whose printed reports and results go to standard output.  Every value the
// engine keeps (parameters, errors, MINOS errors, global correlations, the
// external covariance, the internal error matrix, amin, edm) is printed in
// hexadecimal floating point, so the last bit shows; with it the FCN call
// count and a hash of every parameter array FCN was handed and every value it
// returned.  CTest compares the output with the committed expected.txt byte
// for byte: a change to the engine that leaves this output alone has changed
// no result, no printed line and no call.
//
// Usage: vdident [level] > out.txt.  With a level the matrix loops run at
// that level of vector instructions (0: one element at a time), which must
// give the same output; a level the processor lacks exits with 77.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cases.h"
#include "platform/platform.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

using vdfits::Case;
using vdfits::Cmd;
using vdfits::Fn;
using veldan::maxpar;
using veldan::vd7cnv;
using veldan::vd7min;
using veldan::vd7npr;
using veldan::vd7var;

// What FCN records: its calls and a running hash (FNV-1a, 64 bits) of the
// code, all 100 entries of xval and the value it returns, bit by bit.
struct Probe {
    int n = 0;              // parameters the function reads
    int calls = 0;          // calls seen
    std::uint64_t h = 0;    // the hash
    bool gradient = false;  // supplies its gradient on iflag 2
    void mix(const void *p, size_t len) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < len; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void reset() {
        calls = 0;
        h = 14695981039346656037ull;
    }
};

void record(Probe &pr, const double *xval, int iflag, double f) {
    ++pr.calls;
    pr.mix(&iflag, sizeof iflag);
    pr.mix(xval, sizeof(double) * maxpar);
    pr.mix(&f, sizeof f);
}

extern "C" void rosen(int, double *grad, double *fval, const double *xval, int iflag, void *arg) {
    Probe &pr = *static_cast<Probe *>(arg);
    const double f = vdfits::rosen(pr.n, pr.gradient, grad, xval, iflag);
    *fval = f;
    record(pr, xval, iflag, f);
}

extern "C" void quad(int, double *grad, double *fval, const double *xval, int iflag, void *arg) {
    Probe &pr = *static_cast<Probe *>(arg);
    const double f = vdfits::quad(pr.n, pr.gradient, false, grad, xval, iflag);
    *fval = f;
    record(pr, xval, iflag, f);
}

// The guard's cases fit these two alone.
vd_fcn fcn(Fn fn) {
    return fn == Fn::rosen ? rosen : quad;
}

void hexline(const char *what, double x) {
    std::printf(" %-8s %a\n", what, x);
}

// Everything the engine holds as results, in hexadecimal.
void dump(int n) {
    std::printf(" ---- results: nfcall %lld npar %d\n", vd7cnv.nfcall, vd7npr.npar);
    hexline("amin", vd7min.amin);
    hexline("edm", vd7min.edm);
    hexline("up", vd7min.up);
    for (int k = 1; k <= n; ++k) {
        char name[11] = {};
        double val = 0, err = 0, lo = 0, hi = 0;
        int other = 0;
        vdpout(k, name, 10, &val, &err, &lo, &hi, &other);
        double ep = 0, en = 0, epar = 0, gc = 0;
        vderrs(k, &ep, &en, &epar, &gc);
        std::printf(" par %3d %.10s int %3d val %a err %a lim %a %a\n", k, name, other, val, err,
                    lo, hi);
        std::printf("         minos %a %a parab %a gcc %a\n", ep, en, epar, gc);
    }
    const int m = vd7npr.npar;
    if (m < 1) return;
    std::vector<double> e(size_t(m) * m, 0.0);
    vdemat(e.data(), m);
    std::printf(" covariance (lower triangle by rows)\n");
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j)
            std::printf("%s%a", j % 4 == 0 ? "\n  " : " ", e[size_t(j) * m + i]);
    }
    std::printf("\n vhmat\n");
    for (int k = 1; k <= m * (m + 1) / 2; ++k) {
        std::printf("%s%a", (k - 1) % 4 == 0 ? "\n  " : " ", vd7var.vhmat[k]);
    }
    std::printf("\n");
}

void run(const Case &c) {
    std::printf("\n======== case %s: n %d limits %d gradient %d\n", c.name, c.n, c.limits,
                int(c.gradient));
    std::fflush(stdout);
    vdinit(5, 6, 7);
    Probe pr;
    pr.n = c.n;
    pr.gradient = c.gradient;
    pr.reset();
    for (int k = 1; k <= c.n; ++k) std::printf(" define %d -> %d\n", k, vdfits::define(c, k));
    for (const Cmd &cmd : c.cmds) {
        pr.reset();
        std::printf("\n==== command %s", cmd.word);
        for (double a : cmd.args) std::printf(" %g", a);
        std::printf("\n");
        std::fflush(stdout);
        int err = -1;
        vdexcm(fcn(c.fn), cmd.word, cmd.args.data(), int(cmd.args.size()), &err, &pr);
        std::fflush(stdout);
        std::printf(" ---- errflag %d fcn calls %d hash %016" PRIx64 "\n", err, pr.calls, pr.h);
        dump(c.n);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        const int level = std::atoi(argv[1]);
        veldan::vdsimd(level);
        if (veldan::vdsimd(-1) != level) {
            std::fprintf(stderr, "vdident: no vector level %d on this processor\n", level);
            return 77;
        }
    }
    // Nothing may be read from a terminal.
    FILE *none = std::fopen("/dev/null", "r");
    if (none) vdattach(5, none);

    const std::vector<Case> cases = {
        vdfits::rosen4,
        vdfits::rosen6_limits,
        vdfits::rosen6_some_limits,
        vdfits::rosen4_gradient,
        {"quad5 user gradient up 0.5 print 3",
         Fn::quad,
         5,
         0,
         true,
         {{"SET GRADIENT", {1}},
          {"SET ERRORDEF", {0.5}},
          {"SET PRINT", {3}},
          {"MIGRAD", {}},
          {"HESSE", {}},
          {"MINOS", {}}}},
        {"quad6 fixed parameter",
         Fn::quad,
         6,
         2,
         false,
         {{"FIX", {3}},
          {"MIGRAD", {}},
          {"MINOS", {}},
          {"RELEASE", {3}},
          {"MIGRAD", {}},
          {"HESSE", {}},
          {"SHOW COVARIANCE", {}},
          {"SHOW CORRELATIONS", {}},
          {"SHOW EIGENVALUES", {}}}},
        {"quad3 limits simplex seek improve contour",
         Fn::quad,
         3,
         1,
         false,
         {{"SIMPLEX", {}},
          {"SEEK", {200, 2}},
          {"MIGRAD", {}},
          {"IMPROVE", {300}},
          {"MINOS", {0, 1}},
          {"VDCONTOUR", {1, 2, 6}},
          {"CONTOUR", {1, 2}}}},
        {"rosen2 derivative debug",
         Fn::rosen,
         2,
         2,
         false,
         {{"SET DEBUG", {2}},
          {"SET DEBUG", {3}},
          {"SET DEBUG", {4}},
          {"SET DEBUG", {5}},
          {"MIGRAD", {}},
          {"HESSE", {}}}},
        {"rosen20 limits print 0",
         Fn::rosen,
         20,
         1,
         false,
         {{"SET PRINT", {0}}, {"MIGRAD", {}}, {"HESSE", {}}}},
        {"rosen50 print 0",
         Fn::rosen,
         50,
         0,
         false,
         {{"SET PRINT", {0}}, {"MIGRAD", {}}, {"HESSE", {}}}},
        {"rosen50 limits print 0",
         Fn::rosen,
         50,
         1,
         false,
         {{"SET PRINT", {0}}, {"MIGRAD", {}}, {"HESSE", {}}}},
        vdfits::quad50,
        // Sizes that are not a multiple of the widths the matrix loops work
        // in, with fixed parameters, limits, strategies 0 and 2, a user
        // gradient, a call limit and the benchmark's tolerance.
        {"quad13 some limits fixed strategy 2",
         Fn::quad,
         13,
         2,
         false,
         {{"SET STRATEGY", {2}},
          {"FIX", {4, 9}},
          {"MIGRAD", {}},
          {"HESSE", {}},
          {"RELEASE", {4}},
          {"MIGRAD", {}},
          {"SHOW EIGENVALUES", {}}}},
        {"rosen33 some limits strategy 0 print 0",
         Fn::rosen,
         33,
         2,
         false,
         {{"SET PRINT", {0}}, {"SET STRATEGY", {0}}, {"MIGRAD", {}}, {"HESSE", {}}}},
        {"quad37 limits user gradient print 0",
         Fn::quad,
         37,
         1,
         true,
         {{"SET GRADIENT", {1}}, {"SET PRINT", {0}}, {"MIGRAD", {}}, {"HESSE", {}}}},
        {"rosen17 strategy 2 call limit print 0",
         Fn::rosen,
         17,
         0,
         false,
         {{"SET PRINT", {0}},
          {"SET STRATEGY", {2}},
          {"MIGRAD", {400}},
          {"MIGRAD", {}},
          {"HESSE", {}}}},
        {"quad9 tolerance 1e-8 print 3",
         Fn::quad,
         9,
         0,
         false,
         {{"SET PRINT", {3}}, {"MIGRAD", {100000, 1e-8}}, {"HESSE", {}}}},
        {"rosen10 tolerance 1e-8",
         Fn::rosen,
         10,
         0,
         false,
         {{"MIGRAD", {100000, 1e-8}}, {"HESSE", {}}}},
        {"rosen21 limits tolerance 1e-8 print 0",
         Fn::rosen,
         21,
         1,
         false,
         {{"SET PRINT", {0}}, {"MIGRAD", {100000, 1e-8}}}},
    };
    for (const Case &c : cases) run(c);
    std::fflush(stdout);
    return 0;
}
