// A libFuzzer target for the save-file loader: each input is the whole
// content of a file handed to vdload, on an engine that holds a fit of its
// own (two parameters, one limited, a minimum and an accurate matrix).
//
// Findings, each of which aborts:
// - a status vdload does not document, or a message that is empty or not
//   NUL-terminated in its buffer;
// - a refused file that changed the engine (any byte of any state group);
// - a loaded file whose state breaks what vdparm and the matrix status
//   promise (numbers finite, limits ordered, the variable parameters
//   counted, an accurate matrix positive-definite, two parameters of one
//   name);
// - a loaded state that SAVe does not write back as a file that loads again
//   and is saved as the same bytes (save, load, save: one file twice);
// - when the title starts with "M", MIGRAD on the loaded state (a quadratic
//   in every parameter, a call limit of 300) that ends with a status other
//   than 0 or 4, at a value above its start when it says it converged, or
//   above the function's minimum (which is known term by term), or
//   converged with an accurate matrix while a limited parameter's internal
//   value is beyond where it can be differentiated.
//
// The files go to a folder of their own under $TMPDIR (or /tmp), removed at
// exit; every unit prints into /dev/null, so nothing else is created.
//
// Environment: VDFUZZ_SHOW=1 prints each input's status and message on
// standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "posdef.h"
#include "session/session.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

using namespace veldan;

bool show = false;
std::string dir, infile, round1, round2;
FILE *null = nullptr;
Image *prior = nullptr;  // the engine as every input finds it
Image *after = nullptr;

[[noreturn]] void finding(const char *what, const char *msg = "") {
    std::fprintf(stderr, "finding: %s %s\n", what, msg);
    std::abort();
}

void cleanup() {
    for (const std::string &f : {infile, round1, round2}) std::remove(f.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
}

// Sum over all 100 values of (x_k - 0.1 k)^2 / (1 + k): every parameter has
// a minimum of its own, inside or outside its limits.
void quad(int, double *, double *f, const double *x, int, void *) {
    double s = 0;
    for (int k = 0; k < maxpar; ++k) {
        const double d = x[k] - 0.1 * k;
        s += d * d / (1 + k);
    }
    *f = s;
}

bool samegroups(const Image &x, const Image &y) {
    const auto same = [](const auto &a, const auto &b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    return same(x.nam, y.nam) && same(x.ext, y.ext) && same(x.err, y.err) && same(x.inx, y.inx) &&
           same(x.intv, y.intv) && same(x.fx1, y.fx1) && same(x.fx2, y.fx2) && same(x.fx3, y.fx3) &&
           same(x.der, y.der) && same(x.var, y.var) && same(x.vat, y.vat) && same(x.sim, y.sim) &&
           same(x.xcr, y.xcr) && same(x.cnv, y.cnv) && same(x.cns, y.cns) && same(x.npr, y.npr) &&
           same(x.min, y.min) && same(x.log, y.log) && same(x.flg, y.flg) && same(x.iou, y.iou) &&
           same(x.tit, y.tit) && same(x.arg, y.arg) && same(x.rpt, y.rpt) && same(x.cpt, y.cpt) &&
           same(x.wri, y.wri) && same(x.wrc, y.wrc) && same(x.ran, y.ran);
}

std::string slurp(const std::string &path) {
    std::string s;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) finding("cannot read back", path.c_str());
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) s.append(buf, n);
    std::fclose(fp);
    return s;
}

// The message of a call: NUL-terminated within its buffer and not empty.
void checkmsg(const char *msg, size_t len) {
    if (std::memchr(msg, '\0', len) == nullptr) finding("message not NUL-terminated");
    if (msg[0] == '\0') finding("empty message");
}

// What a loaded state must be.
void checkloaded() {
    int nvar = 0;
    for (int e = 1; e <= maxpar; ++e) {
        const int t = vd7inx.partype[e];
        if (t < 0) continue;
        if (t != 0 && t != 1 && t != 4) finding("unknown parameter kind");
        if (!std::isfinite(vd7ext.extval[e])) finding("value not finite");
        if (t == 4 && !(vd7ext.lolim[e] < vd7ext.uplim[e])) finding("limits not ordered");
        if (t != 0) {
            const int i = vd7inx.intofext[e];
            if (i < 1 || i > vd7npr.npar || vd7inx.extofint[i] != e) finding("numbering broken");
            // A variable parameter that SAVe wrote with error 0 (rounded away)
            // comes back variable with that error: 0 is an error it may have.
            if (!std::isfinite(vd7int.xint[i]) || !std::isfinite(vd7der.gstep[i]) ||
                !std::isfinite(vd7err.errparab[i]) || !(vd7err.errparab[i] >= 0))
                finding("internal numbers not finite");
            ++nvar;
        }
        const std::string_view name = vd7nam.parnam[e].trimmed();
        for (int k = 1; k < e && !name.empty(); ++k) {
            if (vd7inx.partype[k] >= 0 && vd7nam.parnam[k].trimmed() == name)
                finding("two parameters of one name");
        }
    }
    if (nvar != vd7npr.npar) finding("variable parameters miscounted");
    const int cs = vd7flg.covstat;
    if (cs != 0 && cs != 1 && cs != 3) finding("matrix status not 0, 1 or 3");
    if (cs == 3 && !fuzzcheck::posdef(vd7var.vhmat, vd7npr.npar))
        finding("accurate matrix not pos-def");
}

// Save the current state to path (which must not exist) and return its bytes.
std::string save(const std::string &path) {
    std::remove(path.c_str());
    char msg[256];
    if (vdsavf(path.c_str(), msg, sizeof msg) != 0) finding("a loaded state cannot be saved", msg);
    return slurp(path);
}

void migrad() {
    double f0 = 0;
    {
        const double quiet = -1;
        int err = 0;
        vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
        // The start as MIGRAD takes it: values beyond a limit brought inside.
        vdexin(vd7int.xint);
        vdinex(vd7int.xint);
        quad(0, nullptr, &f0, vd7ext.extval + 1, 4, nullptr);
    }
    bool sane = f0 < 1e10;
    for (int i = 1; i <= vd7npr.npar; ++i) sane = sane && std::fabs(vd7der.gstep[i]) < 1e6;
    const double args[1] = {300};
    int err = -1;
    vdexcm(quad, "MIGRAD", args, 1, &err, nullptr);
    if (show) std::fprintf(stderr, "MIGRAD status %d, covstat %d\n", err, vd7flg.covstat);
    if (err != 0 && err != 4) finding("MIGRAD status not 0 or 4");
    if (err != 0) return;
    if (!(vd7min.amin <= f0)) finding("MIGRAD converged above its start");
    // Every term of quad has its own minimum: at 0.1 k for a variable
    // parameter, held to its limits, and where it stands for the others.
    // Converged is at that minimum, whatever the loaded matrix said -- from
    // a start where finite differences can still see the slope: not from
    // 10^150 out, where the machine's accuracy ends MIGRAD (as it says),
    // nor with a first step far beyond every scale of the function (an
    // error of 10^71 in the file), which the derivative steps take some 70
    // gradients to shrink from while the slope they see is 0.
    double fmin = 0;
    for (int e = 1; e <= maxpar; ++e) {
        double x = vd7ext.extval[e];  // what the user function sees of the others
        if (vd7inx.partype[e] > 0 && vd7inx.intofext[e] > 0) {
            x = 0.1 * (e - 1);
            if (vd7inx.partype[e] == 4)
                x = std::fmin(std::fmax(x, vd7ext.lolim[e]), vd7ext.uplim[e]);
        }
        const double d = x - 0.1 * (e - 1);
        fmin += d * d / e;
    }
    if (sane && vd7min.amin - fmin > 0.01 * (1 + std::fabs(fmin)))
        finding("MIGRAD converged above the minimum");
    if (vd7flg.covstat != 3) return;
    const double bound = 0.5 / (8 * vd7cns.eps2);
    for (int i = 1; i <= vd7npr.npar; ++i) {
        if (vd7inx.partype[vd7inx.extofint[i]] == 4 && !(std::fabs(vd7int.xint[i]) <= bound))
            finding("converged where a limited parameter cannot be differentiated");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *s = std::getenv("VDFUZZ_SHOW");
    show = s != nullptr && s[0] == '1';
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vdloadfuzzXXXXXX";
    if (!::mkdtemp(tmpl.data())) finding("cannot make a folder for the files");
    dir = tmpl;
    infile = dir + "/in.sav";
    round1 = dir + "/round1.sav";
    round2 = dir + "/round2.sav";
    std::atexit(cleanup);
    null = std::fopen("/dev/null", "w+");
    if (!null) finding("cannot open /dev/null");
    for (int u = 0; u <= 99; ++u) vdattach(u, null);

    // The engine's own fit, which a refused file must leave exactly so.
    vdinit(5, 6, 7);
    vd7flg.interact = 0;
    vdseti("the engine's own fit");
    double lo = 0, hi = 0, lo2 = -1, hi2 = 4;
    int err = 0;
    vdparm(1, "own", 0.5, 0.1, &lo, &hi, &err);
    vdparm(3, "limited", 1.0, 0.1, &lo2, &hi2, &err);
    vdexcm(quad, "MIGRAD", nullptr, 0, &err, nullptr);
    if (err != 0 || vd7flg.covstat != 3) finding("the engine's own fit failed");
    prior = new Image;
    after = new Image;
    vdkeep(*prior);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vdtake(*prior);
    {
        const int fd = ::open(infile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) finding("cannot write the input file");
        for (size_t at = 0; at < size;) {
            const ssize_t n = ::write(fd, data + at, size - at);
            if (n <= 0) finding("cannot write the input file");
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    char msg[512];
    std::memset(msg, 'x', sizeof msg);
    const int rc = vdload(infile.c_str(), msg, sizeof msg);
    checkmsg(msg, sizeof msg);
    if (show) std::fprintf(stderr, "vdload %d: %s\n", rc, msg);
    if (rc != 0 && rc != 1 && rc != 2) finding("vdload status not 0, 1 or 2", msg);
    if (rc != 0) {
        vdkeep(*after);
        if (!samegroups(*prior, *after)) finding("a refused file changed the engine", msg);
        return 0;
    }
    checkloaded();
    const bool fit = vd7tit.title[0] == 'M';

    // What was loaded, saved and loaded again, is saved as the same file.
    const std::string one = save(round1);
    std::memset(msg, 'x', sizeof msg);
    if (vdload(round1.c_str(), msg, sizeof msg) != 0) finding("a saved file does not load", msg);
    checkmsg(msg, sizeof msg);
    checkloaded();
    if (save(round2) != one) finding("save, load, save gives another file");

    if (fit) migrad();
    return 0;
}
