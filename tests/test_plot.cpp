// The character plot and its binning: bin widths and bounds, the picture
// row by row, the overprint character, the cross-hair, and a plot that stays
// inside its arrays whatever it is given.
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

struct BinCase {
    double lo, hi;
    int nwant;
    double binw, binlo, binhi;
    int nbin;
};

TEST(Bins, WidthsAndBounds) {
    const BinCase cases[] = {
        // The upper bound always gets one bin of room above hi.
        {0, 10, 10, 2, 0, 12, 6},
        // Width 0.2 gives 5 bins, exactly half the budget: tried again with
        // one bin more, the width is the single-precision 0.1.
        {0, 1, 10, 0.10000000149011612, 0, 1.0000000149011612, 10},
        // One bin asked for, two came out: double width, one bin.
        {0, 1, 1, 2, 0, 2, 1},
        {0.5, 99.5, 100, 1, 0, 100, 100},
        // The ends in either order.
        {10, 0, 10, 2, 0, 12, 6},
        // Equal ends make an interval one unit wide.
        {3, 3, 10, 0.20000000298023224, 2.8000000417232513, 4.0000000596046448, 6},
        // A negative lower end below a multiple of the width: one bin more.
        {-0.5, 3.5, 5, 1, -1, 4, 5},
    };
    for (const BinCase &c : cases) {
        double binlo = 0;
        double binhi = 0;
        double binw = 0;
        int nbin = 0;
        vdbins(c.lo, c.hi, c.nwant, binlo, binhi, nbin, binw);
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.nwant);
        EXPECT_EQ(binw, c.binw);
        EXPECT_EQ(binlo, c.binlo);
        EXPECT_EQ(binhi, c.binhi);
        EXPECT_EQ(nbin, c.nbin);
    }
}

TEST(Bins, GivenWidthAndSharedVariables) {
    // nwant -1 uses the width passed in; binlo and binhi may be lo and hi.
    double lo = 0.3;
    double hi = 2.1;
    double binw = 0.5;
    int nbin = 0;
    vdbins(lo, hi, -1, lo, hi, nbin, binw);
    EXPECT_EQ(binw, 0.5);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2.5);
    EXPECT_EQ(nbin, 5);
}

TEST(Bins, WidthIsOneTwoTwoAndAHalfOrFiveTimesAPowerOfTen) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 2000; ++k) {
        const double scale = std::pow(10.0, static_cast<int>(gen() % 20) - 10);
        const double lo = u(gen) * scale;
        const double hi = u(gen) * scale;
        const int nwant = 2 + static_cast<int>(gen() % 120);
        double binlo, binhi, binw = 0;
        int nbin;
        vdbins(lo, hi, nwant, binlo, binhi, nbin, binw);
        SCOPED_TRACE(testing::Message() << lo << " " << hi << " " << nwant);
        const double m = binw / std::pow(10.0, std::floor(std::log10(binw) + 1e-9));
        const bool known = std::fabs(m - 1) < 1e-5 || std::fabs(m - 2) < 1e-5 ||
                           std::fabs(m - 2.5) < 1e-5 || std::fabs(m - 5) < 1e-5;
        EXPECT_TRUE(known) << binw;
        EXPECT_LE(binlo, std::min(lo, hi));
        EXPECT_GE(binhi, std::max(lo, hi));
        EXPECT_GE(nbin, 1);
        EXPECT_LE(nbin, nwant + 1);
    }
}

TEST(Bins, EndsThatCannotBeBinnedGiveOneBin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ends[][2] = {{nan, 1}, {0, inf}, {-1e308, 1e308}, {-inf, inf}};
    for (const auto &e : ends) {
        double binlo, binhi, binw = 0;
        int nbin = -5;
        vdbins(e[0], e[1], 60, binlo, binhi, nbin, binw);
        EXPECT_EQ(nbin, 1);
        EXPECT_GT(binw, 0);
        EXPECT_TRUE(std::isfinite(binw));
    }
    // Equal ends so far from 0 that adding a unit is lost still get bins.
    double binlo, binhi, binw = 0;
    int nbin;
    vdbins(1e20, 1e20, 10, binlo, binhi, nbin, binw);
    EXPECT_GT(binw, 0);
    EXPECT_LE(binlo, 1e20);
    EXPECT_GT(binhi, 1e20);
    EXPECT_GE(nbin, 1);
    EXPECT_LE(nbin, 11);
}

class PlotTest : public vdtest::EngineTest {
  protected:
    // Plots points given as (x, y, character) on unit 6.
    Lines plot(const std::vector<std::tuple<double, double, char>> &pts, int width, int length) {
        lines();
        const int n = static_cast<int>(pts.size());
        for (int k = 1; k <= n; ++k) {
            vd7rpt.ptx[k] = std::get<0>(pts[static_cast<size_t>(k - 1)]);
            vd7rpt.pty[k] = std::get<1>(pts[static_cast<size_t>(k - 1)]);
            vd7cpt.ptch[k] = std::get<2>(pts[static_cast<size_t>(k - 1)]);
        }
        vdplot(vd7rpt.ptx, vd7rpt.pty, vd7cpt.ptch, n, 6, width, length);
        return lines();
    }
};

// Rows of the picture: a labelled row is a blank, the value in G14.7, " .."
// and the row; an unlabelled one 18 blanks and the row.
std::string lab(const std::string &g14, const std::string &row) {
    return " " + g14 + " .." + row;
}
std::string unl(const std::string &row) {
    return std::string(18, ' ') + row;
}

// Four points on a 10 by 10 budget.  Both axes bin to width 1 over [0, 9]
// and [1, 10] (9 bins each, 11 rows and columns with the frame); x maps to
// column x + 2 and y to row 12 - y.  The origin is the middle (4.5, 5.5):
// column 6, row 6.  B (3, 5.5) and D (3.3, 5.2) share the cell of row 6,
// column 5, on the dotted row.
const Lines four_points = {
    lab("  10.00000    ", "..........."),
    unl(".    .    ."),
    lab("  8.000000    ", ".    .   C."),
    unl(".    .    ."),
    lab("  6.000000    ", ".    .    ."),
    unl("....&......"),
    lab("  4.000000    ", ".    .    ."),
    unl(".    .    ."),
    lab("  2.000000    ", ".    .    ."),
    unl(". A  .    ."),
    lab("  0.000000    ", "..........."),
    unl("/         /"),
    std::string(12, ' ') + " 0.000    " + " 10.00    ",
    std::string(25, ' ') + "ONE COLUMN=" + " 1.000000    " + "   Overprint character is &   ",
};

TEST_F(PlotTest, SmallPlotLineByLine) {
    const Lines got = plot({{1, 2, 'A'}, {3, 5.5, 'B'}, {8, 9, 'C'}, {3.3, 5.2, 'D'}}, 30, 10);
    EXPECT_EQ(got, four_points);
}

TEST_F(PlotTest, BudgetsOfAtLeastTenBins) {
    // Below 30 columns of width and 10 lines of length the budget is 10:
    // the picture is the same as with 30 by 10.
    const int sizes[][2] = {{0, 0}, {29, 9}, {-7, -7}, {INT_MIN, INT_MIN}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " " << s[1]);
        EXPECT_EQ(plot({{1, 2, 'A'}, {3, 5.5, 'B'}, {8, 9, 'C'}, {3.3, 5.2, 'D'}}, s[0], s[1]),
                  four_points);
    }
}

TEST_F(PlotTest, BlankFirstPointIsTheInvisibleOrigin) {
    // The scan layout: a blank origin and an "X" at the same place.  x maps
    // to column x + 1 over [1, 9], y to row 10 - y over [0, 8].  The two
    // stars of row 2, column 3 are the same character: no overprint.
    const Lines got =
        plot({{5, 4, ' '}, {5, 4, 'X'}, {2, 7.1, '*'}, {2.3, 7.2, '*'}, {8, 1, '*'}}, 30, 10);
    const Lines want = {
        lab("  8.000000    ", ".........."),
        unl(". *  .   ."),
        lab("  6.000000    ", ".    .   ."),
        unl(".    .   ."),
        lab("  4.000000    ", ".    .   ."),
        unl(".....X...."),
        lab("  2.000000    ", ".    .   ."),
        unl(".    .   ."),
        lab("  0.000000    ", ".    .  *."),
        lab(" -1.000000    ", ".........."),
        unl("/         "),
        std::string(12, ' ') + " 1.000    ",
        std::string(25, ' ') + "ONE COLUMN=" + " 1.000000    " + std::string(30, ' '),
    };
    EXPECT_EQ(got, want);
}

TEST_F(PlotTest, BlankOriginAloneShowsTheDot) {
    const Lines got = plot({{5, 4, ' '}, {2, 7.2, '*'}, {8, 1, '*'}}, 30, 10);
    ASSERT_EQ(got.size(), 13u);
    EXPECT_EQ(got[5], unl(".........."));
}

TEST_F(PlotTest, FewerThanTwoPointsPrintNothing) {
    EXPECT_TRUE(plot({{1, 1, 'A'}}, 80, 30).empty());
    EXPECT_TRUE(plot({}, 80, 30).empty());
}

TEST_F(PlotTest, EqualValuesShareOneRow) {
    const Lines got = plot({{1, 3, 'A'}, {2, 3, 'B'}, {4, 3, 'C'}, {7, 3, 'D'}}, 80, 30);
    int rows = 0;
    for (const std::string &l : got) {
        if (l.find('A') != std::string::npos) {
            ++rows;
            EXPECT_NE(l.find('B'), std::string::npos);
            EXPECT_NE(l.find('C'), std::string::npos);
            EXPECT_NE(l.find('D'), std::string::npos);
        }
    }
    EXPECT_EQ(rows, 1);
}

TEST_F(PlotTest, WidestPlotHasOneHundredBins) {
    // Width 200: budget 100; x over 0.5..99.5 bins to width 1, 100 bins, a
    // row of 102 characters after 18 columns of label, and 11 axis values.
    std::vector<std::tuple<double, double, char>> pts;
    for (int k = 0; k <= 99; ++k) pts.emplace_back(0.5 + k, k % 7, 'o');
    const Lines got = plot(pts, 200, 30);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 120u);
    const std::string &axis = got[got.size() - 3];
    EXPECT_EQ(axis.size(), 120u);
    for (int c = 0; c < 102; ++c) {
        EXPECT_EQ(axis[static_cast<size_t>(18 + c)], c % 10 == 0 ? '/' : ' ') << c;
    }
    EXPECT_EQ(got[got.size() - 2].size(), 12u + 11 * 10);
}

TEST_F(PlotTest, NoMoreThanTheSharedArraysHold) {
    // A count past the 101 plot entries is cut to them: the entries beyond
    // are neither read nor rewritten.
    double px[131];
    double py[131];
    char pch[131];
    for (int k = 1; k <= 130; ++k) {
        px[k] = k;
        py[k] = k % 13;
        pch[k] = 'a' + static_cast<char>(k % 26);
    }
    lines();
    vdplot(px, py, pch, 130, 6, 80, 30);
    EXPECT_FALSE(lines().empty());
    for (int k = 102; k <= 130; ++k) {
        EXPECT_EQ(px[k], k);
        EXPECT_EQ(py[k], k % 13);
        EXPECT_EQ(pch[k], 'a' + static_cast<char>(k % 26));
    }
}

TEST_F(PlotTest, ValuesThatAreNotNumbersArePassedOver) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The finite points are drawn as without the others.
    const Lines got = plot({{1, 2, 'A'},
                            {4, nan, 'N'},
                            {3, 5.5, 'B'},
                            {8, 9, 'C'},
                            {nan, 3, 'M'},
                            {3.3, 5.2, 'D'},
                            {5, inf, 'I'},
                            {-inf, 4, 'J'}},
                           30, 10);
    EXPECT_EQ(got, four_points);
}

TEST_F(PlotTest, AnyInputStaysInsideTheFrame) {
    std::mt19937 gen(5);
    const double specials[] = {0,
                               1,
                               -1,
                               1e300,
                               -1e300,
                               1e-300,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min()};
    std::uniform_real_distribution<double> u(-1, 1);
    for (int t = 0; t < 300; ++t) {
        std::vector<std::tuple<double, double, char>> pts;
        const int n = static_cast<int>(gen() % 20);
        const double scale = std::pow(10.0, static_cast<int>(gen() % 60) - 30);
        for (int k = 0; k < n; ++k) {
            double x = u(gen) * scale;
            double y = u(gen) * scale + 1e15 * (t % 3 == 0);
            if (gen() % 6 == 0) x = specials[gen() % 10];
            if (gen() % 6 == 0) y = specials[gen() % 10];
            pts.emplace_back(x, y, "AB* ."[gen() % 5]);
        }
        const int width = static_cast<int>(gen() % 200) - 20;
        const int length = static_cast<int>(gen() % 60) - 5;
        const Lines got = plot(pts, width, length);
        for (const std::string &l : got) EXPECT_LE(l.size(), 18u + 110u);
    }
}

}  // namespace
