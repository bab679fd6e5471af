// The NIST StRD nonlinear regression datasets: every dataset from both of its
// starting points, fitted through the command language as a careful user
// would, and judged against the certified parameters and standard deviations
// by the log relative error.  The certified values, data and starts are read
// from the dataset files; the models are coded in nist_models.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "nist_models.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

namespace fs = std::filesystem;
using vdnist::Model;

// The datasets are part of the repository (public reference data).
fs::path data_dir() {
    return fs::path(VD_NIST_DATA);
}

// ---------------------------------------------------------------------------
// The dataset files.

struct Dataset {
    std::string name;
    const Model *model = nullptr;
    int nobs = 0;                      // number of observations the file states
    std::vector<double> y;             // responses
    std::vector<double> x;             // predictors, npred per observation
    std::vector<double> start[2];      // the two starting points
    std::vector<double> cert, certsd;  // certified values and standard deviations
    double ssr = 0;                    // certified residual sum of squares
    int dof() const { return nobs - model->npar; }
};

const Model *find_model(const std::string &name) {
    for (const Model &m : vdnist::models)
        if (m.name == name) return &m;
    return nullptr;
}

// Reads a dataset file into d (whose name and model are set); on failure
// returns false with the reason in why.
bool parse_dataset(const fs::path &path, Dataset &d, std::string &why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot open " + path.string();
        return false;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    // Header lines: "Certified Values  (lines 41 to 47)", "Data  (lines 61 to
    // 74)", "Residual Sum of Squares:  1.2E-01", "Number of Observations:  14",
    // "2 Parameters (b1 and b2)".
    auto after = [](const std::string &l, const std::string &key) -> const char * {
        const size_t at = l.find(key);
        return at == std::string::npos ? nullptr : l.c_str() + at + key.size();
    };
    int cert_lo = 0, cert_hi = 0, data_lo = 0, data_hi = 0, nparams = 0;
    for (const std::string &l : lines) {
        if (const char *r = after(l, "(lines")) {
            int lo = 0, hi = 0;
            if (std::sscanf(r, " %d to %d", &lo, &hi) != 2) continue;
            std::istringstream label(l.substr(0, l.find("(lines")));
            std::string w1, w2;
            label >> w1 >> w2;
            if (w1 == "Data" && w2.empty()) data_lo = lo, data_hi = hi;
            if (w1 == "Certified" && w2 == "Values") cert_lo = lo, cert_hi = hi;
        } else if (const char *v = after(l, "Residual Sum of Squares:")) {
            d.ssr = std::strtod(v, nullptr);
        } else if (const char *n = after(l, "Number of Observations:")) {
            d.nobs = std::atoi(n);
        } else if (nparams == 0) {
            std::istringstream words(l);
            int count = 0;
            std::string word;
            if (words >> count >> word && word.rfind("Parameter", 0) == 0) nparams = count;
        }
    }
    const int nlines = int(lines.size());
    if (cert_lo < 1 || data_lo < 1 || cert_hi > nlines || data_hi > nlines) {
        why = "no usable line ranges in the header";
        return false;
    }
    // Parameter lines: "  b1 =   500   250   2.3894212918E+02  2.7070075241E+00".
    for (int i = cert_lo; i <= cert_hi; ++i) {
        std::istringstream row(lines[i - 1]);
        std::string bk, eq, tok[4];
        if (!(row >> bk >> eq) || eq != "=" || bk.size() < 2 || bk[0] != 'b') continue;
        if (std::atoi(bk.c_str() + 1) != int(d.cert.size()) + 1) {
            why = "parameters out of order";
            return false;
        }
        for (std::string &t : tok)
            if (!(row >> t)) {
                why = "parameter line " + std::to_string(i) + " incomplete";
                return false;
            }
        d.start[0].push_back(std::strtod(tok[0].c_str(), nullptr));
        d.start[1].push_back(std::strtod(tok[1].c_str(), nullptr));
        d.cert.push_back(std::strtod(tok[2].c_str(), nullptr));
        d.certsd.push_back(std::strtod(tok[3].c_str(), nullptr));
    }
    const int ncols = 1 + d.model->npred;
    for (int i = data_lo; i <= data_hi; ++i) {
        std::istringstream row(lines[i - 1]);
        std::vector<double> v;
        for (std::string tok; row >> tok;) v.push_back(std::strtod(tok.c_str(), nullptr));
        if (int(v.size()) != ncols) {
            why = "data line " + std::to_string(i) + " has " + std::to_string(v.size()) +
                  " values, expected " + std::to_string(ncols);
            return false;
        }
        d.y.push_back(v[0]);
        d.x.insert(d.x.end(), v.begin() + 1, v.end());
    }
    if (nparams != d.model->npar || int(d.cert.size()) != nparams) {
        why = "the file states " + std::to_string(nparams) + " parameters and lists " +
              std::to_string(d.cert.size()) + "; the model has " + std::to_string(d.model->npar);
        return false;
    }
    if (int(d.y.size()) != d.nobs || d.ssr <= 0) {
        why = "observation count or residual sum of squares inconsistent";
        return false;
    }
    return true;
}

// The dataset of that name, read once per process; null with the reason in
// why when it cannot be had.
const Dataset *dataset(const std::string &name, std::string &why) {
    static std::map<std::string, Dataset> cache;
    if (auto it = cache.find(name); it != cache.end()) return &it->second;
    Dataset d;
    d.name = name;
    d.model = find_model(name);
    if (!d.model) {
        why = "no model coded for " + name;
        return nullptr;
    }
    if (!parse_dataset(data_dir() / (name + ".dat"), d, why)) {
        why = name + ": " + why;
        return nullptr;
    }
    return &cache.emplace(name, std::move(d)).first->second;
}

// ---------------------------------------------------------------------------
// The user function and the measures.

double ssr_of(const Dataset &d, const double *b) {
    const Model &m = *d.model;
    double s = 0;
    for (size_t i = 0; i < d.y.size(); ++i) {
        const double obs = m.logy ? std::log(d.y[i]) : d.y[i];
        const double r = obs - m.f(b, &d.x[i * m.npred]);
        s += r * r;
    }
    return s;
}

// What FCN sees through userarg.
struct Problem {
    const Dataset *d;
    long calls = 0;
};

// The residual sum of squares; xval[k-1] is parameter bk.
extern "C" void nist_fcn(int, double *, double *fval, const double *xval, int, void *userarg) {
    auto *p = static_cast<Problem *>(userarg);
    ++p->calls;
    *fval = ssr_of(*p->d, xval);
}

// Log relative error: about the number of leading digits that agree, from 0
// (none, or no number) to 11 (agreement to the certified digits).
double lre(double estimate, double certified) {
    if (!std::isfinite(estimate)) return 0;
    if (estimate == certified) return 11;
    const double rel = std::fabs(estimate - certified) / std::fabs(certified);
    const double digits = -std::log10(rel);
    return digits > 0 ? std::min(digits, 11.0) : 0.0;
}

// The diagonal of the inverse of the n x n matrix a (row-major), by
// Gauss-Jordan elimination with partial pivoting.
std::vector<double> inverse_diagonal(std::vector<double> a, int n) {
    std::vector<double> inv(n * n, 0);
    for (int i = 0; i < n; ++i) inv[i * n + i] = 1;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
        for (int k = 0; k < n; ++k) {
            std::swap(a[c * n + k], a[piv * n + k]);
            std::swap(inv[c * n + k], inv[piv * n + k]);
        }
        const double p = a[c * n + c];
        for (int k = 0; k < n; ++k) {
            a[c * n + k] /= p;
            inv[c * n + k] /= p;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r * n + c];
            for (int k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                inv[r * n + k] -= f * inv[c * n + k];
            }
        }
    }
    std::vector<double> diag(n);
    for (int i = 0; i < n; ++i) diag[i] = inv[i * n + i];
    return diag;
}

// Standard deviations at b with residual variance s2, from the Jacobian of the
// model (the Gauss-Newton matrix J'J, as the certified values are defined):
// central differences with steps h.
std::vector<double> jacobian_sd(const Dataset &d, const std::vector<double> &b, double s2,
                                const std::vector<double> &h) {
    const int n = d.model->npar;
    const size_t m = d.y.size();
    std::vector<double> jac(m * n);
    for (int k = 0; k < n; ++k) {
        std::vector<double> bp = b, bm = b;
        bp[k] += h[k];
        bm[k] -= h[k];
        for (size_t i = 0; i < m; ++i) {
            const double *x = &d.x[i * d.model->npred];
            jac[i * n + k] = (d.model->f(bp.data(), x) - d.model->f(bm.data(), x)) / (2 * h[k]);
        }
    }
    std::vector<double> jtj(n * n, 0);
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < n; ++c)
            for (size_t i = 0; i < m; ++i) jtj[a * n + c] += jac[i * n + a] * jac[i * n + c];
    std::vector<double> sd = inverse_diagonal(jtj, n);
    for (double &v : sd) v = std::sqrt(s2 * v);
    return sd;
}

// Standard deviations at b with residual variance s2 from the full matrix H
// of second derivatives of the residual sum of squares (what a minimizer's
// error matrix estimates: covariance 2 s2 H^-1), by central differences of
// the sum of squares with steps h.
std::vector<double> hessian_sd(const Dataset &d, const std::vector<double> &b, double s2,
                               const std::vector<double> &h) {
    const int n = d.model->npar;
    std::vector<double> hs(n * n);
    for (int a = 0; a < n; ++a)
        for (int c = 0; c <= a; ++c) {
            auto at = [&](double sa, double sc) {
                std::vector<double> bb = b;
                bb[a] += sa * h[a];
                bb[c] += sc * h[c];
                return ssr_of(d, bb.data());
            };
            hs[a * n + c] = hs[c * n + a] =
                (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h[a] * h[c]);
        }
    std::vector<double> sd = inverse_diagonal(hs, n);
    for (double &v : sd) v = std::sqrt(2 * s2 * std::fabs(v));
    return sd;
}

// Standard deviations at b with error definition up from the matrix that
// HESSE's difference scheme gives with the steps h: central second differences
// on the diagonal, one-sided differences f(b + hi + hj) - f(b + hi) - f(b + hj)
// + f(b) off it.
std::vector<double> one_sided_sd(const Dataset &d, const std::vector<double> &b, double up,
                                 const std::vector<double> &h) {
    const int n = d.model->npar;
    const double f0 = ssr_of(d, b.data());
    std::vector<double> hs(n * n), fplus(n);
    for (int i = 0; i < n; ++i) {
        std::vector<double> bp = b, bm = b;
        bp[i] += h[i];
        bm[i] -= h[i];
        fplus[i] = ssr_of(d, bp.data());
        hs[i * n + i] = (fplus[i] + ssr_of(d, bm.data()) - 2 * f0) / (h[i] * h[i]);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            std::vector<double> bb = b;
            bb[i] += h[i];
            bb[j] += h[j];
            hs[i * n + j] = hs[j * n + i] =
                (ssr_of(d, bb.data()) + f0 - fplus[i] - fplus[j]) / (h[i] * h[j]);
        }
    std::vector<double> sd = inverse_diagonal(hs, n);
    for (double &v : sd) v = std::sqrt(2 * up * std::fabs(v));
    return sd;
}

// Difference steps: a thousandth of each certified deviation.
std::vector<double> steps_for(const Dataset &d) {
    std::vector<double> h;
    for (double s : d.certsd) h.push_back(1e-3 * s);
    return h;
}

// ---------------------------------------------------------------------------
// The fit, through the command language.

struct Fit {
    std::vector<double> b, sd;  // parameters and parabolic errors, canonical form
    double ssr = 0;             // residual sum of squares at b
    long calls = 0;             // FCN calls, all attempts together
    int status = 0;             // status of the last minimization command
    int covstat = 0;            // error-matrix status after the last HESSE
    int strategy = 1;           // strategy the kept attempt started with
    bool access_ok = true;      // vdpout and vderrs agreed on every parameter
    double lre_par = 11;        // worst parameter against the certified value
    double lre_sd = 11;         // worst deviation against the certified value
    double lre_sdh = 11;        // worst deviation against the full second-derivative matrix
    double lre_ssr = 0;         // sum of squares against the certified value
};

int command(Problem &p, const char *cmd, std::vector<double> args) {
    int err = -1;
    vdexcm(nist_fcn, cmd, args.data(), int(args.size()), &err, &p);
    return err;
}

// MIGRAD (MINIMIZE when it fails) with UP at the residual variance of the
// current point and a tolerance far below it, repeated until the minimum
// stops moving or the budget of calls is spent.  Returns the status of the
// last command.
int minimize_to_the_bottom(Problem &p, double maxcalls, int passes, long budget) {
    const double dof = p.d->dof();
    int st = 0;
    for (int pass = 0; pass < passes && p.calls < budget; ++pass) {
        const double before = veldan::vd7min.amin;
        const double up = before / dof;
        command(p, "SET ERRDEF", {up});
        st = command(p, "MIGRAD", {maxcalls, 1e-6 * up});
        if (st != 0) st = command(p, "MINIMIZE", {maxcalls, 1e-6 * up});
        if (veldan::vd7min.amin >= before * (1 - 1e-13)) break;
    }
    return st;
}

// One attempt from one starting point with one strategy.
Fit attempt(const Dataset &d, int start, int strategy) {
    vdtest::Capture quiet(6);
    vdinit(5, 6, 7);
    Problem p{&d};
    command(p, "SET PRINT", {-1});
    const int np = d.model->npar;
    for (int k = 1; k <= np; ++k) {
        const double v = d.start[start][k - 1];
        const double step = v != 0 ? 0.1 * std::fabs(v) : 0.1;
        double lo = 0, hi = 0;
        int err = -1;
        const std::string name = "b" + std::to_string(k);
        vdparm(k, name.c_str(), v, step, &lo, &hi, &err);
        EXPECT_EQ(err, 0) << d.name << " " << name;
    }
    const double maxcalls = 4000 + 200.0 * np * np;
    const double dof = d.dof();
    command(p, "SET STRATEGY", {double(strategy)});
    // A first, coarse pass with UP at the residual variance of the start.
    command(p, "SET ERRDEF", {ssr_of(d, d.start[start].data()) / dof});
    if (command(p, "MIGRAD", {maxcalls}) != 0) command(p, "MINIMIZE", {maxcalls});
    Fit f;
    f.strategy = strategy;
    // Beyond some multiple of the call limit a user stops trying.
    const long budget = long(8 * maxcalls);
    f.status = minimize_to_the_bottom(p, maxcalls, 5, budget);
    command(p, "SET ERRDEF", {veldan::vd7min.amin / dof});
    command(p, "HESSE", {});
    // A matrix that is not accurate: continue with strategy 2 from there.
    for (int round = 0; round < 3 && veldan::vd7flg.covstat != 3 && p.calls < budget; ++round) {
        command(p, "SET STRATEGY", {2});
        f.status = minimize_to_the_bottom(p, maxcalls, 3, budget);
        command(p, "SET ERRDEF", {veldan::vd7min.amin / dof});
        command(p, "HESSE", {});
    }
    f.covstat = veldan::vd7flg.covstat;
    // Read back as a calling program does; the two access routines agree.
    for (int k = 1; k <= np; ++k) {
        char name[11];
        double value = 0, error = 0, lo = 0, hi = 0, errpos = 0, errneg = 0, errpar = 0, gc = 0;
        int other = -1;
        vdpout(k, name, 10, &value, &error, &lo, &hi, &other);
        vderrs(k, &errpos, &errneg, &errpar, &gc);
        f.b.push_back(value);
        f.sd.push_back(error);
        f.access_ok = f.access_ok && other == k && error == errpar;
    }
    f.ssr = ssr_of(d, f.b.data());
    f.calls = p.calls;
    return f;
}

// The fit of a careful user: strategy 1; when that leaves doubts (a failed
// minimization or an error matrix that is not accurate), a second attempt
// with strategy 2 from the start, keeping the lower sum of squares.
Fit fit(const Dataset &d, int start) {
    Fit f = attempt(d, start, 1);
    if (f.status != 0 || f.covstat != 3) {
        Fit g = attempt(d, start, 2);
        const long calls = f.calls + g.calls;
        if (g.ssr < f.ssr) f = g;
        f.calls = calls;
    }
    const Model &m = *d.model;
    // Deviations from the full second-derivative matrix at the same point.
    const std::vector<double> sdh = hessian_sd(d, f.b, f.ssr / d.dof(), steps_for(d));
    std::vector<double> hb = f.b, hsd = sdh;
    if (m.canon) {
        m.canon(f.b.data(), f.sd.data());
        m.canon(hb.data(), hsd.data());
    }
    for (int k = 0; k < m.npar; ++k) {
        f.lre_par = std::min(f.lre_par, lre(f.b[k], d.cert[k]));
        f.lre_sd = std::min(f.lre_sd, lre(f.sd[k], d.certsd[k]));
        f.lre_sdh = std::min(f.lre_sdh, lre(f.sd[k], hsd[k]));
    }
    f.lre_ssr = lre(f.ssr, d.ssr);
    return f;
}

// ---------------------------------------------------------------------------
// The floors: what the engine reaches, rounded down.  par: worst parameter
// against the certified values; sd: worst deviation against the certified
// deviations; sdh: worst deviation against the deviations of the full
// second-derivative matrix at the engine's own minimum.
//
// The certified deviations come from the Gauss-Newton matrix J'J (the test
// CertifiedDeviationsAreGaussNewton shows it), the engine's from the full
// second-derivative matrix of the sum of squares, which adds the curvature of
// the model weighted by the residuals.  Even exact, the two agree only to 0.6
// to 3 digits on most of these data (less than one for ENSO, MGH09, Thurber and
// BoxBOD), so the sd floors stay below 3; the sdh floors measure the engine
// against the matrix it estimates.
struct Floor {
    const char *name;
    int start;  // 1 or 2
    double par, sd, sdh;
};

constexpr Floor floors[] = {
    {"Misra1a", 1, 10, 2, 3},
    {"Misra1a", 2, 9, 2, 3},
    {"Chwirut2", 1, 7, 1, 2},
    {"Chwirut2", 2, 7, 1, 2},
    {"Chwirut1", 1, 7, 1, 2},
    {"Chwirut1", 2, 7, 1, 2},
    // Lanczos1-3 start 1: MIGRAD ends where two of the three exponential terms
    // have merged (b4 = b6 = 4.6402, to 7 digits): a saddle of the sum of
    // squares (4.3e-6 against the certified 1.6e-8) whose gradient across the
    // merge vanishes by symmetry, so no method the engine offers leaves it
    // (SIMPLEX and SEEK tried).  Start 2 finds the minimum (the terms in another
    // order, see lanczos_canon); its scaled second-derivative matrix has an
    // eigenvalue ratio below 1e-6, so HESSE forces it positive-definite by
    // adding 0.001 of the largest eigenvalue, which shrinks the deviations about
    // a hundredfold: deviations 0.
    {"Lanczos3", 1, 0, 0, 0},
    {"Lanczos3", 2, 4, 0, 0},
    {"Gauss1", 1, 8, 2, 3},
    {"Gauss1", 2, 8, 2, 3},
    {"Gauss2", 1, 8, 2, 3},
    {"Gauss2", 2, 8, 2, 3},
    {"DanWood", 1, 9, 2, 3},
    {"DanWood", 2, 9, 2, 3},
    {"Misra1b", 1, 9, 2, 3},
    {"Misra1b", 2, 10, 2, 3},
    {"Kirby2", 1, 7, 1, 2},
    {"Kirby2", 2, 7, 1, 2},
    // Deviations of Hahn1, Nelson, MGH17 (start 1) and Thurber: HESSE reports an
    // accurate matrix, yet its deviations lie up to 12 to 22 % below those of
    // the full matrix.  They are exactly what its difference scheme gives (test
    // HesseDeviationsFollowFromItsDifferenceScheme): the off-diagonal elements
    // are one-sided differences, and global correlations of 0.9997 to 0.99999
    // magnify their first-order error in the inverse.
    {"Hahn1", 1, 7, 0, 0},
    {"Hahn1", 2, 7, 0, 0},
    {"Nelson", 1, 4, 0, 0},
    {"Nelson", 2, 5, 0, 0},
    // MGH17 start 1: strategy 1 wanders off to b1 = 9e4 with b4, b5 near 0;
    // the second attempt with strategy 2 finds the minimum.
    {"MGH17", 1, 6, 0, 0},
    {"MGH17", 2, 8, 1, 2},
    {"Lanczos1", 1, 0, 0, 0},
    {"Lanczos1", 2, 5, 0, 0},
    {"Lanczos2", 1, 0, 0, 0},
    {"Lanczos2", 2, 5, 0, 0},
    {"Gauss3", 1, 8, 2, 3},
    {"Gauss3", 2, 8, 2, 3},
    {"Misra1c", 1, 10, 2, 3},
    {"Misra1c", 2, 10, 2, 2},
    {"Misra1d", 1, 10, 2, 3},
    {"Misra1d", 2, 9, 2, 3},
    {"Roszman1", 1, 7, 1, 3},
    {"Roszman1", 2, 7, 1, 3},
    {"ENSO", 1, 6, 0, 3},
    {"ENSO", 2, 6, 0, 3},
    {"MGH09", 1, 6, 0, 2},
    {"MGH09", 2, 7, 0, 2},
    {"Thurber", 1, 7, 0, 0},
    {"Thurber", 2, 7, 0, 0},
    {"BoxBOD", 1, 7, 0, 4},
    {"BoxBOD", 2, 8, 0, 4},
    {"Rat42", 1, 8, 1, 4},
    {"Rat42", 2, 8, 1, 4},
    // MGH10 start 1: the fit runs down the valley b1 -> 0, b2, b3 -> infinity
    // (b1 = 1.8e-24, b2 = 1.2e5 when the calls run out): failed.  Start 2 reaches
    // the minimum to 5 digits; its matrix is forced positive-definite as
    // Lanczos's, deviations 0.
    {"MGH10", 1, 0, 0, 0},
    {"MGH10", 2, 4, 0, 0},
    // Eckerle4 start 1 (the peak far from the data, on a plateau): strategy 1
    // fails; the rounds with strategy 2 that follow an inaccurate matrix find
    // the minimum.
    {"Eckerle4", 1, 9, 1, 4},
    {"Eckerle4", 2, 9, 1, 4},
    {"Rat43", 1, 6, 1, 3},
    {"Rat43", 2, 7, 1, 3},
    // Bennett5: the minimum to 4 and 5 digits after many calls; the matrix is
    // forced positive-definite as Lanczos's, deviations 0.
    {"Bennett5", 1, 4, 0, 0},
    {"Bennett5", 2, 5, 0, 0},
};

void print_header() {
    std::printf("%-9s %5s %6s %6s %6s %6s %7s %8s\n", "dataset", "start", "param", "stddev", "vs-H",
                "SSR", "calls", "strategy");
}
void print_row(const Floor &c, const Fit &f) {
    std::printf("%-9s %5d %6.2f %6.2f %6.2f %6.2f %7ld %8d\n", c.name, c.start, f.lre_par, f.lre_sd,
                f.lre_sdh, f.lre_ssr, f.calls, f.strategy);
}

// Missing data fails the test: a skipped accuracy test would let the suite
// pass without checking anything.
#define NIST_DATA_OR_FAIL()            \
    if (!fs::is_directory(data_dir())) \
    GTEST_FAIL() << "the NIST StRD datasets are not at " << data_dir().string()

// ---------------------------------------------------------------------------
// The premises: every file parses, every model reproduces the certified sum
// of squares at the certified values, and the certified deviations are those
// of the Gauss-Newton matrix.

TEST(NistStrdData, EveryDatasetHasAModelAndAFloorForBothStarts) {
    NIST_DATA_OR_FAIL();
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(data_dir()))
        if (e.path().extension() == ".dat") {
            ++files;
            const std::string name = e.path().stem().string();
            EXPECT_NE(find_model(name), nullptr) << name;
            for (int s = 1; s <= 2; ++s)
                EXPECT_EQ(
                    std::count_if(std::begin(floors), std::end(floors),
                                  [&](const Floor &c) { return c.name == name && c.start == s; }),
                    1)
                    << name << " start " << s;
        }
    EXPECT_EQ(files, 27u);
    EXPECT_EQ(std::size(vdnist::models), 27u);
    EXPECT_EQ(std::size(floors), 54u);
}

TEST(NistStrdData, CertifiedValuesReproduceTheCertifiedSumOfSquares) {
    NIST_DATA_OR_FAIL();
    for (const Model &m : vdnist::models) {
        std::string why;
        const Dataset *d = dataset(std::string(m.name), why);
        ASSERT_NE(d, nullptr) << why;
        SCOPED_TRACE(d->name);
        EXPECT_EQ(d->start[0].size(), size_t(m.npar));
        // The certified values carry 11 digits; the sum of squares at them
        // agrees to about 6 or more (Lanczos1's residuals are rounding alone).
        const double want = d->name == "Lanczos1" ? 0 : 6;
        EXPECT_GE(lre(ssr_of(*d, d->cert.data()), d->ssr), want);
    }
}

TEST(NistStrdData, CertifiedDeviationsAreGaussNewton) {
    NIST_DATA_OR_FAIL();
    for (const Model &m : vdnist::models) {
        std::string why;
        const Dataset *d = dataset(std::string(m.name), why);
        ASSERT_NE(d, nullptr) << why;
        if (d->name == "Lanczos1") continue;  // residuals of rounding only
        SCOPED_TRACE(d->name);
        const std::vector<double> sd = jacobian_sd(*d, d->cert, d->ssr / d->dof(), steps_for(*d));
        double worst = 11;
        for (int k = 0; k < m.npar; ++k) worst = std::min(worst, lre(sd[k], d->certsd[k]));
        EXPECT_GE(worst, 3);
    }
}

// Where HESSE's deviations fall short of the full matrix's (Hahn1, Nelson,
// MGH17, Thurber), they are still exactly what its difference scheme gives at its own
// steps: the shortfall is the one-sided off-diagonal differences, not a slip
// in the matrix, its inversion or the errors drawn from it.
TEST(NistStrdData, HesseDeviationsFollowFromItsDifferenceScheme) {
    NIST_DATA_OR_FAIL();
    const struct {
        const char *name;
        int strategy;
    } cases[] = {{"Misra1a", 1}, {"Kirby2", 1}, {"Hahn1", 1},  {"Nelson", 1},
                 {"MGH17", 2},   {"ENSO", 1},   {"Thurber", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const Dataset *d = dataset(c.name, why);
        ASSERT_NE(d, nullptr) << why;
        const Fit f = attempt(*d, 0, c.strategy);
        ASSERT_EQ(f.covstat, 3);
        std::vector<double> h;
        for (int i = 1; i <= d->model->npar; ++i) {
            ASSERT_EQ(veldan::vd7inx.extofint[i], i);
            h.push_back(veldan::vd7int.dirstep[i]);
        }
        const std::vector<double> sd = one_sided_sd(*d, f.b, veldan::vd7min.up, h);
        const std::vector<double> full = hessian_sd(*d, f.b, veldan::vd7min.up, steps_for(*d));
        double same = 11, central = 11;
        for (int k = 0; k < d->model->npar; ++k) {
            same = std::min(same, lre(f.sd[k], sd[k]));
            central = std::min(central, lre(f.sd[k], full[k]));
        }
        EXPECT_GE(same, 6);
        EXPECT_GE(same, central + 1);
    }
}

// ---------------------------------------------------------------------------
// The fits.

class NistStrd : public ::testing::TestWithParam<Floor> {};

TEST_P(NistStrd, ReachesItsFloor) {
    NIST_DATA_OR_FAIL();
    const Floor &c = GetParam();
    std::string why;
    const Dataset *d = dataset(c.name, why);
    ASSERT_NE(d, nullptr) << why;
    const Fit f = fit(*d, c.start - 1);
    print_header();
    print_row(c, f);
    EXPECT_TRUE(f.access_ok);
    EXPECT_GE(f.lre_par, c.par);
    EXPECT_GE(f.lre_sd, c.sd);
    EXPECT_GE(f.lre_sdh, c.sdh);
}

INSTANTIATE_TEST_SUITE_P(Datasets, NistStrd, ::testing::ValuesIn(floors),
                         [](const ::testing::TestParamInfo<Floor> &info) {
                             return std::string(info.param.name) + "_start" +
                                    std::to_string(info.param.start);
                         });

// The whole table in one place.
TEST(NistStrdSummary, Table) {
    NIST_DATA_OR_FAIL();
    std::printf(
        "NIST StRD nonlinear regression: log relative errors (worst over the parameters)\n");
    print_header();
    for (const Floor &c : floors) {
        std::string why;
        const Dataset *d = dataset(c.name, why);
        ASSERT_NE(d, nullptr) << why;
        print_row(c, fit(*d, c.start - 1));
    }
}

// ---------------------------------------------------------------------------
// The least-squares minimizer from the residuals, with its defaults: the
// fit a user makes with one call.  Its error matrix is (J'J)^-1 with UP = 1,
// so the certified deviations are the errors times s = sqrt(SSR/dof).

struct LsqProblem {
    const Dataset *d;
    long calls = 0;
};

extern "C" int nist_resid(int, int nres, double *r, const double *xval, void *userarg) {
    auto *p = static_cast<LsqProblem *>(userarg);
    ++p->calls;
    const Model &m = *p->d->model;
    for (int i = 0; i < nres; ++i) {
        const double obs = m.logy ? std::log(p->d->y[i]) : p->d->y[i];
        r[i] = obs - m.f(xval, &p->d->x[size_t(i) * m.npred]);
    }
    return nres;
}

Fit lsq_fit(const Dataset &d, int start) {
    vdtest::Capture quiet(6);
    vdinit(5, 6, 7);
    int err = -1;
    const double quietlev[] = {-1};
    vdexcm(nullptr, "SET PRINT", quietlev, 1, &err, nullptr);
    const int np = d.model->npar;
    for (int k = 1; k <= np; ++k) {
        const double v = d.start[start][k - 1];
        const double step = v != 0 ? 0.1 * std::fabs(v) : 0.1;
        double lo = 0, hi = 0;
        const std::string name = "b" + std::to_string(k);
        vdparm(k, name.c_str(), v, step, &lo, &hi, &err);
        EXPECT_EQ(err, 0) << d.name << " " << name;
    }
    LsqProblem p{&d};
    Fit f;
    vdlsqf(nist_resid, nullptr, d.nobs, 0, 0, &f.status, &p);
    f.covstat = veldan::vd7flg.covstat;
    for (int k = 1; k <= np; ++k) {
        double value = 0, error = 0;
        vdpout(k, nullptr, 0, &value, &error, nullptr, nullptr, nullptr);
        f.b.push_back(value);
        f.sd.push_back(error);
    }
    f.ssr = ssr_of(d, f.b.data());
    f.calls = p.calls;
    const double s = std::sqrt(f.ssr / d.dof());
    for (double &e : f.sd) e *= s;
    if (d.model->canon) d.model->canon(f.b.data(), f.sd.data());
    f.lre_sdh = 0;
    for (int k = 0; k < np; ++k) {
        f.lre_par = std::min(f.lre_par, lre(f.b[k], d.cert[k]));
        f.lre_sd = std::min(f.lre_sd, lre(f.sd[k], d.certsd[k]));
    }
    f.lre_ssr = lre(f.ssr, d.ssr);
    return f;
}

// The floors of the least-squares minimizer, what it reaches rounded down:
// worst parameter, worst deviation against the certified ones (both from
// J'J, so they agree to as many digits as the parameters), and the sum of
// squares.
struct LsqFloor {
    const char *name;
    int start;
    double par, sd, ssr;
};

constexpr LsqFloor lsqfloors[] = {
    {"Misra1a", 1, 9, 8, 10},
    {"Misra1a", 2, 8, 8, 10},
    {"Chwirut2", 1, 7, 7, 10},
    {"Chwirut2", 2, 7, 7, 10},
    {"Chwirut1", 1, 7, 7, 10},
    {"Chwirut1", 2, 7, 7, 10},
    {"Lanczos3", 1, 7, 7, 10},
    {"Lanczos3", 2, 7, 6, 10},
    {"Gauss1", 1, 8, 8, 10},
    {"Gauss1", 2, 8, 8, 10},
    {"Gauss2", 1, 8, 8, 10},
    {"Gauss2", 2, 7, 7, 10},
    {"DanWood", 1, 7, 7, 10},
    {"DanWood", 2, 8, 8, 10},
    {"Misra1b", 1, 8, 7, 10},
    {"Misra1b", 2, 8, 7, 10},
    {"Kirby2", 1, 7, 7, 10},
    {"Kirby2", 2, 7, 7, 10},
    {"Hahn1", 1, 7, 8, 10},
    {"Hahn1", 2, 6, 7, 10},
    {"Nelson", 1, 6, 6, 10},
    {"Nelson", 2, 7, 7, 10},
    {"MGH17", 1, 7, 6, 10},
    {"MGH17", 2, 7, 7, 10},
    // Lanczos1: the data are the model's values rounded to 13 digits, the
    // residuals at the minimum (1e-13 each) rounding alone; the sum of squares
    // computed in double carries some 3 digits of it, and the deviations, which
    // scale with its root, as many.  The parameters reach 10 digits.
    {"Lanczos1", 1, 10, 3, 3},
    {"Lanczos1", 2, 10, 3, 2},
    {"Lanczos2", 1, 6, 6, 9},
    {"Lanczos2", 2, 9, 7, 10},
    {"Gauss3", 1, 8, 7, 10},
    {"Gauss3", 2, 9, 7, 10},
    {"Misra1c", 1, 9, 8, 10},
    {"Misra1c", 2, 8, 8, 10},
    {"Misra1d", 1, 8, 8, 10},
    {"Misra1d", 2, 8, 8, 10},
    {"Roszman1", 1, 9, 9, 10},
    {"Roszman1", 2, 7, 7, 10},
    {"ENSO", 1, 6, 7, 10},
    {"ENSO", 2, 6, 7, 10},
    {"MGH09", 1, 6, 6, 10},
    {"MGH09", 2, 7, 7, 10},
    {"Thurber", 1, 7, 8, 10},
    {"Thurber", 2, 7, 6, 10},
    {"BoxBOD", 1, 7, 7, 10},
    {"BoxBOD", 2, 7, 7, 10},
    {"Rat42", 1, 7, 7, 10},
    {"Rat42", 2, 8, 8, 10},
    {"MGH10", 1, 7, 5, 10},
    {"MGH10", 2, 9, 7, 10},
    {"Eckerle4", 1, 8, 6, 10},
    {"Eckerle4", 2, 8, 6, 10},
    {"Rat43", 1, 7, 8, 10},
    {"Rat43", 2, 7, 7, 10},
    {"Bennett5", 1, 7, 7, 10},
    {"Bennett5", 2, 8, 8, 10},
};

void print_lsq_row(const LsqFloor &c, const Fit &f) {
    std::printf("LSQ %-9s %d %6.2f %6.2f %6.2f %6ld %d\n", c.name, c.start, f.lre_par, f.lre_sd,
                f.lre_ssr, f.calls, f.status);
}

TEST(NistStrdData, EveryDatasetHasALeastSquaresFloorForBothStarts) {
    EXPECT_EQ(std::size(lsqfloors), 54u);
    for (const Floor &c : floors)
        EXPECT_EQ(std::count_if(std::begin(lsqfloors), std::end(lsqfloors),
                                [&](const LsqFloor &l) {
                                    return std::string(l.name) == c.name && l.start == c.start;
                                }),
                  1)
            << c.name << " start " << c.start;
}

class NistStrdLeastSquares : public ::testing::TestWithParam<LsqFloor> {};

TEST_P(NistStrdLeastSquares, ReachesItsFloor) {
    NIST_DATA_OR_FAIL();
    const LsqFloor &c = GetParam();
    std::string why;
    const Dataset *d = dataset(c.name, why);
    ASSERT_NE(d, nullptr) << why;
    const Fit f = lsq_fit(*d, c.start - 1);
    print_lsq_row(c, f);
    EXPECT_GE(f.lre_par, c.par);
    EXPECT_GE(f.lre_sd, c.sd);
    EXPECT_GE(f.lre_ssr, c.ssr);
}

INSTANTIATE_TEST_SUITE_P(Datasets, NistStrdLeastSquares, ::testing::ValuesIn(lsqfloors),
                         [](const ::testing::TestParamInfo<LsqFloor> &info) {
                             return std::string(info.param.name) + "_start" +
                                    std::to_string(info.param.start);
                         });

}  // namespace
