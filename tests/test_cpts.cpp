// vdcpts: the VDContour command with its points handed back.  It prints and
// counts exactly what the command does, its points lie on the closed-form
// contour, a short buffer gets the first points, invalid arguments give -1,
// and a user function that throws leaves no sink behind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace vdtest;
using veldan::vd7cnv;

// f = 3 + (x - 0.5)^2 - 1.6 (x - 0.5)(y - 2) + (y - 2)^2: covariance
// a^-1 at UP = 1 with a = [[1, -0.8], [-0.8, 1]].
constexpr double cx = 0.5, cy = 2;

void fcnq(int, double *, double *fval, const double *x, int, void *userarg) {
    const double dx = x[0] - cx, dy = x[1] - cy;
    *fval = 3 + dx * dx - 1.6 * dx * dy + dy * dy;
    if (userarg && --*static_cast<int *>(userarg) == 0) throw std::runtime_error("user");
}

class CptsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        define(1, "x", 0, 0.1);
        define(2, "y", 0, 0.1);
        int err = -1;
        vdexcm(fcnq, "MIGRAD", nullptr, 0, &err, nullptr);
        ASSERT_EQ(err, 0);
        lines();
    }
};

TEST_F(CptsTest, PointsLieOnTheContourAndTheCommandIsTheSame) {
    double x[101], y[101];
    int nfound = -2, err = -2;
    const int calls0 = vd7cnv.nfcall;
    vdcpts(fcnq, 1, 2, 12, x, y, 101, &nfound, &err, nullptr);
    const int calls = vd7cnv.nfcall - calls0;
    const std::vector<std::string> got = lines();
    ASSERT_EQ(nfound, 12);
    EXPECT_EQ(err, 0);
    // On the contour f = fmin + 1: (d^T a d) = 1 for every point.
    for (int k = 0; k < nfound; ++k) {
        const double dx = x[k] - cx, dy = y[k] - cy;
        EXPECT_NEAR(dx * dx - 1.6 * dx * dy + dy * dy, 1.0, 2e-3) << k;
    }
    // The command word as a caller would give it: the same lines and calls.
    fresh_state();
    vdinit(5, 6, 7);
    lines();
    define(1, "x", 0, 0.1);
    define(2, "y", 0, 0.1);
    vdexcm(fcnq, "MIGRAD", nullptr, 0, &err, nullptr);
    lines();
    const double args[3] = {1, 2, 12};
    const int calls1 = vd7cnv.nfcall;
    vdexcm(fcnq, "VDCONTOUR", args, 3, &err, nullptr);
    EXPECT_EQ(vd7cnv.nfcall - calls1, calls);
    EXPECT_EQ(lines(), got);
}

TEST_F(CptsTest, ShortBufferGetsTheFirstPoints) {
    double x[101], y[101];
    int nfound = 0, err = 0;
    vdcpts(fcnq, 1, 2, 8, x, y, 101, &nfound, &err, nullptr);
    ASSERT_EQ(nfound, 8);
    lines();
    double xs[3] = {}, ys[3] = {};
    int n2 = 0;
    vdcpts(fcnq, 1, 2, 8, xs, ys, 3, &n2, &err, nullptr);
    EXPECT_EQ(n2, 8);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(xs[k], x[k]);
        EXPECT_EQ(ys[k], y[k]);
    }
    // Null buffers: only the count.
    vdcpts(fcnq, 1, 2, 4, nullptr, nullptr, 101, &n2, &err, nullptr);
    EXPECT_EQ(n2, 4);
}

TEST_F(CptsTest, InvalidArgumentsGiveMinusOne) {
    double x[101], y[101];
    struct Case {
        int parx, pary, npts;
        const char *line;
    };
    const Case cases[] = {
        {1, 1, 10, " INVALID PARAMETER NUMBERS."},
        {1, 3, 10, " INVALID PARAMETER NUMBERS."},
        {1, 2, 3, " LESS THAN FOUR POINTS REQUESTED."},
    };
    for (const Case &c : cases) {
        int nfound = 5, err = 0;
        vdcpts(fcnq, c.parx, c.pary, c.npts, x, y, 101, &nfound, &err, nullptr);
        EXPECT_EQ(nfound, -1);
        EXPECT_EQ(err, 3);
        const std::vector<std::string> got = lines();
        EXPECT_NE(std::find(got.begin(), got.end(), c.line), got.end()) << c.line;
    }
    // No function: the command is refused before it searches.
    int nfound = 5, err = 0;
    vdcpts(nullptr, 1, 2, 10, x, y, 101, &nfound, &err, nullptr);
    EXPECT_EQ(nfound, -1);
    EXPECT_EQ(err, 3);
}

TEST_F(CptsTest, ThrowingFunctionLeavesNoSinkBehind) {
    double x[101], y[101];
    int countdown = 20, nfound = 0, err = 0;
    EXPECT_THROW(vdcpts(fcnq, 1, 2, 10, x, y, 101, &nfound, &err, &countdown), std::runtime_error);
    // A plain command afterwards finds no sink to write to (the sanitizer
    // build would see a write into the frame of the call that threw).
    const double args[3] = {1, 2, 10};
    vdexcm(fcnq, "VDCONTOUR", args, 3, &err, nullptr);
    EXPECT_EQ(err, 0);
    vdcpts(fcnq, 1, 2, 6, x, y, 101, &nfound, &err, nullptr);
    EXPECT_EQ(nfound, 6);
}

// A user function that, on its first call, runs a VDContour command of its
// own on another engine: that command must not write into the points of
// the vdcpts call it serves.
struct Nest {
    vd_engine *inner;
    bool done = false;
};

void fcnnest(int npar, double *grad, double *fval, const double *x, int iflag, void *userarg) {
    auto *n = static_cast<Nest *>(userarg);
    if (!n->done) {
        n->done = true;
        vd_engine *prev = vdecur();
        vdeuse(n->inner);
        const double args[3] = {1, 2, 30};
        int err = 0;
        vdexcm(fcnq, "VDCONTOUR", args, 3, &err, nullptr);
        vdeuse(prev);
    }
    fcnq(npar, grad, fval, x, iflag, nullptr);
}

TEST_F(CptsTest, CommandInsideTheUserFunctionDoesNotWriteThePoints) {
    double x[101], y[101];
    int nfound = 0, err = 0;
    vdcpts(fcnq, 1, 2, 6, x, y, 101, &nfound, &err, nullptr);
    ASSERT_EQ(nfound, 6);
    lines();

    FILE *null = std::fopen("/dev/null", "w");
    Nest nest{vdenew()};
    vd_engine *prev = vdecur();
    vdeuse(nest.inner);
    vdattach(6, null);
    vdinit(5, 6, 7);
    define(1, "u", 5, 0.1);
    define(2, "v", -5, 0.1);
    vdexcm(fcnq, "MIGRAD", nullptr, 0, &err, nullptr);
    vdeuse(prev);

    double xn[101] = {}, yn[101] = {};
    int nn = 0;
    vdcpts(fcnnest, 1, 2, 6, xn, yn, 101, &nn, &err, &nest);
    EXPECT_TRUE(nest.done);
    ASSERT_EQ(nn, 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(xn[k], x[k]);
        EXPECT_EQ(yn[k], y[k]);
    }
    for (int k = 6; k < 101; ++k) EXPECT_EQ(xn[k], 0) << k;
    vdedel(nest.inner);
    std::fclose(null);
}

}  // namespace
