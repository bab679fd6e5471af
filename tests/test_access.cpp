// The caller's access routines: one parameter's name, value, errors and
// limits by external or internal number, and the printable-character test.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using vdtest::define;

class AccessTest : public vdtest::EngineTest {
  protected:
    // Parameters 1 and 6 free, 2 limited, 4 a constant (with limits given,
    // which a constant does not use), 5 limited and fixed, 3 undefined.
    // Internal numbers: 1, 2, and 3 for parameter 6 once 5 is fixed.
    void SetUp() override {
        vdtest::EngineTest::SetUp();
        define(1, "Re(X)", 0.5, 0.1);
        define(2, "Im(X)", -1.5, 0.25, -3, 2);
        define(4, "Const", 7.25, 0, -1, 1);
        define(5, "Fixed", 1.0, 0.2, 0, 4);
        define(6, "Free", -2, 0.3);
        int fixerr = -1;
        vdfixp(3, fixerr);
        ASSERT_EQ(fixerr, 0);
        lines();
    }
};

struct Row {
    int parno;
    // vdpout
    const char *name;
    double value, error, lower, upper;
    int other;
    // vderrs
    double errpos, errneg, errpar, gcoef;
};

TEST_F(AccessTest, ParametersByNumber) {
    ASSERT_EQ(vd7npr.npar, 3);
    ASSERT_EQ(vd7inx.extofint[3], 6);

    // Before any MINOS run the errors are 0.
    for (int p : {1, 2, 6}) {
        double ep = -1, en = -1, er, gc;
        vderrs(p, &ep, &en, &er, &gc);
        EXPECT_EQ(ep, 0);
        EXPECT_EQ(en, 0);
    }

    vd7min.up = 2;
    vd7var.vhmat[1] = 0.02;   // V(1, 1)
    vd7var.vhmat[3] = 0.5;    // V(2, 2)
    vd7var.vhmat[6] = -0.08;  // V(3, 3): a negative diagonal counts by size
    vd7err.errplus[1] = 0.3;
    vd7err.errminus[1] = -0.25;
    vd7err.errplus[2] = vd7cns.undefv;  // a MINOS error that failed reads 0
    vd7err.errminus[2] = -0.4;
    vd7err.errminus[3] = vd7cns.undefv;
    vd7err.gcorr[1] = 0.5;
    vd7err.gcorr[2] = 0.25;
    vd7err.gcorr[3] = 0.75;
    vd7flg.covstat = 2;

    // sqrt(up V) times d(external)/d(internal): 1 without limits; with limits
    // (b - a)/2 |cos xint| at xint = arcsin(2 (x - a)/(b - a) - 1) = arcsin(-0.4).
    const double e2 = 2.5 * std::sqrt(1 - 0.4 * 0.4) * std::sqrt(2 * 0.5);
    const char *undef = "undefined";
    const Row rows[] = {
        {1, "Re(X)", 0.5, 0.1, 0, 0, 1, 0.3, -0.25, 0.2, 0.5},
        {-1, "Re(X)", 0.5, 0.1, 0, 0, 1, 0.3, -0.25, 0.2, 0.5},
        {2, "Im(X)", -1.5, 0.25, -3, 2, 2, 0, -0.4, e2, 0.25},
        {-2, "Im(X)", -1.5, 0.25, -3, 2, 2, 0, -0.4, e2, 0.25},
        {6, "Free", -2, 0.3, 0, 0, 3, 0, 0, 0.4, 0.75},
        {-3, "Free", -2, 0.3, 0, 0, 6, 0, 0, 0.4, 0.75},
        // Constant: its limits are not reported.
        {4, "Const", 7.25, 0, 0, 0, 0, 0, 0, 0, 0},
        // Fixed: value and limits, no error, no internal number.
        {5, "Fixed", 1.0, 0, 0, 4, 0, 0, 0, 0, 0},
        // Undefined below nuext, zero, above nuext, out of every range.
        {3, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {0, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {7, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {101, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {-4, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {-51, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {INT_MAX, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {INT_MIN, undef, 0, 0, 0, 0, -1, 0, 0, 0, 0},
    };
    const int calls = vd7cnv.nfcall;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.parno);
        char name[12];
        std::fill(std::begin(name), std::end(name), '#');
        double value = -9, error = -9, lower = -9, upper = -9;
        int other = -9;
        vdpout(r.parno, name, 10, &value, &error, &lower, &upper, &other);
        std::string want = r.name;
        want.resize(10, ' ');
        EXPECT_EQ(std::string(name, 10), want);
        EXPECT_EQ(name[10], '#');  // namelen characters and no more, no NUL
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(lower, r.lower);
        EXPECT_EQ(upper, r.upper);
        EXPECT_EQ(other, r.other);

        double ep = -9, en = -9, er = -9, gc = -9;
        vderrs(r.parno, &ep, &en, &er, &gc);
        EXPECT_EQ(ep, r.errpos);
        EXPECT_EQ(en, r.errneg);
        EXPECT_NEAR(er, r.errpar, 1e-15);
        EXPECT_EQ(gc, r.gcoef);
    }
    // They only read: no call, no line printed.
    EXPECT_EQ(vd7cnv.nfcall, calls);
    EXPECT_TRUE(lines().empty());

    // Below a forced positive-definite matrix there are no global
    // correlations; the parabolic error comes from the matrix all the same.
    vd7flg.covstat = 1;
    double ep, en, er, gc = -9;
    vderrs(1, &ep, &en, &er, &gc);
    EXPECT_EQ(gc, 0);
    EXPECT_NEAR(er, 0.2, 1e-15);
}

// The name is cut or blank-padded to the caller's length, never longer.
TEST_F(AccessTest, NameLengths) {
    struct Case {
        int parno, namelen;
        const char *want;
    };
    const Case cases[] = {
        {1, 3, "Re("},  {1, 16, "Re(X)           "},
        {3, 4, "unde"}, {3, 12, "undefined   "},
        {1, 0, ""},     {1, -5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.namelen);
        char name[20];
        std::fill(std::begin(name), std::end(name), '#');
        double v, e, lo, hi;
        int o;
        vdpout(c.parno, name, c.namelen, &v, &e, &lo, &hi, &o);
        const size_t n = std::string(c.want).size();
        EXPECT_EQ(std::string(name, n), c.want);
        EXPECT_EQ(name[n], '#');
    }
    // Null outputs are skipped.
    vdpout(1, nullptr, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    vderrs(1, nullptr, nullptr, nullptr, nullptr);
}

TEST(Unprintable, Texts) {
    struct Case {
        const char *text;
        int want;
    };
    const Case cases[] = {
        {"K width", 0},
        {"Re(X)", 0},
        {"T Kshort", 0},
        {"", 0},
        {nullptr, 0},
        {" ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890./;:[]$%*_!@#&+()", 0},
        {"K\twidth", 1},
        {"what?", 1},
        {"Re-X", 1},
        {"x=1", 1},
        {"it's", 1},
        {"a,b", 1},
        {"caf\xc3\xa9", 1},
        {"\x7f", 1},
        {"width\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(vdunpt(c.text), c.want);
    }
}

}  // namespace
