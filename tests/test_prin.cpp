// The standard parameter report: header lines, the tables of print codes 1
// to 4, code 5's choice, the name indent and the error-definition line.
// Every expected line is worked out from the field layout (I4, 1X, A11,
// G14.5, ...); adjacent literals keep one field per literal.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "report/report.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

// The first list is taken by value, so the caller's copy stays as it was and the extended one is
// returned.
Lines concat(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The state blocks are filled by hand, not through the engine's commands, so the tests depend on
// vdprin alone. A test alters a field or two, prints, and compares what lines() returns. Each call
// to lines() yields just the output since the call before, so every print must be collected before
// the next one.
class PrinTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // 1 a constant, 2 fixed with limits, 3 variable without limits,
        // 4 variable with limits, 5 variable at its upper limit.
        vd7npr.nuext = 5;
        // Three of the five external parameters are variable, which has to agree with the three
        // slot calls and the two index maps below.
        vd7npr.npar = 3;
        par(1, "CONST", 0, 3.0, 0, 0);
        par(2, "FIXLIM", 4, 0.5, -1, 2);
        par(3, "FREE", 1, 1.25, 0, 0);
        par(4, "LIMITS", 4, 5.0, 0, 10);
        par(5, "ATLIM", 4, 1.0, 0, 1);
        // The two maps must be inverse to each other: external 3, 4 and 5 hold internal 1, 2 and
        // 3. Externals 1 and 2 keep the 0 that par wrote, which marks them as not variable. These
        // lines must follow the par calls, because par sets the entry back to 0.
        vd7inx.intofext[3] = 1;
        vd7inx.intofext[4] = 2;
        vd7inx.intofext[5] = 3;
        vd7inx.extofint[1] = 3;
        vd7inx.extofint[2] = 4;
        vd7inx.extofint[3] = 5;
        // Both MINOS errors are 0 here, which code 4 prints as blank columns rather than as zeros.
        slot(1, 1.25, 0.1, 0.05, 0.002, 0, 0);
        slot(2, 0.0, 0.5, 0.1, -3.5, -0.4, 0.6);
        // |cos(1.5705)| is about 3e-4, below the at-limit threshold.
        slot(3, 1.5705, 0.02, 0.3, 0.7, -0.1, vd7cns.undefv);

        vd7min.edm = 1.5e-3;
        vd7tit.fromop = "MIGRAD";
        vd7tit.cstatus = "CONVERGED";
        // The header prints the calls of the last command as a difference, 120 - 20 = 100, next to
        // the total of 120.
        vd7cnv.nfcall = 120;
        vd7cnv.nfcallfrom = 20;
        vd7cnv.strategy = 1;
        // Status 3 with a nonzero covchg selects the percentage form of the second header line:
        // 0.025 prints as 2.5%.
        vd7flg.covstat = 3;
        vd7min.covchg = 0.025;
    }

    // Fills the external side of parameter e. In these tests type 0 is a constant, 1 has no
    // limits, 4 has limits and -1 is undefined. The parameter counts as not variable until the
    // caller sets both index maps.
    static void par(int e, const char *name, int type, double val, double lo, double hi) {
        vd7nam.parnam[e] = name;
        vd7inx.partype[e] = type;
        vd7inx.intofext[e] = 0;
        vd7ext.extval[e] = val;
        vd7ext.lolim[e] = lo;
        vd7ext.uplim[e] = hi;
    }
    // Fills the internal side of variable l, which is indexed by internal number and not by
    // external number as in par.
    static void slot(int l, double xint, double err, double step, double grd, double eminus,
                     double eplus) {
        vd7int.xint[l] = xint;
        vd7err.errparab[l] = err;
        vd7int.dirstep[l] = step;
        vd7der.grd[l] = grd;
        vd7err.errminus[l] = eminus;
        vd7err.errplus[l] = eplus;
    }

    // The empty line and the two header lines for the state of SetUp.
    static Lines header() {
        // The FCN text is the 12.5 passed to vdprin, not something SetUp stores, so this header
        // fits only calls made with that value.
        return {"",
                " FCN=   12.50000     FROM MIGRAD    STATUS=CONVERGED    100 CALLS      120 TOTAL",
                "                     EDM=  0.15E-02  STRATEGY=1  ERROR MATRIX UNCERTAINTY=  2.5%"};
    }
};

// Follows the row of a parameter at its limit in codes 1, 2 and 4. Code 3 has no such line, since
// it puts "** at limit **" in the derivative column instead.
const std::string atlimit_warning =
    "                                 WARNING -   - ABOVE PARAMETER IS AT LIMIT.";

TEST_F(PrinTest, NoParametersPrintsOneLineForEveryCode) {
    // With no parameters the message replaces the header as well, and code 5 makes no difference.
    vd7npr.nuext = 0;
    for (int code = 0; code <= 5; ++code) {
        vdprin(code, 12.5);
        EXPECT_EQ(lines(), (Lines{" THERE ARE CURRENTLY NO PARAMETERS DEFINED"})) << code;
    }
}

TEST_F(PrinTest, CodeZeroPrintsTheHeaderOnly) {
    vdprin(0, 12.5);
    EXPECT_EQ(lines(), header());
    // The output equals header() by the check above, so this holds the expected text itself to 80
    // columns.
    for (const auto &l : header()) EXPECT_LE(l.size(), 80u);
}

TEST_F(PrinTest, TablesOfTheFourCodes) {
    struct Case {
        int code;
        Lines table;
    };
    // Each table is an empty line, two heading lines and one row per parameter. A constant or
    // fixed parameter's row ends after the error column, except that code 1 goes on to show the
    // limits of a fixed parameter that has them, as in row 2.
    const Case cases[] = {
        {1,
         {"",
          "  EXT PARAMETER              "
          "              "
          "      PHYSICAL"
          " LIMITS       ",
          "  NO.   NAME        VALUE    "
          "      ERROR   "
          "    NEGATIVE  "
          "    POSITIVE  ",
          "   1    CONST       3.0000       constant   ",
          "   2    FIXLIM     0.50000         fixed       -1.0000        2.0000    ",
          "   3    FREE        1.2500       0.10000    ",
          "   4    LIMITS      5.0000       0.50000        0.0000        10.000    ",
          "   5    ATLIM       1.0000       0.20000E-01    0.0000        1.0000    ",
          atlimit_warning}},
        {2,
         {"",
          "  EXT PARAMETER              "
          "              "
          "    INTERNAL  "
          "    INTERNAL  ",
          "  NO.   NAME        VALUE    "
          "      ERROR   "
          "    STEP SIZE "
          "      VALUE   ",
          "   1    CONST       3.0000       constant   ",
          "   2    FIXLIM     0.50000         fixed    ",
          "   3    FREE        1.2500       0.10000       0.50000E-01    1.2500    ",
          "   4    LIMITS      5.0000       0.50000       0.10000        0.0000    ",
          "   5    ATLIM       1.0000       0.20000E-01   0.30000        1.5705    ",
          atlimit_warning}},
        {3,
         {"",
          "  EXT PARAMETER              "
          "              "
          "       STEP   "
          "      FIRST   ",
          "  NO.   NAME        VALUE    "
          "      ERROR   "
          "       SIZE   "
          "   DERIVATIVE ",
          "   1    CONST       3.0000       constant   ",
          "   2    FIXLIM     0.50000         fixed    ",
          "   3    FREE        1.2500       0.10000       0.50000E-01   0.20000E-02",
          "   4    LIMITS      5.0000       0.50000       0.10000       -3.5000    ",
          "   5    ATLIM       1.0000       0.20000E-01   0.30000    ** at limit **"}},
        {4,
         {"",
          "  EXT PARAMETER              "
          "    PARABOLIC "
          "        MINOS "
          "ERRORS        ",
          "  NO.   NAME        VALUE    "
          "      ERROR   "
          "   NEGATIVE   "
          "   POSITIVE   ",
          "   1    CONST       3.0000       constant   ",
          "   2    FIXLIM     0.50000         fixed    ",
          "   3    FREE        1.2500       0.10000                                ",
          "   4    LIMITS      5.0000       0.50000      -0.40000       0.60000    ",
          "   5    ATLIM       1.0000       0.20000E-01  -0.10000       at limit   ",
          atlimit_warning}},
    };
    for (const auto &c : cases) {
        vdprin(c.code, 12.5);
        const Lines got = lines();
        EXPECT_EQ(got, concat(header(), c.table)) << "code " << c.code;
        for (const auto &l : got) EXPECT_LE(l.size(), 80u) << l;
    }
}

TEST_F(PrinTest, FixedParameterWithoutLimitsShowsOnlyItsText) {
    // The type is now positive but the internal number is still 0, and that pair is what turns
    // "constant" into "fixed".
    vd7inx.partype[1] = 1;  // fixed, no limits: the limits columns stay empty
    for (int code = 1; code <= 4; ++code) {
        vdprin(code, 12.5);
        const Lines got = lines();
        // Row 1 is at index 6, after three header lines, the empty line and two heading lines.
        ASSERT_GE(got.size(), 7u);
        EXPECT_EQ(got[6], "   1    CONST       3.0000         fixed    ") << code;
    }
}

TEST_F(PrinTest, TitleLineOnlyWithCodeFourAndASetTitle) {
    vdprin(4, 12.5);  // the title vdinit leaves counts as none
    EXPECT_EQ(lines()[1].substr(0, 5), " FCN=");

    // A set title puts two lines in front of the header, so the FCN line moves from index 1 to
    // index 3.
    vd7tit.title = "K0 DECAY FIT";
    vdprin(4, 12.5);
    const Lines got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "");
    // The title is padded to a field of 50: its 12 characters plus 38 blanks.
    EXPECT_EQ(got[1], " VELDAN TASK: K0 DECAY FIT" + std::string(38, ' '));
    EXPECT_EQ(got[3].substr(0, 5), " FCN=");

    for (int code : {0, 1, 2, 3, 5}) {
        vdprin(code, 12.5);
        for (const auto &l : lines()) EXPECT_EQ(l.find("VELDAN TASK"), std::string::npos) << code;
    }
}

TEST_F(PrinTest, CodeFiveChoosesTheTableByMatrixStatus) {
    vd7tit.title = "NOT SHOWN";
    struct Case {
        int covstat;
        int code;
        const char *upper;  // upper heading of the error column
    };
    // Statuses 2 and 3 both lead to table 3 and differ only in the heading over the error column,
    // so the heading is checked as well as the table.
    const Case cases[] = {
        {0, 1, " CURRENT GUESS"},
        {1, 2, "  APPROXIMATE "},
        {2, 3, "  APPROXIMATE "},
        {3, 3, "              "},
    };
    for (const auto &c : cases) {
        vd7flg.covstat = c.covstat;
        vdprin(c.code, 12.5);
        const Lines direct = lines();
        vdprin(5, 12.5);
        const Lines chosen = lines();
        EXPECT_EQ(chosen, direct) << "covstat " << c.covstat;
        ASSERT_GE(chosen.size(), 5u);
        // Index 4 is the upper heading line, and its error column starts after the 29 characters
        // of the parameter part.
        EXPECT_EQ(chosen[4].substr(29, 14), c.upper) << "covstat " << c.covstat;
    }
}

TEST_F(PrinTest, FunctionValueAndEdmTexts) {
    struct Case {
        double fval;
        double edm;
        const char *ftext;  // A15
        const char *etext;  // A10
    };
    // Only the exact marker values print as "unknown"; the second case lies close to both and must
    // still come out as numbers.
    const Case cases[] = {
        {vd7cns.undefv, vd7cns.edmbig, " unknown       ", " unknown  "},
        {-54321.5, 123456.5, "  -54321.50    ", "  0.12E+06"},  // near the markers only
        {0.0, 0.0, "   0.000000    ", "  0.00E+00"},
        {123456789.0, 2.5e-7, "  0.1234568E+09", "  0.25E-06"},
    };
    vd7flg.covstat = 0;
    for (const auto &c : cases) {
        vd7min.edm = c.edm;
        vdprin(0, c.fval);
        const Lines got = lines();
        ASSERT_EQ(got.size(), 3u);
        // The value field starts right after the five characters of " FCN=", and the EDM field
        // below after 21 blanks and "EDM=".
        EXPECT_EQ(got[1].substr(5, 15), c.ftext);
        EXPECT_EQ(got[2].substr(25, 10), c.etext);
    }
}

TEST_F(PrinTest, TwoFormsOfTheSecondHeaderLine) {
    struct Case {
        int covstat;
        double covchg;
        int strategy;
        const char *line;
    };
    // The percentage form needs status 1 or 3 and a nonzero covchg; status 2 keeps its text even
    // with 0.5. The percentage is capped, so 2.5 prints as 100.0% and not 250%.
    const Case cases[] = {
        {0, 1.0, 1,
         "                     EDM=  0.15E-02    STRATEGY= 1      NO ERROR MATRIX       "},
        {2, 0.5, 2,
         "                     EDM=  0.15E-02    STRATEGY= 2      ERR MATRIX NOT POS-DEF"},
        {1, 0.0, 0,
         "                     EDM=  0.15E-02    STRATEGY= 0      ERR MATRIX APPROXIMATE"},
        {3, 0.0, 1,
         "                     EDM=  0.15E-02    STRATEGY= 1      ERROR MATRIX ACCURATE "},
        {3, 2.5, 1,
         "                     EDM=  0.15E-02  STRATEGY=1  ERROR MATRIX UNCERTAINTY=100.0%"},
        {1, 0.25, 2,
         "                     EDM=  0.15E-02  STRATEGY=2  ERROR MATRIX UNCERTAINTY= 25.0%"},
    };
    for (const auto &c : cases) {
        vd7flg.covstat = c.covstat;
        vd7min.covchg = c.covchg;
        vd7cnv.strategy = c.strategy;
        vdprin(0, 12.5);
        const Lines got = lines();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[2], c.line) << c.covstat << " " << c.covchg;
    }
}

TEST_F(PrinTest, ErrDefLineEndsTheTableWhenUpWasChanged) {
    vd7min.up = 4;
    vdprin(3, 12.5);
    Lines got = lines();
    EXPECT_EQ(got.back(), "                               ERR DEF=  4.00    ");
    // Three header lines, eight table lines (one empty, two headings, five rows) and the ERR DEF
    // line. Code 3 adds no at-limit warning that would change the count.
    EXPECT_EQ(got.size(), 3u + 8u + 1u);

    vdprin(0, 12.5);  // no table, no line
    EXPECT_EQ(lines().size(), 3u);

    vd7min.up = vd7cns.updef;
    vdprin(3, 12.5);
    got = lines();
    EXPECT_EQ(got.back().substr(0, 4), "   5");
}

TEST_F(PrinTest, NameIndentFollowsTheLongestDefinedName) {
    struct Case {
        const char *name;
        int indent;
    };
    // The indent is (12 - longest) / 2 rounded down: 10 characters give 1, 7 give 2, and 1 gives
    // 5. Without the minimum length of one, the empty name would give 6.
    const Case cases[] = {
        {"ABCDEFGHIJ", 1}, {"ABCDEFGHI", 1}, {"ABCDEFGH", 2}, {"ABCDEFG", 2},
        {"ABCDEF", 3},     {"ABCDE", 3},     {"ABCD", 4},     {"ABC", 4},
        {"AB", 5},         {"A", 5},         {"", 5},  // an all-blank name counts as one character
        {" B", 5},
    };
    // Parameter 1 is undefined: its ")UNDEFINED" must not count.
    vd7npr.nuext = 2;
    // The undefined text is ten characters long, so counting it would force the indent to 1 in
    // every case.
    vd7inx.partype[1] = -1;
    vd7nam.parnam[1] = vd7tit.undefnm;
    par(2, "", 0, 3.0, 0, 0);
    for (const auto &c : cases) {
        vd7nam.parnam[2] = c.name;
        vdprin(1, 12.5);
        const Lines got = lines();
        // Six lines come before the rows and only parameter 2 has one, as an undefined parameter
        // is left out of the table.
        ASSERT_EQ(got.size(), 7u) << c.name;
        std::string field = std::string(static_cast<size_t>(c.indent), ' ') + c.name;
        // Padding to 11 fills the name field; the longest case, indent 1 plus 10 characters, fits
        // it exactly.
        field.resize(11, ' ');
        EXPECT_EQ(got[6], "   2 " + field + "    3.0000       constant   ") << c.name;
    }
}

TEST_F(PrinTest, PrintsWithoutChangingTheState) {
    const Vd7ext ext = vd7ext;
    const Vd7int in = vd7int;
    const Vd7err err = vd7err;
    for (int code = 0; code <= 5; ++code) vdprin(code, 12.5);
    // Comparing bytes also catches changes that == would miss, such as 0.0 becoming -0.0.
    EXPECT_EQ(std::memcmp(&ext, &vd7ext, sizeof ext), 0);
    EXPECT_EQ(std::memcmp(&in, &vd7int, sizeof in), 0);
    EXPECT_EQ(std::memcmp(&err, &vd7err, sizeof err), 0);
}

}  // namespace
