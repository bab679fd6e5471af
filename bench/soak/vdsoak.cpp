// vdsoak: a long run of random but valid work on the engine, watching the
// process's resident memory (/proc/self/statm) and open file descriptors
// (/proc/self/fd) for growth.
//
// The work, from a fixed seed: commands and fits on random convex problems
// (MIGRAD, HESse, MINOs, SIMPLEX, MINImize, SEEk, IMPROVE, SCAn, VDContour,
// CONtour, FIX/RELease/REStore, SET and SHOw options, least squares), save
// files written and loaded back, and engines created, used (some with worker
// threads) and deleted.  All output goes to /dev/null; the run works in a
// folder of its own, removed at the end, and fails when anything leaves a
// file there.
//
// It samples memory and descriptors as it goes and reports, after a
// warm-up of the first fifth of the commands, the growth per 10^5 commands.
// It exits non-zero when the descriptors grow at all, or resident memory
// grows by more than the noise allowance (--allow, KiB, default 1024) from
// the end of the warm-up to the end.
//
//   vdsoak                      the full run: 10^6 commands, 10^4 engines
//   vdsoak --commands 20000 --engines 200 --saves 200    a short one (CI)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/splitmix.h"
#include "vdlib.h"

namespace {

namespace fs = std::filesystem;

using vdtest::Rng;

constexpr int nmax = 5;

// A convex problem: sum over i of s_i (x_i - c_i)^2 plus a coupling of
// neighbours and a quartic term, its minimum at c.
struct Problem {
    int n = 1;
    double c[nmax] = {}, s[nmax] = {}, k = 0, w = 0;
};

double value(const Problem &p, const double *x) {
    double f = 0;
    for (int i = 0; i < p.n; ++i) {
        const double q = x[i] - p.c[i];
        f += p.s[i] * q * q + p.w * q * q * q * q;
        if (i > 0) f += p.k * q * (x[i - 1] - p.c[i - 1]);
    }
    return f;
}

void fcn(int, double *grad, double *fval, const double *x, int iflag, void *user) {
    const Problem &p = *static_cast<const Problem *>(user);
    *fval = value(p, x);
    if (iflag == 2) {
        for (int i = 0; i < p.n; ++i) {
            const double q = x[i] - p.c[i];
            double g = 2 * p.s[i] * q + 4 * p.w * q * q * q;
            if (i > 0) g += p.k * (x[i - 1] - p.c[i - 1]);
            if (i + 1 < p.n) g += p.k * (x[i + 1] - p.c[i + 1]);
            grad[i] = g;
        }
    }
}

// Residuals of the same kind for the least-squares entry: sqrt(s_i) q_i.
int resid(int, int nres, double *r, const double *x, void *user) {
    const Problem &p = *static_cast<const Problem *>(user);
    for (int j = 0; j < nres; ++j) {
        const int i = j % p.n;
        r[j] = std::sqrt(p.s[i]) * (x[i] - p.c[i]) + 0.01 * j;
    }
    return 0;
}

FILE *devnull = nullptr;
long status[16] = {};  // the commands' statuses

void quiet() {
    for (int u = 0; u <= 99; ++u) vdattach(u, devnull);
}

long pagekib() {
    return sysconf(_SC_PAGESIZE) / 1024;
}

long rsskib() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, res = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &res);
    std::fclose(f);
    return got == 2 ? res * pagekib() : -1;
}

int fdcount() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the one opendir holds
}

// A new problem on the current engine, defined as a caller would.
void define(Rng &r, Problem &p) {
    p.n = 1 + r.below(nmax);
    for (int i = 0; i < p.n; ++i) {
        p.c[i] = r.range(-3, 3);
        p.s[i] = std::pow(10.0, r.range(-1, 1));
    }
    // The coupling of neighbours below the smallest s_i keeps the quadratic
    // positive-definite (diagonally dominant).
    p.k = r.below(2) ? r.range(-0.9, 0.9) * *std::min_element(p.s, p.s + p.n) : 0;
    p.w = r.below(2) ? r.range(0, 0.1) : 0;
    vdinit(5, 6, 7);
    const double quietlev = -1;
    int err = 0;
    vdexcm(nullptr, "SET PRINTOUT", &quietlev, 1, &err, nullptr);
    for (int i = 0; i < p.n; ++i) {
        char name[16];  // what vdparm reads of it: 10 characters
        std::snprintf(name, sizeof name, "x%d", i + 1);
        double lo = 0, hi = 0;
        if (r.below(3) == 0) {
            lo = p.c[i] - r.range(1, 5);
            hi = p.c[i] + r.range(1, 5);
        }
        const double x =
            lo < hi ? 0.5 * (lo + hi) + 0.3 * (hi - lo) * r.range(-1, 1) : p.c[i] + r.range(-2, 2);
        vdparm(i + 1, name, x, 0.1, &lo, &hi, &err);
    }
}

// One random command with valid arguments.
void command(Rng &r, Problem &p) {
    struct Cmd {
        const char *word;
        int nargs;  // how many random arguments it takes, in the ranges below
    };
    static const Cmd cmds[] = {
        {"MIGRAD", 0},
        {"MIGRAD", 1},
        {"HESSE", 0},
        {"MINOS", 0},
        {"SIMPLEX", 0},
        {"MINIMIZE", 0},
        {"SEEK", 1},
        {"IMPROVE", 0},
        {"SCAN", 0},
        {"VDCONTOUR", 0},
        {"CONTOUR", 0},
        {"FIX", 1},
        {"RELEASE", 1},
        {"RESTORE", 0},
        {"SET STRATEGY", 1},
        {"SET PARAMETER", 2},
        {"SHOW COVARIANCE", 0},
        {"SHOW CORR", 0},
        {"SHOW PARAMETERS", 0},
        {"SHOW EIGEN", 0},
        {"SET ERRDEF", 1},
        {"SET GRADIENT", 0},
        {"SET NOGRADIENT", 0},
        {"CALL FCN", 1},
        {"JUMP", 0},
        {"SHOW FCN", 0},
        {"SET EPSMACHINE", 1},
        {"SHOW WARNINGS", 0},
    };
    const Cmd &c = cmds[r.below(static_cast<int>(sizeof cmds / sizeof cmds[0]))];
    double a[2] = {0, 0};
    const std::string w = c.word;
    if (w == "MIGRAD") a[0] = 50 + r.below(500);
    if (w == "SEEK") a[0] = 5 + r.below(50);
    if (w == "FIX" || w == "RELEASE") a[0] = 1 + r.below(p.n);
    if (w == "SET STRATEGY") a[0] = r.below(3);
    if (w == "SET PARAMETER") {
        a[0] = 1 + r.below(p.n);
        a[1] = p.c[static_cast<int>(a[0]) - 1] + r.range(-0.5, 0.5);
    }
    if (w == "SET ERRDEF") a[0] = r.below(2) ? 1 : 0.5;
    if (w == "CALL FCN") a[0] = 1 + r.below(4);
    if (w == "SET EPSMACHINE") a[0] = 1e-15;
    int err = 0;
    vdexcm(fcn, c.word, a, c.nargs, &err, &p);
    ++status[err >= 0 && err < 16 ? err : 15];
}

struct Sample {
    long commands;
    long rss;
    int fds;
};

}  // namespace

int main(int argc, char **argv) {
    long ncmd = 1000000, neng = 10000, nsave = 10000;
    long allow = 1024;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string a = argv[k];
        const long v = std::atol(argv[k + 1]);
        if (a == "--commands")
            ncmd = v;
        else if (a == "--engines")
            neng = v;
        else if (a == "--saves")
            nsave = v;
        else if (a == "--allow")
            allow = v;
        else {
            std::fprintf(stderr,
                         "usage: vdsoak [--commands N] [--engines N] [--saves N] [--allow KiB]\n");
            return 2;
        }
    }
    if (ncmd < 100 || neng < 0 || nsave < 0) {
        std::fprintf(stderr, "vdsoak: at least 100 commands\n");
        return 2;
    }
    devnull = std::fopen("/dev/null", "w+");
    if (!devnull) return 2;
    char tmpl[] = "/tmp/vdsoakXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const fs::path dir = tmpl;
    const fs::path home = fs::current_path();
    fs::current_path(dir);  // an unconnected unit's fort.N would land here

    Rng r{20270104};
    Problem p;
    // The run's own engine, so that a used engine can hand its fit over.
    vd_engine *main = vdenew();
    if (!main || vdeuse(main) != 0) return 3;
    quiet();
    define(r, p);

    // Everything is spread over the commands: after each block of commands
    // an engine is made, used and deleted, and a save file written and
    // loaded, at the rates asked for.
    std::vector<Sample> samples;
    const long nsamples = 200;
    const long every = std::max(1L, ncmd / nsamples);
    long engines = 0, saves = 0, lsq = 0;
    char msg[400];
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 1; i <= ncmd; ++i) {
        if (r.below(40) == 0) define(r, p);  // a new problem now and then
        if (r.below(200) == 0) {
            // A least-squares fit on the same parameters.
            int err = 0;
            vdlsqf(resid, nullptr, 2 * p.n + 1, 0, 0, &err, &p);
            ++lsq;
        } else {
            command(r, p);
        }
        while (engines * ncmd < neng * i) {
            vd_engine *e = vdenew();
            if (!e || vdeuse(e) != 0) return 3;
            quiet();
            if (engines % 10 == 0) vdwork(2);
            Problem q;
            define(r, q);
            int err = 0;
            vdexcm(fcn, "MIGRAD", nullptr, 0, &err, &q);
            if (engines % 3 == 0) vdexcm(fcn, "MINOS", nullptr, 0, &err, &q);
            // Every other one hands its fit to the run's engine.
            const bool hand = engines % 2 == 0;
            if (hand && vdecpy(main) != 0) return 3;
            if (vdeuse(main) != 0 || vdedel(e) != 0) return 3;
            if (hand) p = q;
            ++engines;
        }
        while (saves * ncmd < nsave * i) {
            const std::string f = "s" + std::to_string(saves) + ".sav";
            if (vdsavf(f.c_str(), msg, sizeof msg) != 0) {
                std::fprintf(stderr, "vdsoak: save failed: %s\n", msg);
                return 3;
            }
            if (vdload(f.c_str(), msg, sizeof msg) != 0) {
                std::fprintf(stderr, "vdsoak: load failed: %s; the file:\n", msg);
                FILE *in = std::fopen(f.c_str(), "r");
                for (int ch; in && (ch = std::fgetc(in)) != EOF;) std::fputc(ch, stderr);
                if (in) std::fclose(in);
                return 3;
            }
            fs::remove(f);
            ++saves;
        }
        if (i % every == 0) samples.push_back({i, rsskib(), fdcount()});
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vdeuse(nullptr);
    vdedel(main);

    // Growth after the warm-up: the least-squares slope of resident memory
    // over the commands, and the change from the warm-up's end to the end.
    const size_t w0 = samples.size() / 5;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = static_cast<double>(samples.size() - w0);
    long rmax = 0;
    for (size_t k = w0; k < samples.size(); ++k) {
        const double x = static_cast<double>(samples[k].commands),
                     y = static_cast<double>(samples[k].rss);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        rmax = std::max(rmax, samples[k].rss);
    }
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);  // KiB per command
    const Sample &a = samples[w0], &b = samples.back();
    const long grow = b.rss - a.rss;
    const int fdgrow = b.fds - a.fds;
    std::printf(
        "vdsoak: %ld commands (%ld least-squares fits), %ld engines, %ld save/load cycles in %.1f "
        "s\n",
        ncmd, lsq, engines, saves, secs);
    std::printf(
        "  resident memory: %ld KiB at %ld commands, %ld KiB at the end (highest %ld KiB)\n", a.rss,
        a.commands, b.rss, rmax);
    std::printf(
        "  growth per 10^5 commands after the warm-up: %.1f KiB (slope), %.1f KiB (end - start)\n",
        slope * 1e5,
        1e5 * static_cast<double>(grow) / static_cast<double>(b.commands - a.commands));
    std::printf("  command statuses:");
    for (int k = 0; k < 16; ++k) {
        if (status[k] > 0) std::printf(" %ld of %d", status[k], k);
    }
    std::printf("\n");
    std::printf("  open file descriptors: %d at %ld commands, %d at the end\n", a.fds, a.commands,
                b.fds);

    fs::current_path(home);
    bool stray = false;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::fprintf(stderr, "vdsoak: the run left %s\n", e.path().c_str());
        stray = true;
    }
    fs::remove_all(dir);
    int status = 0;
    if (stray) status = 1;
    if (fdgrow != 0) {
        std::fprintf(stderr, "vdsoak: FAILED: %d file descriptors more\n", fdgrow);
        status = 1;
    }
    if (grow > allow) {
        std::fprintf(stderr, "vdsoak: FAILED: resident memory grew by %ld KiB (allowed %ld)\n",
                     grow, allow);
        status = 1;
    }
    if (status == 0) std::printf("  no growth beyond the allowance of %ld KiB\n", allow);
    return status;
}
