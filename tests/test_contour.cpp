// Contour points: the points lie on the closed-form contour of quadratic
// functions and go round it in order; the four MINOS points, the first gap
// filled, the listing, the user errors, the state put back afterwards, and a
// function that returns no number.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "command/command.h"
#include "errmatrix/errmatrix.h"
#include "fixture.h"
#include "minimize/minimize.h"
#include "minos/minos.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// f = f0 + sum a(i,j) (x_i - c_i)(x_j - c_j) over the first n parameters:
// the Hessian is 2a, so the covariance is a^-1 at UP = 1.  With nanbox set,
// FCN returns no number wherever parameter 1 exceeds nanx and parameter 2
// exceeds nany.
struct Quad {
    int n = 2;
    double a[4][4] = {};
    double c[4] = {};
    double f0 = 3;
    bool nanbox = false;
    double nanx = 0;
    double nany = 0;
    int calls = 0;
    int nanafter = -1;  // every call after this many returns no number
};

double quadval(const Quad &q, const double *x) {
    double f = q.f0;
    for (int i = 0; i < q.n; ++i)
        for (int j = 0; j < q.n; ++j) f += q.a[i][j] * (x[i] - q.c[i]) * (x[j] - q.c[j]);
    return f;
}

void fcnquad(int, double *, double *fval, const double *xval, int, void *userarg) {
    auto *q = static_cast<Quad *>(userarg);
    ++q->calls;
    *fval = quadval(*q, xval);
    if (q->nanbox && xval[0] > q->nanx && xval[1] > q->nany) *fval = nan;
    if (q->nanafter >= 0 && q->calls > q->nanafter) *fval = nan;
}

// Uncorrelated: errors 2 and 0.5 around (1, -1).
Quad uncorrelated() {
    Quad q;
    q.a[0][0] = 0.25;
    q.a[1][1] = 4;
    q.c[0] = 1;
    q.c[1] = -1;
    return q;
}

// Correlated in two parameters (correlation 0.8 in the covariance).
Quad correlated2() {
    Quad q;
    q.a[0][0] = 1;
    q.a[0][1] = q.a[1][0] = -0.8;
    q.a[1][1] = 1;
    q.c[0] = 0.5;
    q.c[1] = 2;
    return q;
}

// Three parameters, all correlated; the contour of the first two is that of
// the profile over the third.
Quad correlated3() {
    Quad q;
    q.n = 3;
    const double a[3][3] = {{2.0, 0.8, 0.3}, {0.8, 1.5, -0.4}, {0.3, -0.4, 1.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q.a[i][j] = a[i][j];
    q.c[0] = 1.5;
    q.c[1] = -2.0;
    q.c[2] = 0.5;
    return q;
}

// The profile over the parameters beyond the first two is the quadratic
// form of the Schur complement p = a11 - a12 a22^-1 a21 (2 by 2).
void profile(const Quad &q, double p[2][2]) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p[i][j] = q.a[i][j];
    if (q.n == 3) {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) p[i][j] -= q.a[i][2] * q.a[2][j] / q.a[2][2];
    }
}

// The rise of the profile above its minimum at (x, y).
double rise(const Quad &q, double x, double y) {
    double p[2][2];
    profile(q, p);
    const double dx = x - q.c[0];
    const double dy = y - q.c[1];
    return p[0][0] * dx * dx + 2 * p[0][1] * dx * dy + p[1][1] * dy * dy;
}

// The profile's covariance of the two parameters: the inverse of p.
void profilecov(const Quad &q, double v[2][2]) {
    double p[2][2];
    profile(q, p);
    const double det = p[0][0] * p[1][1] - p[0][1] * p[1][0];
    v[0][0] = p[1][1] / det;
    v[1][1] = p[0][0] / det;
    v[0][1] = v[1][0] = -p[0][1] / det;
}

// The heading of the listing: the two names twice, each in ten columns.
const std::string listhead = std::string(9, ' ') + "X         " + "   " + "Y         " +
                             std::string(18, ' ') + "X         " + "   " + "Y         ";

bool contains(const Lines &l, const std::string &s) {
    return std::any_of(l.begin(), l.end(),
                       [&](const std::string &x) { return x.find(s) != std::string::npos; });
}

class ContourTest : public vdtest::EngineTest {
  protected:
    void define(const Quad &q, int nconst = 0) {
        const char *names[] = {"X", "Y", "Z", "W"};
        for (int k = 1; k <= q.n; ++k) {
            double lo = 0;
            double hi = 0;
            int err = -1;
            vdparm(k, names[k - 1], q.c[k - 1] + 0.3 * k, 0.1, &lo, &hi, &err);
            ASSERT_EQ(err, 0);
        }
        for (int k = q.n + 1; k <= q.n + nconst; ++k) {
            double lo = 0;
            double hi = 0;
            int err = -1;
            vdparm(k, "CONST", 7, 0, &lo, &hi, &err);
            ASSERT_EQ(err, 0);
        }
    }
    // MIGRAD and HESSE, so that the contour starts from an accurate matrix.
    void minimize(Quad &q) {
        vd7flg.printlev = 0;
        vd7cnv.maxcalls = 1000;
        vd7min.tolerance = double(0.1f) * vd7min.up;
        vd7min.tolsave = vd7min.tolerance;
        vdmigr(fcnquad, &q);
        vdhess(fcnquad, &q);
        vdwerr();
        ASSERT_EQ(vd7flg.covstat, 3);
        lines();
    }
    // What the VDContour command does with its three arguments.
    int contour(Quad &q, double a1, double a2, double a3) {
        vd7min.tolerance = double(0.05f) * vd7min.up;
        int k1 = vdtrnc(a1);
        int k2 = vdtrnc(a2);
        if (k1 == 0 && vd7npr.npar == 2) {
            k1 = vd7inx.extofint[1];
            k2 = vd7inx.extofint[2];
        }
        int n = vdtrnc(a3);
        if (n <= 0) n = 20;
        if (n > 101) n = 101;
        vd7cnv.maxcalls = 100 * (n + 5) * (vd7npr.npar + 1);
        int nfound = -2;
        vdcont(fcnquad, k1, k2, n, xc, yc, nfound, &q);
        return nfound;
    }
    double xc[maxpts + 1] = {};
    double yc[maxpts + 1] = {};
};

// Every point on the contour of f = fmin + UP, to within the command's
// tolerance, and the points once round the minimum in increasing polar
// angle: each step turns left by less than half a turn, and all of them
// together make one full turn.
TEST_F(ContourTest, PointsLieOnTheContourInOrder) {
    struct Case {
        const char *name;
        Quad q;
        int npts;
    };
    const Case cases[] = {{"uncorrelated", uncorrelated(), 20},
                          {"correlated", correlated2(), 20},
                          {"three parameters", correlated3(), 12},
                          {"odd count", correlated2(), 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdinit(5, 6, 7);
        Quad q = c.q;
        define(q);
        minimize(q);
        const int nfound = contour(q, 1, 2, c.npts);
        ASSERT_EQ(nfound, c.npts);
        EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
        EXPECT_EQ(vd7tit.fromop, "VDContou");
        const double tol = double(0.05f) * vd7min.up;
        double turn = 0;
        for (int k = 1; k <= nfound; ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            EXPECT_NEAR(rise(q, xc[k], yc[k]), vd7min.up, tol);
            const int k1 = k == nfound ? 1 : k + 1;
            const double a0 = std::atan2(yc[k] - q.c[1], xc[k] - q.c[0]);
            const double a1 = std::atan2(yc[k1] - q.c[1], xc[k1] - q.c[0]);
            double d = a1 - a0;
            if (d < 0) d += 2 * std::numbers::pi;
            EXPECT_GT(d, 0);
            EXPECT_LT(d, std::numbers::pi);
            turn += d;
        }
        EXPECT_NEAR(turn, 2 * std::numbers::pi, 1e-9);
    }
}

// Four points are the ends of the two MINOS errors, left, bottom, right and
// top, at the profile errors sqrt(V(i,i)) with the other parameter at its
// conditional minimum; no line search follows.  The listing shows them.
TEST_F(ContourTest, FourPointsAreTheMinosPoints) {
    for (const Quad &q0 : {uncorrelated(), correlated2(), correlated3()}) {
        vdinit(5, 6, 7);
        Quad q = q0;
        define(q);
        minimize(q);
        double v[2][2];
        profilecov(q, v);
        const double ex = std::sqrt(v[0][0]);
        const double ey = std::sqrt(v[1][1]);
        vd7flg.printlev = 1;
        ASSERT_EQ(contour(q, 1, 2, 4), 4);
        EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
        const double tol = 1e-3 * std::max(ex, ey);
        // Along the line through the minimum where the other parameter is at
        // its minimum given the first: dy = v(1,2)/v(1,1) dx.
        const double px[4] = {-ex, v[0][1] / v[1][1] * -ey, ex, v[0][1] / v[1][1] * ey};
        const double py[4] = {v[0][1] / v[0][0] * -ex, -ey, v[0][1] / v[0][0] * ex, ey};
        for (int k = 1; k <= 4; ++k) {
            EXPECT_NEAR(xc[k], q.c[0] + px[k - 1], tol) << k;
            EXPECT_NEAR(yc[k], q.c[1] + py[k - 1], tol) << k;
        }
        // The MINOS errors stay behind.
        EXPECT_NEAR(vd7err.errplus[1], ex, tol);
        EXPECT_NEAR(vd7err.errminus[1], -ex, tol);
        EXPECT_NEAR(vd7err.errplus[2], ey, tol);
        EXPECT_NEAR(vd7err.errminus[2], -ey, tol);
    }
    // The last case, three parameters, with its heading and listing.
    const Lines l = lines();
    EXPECT_TRUE(contains(l, " START VDCONTOUR CALCULATION OF   4 POINTS ON CONTOUR."));
    EXPECT_TRUE(contains(l, " EACH POINT IS A MINIMUM WITH RESPECT TO PARAMETER   3  Z         "));
    EXPECT_TRUE(contains(l, " Y-AXIS: PARAMETER   2  Y         "));
    EXPECT_TRUE(contains(l, "                         X-AXIS: PARAMETER   1  X         "));
    EXPECT_TRUE(contains(l, "    4 POINTS ON CONTOUR.   FMIN=   3.0000       ERRDEF=   1.00    "));
    EXPECT_TRUE(contains(l, listhead));
}

// The listing of the uncorrelated function, whose MINOS points are round
// numbers: (-1, -1), (1, -1.5), (3, -1), (1, -0.5); two columns, points 1
// and 2 on the left, 3 and 4 on the right.
TEST_F(ContourTest, ListingInTwoColumns) {
    Quad q = uncorrelated();
    define(q);
    minimize(q);
    vd7flg.printlev = 1;
    ASSERT_EQ(contour(q, 1, 2, 4), 4);
    const Lines l = lines();
    const auto head = std::find(l.begin(), l.end(), listhead);
    ASSERT_NE(head, l.end());
    ASSERT_GE(l.end() - head, 3);
    // A blank, I5 and two G13.5, ten blanks, I5 and two G13.5.
    const std::string g1 = "   1.0000    ";
    const std::string gm1 = "  -1.0000    ";
    const std::string gap(10, ' ');
    EXPECT_EQ(*(head + 1), "     1" + gm1 + gm1 + gap + "    3" + "   3.0000    " + gm1);
    EXPECT_EQ(*(head + 2), "     2" + g1 + "  -1.5000    " + gap + "    4" + g1 + " -0.50000    ");
    EXPECT_EQ(*(head - 1), "    4 POINTS ON CONTOUR.   FMIN=   3.0000       ERRDEF=   1.00    ");
    EXPECT_EQ(*(head - 2), "");
}

// Two half-ellipses on either side of the minimum (1, -1): errors 2 to the
// left and 1 to the right, 0.5 below and 1 above.
void lopsided(int, double *, double *fval, const double *xval, int, void *) {
    const double u = (xval[0] - 1) / (xval[0] < 1 ? 2.0 : 1.0);
    const double v = (xval[1] + 1) / (xval[1] < -1 ? 0.5 : 1.0);
    *fval = 3 + u * u + v * v;
}

// The MINOS points (-1, -1), (1, -1.5), (2, -1), (1, 0) make, in units of
// the widths 3 and 1.5, the gaps 5/9, 2/9, 5/9 and 8/9: the widest closes
// the curve, so the fifth point goes after the last, upper left, and the
// others keep their places.  An odd count lists the middle point alone on
// the last line.
TEST_F(ContourTest, WidestGapIsFilled) {
    Quad q;  // for the definitions only
    q.c[0] = 1;
    q.c[1] = -1;
    define(q);
    vd7flg.printlev = 0;
    vd7cnv.maxcalls = 1000;
    vd7min.tolerance = double(0.1f) * vd7min.up;
    vd7min.tolsave = vd7min.tolerance;
    vdmigr(lopsided, nullptr);
    vd7flg.printlev = 1;
    lines();
    vd7min.tolerance = double(0.05f) * vd7min.up;
    vd7cnv.maxcalls = 100 * (5 + 5) * (2 + 1);
    int nfound = 0;
    vdcont(lopsided, 1, 2, 5, xc, yc, nfound, nullptr);
    ASSERT_EQ(nfound, 5);
    const double x[4] = {-1, 1, 2, 1};
    const double y[4] = {-1, -1.5, -1, 0};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(xc[k], x[k - 1], 0.02) << k;
        EXPECT_NEAR(yc[k], y[k - 1], 0.02) << k;
    }
    EXPECT_LT(xc[5], 1);
    EXPECT_GT(yc[5], -1);
    const double u = (xc[5] - 1) / 2;
    const double v = yc[5] + 1;
    EXPECT_NEAR(u * u + v * v, 1, double(0.05f));
    const Lines l = lines();
    const auto head = std::find(l.begin(), l.end(), listhead);
    ASSERT_NE(head, l.end());
    ASSERT_GE(l.end() - head, 4);
    EXPECT_EQ((head + 1)->substr(0, 6), "     1");
    EXPECT_EQ((head + 1)->substr(32, 15), "              4");
    EXPECT_EQ((head + 2)->substr(32, 15), "              5");
    EXPECT_EQ((head + 3)->substr(0, 6), "     3");
    EXPECT_EQ((head + 3)->size(), 32u);
}

// The heading names how many parameters each point is minimized over; debug
// option 6 plots the four MINOS points first; print level -1 prints nothing.
TEST_F(ContourTest, HeadingDebugPlotAndQuiet) {
    Quad q;
    q.n = 4;
    for (int i = 0; i < 4; ++i) q.a[i][i] = 1 + i;
    q.a[0][3] = q.a[3][0] = 0.5;
    define(q);
    minimize(q);
    vd7flg.printlev = 0;
    vd7flg.dbgopt[6] = 1;
    ASSERT_EQ(contour(q, 1, 4, 4), 4);
    const Lines l = lines();
    EXPECT_TRUE(
        contains(l, " EACH POINT IS A MINIMUM WITH RESPECT TO THE OTHER  2 VARIABLE PARAMETERS."));
    EXPECT_TRUE(contains(l, " Plot of four points found by MINOS"));
    EXPECT_TRUE(contains(l, " Y-AXIS: PARAMETER   4  W         "));
    vd7flg.dbgopt[6] = 0;
    vd7flg.printlev = -1;
    ASSERT_EQ(contour(q, 1, 4, 6), 6);
    EXPECT_EQ(lines(), Lines());
}

// A request of more than 101 points asks for 101; the plot shows 100 of
// them besides the minimum and nothing runs past the point arrays.
TEST_F(ContourTest, ManyPointsAreCut) {
    Quad q = correlated2();
    define(q);
    minimize(q);
    vd7flg.printlev = 0;
    const int nfound = contour(q, 1, 2, 200);
    EXPECT_EQ(nfound, 101);
    for (int k = 1; k <= nfound; ++k) EXPECT_NEAR(rise(q, xc[k], yc[k]), 1, double(0.05f)) << k;
    // The frame of the plot is printed; 20 points by default otherwise.
    EXPECT_TRUE(contains(lines(), "ONE COLUMN="));
    EXPECT_EQ(contour(q, 0, 0, 0), 20);  // both parameters taken from npar = 2
}

// The command: it minimizes first when there is no minimum yet, takes the
// two variable parameters when none are named, asks for at most 101 points,
// and answers 0 when all were found, 4 when fewer, 3 for a user error.
TEST_F(ContourTest, Command) {
    Quad q = correlated2();
    define(q);
    vd7flg.printlev = 0;
    int err = -1;
    const double none[] = {0};
    vdexcm(fcnquad, "VDCONTOUR", none, 0, &err, &q);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(vd7tit.cstatus, "SUCCESSFUL");
    Lines l = lines();
    EXPECT_TRUE(contains(l, " FUNCTION MUST BE MINIMIZED BEFORE CALLING VDContou"));
    EXPECT_TRUE(contains(l, " START VDCONTOUR CALCULATION OF  20 POINTS ON CONTOUR."));
    // Back at the minimum that was found first, with its matrix.
    EXPECT_NEAR(vd7min.amin, q.f0, 1e-6);
    EXPECT_NEAR(vd7ext.extval[1], q.c[0], 1e-3);
    EXPECT_NEAR(vd7ext.extval[2], q.c[1], 1e-3);
    EXPECT_EQ(vd7flg.covstat, 3);

    const double many[] = {2, 1, 200};
    vdexcm(fcnquad, "VDCONTOUR", many, 3, &err, &q);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(contains(lines(), " START VDCONTOUR CALCULATION OF 101 POINTS ON CONTOUR."));

    // No number after a few crossings: fewer points than asked for.
    q.calls = 0;
    q.nanafter = 40;
    const double twenty[] = {1, 2, 20};
    vdexcm(fcnquad, "VDCONTOUR", twenty, 3, &err, &q);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(vd7tit.cstatus, "INCOMPLETE");
    q.nanafter = -1;

    const double same[] = {2, 2, 20};
    vdexcm(fcnquad, "VDCONTOUR", same, 3, &err, &q);
    EXPECT_EQ(err, 3);
    const double three[] = {1, 2, 3};
    vdexcm(fcnquad, "VDCONTOUR", three, 3, &err, &q);
    EXPECT_EQ(err, 3);
    l = lines();
    EXPECT_TRUE(contains(l, " INVALID PARAMETER NUMBERS."));
    EXPECT_TRUE(contains(l, " LESS THAN FOUR POINTS REQUESTED."));
}

// Bad parameter numbers and too few points: the message, nfound -1,
// "USER ERROR", and nothing else of the fit changes; no call of FCN.
TEST_F(ContourTest, UserErrors) {
    struct Case {
        int parx, pary, npts;
        const char *message;
    };
    const Case cases[] = {
        {1, 1, 20, " INVALID PARAMETER NUMBERS."},  // the same parameter
        {0, 2, 20, " INVALID PARAMETER NUMBERS."},
        {-1, 2, 20, " INVALID PARAMETER NUMBERS."},
        {1, 4, 20, " INVALID PARAMETER NUMBERS."},    // a constant
        {1, 7, 20, " INVALID PARAMETER NUMBERS."},    // beyond nuext
        {101, 2, 20, " INVALID PARAMETER NUMBERS."},  // beyond every parameter
        {1, 3, 20, " INVALID PARAMETER NUMBERS."},    // fixed
        {1, 2, 3, " LESS THAN FOUR POINTS REQUESTED."},
        {2, 1, 0, " LESS THAN FOUR POINTS REQUESTED."},
        {2, 1, -5, " LESS THAN FOUR POINTS REQUESTED."},
    };
    Quad q = correlated3();
    define(q, 1);
    minimize(q);
    int fixerr = 1;
    vdfixp(3, fixerr);
    ASSERT_EQ(fixerr, 0);
    vd7flg.printlev = 1;
    const double amin = vd7min.amin;
    const int covstat = vd7flg.covstat;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.parx) + " " + std::to_string(c.pary) + " " +
                     std::to_string(c.npts));
        lines();
        const int calls = vd7cnv.nfcall;
        vd7tit.fromop = "SOMEWHAT";
        int nfound = 99;
        vdcont(fcnquad, c.parx, c.pary, c.npts, xc, yc, nfound, &q);
        EXPECT_EQ(nfound, -1);
        EXPECT_EQ(vd7tit.cstatus, "USER ERROR");
        EXPECT_EQ(vd7tit.fromop, "VDContou");
        EXPECT_EQ(vd7cnv.nfcall, calls);
        EXPECT_EQ(vd7min.amin, amin);
        EXPECT_EQ(vd7flg.covstat, covstat);
        EXPECT_EQ(lines(), Lines({c.message}));
    }
}

// Afterwards the engine is back at the minimum: internal values, function
// value, matrix, errors, status and the number of variable parameters as
// before, the two parameters released in their slots.
TEST_F(ContourTest, StateIsRestored) {
    for (const Quad &q0 : {correlated2(), correlated3()}) {
        vdinit(5, 6, 7);
        Quad q = q0;
        define(q);
        minimize(q);
        const int npar = vd7npr.npar;
        const double amin = vd7min.amin;
        const double edm = vd7min.edm;
        const int covstat = vd7flg.covstat;
        const int minstat = vd7flg.minstat;
        const int strategy = vd7cnv.strategy;
        std::vector<double> xint(vd7int.xint + 1, vd7int.xint + 1 + npar);
        std::vector<double> extval(vd7ext.extval + 1, vd7ext.extval + 1 + npar);
        std::vector<double> errparab(vd7err.errparab + 1, vd7err.errparab + 1 + npar);
        std::vector<double> gcorr(vd7err.gcorr + 1, vd7err.gcorr + 1 + npar);
        const int ntri = npar * (npar + 1) / 2;
        std::vector<double> vhmat(vd7var.vhmat + 1, vd7var.vhmat + 1 + ntri);

        ASSERT_EQ(contour(q, 2, 1, 10), 10);
        EXPECT_EQ(vd7npr.npar, npar);
        EXPECT_EQ(vd7fx1.nfixed, 0);
        EXPECT_EQ(vd7min.amin, amin);
        EXPECT_EQ(vd7min.edm, edm);
        EXPECT_EQ(vd7flg.covstat, covstat);
        EXPECT_EQ(vd7flg.minstat, minstat);
        EXPECT_EQ(vd7cnv.strategy, strategy);
        EXPECT_EQ(vd7cnv.limmode, 0);
        EXPECT_EQ(vd7min.tolsave, 0.5 * double(0.05f));
        for (int i = 1; i <= npar; ++i) {
            EXPECT_EQ(vd7inx.extofint[i], i);
            EXPECT_EQ(vd7inx.intofext[i], i);
            EXPECT_EQ(vd7int.xint[i], xint[i - 1]) << i;
            EXPECT_EQ(vd7ext.extval[i], extval[i - 1]) << i;
            EXPECT_EQ(vd7err.errparab[i], errparab[i - 1]) << i;
            EXPECT_EQ(vd7err.gcorr[i], gcorr[i - 1]) << i;
        }
        for (int k = 1; k <= ntri; ++k) EXPECT_EQ(vd7var.vhmat[k], vhmat[k - 1]) << k;
    }
}

// A contour whose MINOS end runs into a limit puts that point on the limit,
// with the warning, and the other points still lie on the contour where it
// lies inside the limits.
TEST_F(ContourTest, SqueezedByLimit) {
    Quad q = uncorrelated();
    double lo = 0;
    double hi = 10;
    int err = -1;
    vdparm(1, "X", 1.3, 0.1, &lo, &hi, &err);
    ASSERT_EQ(err, 0);
    lo = 0;
    hi = 0;
    vdparm(2, "Y", -0.7, 0.1, &lo, &hi, &err);
    ASSERT_EQ(err, 0);
    minimize(q);
    const double x0 = vd7ext.extval[1];
    vd7flg.printlev = 0;
    const int nfound = contour(q, 1, 2, 8);
    ASSERT_GE(nfound, 4);
    EXPECT_EQ(xc[1], 0.0);
    EXPECT_TRUE(contains(lines(), "Contour squeezed by parameter limits."));
    for (int k = 1; k <= nfound; ++k) {
        EXPECT_GE(xc[k], -1e-12) << k;
        if (xc[k] > 1e-3) {
            EXPECT_NEAR(rise(q, xc[k], yc[k]), 1, double(0.05f)) << k;
        }
    }
    EXPECT_EQ(vd7ext.extval[1], x0);
}

// A function that returns no number: no hang, no crash, a result within the
// arrays and the state put back.  Without its four points the contour
// fails; a crossing lost twice in a row ends it with the points it has, all
// on the contour.
TEST_F(ContourTest, NoNumberFromFcn) {
    struct Case {
        const char *name;
        bool nanbox;
        double nanx, nany;
        int nanafter;  // calls counted from the start of the contour
        bool four;     // the four MINOS points are found
    };
    // The contour of the uncorrelated function: right point (3, -1), top
    // point (1, -0.5).
    const Case cases[] = {
        {"around the top point", true, 0, -0.8, -1, false},
        {"between right and top", true, 1.5, -0.9, -1, true},
        {"from the start", false, 0, 0, 0, false},
        {"after a few calls", false, 0, 0, 6, false},
        {"after the MINOS points", false, 0, 0, 40, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdinit(5, 6, 7);
        Quad q = uncorrelated();
        define(q);
        minimize(q);
        const double amin = vd7min.amin;
        const double x0 = vd7ext.extval[1];
        const double y0 = vd7ext.extval[2];
        q.nanbox = c.nanbox;
        q.nanx = c.nanx;
        q.nany = c.nany;
        q.calls = 0;
        q.nanafter = c.nanafter;
        vd7flg.printlev = 1;
        const int nfound = contour(q, 1, 2, 20);
        EXPECT_EQ(vd7cnv.limmode, 0);
        EXPECT_EQ(vd7fx1.nfixed, 0);
        EXPECT_EQ(vd7npr.npar, 2);
        EXPECT_EQ(vd7ext.extval[1], x0);
        EXPECT_EQ(vd7ext.extval[2], y0);
        const Lines l = lines();
        if (!c.four) {
            EXPECT_EQ(nfound, 0);
            EXPECT_EQ(vd7tit.cstatus, "FAILED    ");
            EXPECT_TRUE(contains(l, " VDCONT UNABLE TO FIND FOUR POINTS."));
            continue;
        }
        ASSERT_GE(nfound, 4);
        ASSERT_LT(nfound, 20);
        EXPECT_EQ(vd7tit.cstatus, "INCOMPLETE");
        EXPECT_EQ(vd7min.amin, amin);
        EXPECT_EQ(vd7flg.covstat, 3);
        EXPECT_TRUE(contains(l, "Cannot find midpoint, try closer."));
        std::string count = std::to_string(nfound);  // as I3
        count.insert(0, 3 - count.size(), ' ');
        EXPECT_TRUE(contains(
            l, " VDCONT CANNOT FIND NEXT POINT ON CONTOUR.  ONLY " + count + " POINTS FOUND."));
        for (int k = 1; k <= nfound; ++k) {
            EXPECT_NEAR(rise(q, xc[k], yc[k]), 1, double(0.05f)) << k;
        }
    }
}

}  // namespace
