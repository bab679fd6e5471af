// Parameter definitions and the transformation between external values and
// the internal values the minimizers work on.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"

namespace {

using namespace veldan;
using vdtest::parm;
using Lines = std::vector<std::string>;

class ParamTest : public vdtest::EngineTest {
  protected:
    // Define a parameter with limits given by value; returns errflag.
    static std::vector<int> extofint() {
        std::vector<int> v;
        for (int i = 1; i <= vd7npr.npar; ++i) v.push_back(vd7inx.extofint[i]);
        return v;
    }
};

const Lines heading = {
    "", " PARAMETER DEFINITIONS:", "    NO.   NAME         VALUE      STEP SIZE      LIMITS"};

// The five parameters of the K0-decay example, start values and steps held as
// single-precision roundings.
TEST_F(ParamTest, ExampleDefinitionLines) {
    EXPECT_EQ(parm(1, "Re(X)", 0.0, double(0.1f)), 0);
    EXPECT_EQ(parm(2, "Im(X)", 0.0, double(0.1f)), 0);
    EXPECT_EQ(parm(5, "Delta M", double(0.535f), double(0.1f)), 0);
    EXPECT_EQ(parm(10, "T Kshort", double(0.892f), 0.0), 0);
    EXPECT_EQ(parm(11, "T Klong", double(518.3f), 0.0), 0);
    // 1X,I5,1X,'name',1X,G13.5 value, G13.5 step; G13.5 keeps 4 trailing
    // blanks in fixed form, zero printing as 0.0000.
    Lines want = heading;
    want.insert(want.end(), {
                                "     1 'Re(X)     '    0.0000      0.10000         no limits",
                                "     2 'Im(X)     '    0.0000      0.10000         no limits",
                                "     5 'Delta M   '   0.53500      0.10000         no limits",
                                "    10 'T Kshort  '   0.89200      constant",
                                "    11 'T Klong   '    518.30      constant",
                            });
    EXPECT_EQ(lines(), want);

    EXPECT_EQ(vd7npr.nuext, 11);
    EXPECT_EQ(extofint(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(vd7inx.partype[10], 0);
    EXPECT_EQ(vd7inx.intofext[10], 0);
    EXPECT_EQ(vd7inx.partype[3], -1);
    EXPECT_EQ(vd7ext.extval[11], double(518.3f));
    EXPECT_EQ(vd7nam.parnam[5].view(), "Delta M   ");
    EXPECT_FALSE(vd7log.printhead);
    EXPECT_EQ(vd7tit.fromop.view(), "PARAMETR");
    // The reset of the minimum closes every definition, and it has the last word.
    EXPECT_EQ(vd7tit.cstatus.view(), "RESET     ");
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
}

TEST_F(ParamTest, LimitedDefinitionLineAndReversedLimits) {
    double lo = 5, up = 1;
    int err = -1;
    vdparm(3, "Width", 2.0, 0.5, &lo, &up, &err);
    EXPECT_EQ(err, 0);
    // The limits print as given, before they are put in order.
    Lines want = heading;
    want.insert(
        want.end(),
        {"     3 'Width     '    2.0000      0.50000         5.0000       1.0000    ",
         " VELDAN WARNING IN PARAM DEF", " ============== PARAMETER LIMITS WERE REVERSED."});
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(up, 5.0);
    EXPECT_EQ(vd7ext.lolim[3], 1.0);
    EXPECT_EQ(vd7ext.uplim[3], 5.0);
    EXPECT_EQ(vd7inx.partype[3], 4);

    // The warning asks for the heading again before the next definition.
    EXPECT_EQ(parm(4, "Next", 1.0, 0.0), 0);
    want = heading;
    want.push_back("     4 'Next      '    1.0000      constant");
    EXPECT_EQ(lines(), want);
}

TEST_F(ParamTest, NullArgumentsAndNames) {
    int err = -1;
    vdparm(1, nullptr, 2.0, 0.1, nullptr, nullptr, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(vd7nam.parnam[1].view(), "          ");
    EXPECT_EQ(vd7inx.partype[1], 1);

    // An absent upper limit is 0: (5, 0) is reversed, and only the lower
    // variable can take the swap.
    double lo = 5;
    vdparm(2, "A name longer than ten", 2.0, 0.1, &lo, nullptr, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(vd7ext.lolim[2], 0.0);
    EXPECT_EQ(vd7ext.uplim[2], 5.0);
    EXPECT_EQ(vd7inx.partype[2], 4);
    EXPECT_EQ(vd7nam.parnam[2].view(), "A name lon");

    vdparm(3, "NoFlag", 1.0, 0.1, nullptr, nullptr, nullptr);  // no errflag: still defined
    EXPECT_EQ(vd7inx.partype[3], 1);

    // A constant keeps the limits it was given, unused.
    double clo = 2, cup = 3;
    vdparm(4, "C", 1.0, -1.0, &clo, &cup, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(vd7inx.partype[4], 0);
    EXPECT_EQ(vd7ext.lolim[4], 2.0);
    EXPECT_EQ(vd7ext.uplim[4], 3.0);
    EXPECT_EQ(vd7npr.npar, 3);
}

TEST_F(ParamTest, NumberOutOfRangeIsRefused) {
    struct {
        int parno;
        const char *shown;  // I11
    } cases[] = {
        {0, "          0"}, {101, "        101"}, {-7, "         -7"}, {INT_MIN, "-2147483648"}};
    vd7flg.printlev = -1;  // printed whatever the print level
    for (const auto &c : cases) {
        EXPECT_EQ(parm(c.parno, "X", 1.0, 0.1), 1) << c.parno;
        EXPECT_EQ(lines(),
                  (Lines{"", std::string(" VELDAN USER ERROR.  PARAMETER NUMBER IS") + c.shown,
                         ",  ALLOWED RANGE IS ONE TO 100", ""}))
            << c.parno;
    }
    EXPECT_EQ(vd7npr.nuext, 0);
    EXPECT_EQ(vd7npr.npar, 0);
    EXPECT_EQ(vd7tit.fromop.view(), "CLEAR   ");

    EXPECT_EQ(parm(1, "First", 1.0, 0.1), 0);
    EXPECT_EQ(parm(100, "Last", 1.0, 0.1), 0);
    EXPECT_EQ(extofint(), (std::vector<int>{1, 100}));
    EXPECT_EQ(vd7npr.nuext, 100);
}

TEST_F(ParamTest, FiftyFirstVariableIsRefused) {
    vd7flg.printlev = -1;
    for (int k = 1; k <= 50; ++k) ASSERT_EQ(parm(k, "P", k, 1.0), 0) << k;
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7npr.npar, 50);

    const Lines refusal = {"", " VELDAN USER ERROR.   TOO MANY VARIABLE PARAMETERS.",
                           " THIS VERSION OF VELDAN DIMENSIONED FOR  50", "", ""};
    for (int parno : {51, 100}) {
        EXPECT_EQ(parm(parno, "P", 1.0, 1.0), 1);
        EXPECT_EQ(lines(), refusal);
        EXPECT_EQ(vd7inx.partype[parno], -1);
    }
    EXPECT_EQ(vd7npr.npar, 50);
    EXPECT_EQ(vd7npr.nuext, 50);

    // A constant needs no slot, and redefining a variable one reuses its own.
    EXPECT_EQ(parm(51, "C", 1.0, 0.0), 0);
    EXPECT_EQ(parm(50, "P", 7.0, 2.0), 0);
    EXPECT_EQ(vd7npr.npar, 50);
    EXPECT_EQ(vd7int.xint[50], 7.0);
}

TEST_F(ParamTest, EqualLimitsAreRefused) {
    EXPECT_EQ(parm(4, "Pinned", 3.0, 0.1, 3.0, 3.0), 1);
    Lines want = heading;
    want.insert(
        want.end(),
        {"     4 'Pinned    '    3.0000      0.10000         3.0000       3.0000    ", "",
         " USER ERROR IN VELDAN PARAMETER DEFINITION", " UPPER AND LOWER LIMITS EQUAL.", ""});
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(vd7inx.partype[4], -1);
    EXPECT_EQ(vd7npr.npar, 0);
    EXPECT_EQ(vd7npr.nuext, 0);
}

TEST_F(ParamTest, LimitsTooFarApartOnlyWarn) {
    vd7flg.printlev = -1;
    EXPECT_EQ(parm(3, "Wide", 0.0, 1.0, -1.0e7, 1.0e7), 0);
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN PARAM DEF",
                              " ============== LIMITS ON PARAM   3 TOO FAR APART."}));
    EXPECT_EQ(vd7inx.partype[3], 4);
    EXPECT_TRUE(vd7log.printhead);
    EXPECT_EQ(parm(4, "Just", 5.0e6, 1.0, 0.0, 1.0e7), 0);  // exactly 1e7 apart: fine
    EXPECT_TRUE(lines().empty());
}

// Start values at or beyond a limit: the definition warns, then the
// conversions of the start value and of value -+ step warn in turn.
TEST_F(ParamTest, StartValueAtOrOutsideLimits) {
    const std::string def = " VELDAN WARNING IN PARAM DEF";
    const std::string par = " VELDAN WARNING IN PARAMETR";
    const std::string atlim = " ============== STARTING VALUE IS AT LIMIT.";
    const std::string outside = " ============== STARTING VALUE OUTSIDE LIMITS.";
    const std::string upper = " ============== VARIABLE   5 IS AT ITS UPPER ALLOWED LIMIT";
    const std::string lower = " ============== VARIABLE   5 IS AT ITS LOWER ALLOWED LIMIT";
    const std::string back = " ============== VARIABLE   5 BROUGHT BACK INSIDE LIMITS.  ";
    struct {
        double value;
        double xint;
        Lines want;
    } cases[] = {
        {1.0, vd7cns.asnhi, {def, atlim, par, upper, par, back}},
        {1.5, vd7cns.asnhi, {def, outside, par, back, par, back}},
        {0.0, vd7cns.asnlo, {def, atlim, par, lower, par, back}},
        {-3.0, vd7cns.asnlo, {def, outside, par, back, par, back}},
    };
    vd7flg.printlev = -1;
    for (const auto &c : cases) {
        vdcler();
        EXPECT_EQ(parm(5, "Delta M", c.value, 0.1, 0.0, 1.0), 0) << c.value;
        EXPECT_EQ(lines(), c.want) << c.value;
        EXPECT_EQ(vd7int.xint[1], c.xint) << c.value;
        EXPECT_EQ(vd7ext.extval[5], c.value) << "extval keeps the value given";
        EXPECT_TRUE(vd7log.atlimit);
    }
}

TEST_F(ParamTest, DerivedStepsOfANewParameter) {
    const double step = double(0.1f);
    EXPECT_EQ(parm(1, "Free", 0.0, step), 0);
    EXPECT_EQ(vd7int.xint[1], 0.0);
    EXPECT_EQ(vd7int.xtmp[1], 0.0);
    EXPECT_EQ(vd7err.errparab[1], step);
    EXPECT_EQ(vd7int.dirstep[1], step);  // +-step about 0 is exact
    EXPECT_DOUBLE_EQ(vd7der.g2[1], 2.0 / (step * step));
    EXPECT_DOUBLE_EQ(vd7der.grd[1], 2.0 / step);
    EXPECT_DOUBLE_EQ(vd7der.gstep[1], double(0.1f) * step);

    // With limits the step is negative and never larger than 0.5 in size.
    struct {
        double value, step, lo, up;
    } limited[] = {{5, 0.1, 0, 10}, {50, 50, 0, 100}, {0.2, 3, -1, 1}, {-4, 1e-3, -5, 5}};
    int parno = 2;
    for (const auto &c : limited) {
        EXPECT_EQ(parm(parno, "L", c.value, c.step, c.lo, c.up), 0);
        const int j = vd7inx.intofext[parno];
        EXPECT_LT(vd7der.gstep[j], 0.0) << parno;
        EXPECT_LE(-vd7der.gstep[j], 0.5) << parno;
        ++parno;
    }
    lines();
    // In the middle of (0, 10) an external step of 0.1 is an internal step
    // of arcsin(0.02) either way.
    EXPECT_NEAR(vd7int.dirstep[2], std::asin(0.02), 1e-15);
    EXPECT_DOUBLE_EQ(vd7der.gstep[2], -double(0.1f) * vd7int.dirstep[2]);
    // A step spanning the whole range: both trial values are pinned, the
    // internal step is the bound itself.
    EXPECT_EQ(vd7int.dirstep[3], vd7cns.asnhi);
    EXPECT_EQ(vd7der.gstep[3], -double(0.1f) * vd7cns.asnhi);
}

// Internal numbers follow external ones through definitions, fixing and
// releasing; each parameter's slot contents travel with it.
TEST_F(ParamTest, SlotsFollowExternalOrder) {
    enum Act { Define, DefineConst, DefineLimited, Fix, Release };
    struct {
        Act act;
        int arg;  // external number, internal number (Fix) or vdfree's argument
        std::vector<int> want;
    } steps[] = {
        {Define, 1, {1}},
        {Define, 2, {1, 2}},
        {Define, 5, {1, 2, 5}},
        {Define, 3, {1, 2, 3, 5}},  // 5 moves from slot 3 to 4
        {Fix, 2, {1, 3, 5}},        // parameter 2
        {Release, -2, {1, 2, 3, 5}},
        {DefineConst, 3, {1, 2, 5}},  // a slot removed
        {DefineLimited, 4, {1, 2, 4, 5}},
        {Fix, 4, {1, 2, 4}},  // parameter 5
        {Release, 1, {1, 2, 4, 5}},
        {Fix, 1, {2, 4, 5}},
        {Fix, 1, {4, 5}},
        {Release, 0, {1, 2, 4, 5}},
    };
    vd7flg.printlev = -1;
    for (const auto &s : steps) {
        int err = -1;
        switch (s.act) {
            case Define:
                err = parm(s.arg, "P", s.arg, s.arg / 10.0);
                break;
            case DefineConst:
                err = parm(s.arg, "P", s.arg, 0.0);
                break;
            case DefineLimited:
                err = parm(s.arg, "P", s.arg, s.arg / 10.0, 0, 2 * s.arg);
                break;
            case Fix:
                vdfixp(s.arg, err);
                break;
            case Release:
                vdfree(s.arg), err = 0;
                break;
        }
        const std::string what = "step " + std::to_string(&s - steps);
        ASSERT_EQ(err, 0) << what;
        EXPECT_EQ(extofint(), s.want) << what;
        for (int i = 1; i <= vd7npr.npar; ++i) {
            const int e = vd7inx.extofint[i];
            EXPECT_EQ(vd7inx.intofext[e], i) << what;
            // 4 starts mid-range on (0, 8): internal 0.  The others have no
            // limits: internal = external.
            EXPECT_EQ(vd7int.xint[i], e == 4 ? 0.0 : double(e)) << what << " param " << e;
            EXPECT_EQ(vd7err.errparab[i], e / 10.0) << what << " param " << e;
        }
    }
    EXPECT_EQ(vd7fx1.nfixed, 0);
    EXPECT_TRUE(lines().empty());
}

// External -> internal -> external comes back inside the limits.
TEST_F(ParamTest, TransformationRoundTrip) {
    EXPECT_EQ(parm(1, "Free", 0.0, 0.1), 0);
    EXPECT_EQ(parm(2, "Lim", 0.0, 0.1, -2.0, 3.0), 0);
    EXPECT_EQ(parm(3, "Const", 4.0, 0.0), 0);
    lines();
    for (double v : {-1.9, -0.5, 0.0, 0.5, 1.234, 2.99}) {
        vd7ext.extval[1] = 10 * v;
        vd7ext.extval[2] = v;
        vd7log.atlimit = true;
        vdexin(vd7int.xint);
        EXPECT_FALSE(vd7log.atlimit);
        EXPECT_EQ(vd7int.xint[1], 10 * v);
        EXPECT_DOUBLE_EQ(vd7int.xint[2], std::asin(2 * (v + 2) / 5 - 1));
        vd7ext.extval[1] = vd7ext.extval[2] = 99;
        vdinex(vd7int.xint);
        EXPECT_EQ(vd7ext.extval[1], 10 * v);
        EXPECT_NEAR(vd7ext.extval[2], v, 1e-14) << v;
        EXPECT_EQ(vd7ext.extval[3], 4.0);
    }
    // Any internal value maps inside the limits.
    for (double x : {-100.0, -1.6, 3.0, 1e6}) {
        vd7int.xint[2] = x;
        vdinex(vd7int.xint);
        EXPECT_GE(vd7ext.extval[2], -2.0);
        EXPECT_LE(vd7ext.extval[2], 3.0);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(ParamTest, ValueAtOrBeyondALimitIsPinned) {
    vd7flg.printlev = -1;
    EXPECT_EQ(parm(5, "Lim", 0.5, 0.1, 0.0, 2.0), 0);
    lines();
    vd7tit.fromop = "SIMPLEX";
    const double eps2 = vd7cns.eps2;
    struct {
        double ext;
        double intv;
        const char *text;  // nullptr: inside, no warning
    } cases[] = {
        {2.0, vd7cns.asnhi, "VARIABLE   5 IS AT ITS UPPER ALLOWED LIMIT"},
        {0.0, vd7cns.asnlo, "VARIABLE   5 IS AT ITS LOWER ALLOWED LIMIT"},
        {2.5, vd7cns.asnhi, "VARIABLE   5 BROUGHT BACK INSIDE LIMITS.  "},
        {-7.0, vd7cns.asnlo, "VARIABLE   5 BROUGHT BACK INSIDE LIMITS.  "},
        // Within eps2 of the limit in y^2 counts as at the limit already.
        {2.0 - eps2 / 4, vd7cns.asnhi, "VARIABLE   5 IS AT ITS UPPER ALLOWED LIMIT"},
        {2.0 - 4 * eps2, std::asin(1 - 4 * eps2), nullptr},
    };
    for (const auto &c : cases) {
        double ext = c.ext, intv = 0;
        vd7log.atlimit = false;
        vdpint(ext, 5, intv);
        EXPECT_EQ(intv, c.intv) << c.ext;
        if (c.text) {
            // The origin is the whole 8-character operation name.
            EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN SIMPLEX ",
                                      std::string(" ============== ") + c.text}));
            EXPECT_EQ(ext, 0.0 + (2.0 - 0.0) * 0.5 * (1 + std::sin(c.intv)));
            EXPECT_GT(ext, 0.0);
            EXPECT_LT(ext, 2.0);
            EXPECT_TRUE(vd7log.atlimit);
        } else {
            EXPECT_TRUE(lines().empty());
            EXPECT_EQ(ext, c.ext);
            EXPECT_FALSE(vd7log.atlimit);
        }
    }
}

TEST_F(ParamTest, NoTransformationWithoutLimits) {
    EXPECT_EQ(parm(1, "Free", 0.0, 0.1), 0);
    EXPECT_EQ(parm(2, "Const", 0.0, 0.0, 0.0, 1.0), 0);
    lines();
    // Unlimited, constant (its stored limits unused), undefined, and numbers
    // that name no parameter at all.
    for (int parno : {1, 2, 3, 100, 0, 101, -5, INT_MAX}) {
        double ext = 7.5, intv = 0;
        vdpint(ext, parno, intv);
        EXPECT_EQ(intv, 7.5) << parno;
        EXPECT_EQ(ext, 7.5) << parno;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(ParamTest, SlopeOfTheTransformation) {
    EXPECT_EQ(parm(1, "Free", 0.0, 0.1), 0);
    EXPECT_EQ(parm(2, "Lim", 0.0, 0.1, -2.0, 3.0), 0);
    for (double x : {0.0, 0.3, -1.2, 1.5688, 2.5, -3.0}) {
        double d = -1;
        vddxdi(x, 1, d);
        EXPECT_EQ(d, 1.0);
        vddxdi(x, 2, d);
        EXPECT_NEAR(d, (3.0 - -2.0) / 2 * std::fabs(std::cos(x)), 1e-15) << x;
        // Against a central difference of the transformation itself.
        const double h = 1e-6;
        vd7int.xint[1] = 0;
        vd7int.xint[2] = x + h;
        vdinex(vd7int.xint);
        const double up = vd7ext.extval[2];
        vd7int.xint[2] = x - h;
        vdinex(vd7int.xint);
        EXPECT_NEAR(d, std::fabs(up - vd7ext.extval[2]) / (2 * h), 1e-7) << x;
    }
    // Numbers outside the slots have no limits to look up.
    for (int i : {0, 51, -1, INT_MAX}) {
        double d = -1;
        vddxdi(0.3, i, d);
        EXPECT_EQ(d, 1.0) << i;
    }
}

}  // namespace
