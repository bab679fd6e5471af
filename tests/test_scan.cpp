// The parameter scan: the grid of each case, the new minimum it keeps, the
// range message, and a point list longer than the plot arrays.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "minimize/minimize.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Rec {
    std::function<double(const double *)> f;
    std::vector<std::array<double, 2>> x;
};

void fcnrec(int, double *, double *fval, const double *xval, int iflag, void *userarg) {
    auto *r = static_cast<Rec *>(userarg);
    EXPECT_EQ(iflag, 4);
    r->x.push_back({xval[0], xval[1]});
    *fval = r->f(xval);
}

bool has(const Lines &l, const std::string &s) {
    for (const auto &x : l) {
        if (x == s) return true;
    }
    return false;
}

class ScanTest : public vdtest::EngineTest {
  protected:
    static void define(int k, double v, double s, double lo = 0, double hi = 0) {
        int err = -1;
        vdparm(k, ("P" + std::to_string(k)).c_str(), v, s, &lo, &hi, &err);
        ASSERT_EQ(err, 0);
    }
    // The first call made, so that the record holds the scan's calls only.
    static void start(Rec &r) {
        vdamin(fcnrec, &r);
        r.x.clear();
    }
    // SCAN's four arguments as the executor stores them.
    void run(Rec &r, double parno, double numpts = 0, double from = 0, double to = 0) {
        vd7arg.cmdarg[1] = parno;
        vd7arg.cmdarg[2] = numpts;
        vd7arg.cmdarg[3] = from;
        vd7arg.cmdarg[4] = to;
        lines();
        vdscan(fcnrec, &r);
    }
};

// The grid of each case: without limits the error range binned by vdbins
// (best 5 +- 5 in at most 10 bins is 0 to 12 by 2) or the range given
// (either order); with limits from limit to limit, or the part of the range
// given that lies within them.
TEST_F(ScanTest, GridPointsOfTheFourCases) {
    struct Case {
        const char *name;
        double lo, hi;  // limits; 0 and 0: none
        double numpts, from, to;
        std::vector<double> grid;
    };
    const Case cases[] = {
        {"no limits, error range", 0, 0, 10, 0, 0, {0, 2, 4, 6, 8, 10, 12}},
        {"no limits, range", 0, 0, 5, 3, 1, {1, 1.5, 2, 2.5, 3}},
        // Ends that are not numbers are not given.
        {"no limits, range not a number", 0, 0, 10, nan, nan, {0, 2, 4, 6, 8, 10, 12}},
        {"limits, one end not a number", 0, 8, 5, nan, 2, {0, 0.5, 1, 1.5, 2}},
        {"limits, no range", 0, 8, 5, 0, 0, {0, 2, 4, 6, 8}},
        {"limits, range", 0, 8, 5, -1, 2, {0, 0.5, 1, 1.5, 2}},
        // A count short of an integer by less than 0.01 is that integer.
        {"limits, range, numpts 4.995", 0, 8, 4.995, 6, 10, {6, 6.5, 7, 7.5, 8}},
    };
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, 5, 5, c.lo, c.hi);
        Rec r{[](const double *x) { return (x[0] - 5) * (x[0] - 5); }, {}};
        start(r);
        run(r, 1, c.numpts, c.from, c.to);
        ASSERT_EQ(r.x.size(), c.grid.size()) << c.name;
        for (size_t k = 0; k < c.grid.size(); ++k) {
            EXPECT_DOUBLE_EQ(r.x[k][0], c.grid[k]) << c.name << " point " << k + 1;
        }
        // The start was the minimum: nothing changes.
        EXPECT_EQ(vd7ext.extval[1], 5) << c.name;
        EXPECT_EQ(vd7min.amin, 0) << c.name;
        EXPECT_EQ(vd7tit.cstatus, "NO CHANGE") << c.name;
        EXPECT_TRUE(lines().empty()) << c.name;
    }
}

// Counts: none, 0 or 1 give 41, more than 101 gives 101.
TEST_F(ScanTest, NumberOfPoints) {
    const double counts[] = {0, 1, 0.995, 500};
    const size_t expect[] = {41, 41, 41, 101};
    for (int k = 0; k < 4; ++k) {
        vdinit(5, 6, 7);
        vd7flg.printlev = -1;
        define(1, 0.5, 0.1, 0, 4);
        Rec r{[](const double *x) { return x[0]; }, {}};
        start(r);
        run(r, 0, counts[k]);
        ASSERT_EQ(r.x.size(), expect[k]) << counts[k];
        EXPECT_EQ(r.x.front()[0], 0) << counts[k];
        EXPECT_NEAR(r.x.back()[0], 4, 1e-12) << counts[k];
    }
}

// A requested range that misses the limits: the message, whatever the print
// level, no evaluation of that parameter, and the next one is scanned.
TEST_F(ScanTest, RangeOutsideTheLimits) {
    vd7flg.printlev = -1;
    define(1, 1, 0.5, 0, 4);
    define(2, 5, 0.5);
    Rec r{[](const double *x) { return x[0] + x[1]; }, {}};
    start(r);
    run(r, 0, 3, 5, 6);
    const Lines l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], " REQUESTED RANGE OUTSIDE LIMITS FOR PARAMETER   1");
    EXPECT_EQ(l[1], "");
    // Only parameter 2 was scanned, over 5 .. 6.
    ASSERT_EQ(r.x.size(), 3u);
    for (const auto &x : r.x) EXPECT_EQ(x[0], 1);
    EXPECT_EQ(r.x[0][1], 5);
    EXPECT_EQ(r.x[2][1], 6);
}

// A grid point below amin becomes the parameter's value at the end of its
// scan; the next parameter's scan starts from there.
TEST_F(ScanTest, LowerPointBecomesTheNewValue) {
    vd7flg.printlev = -1;
    define(1, 0, 1);
    define(2, 0, 1);
    Rec r{[](const double *x) {
              return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2) + 0.5 * x[1];
          },
          {}};
    start(r);
    EXPECT_EQ(vd7min.amin, 5);
    run(r, 0, 7, -3, 3);
    ASSERT_EQ(r.x.size(), 14u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(r.x[k][0], -3 + k);
        EXPECT_EQ(r.x[k][1], 0);  // parameter 2 waits at its start
    }
    for (int k = 7; k < 14; ++k) {
        EXPECT_EQ(r.x[k][0], 1);  // parameter 1 at its best grid value
        EXPECT_EQ(r.x[k][1], -3 + (k - 7));
    }
    // f(1, x2) = (x2 - 2)^2 + x2 / 2 is lowest on the grid at x2 = 2.
    EXPECT_EQ(vd7ext.extval[1], 1);
    EXPECT_EQ(vd7ext.extval[2], 2);
    EXPECT_EQ(vd7int.xint[1], 1);
    EXPECT_EQ(vd7int.xint[2], 2);
    EXPECT_EQ(vd7min.amin, 1);
    EXPECT_EQ(vd7tit.cstatus, "IMPROVED");
}

// 2.95 is parameter 3 (0.1 is added), also when it is not variable.
TEST_F(ScanTest, ParameterNumberIsRounded) {
    vd7flg.printlev = -1;
    define(1, 0, 1);
    define(2, 0, 1);
    define(3, 0, 1);
    Rec r{[](const double *x) { return x[0] * x[0] + x[1] * x[1]; }, {}};
    start(r);
    run(r, 0.95, 3, -1, 1);
    ASSERT_EQ(r.x.size(), 3u);
    EXPECT_EQ(r.x[0][0], -1);
    EXPECT_EQ(r.x[0][1], 0);

    define(4, 0, 0);  // a constant
    start(r);
    run(r, 3.95, 3, -1, 1);
    EXPECT_TRUE(r.x.empty());
    EXPECT_EQ(lines(), Lines{" PARAMETER   4 NOT VARIABLE."});
}

// The header line of each plot, the page-throw code in the first column;
// the final report from print level 0; nothing at -1.
TEST_F(ScanTest, PrintLevels) {
    define(1, 0, 1);
    Rec r{[](const double *x) { return x[0] * x[0]; }, {}};
    start(r);
    const std::string head = "0SCAN OF PARAMETER NO.  1,  P1        ";
    vd7flg.printlev = 1;
    run(r, 1, 5, -1, 1);
    Lines l = lines();
    EXPECT_TRUE(has(l, head));
    EXPECT_GT(l.size(), 10u);  // the plot
    vd7iou.pagethr = 1;
    run(r, 1, 5, -1, 1);
    EXPECT_TRUE(has(lines(), "1SCAN OF PARAMETER NO.  1,  P1        "));

    vd7flg.printlev = 0;
    run(r, 1, 5, -1, 1);
    l = lines();
    EXPECT_FALSE(has(l, head));
    ASSERT_EQ(l.size(), 7u);  // the report: empty line, 2 headers, empty line, 2 headings, 1 line
    EXPECT_EQ(l[1].rfind(" FCN=", 0), 0u);

    vd7flg.printlev = -1;
    run(r, 1, 5, -1, 1);
    EXPECT_TRUE(lines().empty());
}

// The longest point list: 101 points asked, the error range 0.05 +- 50
// binned in 101 bins of 1 from -50 to 51, so 102 grid points behind the two
// leading points.  All are evaluated and the last one, the lowest, is kept;
// the plot arrays hold the first 100 points and the last one, and nothing
// beside them is touched.
TEST_F(ScanTest, LongestScanStaysInsideThePlotArrays) {
    for (int printlev : {0, 1}) {
        vdinit(5, 6, 7);
        vd7flg.printlev = printlev;
        define(1, 0.05, 50);
        Rec r{[](const double *x) { return (x[0] - 60) * (x[0] - 60); }, {}};
        start(r);
        vd7rpt.ptx[0] = -7;
        vd7rpt.pty[0] = -8;
        vd7cpt.ptch[0] = '#';
        run(r, 1, 101);
        ASSERT_EQ(r.x.size(), 102u);
        for (int k = 0; k < 102; ++k) EXPECT_EQ(r.x[k][0], -50 + k);
        EXPECT_EQ(vd7ext.extval[1], 51);
        EXPECT_EQ(vd7min.amin, 81);
        EXPECT_EQ(vd7rpt.ptx[0], -7);
        EXPECT_EQ(vd7rpt.pty[0], -8);
        EXPECT_EQ(vd7cpt.ptch[0], '#');
        if (printlev == 0) {
            // Not plotted: the list as stored.
            EXPECT_EQ(vd7rpt.ptx[1], 0.05);
            EXPECT_EQ(vd7cpt.ptch[1], ' ');
            EXPECT_EQ(vd7rpt.ptx[2], 0.05);
            EXPECT_EQ(vd7cpt.ptch[2], 'X');
            EXPECT_EQ(vd7rpt.ptx[3], -50);
            EXPECT_EQ(vd7rpt.ptx[100], 47);
            EXPECT_EQ(vd7rpt.ptx[101], 51);
            EXPECT_EQ(vd7rpt.pty[101], 81);
            EXPECT_EQ(vd7cpt.ptch[101], '*');
        } else {
            EXPECT_TRUE(has(lines(), "0SCAN OF PARAMETER NO.  1,  P1        "));
        }
    }
}

// Values that are not numbers are never a new minimum; the scan ends.
TEST_F(ScanTest, NotANumberNeitherHangsNorCrashes) {
    vd7flg.printlev = 1;
    define(1, 2, 1);
    define(2, 3, 1, 0, 10);
    Rec r{[](const double *) { return nan; }, {}};
    start(r);
    run(r, 0);
    // 41 points for the limited parameter, 41 or 42 for the binned one.
    EXPECT_GE(r.x.size(), 82u);
    EXPECT_LE(r.x.size(), 83u);
    EXPECT_EQ(vd7ext.extval[1], 2);
    EXPECT_EQ(vd7ext.extval[2], 3);
    EXPECT_EQ(vd7tit.cstatus, "NO CHANGE");
    lines();

    // NaN only on part of the grid: the lowest number is still found.
    Rec part{[](const double *x) { return x[0] > 2.5 ? nan : (x[0] - 2.2) * (x[0] - 2.2); }, {}};
    vd7min.amin = 9;
    run(part, 1, 11, 0, 5);
    EXPECT_EQ(part.x.size(), 11u);
    EXPECT_DOUBLE_EQ(vd7ext.extval[1], 2.0);
    EXPECT_EQ(vd7tit.cstatus, "IMPROVED");
}

}  // namespace
