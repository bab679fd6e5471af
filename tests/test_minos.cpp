// MINOS errors against functions whose profile is known independently: a
// correlated quadratic (MINOS errors equal the parabolic ones), a Poisson
// likelihood and a Gaussian likelihood in (mu, sigma) whose crossings are
// found here by bisection on the closed-form profile.  Also the limit cases,
// the call limit, a lower minimum on the path, the argument forms, and the
// engine left at its minimum afterwards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "fixture.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "quad3.h"
#include "state/state.h"

namespace {

using namespace veldan;
using namespace vdtest;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Test functions.  xval[k-1] is external parameter k.

// Two independent parabolas: x wants 1 with error 0.5, y wants -1 with error 2.
void sep2(int, double *, double *fval, const double *xval, int, void *) {
    const double u = (xval[0] - 1) / 0.5;
    const double v = (xval[1] + 1) / 2;
    *fval = u * u + v * v;
}

// sep2 where x > 1.2 has no value: the positive search meets no number.
void sep2nan(int npar, double *grad, double *fval, const double *xval, int iflag, void *u) {
    sep2(npar, grad, fval, xval, iflag, u);
    if (xval[0] > 1.2) *fval = std::numeric_limits<double>::quiet_NaN();
}

// Eight independent parabolas: x_k wants k with error 0.1 k.
void sep8(int, double *, double *fval, const double *xval, int, void *) {
    double f = 0;
    for (int k = 1; k <= 8; ++k) {
        const double u = (xval[k - 1] - k) / (0.1 * k);
        f += u * u;
    }
    *fval = f;
}

// Poisson likelihood of n = 4 events: f(mu) = mu - n ln mu, minimum at mu = n.
constexpr double nobs = 4;
double poisson(double mu) {
    return mu - nobs * std::log(mu);
}
void poissonfcn(int, double *, double *fval, const double *xval, int, void *) {
    // No likelihood at mu <= 0: a wall keeps every search away from it.
    *fval = xval[0] > 0 ? poisson(xval[0]) : 1e10;
}

// Gaussian likelihood of a fixed sample in (mu, sigma):
// f = N ln sigma + sum (x_k - mu)^2 / (2 sigma^2).
constexpr double sample[] = {4.2, 5.1, 3.7, 6.0, 4.8, 5.5};
constexpr int nsample = 6;
double sampmean() {
    double s = 0;
    for (double x : sample) s += x;
    return s / nsample;
}
double sumsq(double mu) {
    double s = 0;
    for (double x : sample) s += (x - mu) * (x - mu);
    return s;
}
void gaussfcn(int, double *, double *fval, const double *xval, int, void *) {
    const double mu = xval[0];
    const double sig = xval[1];
    *fval = sig > 0 ? nsample * std::log(sig) + sumsq(mu) / (2 * sig * sig) : 1e10;
}

// Two of Rosenbrock's curved valleys, minimum 0 at (1, 1, 1, 1).
void rosenbrock(int, double *, double *fval, const double *xval, int, void *) {
    double f = 0;
    for (int k = 0; k < 4; k += 2) {
        const double a = xval[k + 1] - xval[k] * xval[k];
        const double b = 1 - xval[k];
        f += 100 * a * a + b * b;
    }
    *fval = f;
}

// x wants 3 and y wants 1; with x limited to [0, 1] the minimum lies on the
// upper limit.  The mirror image lies on the lower limit of [-1, 0].
void toupper3(int, double *, double *fval, const double *xval, int, void *) {
    *fval = (xval[0] - 3) * (xval[0] - 3) + (xval[1] - 1) * (xval[1] - 1);
}
void tolower3(int, double *, double *fval, const double *xval, int, void *) {
    *fval = (xval[0] + 3) * (xval[0] + 3) + (xval[1] - 1) * (xval[1] - 1);
}

// x has a local minimum 0 at x = 0 and a lower one, about -1.83, at
// x = 2.883; y follows x.  The profile in x is p(x).
double pdeep(double x) {
    return x * x - x * x * x + 0.2 * x * x * x * x;
}
void deepfcn(int, double *, double *fval, const double *xval, int, void *) {
    const double d = xval[1] - xval[0];
    *fval = pdeep(xval[0]) + d * d;
}

// ---------------------------------------------------------------------------
// Helpers.

// The root of g in [a, b], where g changes sign.
template <class G>
double bisect(G g, double a, double b) {
    const bool ga = g(a) > 0;
    for (int n = 0; n < 200; ++n) {
        const double m = 0.5 * (a + b);
        if ((g(m) > 0) == ga) {
            a = m;
        } else {
            b = m;
        }
    }
    return 0.5 * (a + b);
}

int exec(vd_fcn fcn, const char *cmd, std::initializer_list<double> args = {}) {
    const std::vector<double> a(args);
    int err = -1;
    vdexcm(fcn, cmd, a.data(), static_cast<int>(a.size()), &err, nullptr);
    return err;
}

// The MINOs command, through the executor.
int minos(vd_fcn fcn, const std::vector<double> &a = {}) {
    int errflag = -1;
    vdexcm(fcn, "MINOS", a.data(), static_cast<int>(a.size()), &errflag, nullptr);
    return errflag;
}

// vdmnos alone, with the arguments of a MINOS command.
void mnos(vd_fcn fcn, const std::vector<double> &a) {
    for (int i = 1; i <= maxarg; ++i) {
        vd7arg.cmdarg[i] = i <= static_cast<int>(a.size()) ? a[i - 1] : 0;
    }
    vd7min.tolerance = double(0.1f) * vd7min.up;
    vd7log.newmin = false;
    vdmnos(fcn, nullptr);
}

int count(const Lines &ls, const std::string &s) {
    return static_cast<int>(std::count(ls.begin(), ls.end(), s));
}
int countprefix(const Lines &ls, const std::string &p) {
    int n = 0;
    for (const auto &l : ls) n += l.rfind(p, 0) == 0;
    return n;
}
// Index of the first line equal to s at or after from, or -1.
int find(const Lines &ls, const std::string &s, int from = 0) {
    for (int k = from; k < static_cast<int>(ls.size()); ++k)
        if (ls[k] == s) return k;
    return -1;
}

// The external numbers, in order, whose positive error was determined
// (print level 2 announces each).
std::vector<int> analysed(const Lines &ls) {
    const std::string head = " DETERMINATION OF POSITIVE MINOS ERROR FOR PARAMETER";
    std::vector<int> v;
    for (const auto &l : ls) {
        if (l.rfind(head, 0) == 0) v.push_back(std::stoi(l.substr(head.size(), 3)));
    }
    return v;
}

double errplus(int ext) {
    return vd7err.errplus[vd7inx.intofext[ext]];
}
double errminus(int ext) {
    return vd7err.errminus[vd7inx.intofext[ext]];
}
double errparab(int ext) {
    return vd7err.errparab[vd7inx.intofext[ext]];
}

class Minos : public vdtest::EngineTest {
  protected:
    void quiet() { vd7flg.printlev = 0; }
    void setup_quad3() {
        define(1, "A", 1.0, 0.1);
        define(2, "B", -1.0, 0.1);
        define(3, "C", 0.0, 0.1);
    }
};

// ---------------------------------------------------------------------------
// Functions whose profile is known.

TEST_F(Minos, CorrelatedQuadraticErrorsEqualParabolicErrors) {
    setup_quad3();
    quiet();
    vd7flg.dbgopt[6] = 1;  // trace every crossing evaluation
    EXPECT_EQ(minos(quad3), 0);
    const Lines ls = lines();
    double inv[3][3];
    quad3inverse(inv);
    for (int k = 1; k <= 3; ++k) {
        const double e = std::sqrt(inv[k - 1][k - 1]);
        EXPECT_NEAR(errparab(k), e, 1e-4 * e) << k;
        EXPECT_NEAR(errplus(k), e, 1e-4 * e) << k;
        EXPECT_NEAR(errminus(k), -e, 1e-4 * e) << k;
    }
    // The first point of each search lies on the target already: one
    // evaluation per search, six searches.
    EXPECT_EQ(countprefix(ls, " VDCROS: calls="), 6);
    EXPECT_EQ(vd7tit.fromop, "MINOS   ");
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
}

TEST_F(Minos, PoissonLikelihoodWithHalfUnitUp) {
    define(1, "MU", 3.0, 0.5);
    quiet();
    ASSERT_EQ(exec(poissonfcn, "SET ERR", {0.5}), 0);
    EXPECT_EQ(minos(poissonfcn), 0);
    const double target = poisson(nobs) + 0.5;
    const auto g = [&](double mu) { return poisson(mu) - target; };
    const double hi = bisect(g, nobs, 4 * nobs);
    const double lo = bisect(g, 1e-6, nobs);
    // The search stops within 0.01 parabolic errors of the crossing.
    const double tol = 0.01 * errparab(1);
    EXPECT_NEAR(errplus(1), hi - nobs, tol);
    EXPECT_NEAR(errminus(1), lo - nobs, tol);
    // The profile is not a parabola: the errors are asymmetric.
    EXPECT_GT(errplus(1) + errminus(1), 0.1);
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
}

TEST_F(Minos, GaussianLikelihoodInMeanAndWidth) {
    define(1, "MU", 4.0, 0.3);
    define(2, "SIGMA", 1.0, 0.1);
    quiet();
    ASSERT_EQ(exec(gaussfcn, "SET ERR", {0.5}), 0);
    EXPECT_EQ(minos(gaussfcn), 0);
    const double n = nsample;
    const double xbar = sampmean();
    const double s0 = sumsq(xbar);
    // Profile in mu: N/2 ln(S(mu)/N) + N/2, which rises by 1/2 where
    // S(mu) = S0 e^(1/N), symmetric about the mean.
    const double dmu = std::sqrt(s0 * (std::exp(1 / n) - 1) / n);
    // Profile in sigma: N ln sigma + S0 / (2 sigma^2).
    const auto prof = [&](double s) { return n * std::log(s) + s0 / (2 * s * s); };
    const double shat = std::sqrt(s0 / n);
    const auto g = [&](double s) { return prof(s) - (prof(shat) + 0.5); };
    const double shi = bisect(g, shat, 10 * shat);
    const double slo = bisect(g, 1e-3 * shat, shat);

    EXPECT_NEAR(vd7ext.extval[1], xbar, 1e-3);
    EXPECT_NEAR(vd7ext.extval[2], shat, 1e-3);
    EXPECT_NEAR(errplus(1), dmu, 0.01 * errparab(1));
    EXPECT_NEAR(errminus(1), -dmu, 0.01 * errparab(1));
    EXPECT_NEAR(errplus(2), shi - shat, 0.01 * errparab(2));
    EXPECT_NEAR(errminus(2), slo - shat, 0.01 * errparab(2));
    EXPECT_GT(errplus(2), -errminus(2));  // a width's interval leans upward
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
}

// The other parameter at the ends of the searches lies on the line of
// conditional minima: y = c_y + V(y,x)/V(x,x) (x - c_x).
TEST_F(Minos, OtherParameterAtTheEndsOfTheSearches) {
    setup_quad3();
    quiet();
    ASSERT_EQ(exec(quad3, "MIGRAD"), 0);
    ASSERT_EQ(exec(quad3, "HESSE"), 0);
    vd7min.tolerance = double(0.1f) * vd7min.up;
    double inv[3][3];
    quad3inverse(inv);
    double pos = 1e30, neg = 1e30;
    vdmnot(quad3, 1, 2, pos, neg, nullptr);
    const double slope = inv[1][0] / inv[0][0];
    const double tol = 1e-3 * std::sqrt(inv[1][1]);
    EXPECT_NEAR(pos, qc[1] + slope * errplus(1), tol);
    EXPECT_NEAR(neg, qc[1] + slope * errminus(1), tol);

    // No second parameter, or one beyond those defined: nothing is written.
    for (int ipar2 : {0, 4, -1}) {
        pos = neg = 1e30;
        vdmnot(quad3, 1, ipar2, pos, neg, nullptr);
        EXPECT_EQ(pos, 1e30) << ipar2;
        EXPECT_EQ(neg, 1e30) << ipar2;
    }
}

// Everything the inner minimizations disturb is put back.
TEST_F(Minos, EngineBackAtTheMinimumAfterwards) {
    define(1, "A", 1.0, 0.1);
    define(2, "B", -1.0, 0.1, -5.0, 5.0);  // limited: not quadratic inside
    define(3, "C", 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(quad3, "MIGRAD"), 0);
    ASSERT_EQ(exec(quad3, "HESSE"), 0);
    ASSERT_EQ(vd7flg.covstat, 3);
    vd7cnv.strategy = 2;
    vd7cnv.maxcalls = 777;

    const Vd7int xin = vd7int;
    const Vd7ext ext = vd7ext;
    const Vd7var var = vd7var;
    const Vd7err err = vd7err;
    const Vd7inx inx = vd7inx;
    const Vd7min mn = vd7min;
    const int covstat = vd7flg.covstat, minstat = vd7flg.minstat;
    const int nfixed = vd7fx1.nfixed, npar = vd7npr.npar;

    mnos(quad3, {});
    ASSERT_EQ(vd7tit.cstatus, "SUCCESSFUL");

    ASSERT_EQ(vd7npr.npar, npar);
    EXPECT_EQ(vd7fx1.nfixed, nfixed);
    for (int i = 1; i <= npar; ++i) {
        EXPECT_EQ(vd7int.xint[i], xin.xint[i]) << i;
        EXPECT_EQ(vd7err.errparab[i], err.errparab[i]) << i;
        EXPECT_EQ(vd7err.gcorr[i], err.gcorr[i]) << i;
        EXPECT_EQ(vd7inx.extofint[i], inx.extofint[i]) << i;
    }
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(vd7ext.extval[k], ext.extval[k]) << k;
        EXPECT_EQ(vd7inx.intofext[k], inx.intofext[k]) << k;
    }
    for (int m = 1; m <= npar * (npar + 1) / 2; ++m) EXPECT_EQ(vd7var.vhmat[m], var.vhmat[m]) << m;
    EXPECT_EQ(vd7min.amin, mn.amin);
    EXPECT_EQ(vd7min.edm, mn.edm);
    EXPECT_EQ(vd7min.covchg, mn.covchg);
    EXPECT_EQ(vd7flg.covstat, covstat);
    EXPECT_EQ(vd7flg.minstat, minstat);
    EXPECT_EQ(vd7cnv.strategy, 2);
    EXPECT_EQ(vd7cnv.maxcalls, 777);
    EXPECT_EQ(vd7cnv.limmode, 0);
    EXPECT_EQ(vd7min.tolsave, 0.5 * double(0.1f));
    // The limited parameter keeps its limits; the others keep the bounds of
    // their first steps, 100 parabolic errors either side.
    EXPECT_EQ(vd7ext.lolim[2], -5.0);
    EXPECT_EQ(vd7ext.uplim[2], 5.0);
    for (int k : {1, 3}) {
        EXPECT_EQ(vd7ext.lolim[k], ext.extval[k] - 100 * errparab(k)) << k;
        EXPECT_EQ(vd7ext.uplim[k], ext.extval[k] + 100 * errparab(k)) << k;
        EXPECT_EQ(vd7inx.partype[k], 1) << k;
    }
}

// ---------------------------------------------------------------------------
// Printed lines.

TEST_F(Minos, LinesOfOneParameterAtPrintLevelTwo) {
    define(1, "X", 0.0, 0.1);
    define(2, "Y", 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(sep2, "MIGRAD"), 0);
    ASSERT_EQ(exec(sep2, "HESSE"), 0);
    lines();
    vd7flg.printlev = 2;
    mnos(sep2, {0, 1});
    const Lines ls = lines();
    const std::string stars = "     " + std::string(74, '*');
    const int a = find(ls, " DETERMINATION OF POSITIVE MINOS ERROR FOR PARAMETER  1  X         ");
    ASSERT_GT(a, 0);
    EXPECT_EQ(ls[a - 1], "");
    const int b = find(ls, " PARAMETER   1 SET TO  0.100E+01 +  0.500E+00 =    0.150E+01", a);
    ASSERT_GT(b, a);
    EXPECT_EQ(ls[b - 1], "");
    const int c = find(
        ls, "         THE POSITIVE MINOS ERROR OF PARAMETER  1 ,X         , IS  0.5000E+00", b);
    ASSERT_GT(c, b);
    EXPECT_EQ(ls[c - 1], "");
    EXPECT_EQ(ls[c + 1], stars);
    const int d =
        find(ls, " DETERMINATION OF NEGATIVE MINOS ERROR FOR PARAMETER  1  X         ", c);
    ASSERT_GT(d, c);
    const int e = find(ls, " PARAMETER   1 SET TO  0.100E+01 + -0.500E+00 =    0.500E+00", d);
    ASSERT_GT(e, d);
    const int f = find(
        ls, "         THE NEGATIVE MINOS ERROR OF PARAMETER  1 ,X         , IS -0.5000E+00", e);
    ASSERT_GT(f, e);
    EXPECT_EQ(ls[f + 1], stars);
    EXPECT_EQ(count(ls, stars), 2);
    // The MINOS table, and at print level 2 the correlations after it.
    int table = -1;
    for (int k = f; k < static_cast<int>(ls.size()); ++k)
        if (ls[k].find("FROM MINOS     STATUS=SUCCESSFUL") != std::string::npos) table = k;
    ASSERT_GT(table, f);
    EXPECT_GT(find(ls, " PARAMETER  CORRELATION COEFFICIENTS", table), table);
    EXPECT_EQ(count(ls, " PARAMETER  CORRELATION COEFFICIENTS"), 1);
    EXPECT_DOUBLE_EQ(errplus(2), 0);  // not asked for
    EXPECT_DOUBLE_EQ(errminus(2), 0);
}

TEST_F(Minos, NoVariableParameters) {
    define(1, "X", 1.0, 0.0);  // a constant
    define(2, "Y", 1.0, 0.1);
    ASSERT_EQ(exec(sep2, "FIX", {2}), 0);
    lines();
    mnos(sep2, {});
    EXPECT_EQ(lines(), Lines{" THERE ARE NO MINOS ERRORS TO CALCULATE."});
}

// ---------------------------------------------------------------------------
// Limits.

struct LimitCase {
    const char *what;
    vd_fcn fcn;
    double start, lo, hi;
    bool plusatlimit;  // else the negative error is at the limit
    double other;      // the error on the other side, from the closed form
    const char *status;
};

TEST_F(Minos, CrossingBeyondALimit) {
    const LimitCase cases[] = {
        // Minimum 1 inside [-0.5, 1.3]: the rise by 1 lies at 1.5 and 0.5.
        {"inside", sep2, 0.5, -0.5, 1.3, true, -0.5, "PROBLEMS  "},
        // On the upper limit 1 of [0, 1]: (x - 3)^2 = 5 at 3 - sqrt 5.
        {"at upper", toupper3, 0.5, 0.0, 1.0, true, -(std::sqrt(5.0) - 2), "PROBLEMS  "},
        // On the lower limit -1 of [-1, 0]; undefv is a good negative error.
        {"at lower", tolower3, -0.5, -1.0, 0.0, false, std::sqrt(5.0) - 2, "SUCCESSFUL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        lines();
        define(1, "X", c.start, 0.1, c.lo, c.hi);
        define(2, "Y", 0.0, 0.1);
        vd7flg.printlev = 1;  // the limit lines need it
        EXPECT_EQ(minos(c.fcn, {0, 1}), 0);
        const Lines ls = lines();
        const std::string word = c.plusatlimit ? "POSI" : "NEGA";
        const std::string msg =
            "     THE " + word + "TIVE MINOS ERROR OF PARAMETER  1, X         , EXCEEDS ITS LIMIT.";
        const int k = find(ls, msg);
        ASSERT_GE(k, 0);
        EXPECT_EQ(ls[k + 1], "");
        EXPECT_EQ(count(ls, msg), 1);
        const double atlimit = c.plusatlimit ? errplus(1) : errminus(1);
        const double other = c.plusatlimit ? errminus(1) : errplus(1);
        EXPECT_EQ(atlimit, vd7cns.undefv);
        EXPECT_NEAR(other, c.other, 0.01 * errparab(1));
        EXPECT_EQ(vd7tit.cstatus, c.status);
    }
}

// Each inner minimization may use the call limit of the command; with three
// parameters left to minimize, five calls do not even pay for a gradient.
// The search says so, and the error is 0.
TEST_F(Minos, CallLimitTooSmall) {
    for (int k = 1; k <= 4; ++k) {
        define(k, ("X" + std::to_string(k)).c_str(), k % 2 ? -1.2 : 1.0, 0.1);
    }
    quiet();
    ASSERT_EQ(exec(rosenbrock, "MIGRAD"), 0);
    ASSERT_EQ(exec(rosenbrock, "HESSE"), 0);
    lines();
    vd7flg.printlev = 1;  // the failure lines need it
    EXPECT_EQ(minos(rosenbrock, {5, 1}), 0);
    const Lines ls = lines();
    for (const char *w : {"POSI", "NEGA"}) {
        const std::string calls = std::string("         THE ") + w +
                                  "TIVE MINOS ERROR   1 REQUIRES MORE THAN    5 FUNCTION CALLS.";
        const int k = find(ls, calls);
        ASSERT_GE(k, 0) << w;
        EXPECT_EQ(ls[k + 1], "");
        EXPECT_EQ(count(ls, calls), 1) << w;
    }
    EXPECT_EQ(count(ls, " CALL LIMIT EXCEEDED IN MIGRAD."), 2);
    EXPECT_EQ(errplus(1), 0);
    EXPECT_EQ(errminus(1), 0);
    EXPECT_EQ(vd7cnv.maxcalls, 5);
}

// A failure to fix the parameter leaves both errors 0 and calls nothing.
TEST_F(Minos, ParameterThatCannotBeFixed) {
    char name[8];
    for (int k = 1; k <= 50; ++k) {
        std::snprintf(name, sizeof name, "P%d", k);
        define(k, name, 0.0, 0.1);
    }
    quiet();
    std::vector<double> all;
    for (int k = 1; k <= 50; ++k) all.push_back(k);
    int err = -1;
    vdexcm(sep2, "FIX", all.data(), 50, &err, nullptr);
    ASSERT_EQ(vd7fx1.nfixed, 50);
    define(51, "Q", 1.0, 0.1);
    vd7flg.covstat = 3;
    vd7err.errparab[1] = 0.5;
    vd7var.vhmat[1] = 0.25;
    lines();
    const int calls = vd7cnv.nfcall;
    double pos = 0, neg = 0;
    vd7cnv.strategy = 1;
    vd7cnv.maxcalls = 99;
    vdmnot(sep2, 51, 0, pos, neg, nullptr);
    EXPECT_EQ(lines(),
              (Lines{" VELDAN CANNOT FIX PARAMETER  51 MAXIMUM NUMBER THAT CAN BE FIXED IS  50",
                     " VELDAN ERROR. CANNOT FIX PARAMETER   51    INTERNAL    1"}));
    EXPECT_EQ(vd7cnv.nfcall, calls);
    EXPECT_EQ(vd7err.errplus[1], 0);
    EXPECT_EQ(vd7err.errminus[1], 0);
    EXPECT_EQ(vd7cnv.limmode, 0);
    EXPECT_EQ(vd7cnv.maxcalls, 99);
    EXPECT_EQ(vd7npr.npar, 1);
}

// No positive parabolic error: no first step can be made, and the error
// is reported as not calculated instead of following a line of no length.
TEST_F(Minos, NoUsableParabolicError) {
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        vdinit(5, 6, 7);
        define(1, "X", 0.0, 0.1);
        define(2, "Y", 0.0, 0.1);
        quiet();
        ASSERT_EQ(exec(sep2, "MIGRAD"), 0);
        ASSERT_EQ(exec(sep2, "HESSE"), 0);
        vd7err.errparab[1] = bad;
        vd7min.tolerance = double(0.1f);
        vd7flg.printlev = 1;  // the failure lines need it
        lines();
        const int calls = vd7cnv.nfcall;
        double pos = 0, neg = 0;
        vdmnot(sep2, 1, 0, pos, neg, nullptr);
        const Lines ls = lines();
        EXPECT_EQ(count(ls, std::string(25, ' ') +
                                "POSITIVE MINOS ERROR NOT CALCULATED FOR PARAMETER   1"),
                  1);
        EXPECT_EQ(count(ls, std::string(25, ' ') +
                                "NEGATIVE MINOS ERROR NOT CALCULATED FOR PARAMETER   1"),
                  1);
        EXPECT_EQ(vd7cnv.nfcall, calls);
        EXPECT_EQ(vd7err.errplus[1], 0);
        EXPECT_EQ(vd7err.errminus[1], 0);
        EXPECT_EQ(vd7npr.npar, 2);
        EXPECT_EQ(vd7fx1.nfixed, 0);
    }
}

// A function without a value along one side: that search fails (error 0),
// the other side is found, and the engine returns to its minimum.
TEST_F(Minos, NoValueAlongTheSearch) {
    define(1, "X", 0.0, 0.1);
    define(2, "Y", 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(sep2nan, "MIGRAD"), 0);
    ASSERT_EQ(exec(sep2nan, "HESSE"), 0);
    const double x = vd7ext.extval[1], amin = vd7min.amin;
    mnos(sep2nan, {0, 1});
    EXPECT_EQ(errplus(1), 0);  // the search failed
    EXPECT_NEAR(errminus(1), -0.5, 0.01 * 0.5);
    EXPECT_EQ(vd7ext.extval[1], x);
    EXPECT_EQ(vd7min.amin, amin);
    EXPECT_EQ(vd7npr.npar, 2);
    EXPECT_FALSE(vd7log.newmin);
}

// ---------------------------------------------------------------------------
// A lower minimum on the path.

TEST_F(Minos, NewMinimumSendsBackToMinimization) {
    define(1, "X", -0.3, 0.1, -3.0, 3.1);
    define(2, "Y", 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(deepfcn, "MIGRAD"), 0);
    ASSERT_NEAR(vd7ext.extval[1], 0, 1e-2);  // the local minimum first
    lines();
    const int status = minos(deepfcn);
    const Lines ls = lines();
    EXPECT_EQ(status, 0);

    Lines banner = {"", " NEW MINIMUM FOUND.  GO BACK TO MINIMIZATION STEP.",
                    " " + std::string(60, '=')};
    for (int k = 0; k < 3; ++k) banner.push_back(std::string(60, ' ') + "V");
    banner.push_back(std::string(57, ' ') + "VVVVVVV");
    banner.push_back(std::string(58, ' ') + "VVVVV");
    banner.push_back(std::string(59, ' ') + "VVV");
    banner.push_back(std::string(60, ' ') + "V");
    banner.push_back("");
    banner.push_back("");
    const auto at = std::search(ls.begin(), ls.end(), banner.begin(), banner.end());
    ASSERT_NE(at, ls.end());
    const int b = static_cast<int>(at - ls.begin());
    // The MINOS table before the banner shows the new status.
    int fcnline = -1;
    for (int k = 0; k < b; ++k)
        if (ls[k].rfind(" FCN=", 0) == 0) fcnline = k;
    ASSERT_GE(fcnline, 0);
    EXPECT_NE(ls[fcnline].find("FROM MINOS     STATUS=NEW MINIMU"), std::string::npos);
    // A second MIGRAD, then MINOS again to the end.
    int conv = -1;
    for (int k = b; k < static_cast<int>(ls.size()); ++k) {
        if (ls[k] == " MIGRAD MINIMIZATION HAS CONVERGED.") {
            conv = k;
            break;
        }
    }
    EXPECT_GT(conv, b);

    // At the lower minimum, with its own errors: the crossing on the right
    // lies beyond the limit 3.1, the one on the left where p rises by 1.
    const double xm = (3 + std::sqrt(9 - 6.4)) / 1.6;
    EXPECT_NEAR(vd7ext.extval[1], xm, 1e-3);
    EXPECT_NEAR(vd7min.amin, pdeep(xm), 1e-6);
    EXPECT_EQ(errplus(1), vd7cns.undefv);
    const double left = bisect([&](double x) { return pdeep(x) - (pdeep(xm) + 1); }, 1.0, xm);
    EXPECT_NEAR(errminus(1), left - xm, 0.01 * errparab(1));
    EXPECT_EQ(vd7tit.fromop, "MINOS   ");
    EXPECT_FALSE(vd7log.newmin);
    EXPECT_EQ(vd7cnv.strategy, 1);  // lowered only for the inner minimizations
    EXPECT_EQ(vd7cnv.limmode, 0);
}

// The command's budget, (2 npar + 2) times the call limit, runs out while
// lower minima keep turning up: MINOS gives up with status 4.
TEST_F(Minos, TooManyFunctionCalls) {
    define(1, "X", -0.3, 0.1, -3.0, 3.1);
    define(2, "Y", 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(deepfcn, "MIGRAD"), 0);
    lines();
    const int c0 = vd7cnv.nfcall;
    const int status = minos(deepfcn, {10});
    const Lines ls = lines();
    EXPECT_EQ(status, 4);
    EXPECT_GE(count(ls, " NEW MINIMUM FOUND.  GO BACK TO MINIMIZATION STEP."), 1);
    ASSERT_GE(ls.size(), 3u);
    EXPECT_EQ(Lines(ls.end() - 3, ls.end()),
              (Lines{"", " TOO MANY FUNCTION CALLS. MINOS GIVES UP", ""}));
    EXPECT_GE(vd7cnv.nfcall - c0, 6 * 10);
}

// ---------------------------------------------------------------------------
// The argument forms.

struct ArgCase {
    const char *what;
    std::vector<double> args;
    std::vector<int> order;    // parameters analysed, in order
    std::vector<int> ignored;  // numbers reported as not variable
};

TEST_F(Minos, ArgumentForms) {
    const ArgCase cases[] = {
        {"none: all", {}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"0: all", {0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"order kept", {0, 3, 2}, {3, 2}, {}},
        {"undefined and negative ignored", {0, 9, 1, -4, 5}, {1, 5}, {9, -4}},
        {"0 ends the list", {0, 2, 0, 5}, {2}, {}},
        {"only six read", {0, 8, 7, 6, 5, 4, 3, 2, 1}, {8, 7, 6, 5, 4, 3}, {}},
        {"fractions truncated", {0, 2.9, 1.2}, {2, 1}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        for (int k = 1; k <= 8; ++k) define(k, ("X" + std::to_string(k)).c_str(), 0.0, 0.1);
        quiet();
        ASSERT_EQ(exec(sep8, "MIGRAD"), 0);
        ASSERT_EQ(exec(sep8, "HESSE"), 0);
        lines();
        vd7flg.printlev = 2;
        mnos(sep8, c.args);
        const Lines ls = lines();
        EXPECT_EQ(analysed(ls), c.order);
        for (int n : c.ignored) {
            char buf[80];
            std::snprintf(buf, sizeof buf, " PARAMETER NUMBER %5d NOT VARIABLE. IGNORED.", n);
            EXPECT_EQ(count(ls, buf), 1) << n;
        }
        for (int k = 1; k <= 8; ++k) {
            const bool done = std::find(c.order.begin(), c.order.end(), k) != c.order.end();
            if (done) {
                EXPECT_NEAR(errplus(k), 0.1 * k, 1e-4) << k;
                EXPECT_NEAR(errminus(k), -0.1 * k, 1e-4) << k;
            } else {
                EXPECT_EQ(errplus(k), 0) << k;
                EXPECT_EQ(errminus(k), 0) << k;
            }
        }
    }
}

// With two variable parameters the list is read for two positions only:
// a fixed parameter is skipped with its message, the next one analysed, and
// the third number is never read.
TEST_F(Minos, ListReadForAsManyPositionsAsVariables) {
    for (int k = 1; k <= 8; ++k) define(k, ("X" + std::to_string(k)).c_str(), 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(sep8, "FIX", {3, 4, 5, 6, 7, 8}), 0);
    ASSERT_EQ(exec(sep8, "MIGRAD"), 0);
    ASSERT_EQ(exec(sep8, "HESSE"), 0);
    lines();
    vd7flg.printlev = 2;
    mnos(sep8, {0, 7, 1, 2});
    const Lines ls = lines();
    EXPECT_EQ(count(ls, " PARAMETER NUMBER     7 NOT VARIABLE. IGNORED."), 1);
    EXPECT_EQ(analysed(ls), std::vector<int>{1});
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
}

// Nothing counted: the status stays UNCHANGED with its message.
TEST_F(Minos, OnlyIgnoredNumbers) {
    for (int k = 1; k <= 2; ++k) define(k, ("X" + std::to_string(k)).c_str(), 0.0, 0.1);
    quiet();
    ASSERT_EQ(exec(sep2, "MIGRAD"), 0);
    lines();
    mnos(sep2, {0, 5, 1e12});
    EXPECT_EQ(lines(), (Lines{" PARAMETER NUMBER     5 NOT VARIABLE. IGNORED.",
                              " PARAMETER NUMBER ***** NOT VARIABLE. IGNORED.",
                              " THERE ARE NO MINOS ERRORS TO CALCULATE."}));
    EXPECT_EQ(vd7tit.cstatus, "UNCHANGED ");
    EXPECT_EQ(vd7tit.fromop, "MINOS   ");
}

// The largest call limit the executor takes: the command's budget does not
// overflow, and the command runs as with any other limit.
TEST_F(Minos, LargestCallLimit) {
    setup_quad3();
    quiet();
    EXPECT_EQ(minos(quad3, {1e9}), 0);
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
    EXPECT_EQ(vd7cnv.maxcalls, 1000000000);
}

}  // namespace
