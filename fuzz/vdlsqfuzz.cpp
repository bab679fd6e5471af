// A libFuzzer target for the least-squares minimizer's entry, vdlsqf.  Each
// input is decoded into a fit: up to six parameter definitions (free,
// limited, constant, fixed), a model of up to four terms over the parameters
// whose residuals the input also weights and offsets, the number of
// residuals handed to vdlsqf (from 0 to maxres, or an edge such as -1,
// INT_MIN or one fewer than the variable parameters), the call limit, the
// tolerance and the print level, mostly from edge values (±0, denormals,
// ±1e300, NaN, ±inf).  The residual function or the Jacobian may fail at a
// call the input names: a NaN or infinite residual, NaN from then on,
// another count than nres (fewer, more, none), or a C++ exception.  The
// Jacobian is absent, forward differences of the target's own, or values
// from the input.  The batches of the Jacobian's columns may go to a
// caller's evaluator that calls the function, one that fails at a point, or
// one that computes no value at all.
//
// Findings, each of which aborts:
// - a status vdlsqf does not document, or an exception other than the
//   function's own;
// - a refused or abandoned fit (status 3 or 5, or the function's exception)
//   that changed the engine beyond the calls it counts (every byte of every
//   state group is compared);
// - a finished fit (status 0 or 4) whose parameters are not finite or
//   outside their limits, whose F is above the start's or not the sum of
//   squares at its own point to the last bit (vdrssq), whose accurate matrix
//   is not positive-definite, whose status read back is that of the other
//   outcome, or that says it converged with an accurate matrix while a
//   limited parameter's internal value is beyond where it can be
//   differentiated;
// - a fit whose batches went to the evaluator that calls the function, not
//   the same to every bit as the fit made one by one;
// - after a finished fit, when the input asks for it, HESse, MIGRAD or
//   MINOs through vdrssq ending with a status the command language does not
//   know.
//
// Every unit prints into /dev/null.  The functions give up (by throwing past
// the engine back to the harness, which is then checked as an abandoned fit)
// once an input has spent callcap calls, so that a large call limit keeps an
// input short.
//
// Environment: VDFUZZ_SHOW=1 prints each input's fit and its outcome on
// standard error.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "posdef.h"
#include "session/session.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

using namespace veldan;

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

constexpr int maxn = 6;         // parameters defined
constexpr int maxres = 48;      // residuals a model has
constexpr int maxterm = 4;      // terms of a model
constexpr long callcap = 3000;  // calls of either function per input

bool show = false;
FILE *null = nullptr;
Image *base = nullptr;  // the engine as every input finds it
Image *before = nullptr;
Image *after = nullptr;
Image *first = nullptr;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// ---------------------------------------------------------------------------
// The input, read byte by byte; past its end every byte is 0.

struct Input {
    const uint8_t *p;
    size_t n;
    size_t at = 0;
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
    0.0,    -0.0,     1.0,       -1.0,   0.5,   2.0,     10.0,   -3.0,
    1e-300, 4.9e-324, -4.9e-324, 1e-8,   1e8,   1e300,   -1e300, 1.7976931348623157e308,
    qnan,   inf,      -inf,      1e-150, 1e150, 3.14159, 1e15,   -1e15};
constexpr int nedges = sizeof edges / sizeof edges[0];

// A number: mostly small multiples of 1/8, then the edges, then any bits.
double value(Input &in) {
    const int b = in.byte();
    if (b < 160) return (b - 80) / 8.0;
    if (b < 160 + nedges) return edges[b - 160];
    if (b == 255) return in.raw();
    return (b - 200) * 0.37;
}

// ---------------------------------------------------------------------------
// The fit an input describes.

enum Fail : int {
    fail_none,
    fail_nan,       // one residual NaN at call `at`
    fail_inf,       // one residual infinite at call `at`
    fail_nanafter,  // every residual NaN from call `at` on
    fail_fewer,     // nres - 1 at call `at`
    fail_more,      // nres + 1 at call `at`
    fail_zero,      // 0 at call `at`
    fail_throw,     // an exception at call `at`
    fail_kinds
};

enum Jac : int { jac_none, jac_diff, jac_input, jac_kinds };
enum Batch : int { batch_none, batch_calls, batch_fails, batch_novalue, batch_kinds };

struct Term {
    int type = 0;
    int a = 1, b = 1;  // the parameters it depends on (external numbers)
    double c = 1;      // its coefficient
};

struct Fit {
    int ndef = 0;
    int nterm = 0;
    Term term[maxterm];
    int nres = 0;
    int model = 0;  // residuals the model has: nres clamped to 0..maxres
    double y[maxres];
    double w[maxres];
    Fail fail = fail_none;
    bool failjac = false;  // the Jacobian fails, not the residuals
    long at = 0;
    Jac jac = jac_none;
    double jval[4] = {};
    Batch batch = batch_none;
    int batchat = 0;  // the batch point batch_fails gives up at
    int maxcalls = 0;
    double tolerance = 0;
    int after = 0;  // 0 nothing, 1 HESse, 2 MIGRAD, 3 MINOs

    // While the fit runs:
    bool faults = true;  // off for the target's own sums of squares
    long calls = 0;
};

Fit fit;

struct Giveup {};  // the input has spent its calls
struct Thrown {};  // the function's own exception

double term(const Term &t, const double *x, double s) {
    const double a = x[t.a - 1], b = x[t.b - 1];
    switch (t.type) {
        case 0:
            return a;
        case 1:
            return a * s;
        case 2:
            return a * s * s;
        case 3:
            return b * std::exp(-a * s);
        case 4:
            return std::sin(a * s + b);
        case 5:
            return a * b;
        case 6:
            return a * a;
        case 7:
            return 1 / (1 + a * s * s);
        default:
            return std::log(a) * s;
    }
}

void spend() {
    if (++fit.calls > callcap) throw Giveup{};
}

extern "C" int resid(int, int nres, double *r, const double *xval, void *) {
    const bool faults = fit.faults && !fit.failjac;
    if (fit.faults) spend();
    const long k = fit.calls;
    if (faults && fit.fail == fail_throw && k == fit.at) throw Thrown{};
    const int m = nres < fit.model ? nres : fit.model;
    for (int i = 0; i < m; ++i) {
        const double s = i + 1;
        double f = 0;
        for (int j = 0; j < fit.nterm; ++j) f += fit.term[j].c * term(fit.term[j], xval, s);
        r[i] = fit.w[i] * (fit.y[i] - f);
    }
    if (!faults || m < 1) return nres;
    if (fit.fail == fail_nan && k == fit.at) r[k % m] = qnan;
    if (fit.fail == fail_inf && k == fit.at) r[k % m] = -inf;
    if (fit.fail == fail_nanafter && k >= fit.at) {
        for (int i = 0; i < m; ++i) r[i] = qnan;
    }
    if (k == fit.at) {
        if (fit.fail == fail_fewer) return nres - 1;
        if (fit.fail == fail_more) return nres + 1;
        if (fit.fail == fail_zero) return 0;
    }
    return nres;
}

extern "C" int rjac(int ncol, int nres, double *jac, const double *xval, void *) {
    spend();
    const long k = fit.calls;
    const bool faults = fit.failjac;
    if (faults && fit.fail == fail_throw && k == fit.at) throw Thrown{};
    double x[100], r0[maxres], r1[maxres];
    std::memcpy(x, xval, sizeof x);
    const int m = nres < maxres ? nres : maxres;
    const bool was = fit.faults;
    fit.faults = false;
    if (fit.jac == jac_diff) resid(0, m, r0, x, nullptr);
    for (int c = 1; c <= ncol; ++c) {
        double *col = jac + static_cast<size_t>(c - 1) * static_cast<size_t>(nres);
        if (fit.jac == jac_diff) {
            const double h = 1e-7 * (std::fabs(x[c - 1]) + 1e-3);
            x[c - 1] = xval[c - 1] + h;
            resid(0, m, r1, x, nullptr);
            x[c - 1] = xval[c - 1];
            for (int i = 0; i < m; ++i) col[i] = (r1[i] - r0[i]) / h;
        } else {
            for (int i = 0; i < m; ++i) col[i] = fit.jval[(c + i) % 4];
        }
    }
    fit.faults = was;
    if (!faults || m < 1) return nres;
    if (fit.fail == fail_nan && k == fit.at) jac[k % m] = qnan;
    if (fit.fail == fail_inf && k == fit.at) jac[k % m] = inf;
    if (fit.fail == fail_nanafter && k >= fit.at) jac[0] = qnan;
    if (k == fit.at) {
        if (fit.fail == fail_fewer) return nres - 1;
        if (fit.fail == fail_more) return nres + 1;
        if (fit.fail == fail_zero) return 0;
    }
    return nres;
}

// A caller's batch evaluator that calls the function at every point, one
// that gives up at a point, and one that computes nothing.
extern "C" int batcher(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn fcn,
                       void *userarg, void *) {
    if (fit.batch == batch_novalue) {
        for (int p = 0; p < npt; ++p) fval[p] = 0;
        return 0;
    }
    double grad[100];
    for (int p = 0; p < npt; ++p) {
        if (fit.batch == batch_fails && p == fit.batchat % npt) return p + 1;
        fcn(npar, grad, fval + p, xval + 100 * static_cast<size_t>(p), iflag, userarg);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding and running.

void decode(Input &in) {
    fit = Fit{};
    const int head = in.byte();
    fit.ndef = 1 + head % maxn;
    fit.jac = static_cast<Jac>((head / maxn) % jac_kinds);
    fit.batch = static_cast<Batch>((head / (maxn * jac_kinds)) % batch_kinds);
    fit.nterm = 1 + in.byte() % maxterm;
    for (int j = 0; j < fit.nterm; ++j) {
        const int b = in.byte();
        fit.term[j].type = b % 9;
        fit.term[j].a = 1 + (b / 9) % fit.ndef;
        fit.term[j].b = 1 + in.byte() % fit.ndef;
        fit.term[j].c = value(in);
    }
    const int nb = in.byte();
    if (nb < 200) {
        fit.nres = nb % (maxres + 1);
    } else {
        const int e[] = {-1, INT_MIN, 0, fit.ndef - 1, fit.ndef, fit.ndef + 1, 1, 2};
        fit.nres = e[nb % 8];
    }
    fit.model = fit.nres < 0 ? 0 : (fit.nres > maxres ? maxres : fit.nres);
    const double y0 = value(in), y1 = value(in), w0 = value(in);
    for (int i = 0; i < maxres; ++i) {
        fit.y[i] = i < 2 ? (i == 0 ? y0 : y1) : y0 * std::sin(1.0 + i) + y1 / (1 + i);
        fit.w[i] = i == 0 ? w0 : 1 + 0.125 * (i % 3);
    }
    const int fb = in.byte();
    fit.fail = static_cast<Fail>(fb % fail_kinds);
    fit.failjac = (fb / fail_kinds) % 2 == 1 && fit.jac != jac_none;
    fit.at = in.byte();
    for (double &v : fit.jval) v = value(in);
    fit.batchat = in.byte();
    const int cb = in.byte();
    const int calls[] = {0, -5, 1, 2, 3, 10, 50, 200, 1000, INT_MAX, INT_MIN};
    fit.maxcalls = calls[cb % 11];
    fit.after = (cb / 11) % 4;
    fit.tolerance = value(in);
}

// The parameters, as the input defines them; then the print level.
void define(Input &in) {
    for (int k = 1; k <= fit.ndef; ++k) {
        const int kind = in.byte() % 4;
        const double v = value(in);
        const double step = kind == 2 ? 0 : value(in);
        double lo = 0, hi = 0;
        if (kind == 1) {
            lo = value(in);
            hi = value(in);
        }
        const char name[3] = {'p', static_cast<char>('0' + k), '\0'};
        int err = 0;
        vdparm(k, name, v, step, &lo, &hi, &err);
        if (kind == 3 && err == 0) {
            const double arg = k;
            vdexcm(nullptr, "FIX", &arg, 1, &err, nullptr);
        }
    }
    const double levels[] = {-1, 0, 1, 2, 3};
    const double lev = levels[in.byte() % 5];
    int err = 0;
    vdexcm(nullptr, "SET PRINTOUT", &lev, 1, &err, nullptr);
}

// The sum of squares at the engine's current parameters, as vdrssq forms
// it, without the failures.
double rssq() {
    fit.faults = false;
    vd_residuals rs = {resid, fit.nres, nullptr};
    double f = qnan, grad[100];
    vdrssq(vd7npr.npar, grad, &f, vd7ext.extval + 1, 4, &rs);
    fit.faults = true;
    return f;
}

// Every state group the same, byte for byte; with VDFUZZ_SHOW the groups
// that differ are named.
bool samegroups(const Image &x, const Image &y) {
    const char *differs = nullptr;
    const auto same = [&](const char *name, const auto &a, const auto &b) {
        if (std::memcmp(&a, &b, sizeof a) == 0) return;
        if (show) std::fprintf(stderr, "group %s differs\n", name);
        differs = name;
    };
    same("nam", x.nam, y.nam), same("ext", x.ext, y.ext), same("err", x.err, y.err);
    same("inx", x.inx, y.inx), same("int", x.intv, y.intv), same("fx1", x.fx1, y.fx1);
    same("fx2", x.fx2, y.fx2), same("fx3", x.fx3, y.fx3), same("der", x.der, y.der);
    same("var", x.var, y.var), same("vat", x.vat, y.vat), same("sim", x.sim, y.sim);
    same("xcr", x.xcr, y.xcr), same("cnv", x.cnv, y.cnv), same("cns", x.cns, y.cns);
    same("npr", x.npr, y.npr), same("min", x.min, y.min), same("log", x.log, y.log);
    same("flg", x.flg, y.flg), same("iou", x.iou, y.iou), same("tit", x.tit, y.tit);
    same("arg", x.arg, y.arg), same("rpt", x.rpt, y.rpt), same("cpt", x.cpt, y.cpt);
    same("wri", x.wri, y.wri), same("wrc", x.wrc, y.wrc), same("ran", x.ran, y.ran);
    return differs == nullptr;
}

// What a refused or abandoned fit leaves: the engine as it found it, but for
// the calls it counts and the messages it stored.
void asfound() {
    vdkeep(*after);
    after->cnv.nfcall = before->cnv.nfcall;
    after->cnv.nfcallcmd = before->cnv.nfcallcmd;
    after->cnv.nwarn[1] = before->cnv.nwarn[1];
    after->cnv.nwarn[2] = before->cnv.nwarn[2];
    after->wri = before->wri;
    after->wrc = before->wrc;
    if (!samegroups(*before, *after)) finding("a refused or abandoned fit changed the engine");
}

// What a finished fit must be.
void finished(int err, double f0) {
    const double bound = 0.5 / (8 * vd7cns.eps2);
    for (int i = 1; i <= vd7npr.npar; ++i) {
        const int e = vd7inx.extofint[i];
        const double x = vd7ext.extval[e];
        if (!std::isfinite(x) || !std::isfinite(vd7int.xint[i])) finding("a value not finite");
        // The sine of the transformation may carry a value a rounding
        // beyond its limit, as for every minimizer.
        const double lo = vd7ext.lolim[e], hi = vd7ext.uplim[e];
        const double slack =
            4 * std::numeric_limits<double>::epsilon() * (std::fabs(lo) + std::fabs(hi));
        if (vd7inx.partype[e] == 4 && !(lo - slack <= x && x <= hi + slack)) {
            if (show)
                std::fprintf(stderr, "p%d %.17g beyond %.17g..%.17g\n", e, x, vd7ext.lolim[e],
                             vd7ext.uplim[e]);
            finding("a value outside its limits");
        }
    }
    const double f = vd7min.amin;
    if (!std::isfinite(f)) finding("F not finite");
    if (std::isfinite(f0) && !(f <= f0)) finding("F above the start's");
    const double again = rssq();
    if (std::memcmp(&f, &again, sizeof f) != 0) {
        if (show) std::fprintf(stderr, "F at its point %.17g\n", again);
        finding("F is not the sum of squares at its point");
    }
    const int cs = vd7flg.covstat;
    if (cs < 0 || cs > 3) finding("matrix status not 0..3");
    if (cs == 3 && !fuzzcheck::posdef(vd7var.vhmat, vd7npr.npar))
        finding("accurate matrix not pos-def");
    vd_status st;
    vdstat(&st);
    if (std::strcmp(st.fromop, "LEASTSQ") != 0) finding("the fit is not read back as LEASTSQ");
    // The words of a matrix that had to be forced positive-definite may
    // stand instead ("NOT POSDEF"), but never those of the other outcome.
    const bool conv = std::strcmp(st.cstatus, "CONVERGED") == 0;
    const bool notconv =
        std::strcmp(st.cstatus, "CALL LIMIT") == 0 || std::strcmp(st.cstatus, "FAILED") == 0;
    const bool said = err == 0 ? !notconv : !conv;
    if (!said) {
        if (show) std::fprintf(stderr, "status %d read back as %s\n", err, st.cstatus);
        finding("the status read back is not the status returned");
    }
    if (err == 0 && cs == 3) {
        for (int i = 1; i <= vd7npr.npar; ++i) {
            if (vd7inx.partype[vd7inx.extofint[i]] == 4 && !(std::fabs(vd7int.xint[i]) <= bound))
                finding("converged where a limited parameter cannot be differentiated");
        }
    }
}

// vdlsqf as the input asks for it; its status, or -1 when the function's
// own exception (or the harness's) came through.
int lsq() {
    fit.calls = 0;
    int err = -9;
    try {
        vdlsqf(resid, fit.jac == jac_none ? nullptr : rjac, fit.nres, fit.maxcalls, fit.tolerance,
               &err, nullptr);
    } catch (const Thrown &) {
        if (err != 5) finding("the function's exception came through with a status not 5");
        return -1;
    } catch (const Giveup &) {
        if (err != 5) finding("the harness's exception came through with a status not 5");
        return -1;
    } catch (...) {
        finding("an exception that is not the function's");
    }
    if (err != 0 && err != 3 && err != 4 && err != 5) finding("a status vdlsqf does not document");
    return err;
}

void command() {
    const char *cmds[] = {"", "HESSE", "MIGRAD", "MINOS"};
    const double args[1] = {200};
    vd_residuals rs = {resid, fit.nres, nullptr};
    int err = -9;
    try {
        vdexcm(vdrssq, cmds[fit.after], args, 1, &err, &rs);
    } catch (const Thrown &) {
        return;
    } catch (const Giveup &) {
        return;
    }
    if (err < 0 || err > 6) finding("a status the command language does not know");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *s = std::getenv("VDFUZZ_SHOW");
    show = s != nullptr && s[0] == '1';
    null = std::fopen("/dev/null", "w+");
    if (!null) finding("cannot open /dev/null");
    for (int u = 0; u <= 99; ++u) vdattach(u, null);
    vdinit(5, 6, 7);
    vd7flg.interact = 0;
    vdseti("least squares");
    base = new Image;
    before = new Image;
    after = new Image;
    first = new Image;
    vdkeep(*base);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    vdtake(*base);
    vdbtch(nullptr, nullptr);
    decode(in);
    define(in);
    if (fit.batch != batch_none) vdbtch(batcher, nullptr);
    vdkeep(*before);
    // F at the start as the fit takes it (a value beyond a limit brought
    // to it), the engine then as it was.
    double f0 = qnan;
    if (vd7npr.npar > 0 && fit.nres >= vd7npr.npar) {
        vdexin(vd7int.xint);
        vdinex(vd7int.xint);
        f0 = rssq();
        vdtake(*before);
    }
    if (show) {
        std::fprintf(stderr,
                     "fit: %d defined, %d variable, %d terms, nres %d, jac %d, batch %d, fail %d "
                     "(jac %d) at %ld, maxcalls %d, tolerance %g, F0 %.17g\n",
                     fit.ndef, vd7npr.npar, fit.nterm, fit.nres, fit.jac, fit.batch, fit.fail,
                     fit.failjac, fit.at, fit.maxcalls, fit.tolerance, f0);
        for (int j = 0; j < fit.nterm; ++j)
            std::fprintf(stderr, "  term %d: %.17g times type %d of p%d, p%d\n", j, fit.term[j].c,
                         fit.term[j].type, fit.term[j].a, fit.term[j].b);
        std::fprintf(stderr, "  y0 %.17g, y1 %.17g, w0 %.17g\n", fit.y[0], fit.y[1], fit.w[0]);
        for (int k = 1; k <= fit.ndef; ++k)
            std::fprintf(stderr, "  p%d kind %d: %.17g, limits %.17g..%.17g\n", k,
                         vd7inx.partype[k], vd7ext.extval[k], vd7ext.lolim[k], vd7ext.uplim[k]);
    }
    const int err = lsq();
    if (show) {
        std::fprintf(stderr, "vdlsqf status %d, F %.17g, %ld calls, matrix status %d\n", err,
                     vd7min.amin, fit.calls, vd7flg.covstat);
        for (int k = 1; k <= fit.ndef; ++k)
            std::fprintf(stderr, "  p%d kind %d: %.17g (start %.17g)\n", k, vd7inx.partype[k],
                         vd7ext.extval[k], before->ext.extval[k]);
    }
    if (err == 3 || err == 5 || err == -1) {
        asfound();
        return 0;
    }
    vdkeep(*first);
    finished(err, f0);

    // The evaluator that calls the function at every point must give the
    // fit made one by one, to every bit.
    if (fit.batch == batch_calls && fit.fail == fail_none && fit.jac == jac_none &&
        fit.calls <= callcap / 2) {
        vdtake(*before);
        vdbtch(nullptr, nullptr);
        if (lsq() != err) finding("one by one, another status than with the evaluator");
        vdkeep(*after);
        // The simplex's vertices double as the work matrix of inversions,
        // whose leftovers are no result: the global correlations of a
        // matrix met just before are remembered, not inverted again.
        after->sim = first->sim;
        if (!samegroups(*first, *after)) finding("one by one, another fit than with the evaluator");
    }
    if (fit.after != 0) command();
    return 0;
}
