// The contour map: the cells each level crosses on quadratic functions with
// known errors, the marks of the minimum and of the axes, the grid size, the
// labels, ranges cut by limits, and the requests it refuses.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

// f = base + ((x - cx)/sx)^2 + ((y - cy)/sy)^2 in parameters 1 and 2, so that
// with UP = 1 the k-error contour is the ellipse of "radius" k and the errors
// are sx and sy.  Every call is counted here, the engine's count aside.
struct Bowl {
    double cx, cy, sx, sy, base;
};
Bowl bowl;
int ncalls = 0;

double r2(double x, double y) {
    const double u = (x - bowl.cx) / bowl.sx;
    const double v = (y - bowl.cy) / bowl.sy;
    return u * u + v * v;
}
void bowlfcn(int, double *, double *fval, const double *xval, int, void *) {
    ++ncalls;
    *fval = bowl.base + r2(xval[0], xval[1]);
}
void nanfcn(int, double *, double *fval, const double *, int, void *) {
    ++ncalls;
    *fval = std::numeric_limits<double>::quiet_NaN();
}

std::string gfield(double v) {
    Line l;
    l.g(v, 12, 4);
    return std::string(l.view());
}

class CntrMapTest : public vdtest::EngineTest {
  protected:
    // Parameters 1 and 2 at the centre of the bowl (parameter 3 a constant),
    // with an accurate matrix whose errors are the bowl's, so the range is
    // known exactly.
    void define(const Bowl &b, double lo1 = 0, double up1 = 0) {
        bowl = b;
        int err = 0;
        double z = 0;
        vdparm(1, "XPAR", b.cx, 0.1, &lo1, &up1, &err);
        ASSERT_EQ(err, 0);
        vdparm(2, "YPAR", b.cy, 0.1, &z, &z, &err);
        ASSERT_EQ(err, 0);
        vdparm(3, "CONST", 7, 0, &z, &z, &err);
        ASSERT_EQ(err, 0);
        vdexin(vd7int.xint);
        vd7min.amin = b.base;
        vd7flg.covstat = 3;
        vd7err.errparab[1] = b.sx;
        vd7err.errparab[2] = b.sy;
        lines();
    }
    int map(vd_fcn fcn, int px, int py, double span, double grid) {
        vd7arg.cmdarg[3] = span;
        vd7arg.cmdarg[4] = grid;
        ncalls = 0;
        int istat = -1;
        vdcntr(fcn, px, py, istat, nullptr);
        return istat;
    }
};

// The map a correct engine prints for the bowl: the grid, the level crossed
// in each cell from the four corner values, the backgrounds, the axis and
// the labels, all worked out here from the range alone.
struct Expected {
    int nx, ny, colmin, colzero;
    double xlo, xup, ylo, yup;
    Lines map;  // the ny map lines
};

Expected expect(double x0, double y0, double xlo, double xup, double ylo, double yup, int nx,
                int ny) {
    Expected e{nx, ny, 0, 0, xlo, xup, ylo, yup, {}};
    const double bx = (xup - xlo) / nx;
    const double by = (yup - ylo) / ny;
    e.colmin = static_cast<int>((x0 - xlo) * nx / (xup - xlo)) + 1;
    auto xg = [&](int ix) { return xlo + (ix - 1) * bx; };
    for (int ix = 1; ix <= nx; ++ix) {
        if (xg(ix) < 0 && xg(ix + 1) > 0) e.colzero = ix;
    }
    const std::string digits = "0123456789ABCDEFGHIJ";
    double ycur = yup;
    for (int r = 1; r <= ny; ++r) {
        const double ynew = ycur - by;
        std::string row(static_cast<size_t>(nx + 1), ' ');  // row[k - 1] is cell k
        if (ycur > 0 && 0 > ynew) {
            row.assign(static_cast<size_t>(nx + 1), '-');
            if (e.colzero > 0) row[static_cast<size_t>(e.colzero - 1)] = '+';
        } else if (ycur > y0 && y0 > ynew) {
            row.assign(static_cast<size_t>(nx + 1), '*');
        } else {
            row[static_cast<size_t>(e.colmin - 1)] = '*';
            if (e.colzero > 0) row[static_cast<size_t>(e.colzero - 1)] = ':';
        }
        for (int ix = 1; ix <= nx; ++ix) {
            // Rise above the minimum at the corners, in units of UP.
            const double c[4] = {r2(xg(ix), ycur), r2(xg(ix + 1), ycur), r2(xg(ix), ynew),
                                 r2(xg(ix + 1), ynew)};
            double lo = c[0], hi = c[0];
            for (double v : c) lo = std::min(lo, v), hi = std::max(hi, v);
            // Level 0 lies 0.01 above the minimum, level k at k squared.
            for (int k = 0; k < 20; ++k) {
                const double level = k == 0 ? double(0.01f) : double(k * k);
                if (level > lo) {
                    if (level < hi) row[static_cast<size_t>(ix - 1)] = digits[k];
                    break;
                }
            }
        }
        e.map.push_back(" " + gfield(ynew + by / 2) + " " + row.substr(0, nx));
        ycur = ynew;
    }
    return e;
}

// The whole printout against the expectation.
void compare(const Lines &got, const Expected &e, double x0) {
    const bool xzero = e.colzero > 0;
    ASSERT_EQ(got.size(), static_cast<size_t>(e.ny + (xzero ? 7 : 6) - (e.nx > 26 ? 1 : 0)));
    size_t k = 0;
    EXPECT_EQ(got[k++], " Y-AXIS: PARAMETER   2: YPAR      ");
    if (xzero) {
        EXPECT_EQ(got[k++], std::string(12 + e.colzero, ' ') + "X=0");
    }
    for (int r = 0; r < e.ny; ++r) {
        EXPECT_EQ(got[k++], e.map[static_cast<size_t>(r)]) << r + 1;
    }
    std::string axis(static_cast<size_t>(e.nx), ' ');
    axis[0] = axis[static_cast<size_t>(e.nx - 1)] = 'I';
    if (e.colmin <= e.nx) axis[static_cast<size_t>(e.colmin - 1)] = 'I';
    EXPECT_EQ(got[k++], std::string(14, ' ') + axis);
    if (e.nx <= 26) {
        const int gapa = std::max(e.nx - 12, 2);
        EXPECT_EQ(got[k++],
                  std::string(8, ' ') + gfield(e.xlo) + std::string(gapa, ' ') + gfield(e.xup));
        EXPECT_EQ(got[k++], std::string(14 + gapa / 2, ' ') + gfield(x0));
    } else {
        const int gapa = std::max(e.nx - 24, 2) / 2;
        const int gapb = gapa > 10 ? gapa - 6 : gapa;
        EXPECT_EQ(got[k++], std::string(8, ' ') + gfield(e.xlo) + std::string(gapa, ' ') +
                                gfield(x0) + std::string(gapb, ' ') + gfield(e.xup));
    }
    EXPECT_EQ(got[k++], "       X-AXIS: PARAMETER  1: XPAR        ONE COLUMN=" +
                            gfield((e.xup - e.xlo) / e.nx));
    EXPECT_EQ(got[k++],
              " FUNCTION VALUES: F(I)=" + gfield(vd7min.amin) + " +" + gfield(1.0) + " *I**2");
}

// The cells of one level, as (row, column) pairs.
std::vector<std::pair<int, int>> cells(const Expected &e, char c) {
    std::vector<std::pair<int, int>> out;
    for (int r = 0; r < e.ny; ++r) {
        for (int ix = 1; ix <= e.nx; ++ix) {
            if (e.map[static_cast<size_t>(r)][static_cast<size_t>(13 + ix)] == c) {
                out.push_back({r + 1, ix});
            }
        }
    }
    return out;
}

TEST_F(CntrMapTest, LevelsCrossTheCellsOfTheirEllipses) {
    // Centre (3, -5), errors 0.5 and 2: the range is [2, 4] x [-9, -1].
    // The page of 80 by 30 gives 25 columns and 23 rows.
    define({3, -5, 0.5, 2, 5});
    ASSERT_EQ(map(bowlfcn, 1, 2, 0, 0), 0);
    const Lines got = lines();
    const Expected e = expect(3, -5, 2, 4, -9, -1, 25, 23);
    compare(got, e, 3);

    // The 1-cells ring the minimum: each is crossed by the one-error ellipse,
    // and there are cells of it on every side of the centre.
    const auto ones = cells(e, '1');
    ASSERT_FALSE(ones.empty());
    int left = 0, right = 0, above = 0, below = 0;
    for (auto [r, ix] : ones) {
        if (ix < e.colmin) ++left;
        if (ix > e.colmin) ++right;
        if (r < 12) ++above;
        if (r > 12) ++below;
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
    // The two-error ellipse touches the left and right edges of the map in
    // the row of the minimum, which is drawn as a row of "*".
    const std::string &mid = got[1 + 11];
    EXPECT_EQ(mid[14], '2');
    EXPECT_EQ(mid[14 + 24], '2');
    EXPECT_EQ(mid[15], '*');
    // The minimum's column carries "*" in a row no level crosses there.
    EXPECT_EQ(got[2][14 + e.colmin - 1], '*');

    // One call per grid point, none of them counted; the two parameters are
    // back at their values.
    EXPECT_EQ(ncalls, 26 * 24);
    EXPECT_EQ(vd7cnv.nfcall, 0);
    EXPECT_EQ(vd7ext.extval[1], 3);
    EXPECT_EQ(vd7ext.extval[2], -5);
}

TEST_F(CntrMapTest, RangesGridsAndMarks) {
    struct Case {
        const char *what;
        Bowl b;
        double lo1, up1;  // limits of parameter 1 (0, 0: none)
        double span, grid;
        int nx, ny;
        bool xzero;  // an X=0 line expected
    };
    const Case cases[] = {
        // x from -1.7 to 2.3 and y from -2.2 to 1.8: an X=0 line with a
        // column of ":" and a row of "-" with "+" where they meet.
        {"straddles both zeros", {0.3, -0.2, 1, 1, 2}, 0, 0, 0, 0, 25, 23, true},
        // A grid point exactly on 0 is no change of sign between two points.
        {"grid point on zero", {1, 4, 0.5, 1, 0}, 0, 0, 0, 0, 25, 23, false},
        {"grid argument 5 gives 11 by 11", {3, -5, 0.5, 2, 5}, 0, 0, 0, 5, 11, 11, false},
        {"span 1, grid 40", {3, -5, 0.5, 2, 5}, 0, 0, 1, 40, 40, 40, false},
        // The range stops at the upper limit of parameter 1.
        {"cut at a limit", {3, -5, 0.5, 2, 5}, 0, 3.4, 0, 0, 25, 23, false},
        // The widest map: 114 columns and 114 rows, whatever is asked for
        // (an uncounted FCN call per cell must not run for good).
        {"at most 114 columns and rows", {3, -5, 0.5, 2, 5}, 0, 0, 0, 200, 114, 114, false},
        {"a grid of 1e9 is the widest map", {3, -5, 0.5, 2, 5}, 0, 0, 0, 1e9, 114, 114, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        define(c.b, c.lo1, c.up1);
        ASSERT_EQ(map(bowlfcn, 1, 2, c.span, c.grid), 0);
        const Lines got = lines();
        const double s = c.span > 0 ? c.span : 2;
        double xlo = c.b.cx - s * c.b.sx;
        double xup = c.b.cx + s * c.b.sx;
        if (c.lo1 != c.up1) xlo = std::max(xlo, c.lo1), xup = std::min(xup, c.up1);
        const Expected e =
            expect(c.b.cx, c.b.cy, xlo, xup, c.b.cy - s * c.b.sy, c.b.cy + s * c.b.sy, c.nx, c.ny);
        EXPECT_EQ(e.colzero > 0, c.xzero);
        compare(got, e, c.b.cx);
        EXPECT_EQ(ncalls, (c.nx + 1) * (c.ny + 1));
    }
}

TEST_F(CntrMapTest, ComputesTheMatrixWhenThereIsNone) {
    // No minimum and no matrix yet: the map takes the function value and
    // the second derivatives first (counted), then draws over two errors.
    bowl = {1, 2, 0.25, 4, 3};
    int err = 0;
    double z = 0;
    vdparm(1, "XPAR", 1, 0.1, &z, &z, &err);
    vdparm(2, "YPAR", 2, 0.5, &z, &z, &err);
    vd7flg.printlev = 0;
    lines();
    ASSERT_EQ(map(bowlfcn, 1, 2, 0, 0), 0);
    EXPECT_GE(vd7flg.covstat, 1);
    EXPECT_NEAR(vd7err.errparab[1], 0.25, 1e-6);
    EXPECT_NEAR(vd7err.errparab[2], 4, 1e-5);
    EXPECT_EQ(vd7min.amin, 3);
    EXPECT_EQ(ncalls, vd7cnv.nfcall + 26 * 24);
    const Lines got = lines();
    ASSERT_EQ(got.size(), 23u + 6);
    EXPECT_EQ(got[0], " Y-AXIS: PARAMETER   2: YPAR      ");
}

TEST_F(CntrMapTest, RefusesWhatItCannotDraw) {
    struct Case {
        const char *what;
        int px, py;
        double err1, ext1, lo1, up1;  // parabolic error, value, limits of parameter 1
        int istat;
        const char *message;
    };
    const char *invalid = " INVALID PARAMETER NUMBER(S) REQUESTED.  IGNORED.";
    const char *zero = " CONTOUR RANGE OF ZERO WIDTH.  IGNORED.";
    const Case cases[] = {
        {"parameter 0", 0, 2, 0.5, 3, 0, 0, 1, invalid},
        {"negative number", -4, 2, 0.5, 3, 0, 0, 1, invalid},
        {"same parameter twice", 2, 2, 0.5, 3, 0, 0, 1, invalid},
        {"a constant", 1, 3, 0.5, 3, 0, 0, 1, invalid},
        {"beyond the defined ones", 1, 4, 0.5, 3, 0, 0, 1, invalid},
        {"beyond every parameter", 1, 1000, 0.5, 3, 0, 0, 1, invalid},
        {"parabolic error 0", 1, 2, 0, 3, 0, 0, 2, zero},
        {"error not a number", 1, 2, std::numeric_limits<double>::quiet_NaN(), 3, 0, 0, 2, zero},
        // A value beyond its upper limit by more than two errors leaves the
        // cut range empty.
        {"limits leave no room", 1, 2, 0.5, 5, 0, 3.4, 2, zero},
        {"infinite error", 1, 2, std::numeric_limits<double>::infinity(), 3, 0, 0, 2,
         " CONTOUR RANGE IS NOT FINITE.  IGNORED."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        define({3, -5, 0.5, 2, 5}, c.lo1, c.up1);
        vd7err.errparab[1] = c.err1;
        vd7ext.extval[1] = c.ext1;
        EXPECT_EQ(map(bowlfcn, c.px, c.py, 0, 0), c.istat);
        EXPECT_EQ(lines(), (Lines{c.message, ""}));
        EXPECT_EQ(ncalls, 0);
        EXPECT_EQ(vd7ext.extval[1], c.ext1);
    }

    // A fixed parameter is not variable either.
    vdinit(5, 6, 7);
    define({3, -5, 0.5, 2, 5});
    int fixerr = 1;
    vdfixp(1, fixerr);
    ASSERT_EQ(fixerr, 0);
    lines();
    EXPECT_EQ(map(bowlfcn, 1, 2, 0, 0), 1);
    EXPECT_EQ(lines(), (Lines{invalid, ""}));
}

TEST_F(CntrMapTest, ValuesThatAreNoNumbers) {
    // FCN gives no number anywhere: the map is drawn all the same, with no
    // level in any cell; only the backgrounds remain.
    define({3, -5, 0.5, 2, 5});
    ASSERT_EQ(map(nanfcn, 1, 2, 0, 5), 0);
    const Lines got = lines();
    ASSERT_EQ(got.size(), 11u + 6);
    for (size_t r = 1; r <= 11; ++r) {
        EXPECT_EQ(got[r].find_first_of("0123456789ABCDEFGHIJ", 14), std::string::npos) << r;
    }
    EXPECT_EQ(got[6].substr(14), std::string(11, '*'));  // the row of the minimum
    EXPECT_EQ(ncalls, 12 * 12);

    // And so is the minimum itself: the levels are no numbers either.
    vdinit(5, 6, 7);
    define({3, -5, 0.5, 2, 5});
    vd7min.amin = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(map(bowlfcn, 1, 2, 0, 5), 0);
    EXPECT_EQ(lines().size(), 11u + 6);
}

}  // namespace
