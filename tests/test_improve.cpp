// The search for other minima: a lower minimum found from the worse one of
// two, the return to the only minimum of a quadratic after as many attempts
// as asked for, the transformed function, matrices the search cannot use,
// the call limit and values that are no numbers.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "fixture.h"
#include "minimize/minimize.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

// Two wells along x, the one at x near -1 lower by about 0.4 than the one
// near +1; y = 0.5 in both.
void wells(int, double *, double *fval, const double *xval, int, void *) {
    const double u = xval[0] * xval[0] - 1;
    const double v = xval[1] - 0.5;
    *fval = u * u + 0.2 * xval[0] + v * v;
}

// 3 + ((x - 1)/0.5)^2 + ((y + 2)/2)^2: one minimum, errors 0.5 and 2, and no
// value below 3 anywhere (3 plus squares).
void quad(int, double *, double *fval, const double *xval, int, void *) {
    const double u = (xval[0] - 1) / 0.5;
    const double v = (xval[1] + 2) / 2;
    *fval = 3 + u * u + v * v;
}

void nowhere(int, double *, double *fval, const double *, int, void *) {
    *fval = std::numeric_limits<double>::quiet_NaN();
}

int count(const Lines &l, const std::string &s) {
    int n = 0;
    for (const auto &x : l) n += x == s;
    return n;
}

int find(const Lines &l, const std::string &s) {
    for (size_t k = 0; k < l.size(); ++k) {
        if (l[k] == s) return static_cast<int>(k);
    }
    return -1;
}

class ImproveTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The generator's state outlives vdinit; every test starts it alike.
        double v = 3.0;
        int seed = 12345;
        vdrn15(v, seed);
    }

    void define(double x, double y) {
        int err = 0;
        double z = 0;
        vdparm(1, "X", x, 0.1, &z, &z, &err);
        ASSERT_EQ(err, 0);
        vdparm(2, "Y", y, 0.1, &z, &z, &err);
        ASSERT_EQ(err, 0);
    }

    void run(vd_fcn fcn, const char *cmd) {
        int err = -1;
        vdexcm(fcn, cmd, nullptr, 0, &err, nullptr);
        ASSERT_EQ(err, 0) << cmd;
    }

    // The quadratic at its exact minimum with its exact matrix.
    void atquadmin() {
        define(1.3, -1.5);
        run(quad, "MIGRAD");
        run(quad, "HESSE");
        vd7int.xint[1] = 1;
        vd7int.xint[2] = -2;
        vdinex(vd7int.xint);
        vd7min.amin = 3;
        vd7var.vhmat[1] = 0.25;
        vd7var.vhmat[2] = 0;
        vd7var.vhmat[3] = 4;
        vd7err.errparab[1] = 0.5;
        vd7err.errparab[2] = 2;
        vd7flg.covstat = 3;
        lines();
    }

    // What the executor sets up before the IMProve branch: the arguments,
    // the call limit (first argument, else the default), the tolerance, the
    // flags and the operation's name.
    void improve(vd_fcn fcn, std::initializer_list<double> args = {}) {
        for (int i = 1; i <= maxarg; ++i) vd7arg.cmdarg[i] = 0;
        int i = 1;
        for (double a : args) vd7arg.cmdarg[i++] = a;
        const int n = vd7npr.npar;
        vd7cnv.maxcalls = vdtrnc(vd7arg.cmdarg[1]);
        if (vd7cnv.maxcalls <= 0) vd7cnv.maxcalls = 200 + 100 * n + 5 * n * n;
        vd7min.tolerance = vd7arg.cmdarg[2] > 0 ? vd7arg.cmdarg[2] : double(0.1f) * vd7min.up;
        vd7log.newmin = false;
        vd7flg.callstat = 0;
        vd7tit.fromop = "IMProve ";
        vd7cnv.nfcallfrom = vd7cnv.nfcall;
        vdimpr(fcn, nullptr);
    }
};

TEST_F(ImproveTest, FindsTheLowerMinimumFromTheWorse) {
    define(1, 0.5);
    run(wells, "MIGRAD");
    run(wells, "HESSE");
    ASSERT_EQ(vd7flg.covstat, 3);
    ASSERT_GT(vd7ext.extval[1], 0.5);
    const double fold = vd7min.amin;
    lines();
    const int n0 = vd7cnv.nfcall;

    improve(wells);
    const Lines got = lines();
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], " START ATTEMPT NO. 1 TO FIND NEW MINIMUM");
    EXPECT_EQ(got[2], " AN IMPROVEMENT ON THE PREVIOUS MINIMUM HAS BEEN FOUND");
    ASSERT_GE(got.size(), 4u);
    const Lines tail(got.end() - 4, got.end());
    EXPECT_EQ(tail, (Lines{"", " IMPROVE HAS FOUND A TRULY NEW MINIMUM",
                           " *************************************", ""}));
    EXPECT_EQ(count(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM"), 0);

    // The engine stands at the new point, with the calls that are left for
    // the minimization that follows, and the matrix no longer accurate.
    EXPECT_TRUE(vd7log.newmin);
    EXPECT_EQ(vd7tit.cstatus, "NEW MINIMU");
    EXPECT_EQ(vd7cnv.limmode, 0);
    EXPECT_EQ(vd7flg.covstat, 1);
    EXPECT_GE(vd7min.covchg, 0.5);
    EXPECT_LT(vd7min.amin, fold);
    EXPECT_LT(vd7ext.extval[1], -0.5);
    EXPECT_EQ(vd7cnv.maxcalls, 420 - (vd7cnv.nfcall - n0));

    // The MINIMIZE that the command goes on with converges in the lower
    // well: 4x^3 - 4x + 0.2 = 0 near -1, y = 0.5.
    double xlow = -1;
    for (int k = 0; k < 50; ++k)
        xlow -= (4 * xlow * xlow * xlow - 4 * xlow + 0.2) / (12 * xlow * xlow - 4);
    const double flow = (xlow * xlow - 1) * (xlow * xlow - 1) + 0.2 * xlow;
    vd7min.tolsave = vd7min.tolerance;
    vdmigr(wells, nullptr);
    vdwerr();
    EXPECT_EQ(vd7flg.minstat, 1);
    // Converged to a small fraction of the tolerance 0.1 above the minimum,
    // a few hundredths of an error (0.35 in x, 1 in y) away from it.
    EXPECT_NEAR(vd7ext.extval[1], xlow, 0.01);
    EXPECT_NEAR(vd7ext.extval[2], 0.5, 0.01);
    EXPECT_GE(vd7min.amin, flow);
    EXPECT_LT(vd7min.amin - flow, 1e-4);
}

TEST_F(ImproveTest, ComesBackToTheOnlyMinimumAfterEveryAttempt) {
    struct Case {
        double nloop;  // second argument
        int attempts;
    };
    // Not given, or below 1: npar + 4.
    for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 6}, Case{-2, 6}}) {
        SCOPED_TRACE(c.nloop);
        SetUp();
        atquadmin();
        improve(quad, {100000, c.nloop});
        const Lines got = lines();

        // Each attempt is announced with its number and comes back.
        int at = -1;
        for (int k = 1; k <= c.attempts; ++k) {
            const std::string head = std::string(" START ATTEMPT NO.") + (k < 10 ? " " : "") +
                                     std::to_string(k) + " TO FIND NEW MINIMUM";
            const int pos = find(got, head);
            ASSERT_GT(pos, at) << head;
            EXPECT_EQ(got[static_cast<size_t>(pos - 1)], "");
            at = pos;
        }
        EXPECT_EQ(count(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM"), c.attempts);
        EXPECT_EQ(find(got, " START ATTEMPT NO." + std::string(c.attempts + 1 < 10 ? " " : "") +
                                std::to_string(c.attempts + 1) + " TO FIND NEW MINIMUM"),
                  -1);
        EXPECT_EQ(count(got, " COVARIANCE MATRIX WAS NOT POSITIVE-DEFINITE"), 0);
        EXPECT_EQ(count(got, " IMPROVE HAS FOUND A TRULY NEW MINIMUM"), 0);
        // The final printout follows the last return.
        const int last = find(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM");
        ASSERT_GE(last, 0);
        EXPECT_EQ(got.back().substr(0, 5), "   2 ");

        // Back at the old minimum exactly, reset to an approximate matrix.
        EXPECT_FALSE(vd7log.newmin);
        EXPECT_EQ(vd7int.xint[1], 1.0);
        EXPECT_EQ(vd7int.xint[2], -2.0);
        EXPECT_EQ(vd7ext.extval[1], 1.0);
        EXPECT_EQ(vd7ext.extval[2], -2.0);
        EXPECT_EQ(vd7min.amin, 3.0);
        EXPECT_EQ(vd7flg.covstat, 1);
        EXPECT_GE(vd7min.covchg, 0.5);
        EXPECT_EQ(vd7tit.cstatus, "RESET     ");
        EXPECT_EQ(vd7cnv.limmode, 0);
        EXPECT_EQ(vd7flg.callstat, 0);
        EXPECT_EQ(vd7int.dirstep[1], double(0.01f) * 0.5);
        EXPECT_EQ(vd7int.dirstep[2], double(0.01f) * 2);
    }
}

TEST_F(ImproveTest, TransformedFunctionOfAQuadraticIsOne) {
    atquadmin();
    // The inverse of the matrix, as the search keeps it.
    vd7vat.vhsave[1] = 4;
    vd7vat.vhsave[2] = 0;
    vd7vat.vhsave[3] = 0.25;
    vd7int.xtmp[1] = 1;
    vd7int.xtmp[2] = -2;
    vd7min.tolsave = 3;
    const int n0 = vd7cnv.nfcall;
    for (auto [x, y] : {std::pair{1.5, -2.0}, {0.2, 3.0}, {1.0, -1.0}, {-3.0, 7.5}}) {
        const double p[3] = {0, x, y};
        double yc = 0;
        vdcalf(quad, p, yc, nullptr);
        EXPECT_NEAR(yc, 1, 1e-14) << x << " " << y;
        EXPECT_EQ(vd7ext.extval[1], x);
        EXPECT_EQ(vd7ext.extval[2], y);
        // grd holds W d.
        EXPECT_EQ(vd7der.grd[1], 4 * (1 - x));
        EXPECT_EQ(vd7der.grd[2], 0.25 * (-2 - y));
    }
    EXPECT_EQ(vd7cnv.nfcall, n0 + 4);
    EXPECT_EQ(vd7flg.covstat, 3);

    // Below the old minimum the value is negative; a prediction that does
    // not rise drops the matrix.
    vd7min.tolsave = 4;
    const double p[3] = {0, 1.5, -2.0};
    double yc = 0;
    vdcalf(quad, p, yc, nullptr);
    EXPECT_EQ(yc, 0.0);  // f = 4: exactly on the old level
    vd7min.tolsave = 5;
    vdcalf(quad, p, yc, nullptr);
    EXPECT_NEAR(yc, -1, 1e-14);
    vd7vat.vhsave[1] = -4;
    vd7min.covchg = 0;
    vdcalf(quad, p, yc, nullptr);
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7min.covchg, 1);
    EXPECT_EQ(yc, 4.0 - 5.0);  // divided by 1
}

TEST_F(ImproveTest, MatrixItCannotUse) {
    struct Case {
        const char *what;
        int covstat;
        bool singular;
        int printlev;
        int calls;  // FCN calls made
    };
    const Case cases[] = {
        // One random simplex (npar + 1 calls) and back.
        {"approximate", 1, false, 1, 3},
        {"forced positive-definite", 2, false, 1, 3},
        {"approximate, quiet", 1, false, -1, 3},
        // Not invertible: no attempt at all.
        {"singular", 3, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        atquadmin();
        vd7flg.covstat = c.covstat;
        if (c.singular) {
            vd7var.vhmat[1] = 1;
            vd7var.vhmat[2] = 2;
            vd7var.vhmat[3] = 4;
        }
        vd7flg.printlev = c.printlev;
        const int n0 = vd7cnv.nfcall;
        improve(quad, {0, 5});
        const Lines got = lines();
        EXPECT_EQ(vd7cnv.nfcall - n0, c.calls);
        const int pos = find(got, " COVARIANCE MATRIX WAS NOT POSITIVE-DEFINITE");
        const int back = find(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM");
        if (c.printlev >= 1) {
            ASSERT_GT(pos, 0);
            EXPECT_EQ(got[static_cast<size_t>(pos - 1)], "");
            EXPECT_EQ(back, pos + 1);
            EXPECT_EQ(count(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM"), 1);
            EXPECT_EQ(find(got, " START ATTEMPT NO. 1 TO FIND NEW MINIMUM"), c.singular ? -1 : 1);
        } else {
            // Only the final printout, which comes whatever the level.
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(got[0], "");
            EXPECT_EQ(got[1].substr(0, 5), " FCN=");
            EXPECT_EQ(pos, -1);
            EXPECT_EQ(back, -1);
        }
        EXPECT_EQ(vd7int.xint[1], 1.0);
        EXPECT_EQ(vd7int.xint[2], -2.0);
        EXPECT_EQ(vd7min.amin, 3.0);
        EXPECT_FALSE(vd7log.newmin);
        EXPECT_LE(vd7flg.covstat, 1);
    }
}

TEST_F(ImproveTest, CallLimitAndValuesThatAreNoNumbers) {
    struct Case {
        const char *what;
        vd_fcn fcn;
        bool nanmin;  // the old minimum's value is no number
        int maxcalls;
    };
    const Case cases[] = {
        {"call limit", quad, false, 10},
        {"FCN gives no number", nowhere, false, 300},
        {"the old minimum is no number", quad, true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        atquadmin();
        if (c.nanmin) vd7min.amin = std::numeric_limits<double>::quiet_NaN();
        const double aold = vd7min.amin;
        const int n0 = vd7cnv.nfcall;
        improve(c.fcn, {static_cast<double>(c.maxcalls), 50});
        const Lines got = lines();
        // The limit ends the search however many attempts were asked for
        // (a cycle, a random simplex or a simplex minimization may run a
        // few calls past it).  Values that are no numbers never end an
        // attempt otherwise, so there is only the first.
        EXPECT_EQ(vd7flg.callstat, 1);
        EXPECT_LE(vd7cnv.nfcall - n0, c.maxcalls + 20);
        if (c.fcn == nowhere || c.nanmin) {
            EXPECT_EQ(count(got, " IMPROVE HAS RETURNED TO REGION OF ORIGINAL MINIMUM"), 1);
            EXPECT_EQ(find(got, " START ATTEMPT NO. 2 TO FIND NEW MINIMUM"), -1);
        }
        EXPECT_FALSE(vd7log.newmin);
        EXPECT_EQ(vd7int.xint[1], 1.0);
        EXPECT_EQ(vd7int.xint[2], -2.0);
        EXPECT_TRUE(vd7min.amin == aold || (std::isnan(aold) && std::isnan(vd7min.amin)));
    }
}

TEST_F(ImproveTest, NothingToDoWithoutVariableParameters) {
    int err = 0;
    double z = 0;
    vdparm(1, "C", 1, 0, &z, &z, &err);
    lines();
    improve(quad);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7cnv.nfcall, 0);
}

}  // namespace
