// Fixing and releasing parameters, and changing their limits.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "state/state.h"

namespace {

using namespace veldan;
using vdtest::parm;
using Lines = std::vector<std::string>;

// Fixture for fixing, releasing and limit changes, all of which act on the engine's global state,
// so each test sets that state up, makes a request and reads the globals back. Two numberings are
// in play: fix takes an internal number, the slot among the variable parameters, while setlim
// takes an external one. A slot number holds only until the next fix or release, because the slots
// above it move.
class FixTest : public vdtest::EngineTest {
  protected:
    // The error flag starts at -1, which is neither success (0) nor refusal (1), so a vdfixp that
    // left it unset would fail the checks. Calling fix(1) repeatedly fixes the variable parameters
    // in ascending external order, as the next one drops into slot 1 each time.
    static int fix(int intno) {
        int err = -1;
        vdfixp(intno, err);
        return err;
    }
    // Passes a request through the shared argument array, filled from index 1, as vdlims takes no
    // arguments. Number 0 means every parameter. Equal limits, such as the default 0 and 0, ask
    // for removal, and the two limits may come in either order.
    static void setlim(double n, double a = 0, double b = 0) {
        vd7arg.cmdarg[1] = n;
        vd7arg.cmdarg[2] = a;
        vd7arg.cmdarg[3] = b;
        vdlims();
    }
    // The external numbers of the variable parameters in slot order. It stops at npar, so entries
    // beyond the slots in use are not compared.
    static std::vector<int> extofint() {
        std::vector<int> v;
        for (int i = 1; i <= vd7npr.npar; ++i) v.push_back(vd7inx.extofint[i]);
        return v;
    }
    // The fixed parameters, oldest first. The array counts from 1, hence the + 1 on both pointers.
    // Pointers do not convert to int, so the braces pick the vector's iterator-range constructor
    // and not a list of two elements.
    static std::vector<int> fixlist() {
        return {vd7fx1.fixlist + 1, vd7fx1.fixlist + 1 + vd7fx1.nfixed};
    }
    // The numbering, the fixed stack and every slot, to show that a refused
    // request changed nothing.
    static std::vector<double> snapshot() {
        // Everything is stored as double so that one vector comparison covers integers and reals
        // alike; a double holds an int exactly.
        std::vector<double> s = {double(vd7npr.npar), double(vd7fx1.nfixed),
                                 double(vd7flg.covstat)};
        // Runs to maxpar, not just to the parameters defined, so a stray write to an unused entry
        // shows up too.
        for (int e = 1; e <= maxpar; ++e) {
            s.insert(s.end(), {double(vd7inx.intofext[e]), double(vd7inx.partype[e]),
                               vd7ext.extval[e], vd7ext.lolim[e], vd7ext.uplim[e]});
        }
        for (int i = 1; i <= maxvar; ++i) {
            s.insert(s.end(),
                     {double(vd7inx.extofint[i]), double(vd7fx1.fixlist[i]), vd7int.xint[i],
                      vd7int.xtmp[i], vd7int.dirstep[i], vd7err.errparab[i], vd7der.grd[i],
                      vd7der.g2[i], vd7der.gstep[i], vd7fx2.xfix[i], vd7fx3.gstepfix[i]});
        }
        for (int k = 1; k <= maxtri; ++k) s.push_back(vd7var.vhmat[k]);
        return s;
    }
    // Parameters 1 'A', 2 'B' without limits and 5 'Delta M' on (0, 1).
    void threeParameters() {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries
        // on.
        ASSERT_EQ(parm(1, "A", 1.0, 0.1), 0);
        ASSERT_EQ(parm(2, "B", 2.0, 0.2), 0);
        ASSERT_EQ(parm(5, "Delta M", double(0.535f), 0.1, 0.0, 1.0), 0);
        // Reading the lines also empties them, so the messages from the definitions do not show up
        // in the next comparison.
        lines();
    }
};

TEST_F(FixTest, FixAndReleaseRestoreTheSlot) {
    threeParameters();
    // What a minimizer might have left in the slots.
    for (int i = 1; i <= 3; ++i) {
        // Each array gets its own factor, so a value saved to or restored from the wrong array
        // cannot match.
        vd7int.xtmp[i] = 0.1 * i;
        vd7int.dirstep[i] = 0.01 * i;
        vd7err.errparab[i] = 0.07 * i;
        vd7der.grd[i] = 1.5 * i;
        vd7der.g2[i] = 2.5 * i;
        vd7der.gstep[i] = -0.03 * i;
    }
    const double x5 = vd7int.xint[3];

    // Slot 3 holds parameter 5, since undefined parameters 3 and 4 take no slots.
    EXPECT_EQ(fix(3), 0);
    EXPECT_EQ(vd7npr.npar, 2);
    EXPECT_EQ(fixlist(), (std::vector<int>{5}));
    EXPECT_EQ(vd7inx.intofext[5], 0);
    // Fixing clears the internal number but keeps the type, so the parameter still counts as
    // limited (4) when it is released.
    EXPECT_EQ(vd7inx.partype[5], 4);
    EXPECT_EQ(vd7fx2.xfix[1], x5);
    // Exact comparison is sound here, since 0.1 * 3 is the same double product that filled the
    // slot.
    EXPECT_EQ(vd7fx2.xtmpfix[1], 0.1 * 3);
    EXPECT_EQ(vd7fx2.errparabfix[1], 0.07 * 3);
    EXPECT_EQ(vd7fx3.grdfix[1], 1.5 * 3);
    EXPECT_EQ(vd7fx3.g2fix[1], 2.5 * 3);
    EXPECT_EQ(vd7fx3.gstepfix[1], -0.03 * 3);
    EXPECT_TRUE(lines().empty());

    // Set to a nonzero status so that the reset to 0 by the release can be seen.
    vd7flg.covstat = 3;
    // The argument 1 asks for the most recently fixed parameter, here the only one.
    vdfree(1);
    EXPECT_EQ(lines(),
              (Lines{"                    PARAMETER   5, Delta M    RESTORED TO VARIABLE."}));
    EXPECT_EQ(extofint(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(vd7fx1.nfixed, 0);
    EXPECT_EQ(vd7int.xint[3], x5);
    EXPECT_EQ(vd7int.xtmp[3], 0.1 * 3);
    EXPECT_EQ(vd7der.grd[3], 1.5 * 3);
    EXPECT_EQ(vd7der.g2[3], 2.5 * 3);
    EXPECT_EQ(vd7der.gstep[3], -0.03 * 3);
    EXPECT_EQ(vd7err.errparab[3], 0.07 * 3);
    // The direction step is not brought back as it was (0.03): the release takes it from the saved
    // parabolic error, 0.21.
    EXPECT_EQ(vd7int.dirstep[3], vd7err.errparab[3]);
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7min.covchg, 1.0);
}

TEST_F(FixTest, FixingTheMiddleShiftsTheSlotAbove) {
    threeParameters();
    for (int i = 1; i <= 3; ++i) {
        // The tens tell the array and the units the original slot, so 43 is the derivative that
        // began in slot 3.
        vd7int.xtmp[i] = 10.0 + i;
        vd7int.dirstep[i] = 20.0 + i;
        vd7err.errparab[i] = 30.0 + i;
        vd7der.grd[i] = 40.0 + i;
        vd7der.g2[i] = 50.0 + i;
        vd7der.gstep[i] = 60.0 + i;
    }
    const double x5 = vd7int.xint[3];
    // Parameter 2 leaves slot 2 and parameter 5 drops from slot 3 into it, so all seven arrays
    // must move together with the numbering.
    EXPECT_EQ(fix(2), 0);
    EXPECT_EQ(extofint(), (std::vector<int>{1, 5}));
    EXPECT_EQ(vd7inx.intofext[5], 2);
    const double moved[] = {vd7int.xint[2], vd7int.xtmp[2], vd7int.dirstep[2], vd7err.errparab[2],
                            vd7der.grd[2],  vd7der.g2[2],   vd7der.gstep[2]};
    const double want[] = {x5, 13, 23, 33, 43, 53, 63};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(moved[k], want[k]) << k;

    vd7flg.printlev = 0;  // quiet release
    // A negative argument names the parameter by its external number.
    vdfree(-2);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(extofint(), (std::vector<int>{1, 2, 5}));
    // Slots are kept in external order, so the release reopens slot 2 and pushes parameter 5, with
    // its 43, back up to slot 3.
    EXPECT_EQ(vd7der.grd[3], 43.0);
    EXPECT_EQ(vd7der.grd[2], 42.0);
    EXPECT_EQ(vd7int.dirstep[2], 32.0);  // from its saved parabolic error
}

// V = [4 2 1; 2 5 3; 1 3 6].  Conditioning on q: V(i,j) - V(i,q) V(q,j) / V(q,q).
//   q = 1: [5-4/4, 3-2/4; ., 6-1/4]    = [4, 2.5; 2.5, 5.75]
//   q = 2: [4-4/5, 1-6/5; ., 6-9/5]    = [3.2, -0.2; -0.2, 4.2]
//   q = 3: [4-1/6, 2-3/6; ., 5-9/6]    = [23/6, 1.5; 1.5, 3.5]
TEST_F(FixTest, FixingConditionsTheErrorMatrix) {
    struct {
        int q;
        double v11, v21, v22;
    } cases[] = {{1, 4.0, 2.5, 5.75}, {2, 3.2, -0.2, 4.2}, {3, 23.0 / 6, 1.5, 3.5}};
    for (const auto &c : cases) {
        // Each case starts again from a fresh engine, because the fix in the case before removed a
        // parameter and overwrote the matrix.
        vdinit(5, 6, 7);
        threeParameters();
        // Element (i,j) with j <= i sits at i(i-1)/2 + j: V(3,2) = 3 is at 3 + 2 = 5. The leading
        // 0 only fills the unused index 0.
        const double v[] = {0, 4, 2, 5, 1, 3, 6};  // packed, row by row
        for (int k = 1; k <= 6; ++k) vd7var.vhmat[k] = v[k];
        vd7var.vhmat[7] = 99;  // past the matrix: untouched
        // A nonzero status says that a matrix exists; with status 0 the fix leaves vhmat alone, as
        // the end of this test shows.
        vd7flg.covstat = 3;
        EXPECT_EQ(fix(c.q), 0);
        EXPECT_EQ(vd7flg.covstat, 3) << "the reduced matrix is kept";
        // The divisions round, so these are compared with a tolerance, while the untouched 99 must
        // match exactly.
        EXPECT_NEAR(vd7var.vhmat[1], c.v11, 1e-14) << c.q;
        EXPECT_NEAR(vd7var.vhmat[2], c.v21, 1e-14) << c.q;
        EXPECT_NEAR(vd7var.vhmat[3], c.v22, 1e-14) << c.q;
        EXPECT_EQ(vd7var.vhmat[7], 99.0);
    }

    // A parameter of variance 0 leaves the others' matrix as it is, not NaN.
    vdinit(5, 6, 7);
    threeParameters();
    // V(3,3) is packed element 6, and V(3,1) and V(3,2) are 0 too, so the plain formula would
    // compute 0 * 0 / 0 for each remaining element.
    const double diag[] = {0, 2, 0, 3, 0, 0, 0};  // the third has variance 0
    for (int k = 1; k <= 6; ++k) vd7var.vhmat[k] = diag[k];
    vd7flg.covstat = 1;
    EXPECT_EQ(fix(3), 0);
    EXPECT_EQ(vd7var.vhmat[1], 2);
    EXPECT_EQ(vd7var.vhmat[2], 0);
    EXPECT_EQ(vd7var.vhmat[3], 3);

    // Without a matrix, or with nothing left variable, it is left alone.
    vdinit(5, 6, 7);
    threeParameters();
    for (int k = 1; k <= 6; ++k) vd7var.vhmat[k] = k;
    EXPECT_EQ(fix(2), 0);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(vd7var.vhmat[k], k);
    // Two parameters are left and the matrix now counts, so only the first three packed values, 1,
    // 2 and 3, take part.
    vd7flg.covstat = 1;
    EXPECT_EQ(fix(1), 0);
    EXPECT_EQ(fix(1), 0);
    EXPECT_EQ(vd7npr.npar, 0);
    // [1 2; 2 3] conditioned on its first parameter; the last fix leaves none.
    EXPECT_EQ(vd7var.vhmat[1], 3 - 2.0 * 2.0 / 1.0);
}

TEST_F(FixTest, FixRefusesBadInternalNumbers) {
    threeParameters();
    const auto before = snapshot();
    // Three parameters are variable, so 0 and 4 lie just outside the valid range 1 to 3, and 51 is
    // past the slot arrays as well. INT_MIN does not fit the four-character field, which is then
    // filled with asterisks.
    struct {
        int intno;
        const char *line;
    } cases[] = {{0, " VELDAN ERROR.  ARGUMENT TO VDFIXP=   0"},
                 {-1, " VELDAN ERROR.  ARGUMENT TO VDFIXP=  -1"},
                 {4, " VELDAN ERROR.  ARGUMENT TO VDFIXP=   4"},
                 {51, " VELDAN ERROR.  ARGUMENT TO VDFIXP=  51"},
                 {INT_MIN, " VELDAN ERROR.  ARGUMENT TO VDFIXP=****"}};
    // The refusal is printed even at the lowest print level used here.
    vd7flg.printlev = -1;
    for (const auto &c : cases) {
        EXPECT_EQ(fix(c.intno), 1) << c.intno;
        EXPECT_EQ(lines(), (Lines{c.line}));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FixTest, FiftyFirstFixIsRefused) {
    vd7flg.printlev = -1;
    for (int k = 1; k <= 50; ++k) ASSERT_EQ(parm(k, "P", k, 1.0), 0);
    // At step k, slot 1 holds parameter k, so the list fills up as 1 to 50.
    for (int k = 1; k <= 50; ++k) ASSERT_EQ(fix(1), 0) << k;
    EXPECT_EQ(vd7npr.npar, 0);
    EXPECT_EQ(vd7fx1.nfixed, 50);
    EXPECT_EQ(fixlist().back(), 50);
    // With nothing variable any more there is a slot for parameter 51; it is the full fixed list
    // that stops the next fix.
    ASSERT_EQ(parm(51, "P", 51, 1.0), 0);
    const auto before = snapshot();
    EXPECT_EQ(fix(1), 1);
    EXPECT_EQ(lines(),
              (Lines{" VELDAN CANNOT FIX PARAMETER  51 MAXIMUM NUMBER THAT CAN BE FIXED IS  50"}));
    EXPECT_EQ(snapshot(), before);

    vdfree(1);  // the most recently fixed: 50
    // Parameter 50 goes in below 51 and takes slot 1. It has no limits, so its internal value
    // equals the external 50.
    EXPECT_EQ(extofint(), (std::vector<int>{50, 51}));
    EXPECT_EQ(vd7int.xint[1], 50.0);
}

TEST_F(FixTest, ReleaseRequestsThatCannotBeServed) {
    const std::string nofix = " CALL TO VDFREE IGNORED.  THERE ARE NO FIXED PARAMETERS";
    const std::string greater = " CALL TO VDFREE IGNORED.  ARGUMENT GREATER THAN ONE";
    const std::string variable = " IGNORED.  PARAMETER SPECIFIED IS ALREADY VARIABLE.";
    // The number is passed as its finished four-character field, so overflowing numbers can be
    // given as asterisks.
    auto notfixed = [](const char *q) {
        return std::string(" PARAMETER") + q + " NOT FIXED.  CANNOT BE RELEASED.";
    };

    threeParameters();
    // A step of 0 defines a constant: it has no slot, and is neither variable nor fixed.
    ASSERT_EQ(parm(3, "Const", 3.0, 0.0), 0);
    lines();
    for (int k : {1, 0, -5}) {
        vdfree(k);
        EXPECT_EQ(lines(), (Lines{nofix, ""})) << k;
    }

    ASSERT_EQ(fix(3), 0);  // parameter 5
    const auto before = snapshot();
    // Positive arguments above 1 have no meaning, and negative ones name an external parameter.
    // INT_MIN is the edge case, since its negation does not fit an int.
    struct {
        int k;
        Lines want;
    } cases[] = {
        {2, {greater, ""}},
        {INT_MAX, {greater, ""}},
        {-1, {variable}},
        {-3, {notfixed("   3")}},  // a constant
        {-4, {notfixed("   4")}},  // undefined
        {-100, {notfixed(" 100")}},
        // Numbers beyond the parameters name nothing that could be fixed.
        {-101, {notfixed(" 101")}},
        {-123456, {notfixed("****")}},
        {INT_MIN, {notfixed("****")}},
    };
    for (const auto &c : cases) {
        vdfree(c.k);
        EXPECT_EQ(lines(), c.want) << c.k;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FixTest, ReleaseOneFromTheMiddleThenAll) {
    ASSERT_EQ(parm(1, "A", 1.0, 0.1), 0);
    ASSERT_EQ(parm(2, "B", 2.0, 0.2), 0);
    ASSERT_EQ(parm(3, "C", 3.0, 0.3), 0);
    ASSERT_EQ(parm(4, "D", 4.0, 0.4), 0);
    lines();
    for (int i = 1; i <= 4; ++i) vd7der.g2[i] = 100.0 + i;
    ASSERT_EQ(fix(1), 0);  // A
    ASSERT_EQ(fix(1), 0);  // B
    ASSERT_EQ(fix(1), 0);  // C
    EXPECT_EQ(fixlist(), (std::vector<int>{1, 2, 3}));

    // Takes the oldest entry out of the list, so the entries for 2 and 3 must close the gap along
    // with their saved values.
    vdfree(-1);
    EXPECT_EQ(lines(),
              (Lines{"                    PARAMETER   1, A          RESTORED TO VARIABLE."}));
    EXPECT_EQ(fixlist(), (std::vector<int>{2, 3}));
    EXPECT_EQ(extofint(), (std::vector<int>{1, 4}));
    EXPECT_EQ(vd7der.g2[1], 101.0);
    EXPECT_EQ(vd7fx3.g2fix[1], 102.0);  // the saved values moved with their entries
    EXPECT_EQ(vd7fx3.g2fix[2], 103.0);

    vdfree(0);  // the most recently fixed first
    EXPECT_EQ(lines(),
              (Lines{"                    PARAMETER   3, C          RESTORED TO VARIABLE.",
                     "                    PARAMETER   2, B          RESTORED TO VARIABLE."}));
    EXPECT_EQ(extofint(), (std::vector<int>{1, 2, 3, 4}));
    // Values and second derivatives were numbered by slot at the start, so this shows that each
    // parameter came back to its own slot, D included, which was never fixed but moved down and up
    // again.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(vd7der.g2[i], 100.0 + i);
        EXPECT_EQ(vd7int.xint[i], double(i));
    }
}

// 49 variable and one fixed leaves no free slot once a 50th is defined: the
// fixed one cannot come back without overrunning the slots.
TEST_F(FixTest, ReleaseNeedsAFreeSlot) {
    vd7flg.printlev = -1;
    for (int k = 1; k <= 50; ++k) ASSERT_EQ(parm(k, "P", k, 1.0), 0);
    ASSERT_EQ(fix(1), 0);
    ASSERT_EQ(parm(51, "P", 51, 1.0), 0);
    ASSERT_EQ(vd7npr.npar, 50);
    const auto before = snapshot();
    // All three forms of release, the last one, all, and one by number, have to check for a free
    // slot before they change anything.
    for (int k : {1, 0, -1}) {
        vdfree(k);
        EXPECT_EQ(lines(), (Lines{" CANNOT RELEASE. MAX NPAR EXCEEDED."})) << k;
    }
    EXPECT_EQ(snapshot(), before);

    // Redefining the fixed parameter would need the same slot.
    EXPECT_EQ(parm(1, "P", 5.0, 1.0), 1);
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN PARAM DEF",
                              " ============== REDEFINING A FIXED PARAMETER.",
                              " CANNOT RELEASE. MAX NPAR EXCEEDED."}));
    EXPECT_EQ(snapshot(), before);

    // One slot free and three fixed: releasing all stops when the slots are full.
    ASSERT_EQ(fix(50), 0);  // parameter 51
    ASSERT_EQ(fix(49), 0);  // parameter 50
    ASSERT_EQ(parm(52, "P", 52, 1.0), 0);
    ASSERT_EQ(vd7npr.npar, 49);
    // Parameter 50, fixed last, is released first and takes the final slot. Parameter 51 then
    // finds none, so the loop ends with one message and 1 and 51 still fixed.
    vdfree(0);
    EXPECT_EQ(lines(), (Lines{" CANNOT RELEASE. MAX NPAR EXCEEDED."}));
    EXPECT_EQ(vd7npr.npar, 50);
    EXPECT_EQ(fixlist(), (std::vector<int>{1, 51}));
    // Slots 1 to 48 hold parameters 2 to 49, so 50 gets slot 49 and pushes 52 up to slot 50.
    EXPECT_EQ(vd7inx.intofext[50], 49);
}

TEST_F(FixTest, RedefinedFixedParameterStaysFixed) {
    threeParameters();
    ASSERT_EQ(fix(2), 0);
    // The redefinition releases the parameter, defines it and fixes it again, so the new value and
    // step must end up in the saved entries and not in a slot.
    EXPECT_EQ(parm(2, "B", 7.0, 0.2), 0);
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN PARAM DEF",
                              " ============== REDEFINING A FIXED PARAMETER.",
                              "                    PARAMETER   2, B          RESTORED TO VARIABLE.",
                              "     2 'B         '    7.0000      0.20000         no limits"}));
    EXPECT_EQ(fixlist(), (std::vector<int>{2}));
    EXPECT_EQ(vd7inx.intofext[2], 0);
    EXPECT_EQ(vd7ext.extval[2], 7.0);
    EXPECT_EQ(vd7fx2.xfix[1], 7.0);
    EXPECT_EQ(vd7fx2.errparabfix[1], 0.2);
    EXPECT_EQ(extofint(), (std::vector<int>{1, 5}));

    // Redefined as a constant it is released for good.
    vd7flg.printlev = -1;
    // The step of 0 makes it a constant, which must not stay on the fixed list.
    EXPECT_EQ(parm(2, "B", 8.0, 0.0), 0);
    EXPECT_EQ(vd7fx1.nfixed, 0);
    EXPECT_EQ(vd7inx.partype[2], 0);
    EXPECT_EQ(extofint(), (std::vector<int>{1, 5}));
}

TEST_F(FixTest, SetLimitsOnOneParameter) {
    ASSERT_EQ(parm(1, "A", 2.0, 0.1), 0);
    ASSERT_EQ(parm(3, "C", 3.0, 0.1), 0);
    lines();
    // A known value, so that its reset to the undefined marker shows that a limit change discards
    // the old minimum.
    vd7min.amin = 3;
    // Given in reverse; the limits are stored as 1 and 5.
    setlim(3, 5, 1);
    // G15.5 in fixed form: F11.4 and 4 blanks.
    EXPECT_EQ(lines(), (Lines{" PARAMETER  3 LIMITS SET TO     1.0000         5.0000    "}));
    EXPECT_EQ(vd7ext.lolim[3], 1.0);
    EXPECT_EQ(vd7ext.uplim[3], 5.0);
    EXPECT_EQ(vd7inx.partype[3], 4);
    // Parameter 3 is in slot 2. A negative step goes with a limited parameter. The constant is
    // single precision, and double(0.1f) differs from 0.1.
    EXPECT_EQ(vd7der.gstep[2], -double(0.1f));
    EXPECT_EQ(vd7int.xint[2], 0.0);  // 3 is the middle of (1, 5)
    EXPECT_EQ(vd7tit.fromop.view(), "SET LIM ");
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);

    // A value outside the new limits is brought inside.
    setlim(1, 5, 10);
    EXPECT_EQ(lines(), (Lines{" PARAMETER  1 LIMITS SET TO     5.0000         10.000    ",
                              " VELDAN WARNING IN SET LIM ",
                              " ============== VARIABLE   1 BROUGHT BACK INSIDE LIMITS.  "}));
    EXPECT_EQ(vd7int.xint[1], vd7cns.asnlo);
    EXPECT_EQ(vd7ext.extval[1], 5 + (10 - 5) * 0.5 * (1 + std::sin(vd7cns.asnlo)));

    // Removing them: the step and derivative scale by the slope, 2 in the
    // middle of (1, 5); internal becomes external.
    vd7der.gstep[2] = -0.25;
    vd7der.grd[2] = 3;
    setlim(3);
    EXPECT_EQ(lines(), (Lines{" LIMITS REMOVED FROM PARAMETER   3"}));
    EXPECT_EQ(vd7inx.partype[3], 1);
    EXPECT_EQ(vd7der.gstep[2], 0.5);
    EXPECT_EQ(vd7der.grd[2], 6.0);
    EXPECT_EQ(vd7int.xint[2], 3.0);

    // ... and again: nothing to remove, nothing reset.
    vd7min.amin = 3;
    setlim(3);
    EXPECT_EQ(lines(),
              (Lines{" NO LIMITS SPECIFIED.  PARAMETER  3", " IS ALREADY UNLIMITED.  NO CHANGE."}));
    EXPECT_EQ(vd7min.amin, 3.0);
    EXPECT_EQ(vd7tit.cstatus.view(), "NO CHANGE ");
}

TEST_F(FixTest, RemovingLimitsAtALimitKeepsAStep) {
    vd7flg.printlev = -1;
    ASSERT_EQ(parm(1, "A", 10.0, 0.1, 0.0, 10.0), 0);
    lines();
    ASSERT_EQ(vd7int.xint[1], vd7cns.asnhi);
    // Confirms the precondition: the slope has to be below 0.01, or the lower bound on the scale
    // factor would not come into play.
    double d;
    vddxdi(vd7int.xint[1], 1, d);
    ASSERT_LT(d, 0.01);  // the slope nearly vanishes at the bound
    vd7der.gstep[1] = -0.25;
    vd7der.grd[1] = 3;
    vd7flg.printlev = 1;
    setlim(1);
    EXPECT_EQ(lines(), (Lines{" LIMITS REMOVED FROM PARAMETER   1"}));
    // The factor is held at 0.01, as scaling by the true slope would shrink the step to almost
    // nothing.
    EXPECT_EQ(vd7der.gstep[1], 0.25 * double(0.01f));
    EXPECT_EQ(vd7der.grd[1], 3 * double(0.01f));
}

TEST_F(FixTest, SetLimitsOnAFixedParameter) {
    threeParameters();
    ASSERT_EQ(fix(1), 0);  // parameter 1
    setlim(1, -1, 4);
    EXPECT_EQ(lines(), (Lines{" REQUEST TO CHANGE LIMITS ON FIXED PARAMETER:  1",
                              " PARAMETER  1 LIMITS SET TO    -1.0000         4.0000    "}));
    EXPECT_EQ(vd7inx.partype[1], 4);
    // A fixed parameter has no slot, so the new step goes to its saved entry and it stays fixed.
    EXPECT_EQ(vd7fx3.gstepfix[1], -double(0.1f));
    EXPECT_EQ(vd7inx.intofext[1], 0);

    // Equal limits mean removal even when they are not 0.
    setlim(1, 2, 2);
    EXPECT_EQ(lines(), (Lines{" REQUEST TO CHANGE LIMITS ON FIXED PARAMETER:  1",
                              " LIMITS REMOVED FROM PARAMETER   1"}));
    EXPECT_EQ(vd7inx.partype[1], 1);
    EXPECT_EQ(vd7fx3.gstepfix[1], double(0.1f));
}

TEST_F(FixTest, SetLimitsOnAllParameters) {
    ASSERT_EQ(parm(1, "A", 0.5, 0.1, -2.0, 2.0), 0);
    ASSERT_EQ(parm(2, "B", -0.25, 0.1), 0);
    ASSERT_EQ(parm(3, "C", 0.0, 0.1, -1.0, 1.0), 0);
    ASSERT_EQ(parm(4, "D", 9.0, 0.0), 0);
    ASSERT_EQ(fix(3), 0);  // parameter 3
    lines();

    // A request for all parameters passes over the unlimited one and the constant in silence, but
    // reports the fixed one, whose limits stay. Naming a fixed parameter directly does change
    // them.
    setlim(0);  // remove: 2 has none, 3 is fixed, 4 is a constant
    EXPECT_EQ(lines(), (Lines{" LIMITS REMOVED FROM PARAMETER   1",
                              "            LIMITS NOT CHANGED FOR FIXED PARAMETER:  3"}));
    EXPECT_EQ(vd7inx.partype[1], 1);
    EXPECT_EQ(vd7inx.partype[3], 4);
    EXPECT_EQ(vd7int.xint[1], 0.5);

    setlim(0, 1, -1);
    EXPECT_EQ(lines(), (Lines{" PARAMETER  1 LIMITS SET TO    -1.0000         1.0000    ",
                              " PARAMETER  2 LIMITS SET TO    -1.0000         1.0000    ",
                              "            LIMITS NOT CHANGED FOR FIXED PARAMETER:  3"}));
    for (int e : {1, 2}) {
        EXPECT_EQ(vd7inx.partype[e], 4);
        EXPECT_EQ(vd7der.gstep[vd7inx.intofext[e]], -double(0.1f));
    }
    EXPECT_EQ(vd7inx.partype[4], 0);
    // With limits -1 and 1 the internal value is simply the arcsine of the external one.
    EXPECT_DOUBLE_EQ(vd7int.xint[1], std::asin(0.5));
    EXPECT_DOUBLE_EQ(vd7int.xint[2], std::asin(-0.25));

    // Quiet at print level 0, except for the fixed parameter.
    vd7flg.printlev = 0;
    setlim(0);
    EXPECT_EQ(lines(), (Lines{"            LIMITS NOT CHANGED FOR FIXED PARAMETER:  3"}));
    EXPECT_EQ(vd7inx.partype[2], 1);
}

TEST_F(FixTest, SetLimitsWithUnusableNumbers) {
    threeParameters();
    ASSERT_EQ(parm(4, "Const", 1.0, 0.0), 0);
    lines();
    vd7min.amin = 3;
    const auto before = snapshot();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Out of range: silently ignored.
    for (double n : {101.0, -1.0, -1e12, 1e12, nan}) {
        setlim(n, 1, 2);
        EXPECT_TRUE(lines().empty()) << n;
        EXPECT_EQ(vd7tit.cstatus.view(), "NO CHANGE ");
    }
    // In range but not variable: said so.
    struct {
        double n;
        const char *line;
    } cases[] = {{4, " PARAMETER   4 IS NOT VARIABLE."},
                 {3, " PARAMETER   3 IS NOT VARIABLE."},
                 {99.9, " PARAMETER  99 IS NOT VARIABLE."},
                 {100, " PARAMETER 100 IS NOT VARIABLE."}};
    for (const auto &c : cases) {
        setlim(c.n, 1, 2);
        EXPECT_EQ(lines(), (Lines{c.line})) << c.n;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(vd7min.amin, 3.0);

    // Limits that are not finite numbers would turn every value into NaN.
    const double inf = std::numeric_limits<double>::infinity();
    // Covers all parameters, one without limits and one with limits.
    for (double n : {0.0, 1.0, 5.0}) {
        // The first element spells out std::pair, because a bare braced pair gives the loop no
        // type to deduce.
        for (auto [a, b] : {std::pair{nan, nan}, {0.0, nan}, {-inf, inf}, {1.0, inf}}) {
            setlim(n, a, b);
            EXPECT_EQ(lines(), (Lines{" LIMITS MUST BE FINITE NUMBERS.  IGNORED."})) << n;
            EXPECT_EQ(vd7tit.cstatus.view(), "NO CHANGE ");
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(vd7min.amin, 3.0);

    // -0.5 truncates to 0: every parameter.
    setlim(-0.5);
    // Only parameter 5 has limits to remove; 1 and 2 have none and 4 is a constant, so they bring
    // no message.
    EXPECT_EQ(lines(), (Lines{" LIMITS REMOVED FROM PARAMETER   5"}));
}

}  // namespace
