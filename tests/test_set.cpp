// SET and SHOW: the option lookup, every setting and every SHOW text.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "command/command.h"
#include "fixture.h"
#include "minimize/minimize.h"
#include "report/report.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Calls {
    int n = 0;
    std::vector<int> iflags;
};

// f = sum over k of k * x(k)^2, with its exact gradient when asked.
void quad(int, double *grad, double *fval, const double *xval, int iflag, void *userarg) {
    auto *c = static_cast<Calls *>(userarg);
    ++c->n;
    c->iflags.push_back(iflag);
    double f = 0;
    for (int k = 1; k <= maxpar; ++k) {
        f += k * xval[k - 1] * xval[k - 1];
        if (iflag == 2) grad[k - 1] = 2 * k * xval[k - 1];
    }
    *fval = f;
}

std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

class SetTest : public vdtest::EngineTest {
  protected:
    // As the executor hands a SET or SHOW command over: the word upper-cased
    // and blank-padded to 20 characters, missing arguments 0.
    Lines cmd(const std::string &word, std::vector<double> args = {}, vd_fcn f = quad) {
        vd7tit.cmdword = word;
        for (int i = 1; i <= maxarg; ++i) {
            vd7arg.cmdarg[i] = i <= static_cast<int>(args.size()) ? args[i - 1] : 0;
        }
        vdset(f, &calls);
        return lines();
    }
    // Variable parameters 1..n without limits at x(k) = 1.
    void define(int n) {
        for (int k = 1; k <= n; ++k) {
            double lo = 0, hi = 0;
            int err = -1;
            vdparm(k, ("P" + std::to_string(k)).c_str(), 1.0, 0.5, &lo, &hi, &err);
            ASSERT_EQ(err, 0);
        }
        lines();
    }
    // Two parameters with the error matrix (1, 0.5; 0.5, 1), called accurate.
    void correlated() {
        define(2);
        vd7var.vhmat[1] = 1;
        vd7var.vhmat[2] = 0.5;
        vd7var.vhmat[3] = 1;
        vd7flg.covstat = 3;
        vd7min.covchg = 0;
    }
    static bool has(const Lines &l, const std::string &s) {
        for (const auto &x : l) {
            if (x == s) return true;
        }
        return false;
    }
    Calls calls;
};

// The option list as printed for the word ("SET " or "SHOW"): the first 25
// option names, six to a line, each right-aligned in 12 columns.
Lines optlist(const std::string &word) {
    const std::string b7 = "       ";
    return {" THE FORMAT OF THE " + word + " COMMAND IS:",
            "",
            " " + word + " xxx    [numerical arguments if any]",
            "",
            " WHERE xxx MAY BE ONE OF THE FOLLOWING:",
            b7 + "  FCN value   PARameters  LIMits      COVariance  CORrelatio  PRInt levl",
            b7 + "  NOGradient  GRAdient    ERRor def   INPut file  WIDth page  LINes page",
            b7 + "  NOWarnings  WARnings    RANdom gen  TITle       STRategy    EIGenvalue",
            b7 + "  PAGe throw  MINos errs  EPSmachine  OUTputfile  BATch       INTeractiv",
            b7 + "  VERsion   "};
}

// Words that find the same option, by substring anywhere in characters 4 to
// 10, and words where an earlier entry wins.
TEST_F(SetTest, OptionFoundByKeyAnywhereInTheWord) {
    const std::string allowed = " ALLOWED PRINT LEVELS ARE:";
    for (const char *w : {"SHOW PRINT", "SHOW PRI", "SHOW PRINTOUT", "SHOW XPRI", "SHO PRI"}) {
        const Lines l = cmd(w);
        ASSERT_FALSE(l.empty()) << w;
        EXPECT_EQ(l[0], allowed) << w;
    }
    struct {
        const char *word;
        int level;
    } levels[] = {{"SET PRINTOUT", 2}, {"SET PRI", 3}, {"SET PRINT", 0}, {"SET  PRINT", -1}};
    for (const auto &c : levels) {
        cmd(c.word, {double(c.level)});
        EXPECT_EQ(vd7flg.printlev, c.level) << c.word;
    }
    vd7flg.printlev = 1;

    // NOWarnings (13) comes before WARnings (14), NOGradient (7) before
    // GRAdient (8), NODebug (27) before DEBug (28).
    cmd("SET NOWARNINGS");
    EXPECT_FALSE(vd7log.warnon);
    vd7flg.gradmode = 1;
    cmd("SET NOGRADIENT");
    EXPECT_EQ(vd7flg.gradmode, 0);
    EXPECT_EQ(calls.n, 0);
    vd7flg.dbgopt[2] = 1;
    cmd("SET NODEBUG", {2});
    EXPECT_EQ(vd7flg.dbgopt[2], 0);
    EXPECT_EQ(vd7flg.dbgopt[0], 0);
}

TEST_F(SetTest, UnknownOptionPrintsTheOptionList) {
    struct {
        const char *word;
        const char *shown;  // the first 10 characters of the word
        const char *kind;
    } cases[] = {
        {"SET XYZ", "SET XYZ   ", "SET "},
        {"SHOW", "SHOW      ", "SHOW"},
        {"SHOW RESERVE", "SHOW RESER", "SHOW"},
        // The lower-case key of entry 26 is found only in a word that was
        // not upper-cased, and it is no option either.
        {"SET reserve", "SET reserv", "SET "},
        // The option word must start by character 8 to be seen.
        {"SET       PRI", "SET       ", "SET "},
    };
    for (const auto &c : cases) {
        Lines want = {std::string(" THE COMMAND:") + c.shown + " IS UNKNOWN.", ""};
        for (const auto &s : optlist(c.kind)) want.push_back(s);
        EXPECT_EQ(cmd(c.word), want) << c.word;
    }
    // SHOW SET and SHOW SHOW list the options of the word named, with no
    // unknown line.
    EXPECT_EQ(cmd("SHOW SET"), optlist("SET "));
    EXPECT_EQ(cmd("SHOW SHOW"), optlist("SHOW"));
}

TEST_F(SetTest, IllegalCombinationsChangeNothing) {
    vdseti("MY TITLE");
    for (const char *w : {"SET FCN", "SET COVARIANCE", "SET CORRELATIONS", "SET INPUT", "SET TITLE",
                          "SET EIGENVALUES", "SET MINOS", "SET VERSION", "SET SHOW", "SET SET"}) {
        EXPECT_EQ(cmd(w, {5, 6}), Lines{" ABOVE COMMAND IS ILLEGAL.   IGNORED"}) << w;
    }
    EXPECT_EQ(vd7tit.title.view(), pad("MY TITLE", 50));
    EXPECT_EQ(calls.n, 0);
}

TEST_F(SetTest, PrintLevelsAndTheirListing) {
    const std::string b27(27, ' ');
    const Lines texts = {"-1: NO OUTPUT EXCEPT FROM \"SHOW\"  ",
                         " 0: REDUCED OUTPUT                ", " 1: NORMAL OUTPUT                 ",
                         " 2: EXTRA OUTPUT FOR PROBLEM CASES",
                         " 3: MAXIMUM OUTPUT                "};
    // Stored unchanged by SET, clamped to -1..3 by SHOW.
    struct {
        double arg;
        int stored;
        int shown;
    } cases[] = {{-1, -1, -1}, {0, 0, 0},           {1, 1, 1},          {2, 2, 2},
                 {3, 3, 3},    {7, 7, 3},           {-5, -5, -1},       {2.9, 2, 2},
                 {nan, 0, 0},  {1e300, INT_MAX, 3}, {-inf, INT_MIN, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(cmd("SET PRINT", {c.arg}), Lines{}) << c.arg;
        EXPECT_EQ(vd7flg.printlev, c.stored) << c.arg;
        Lines want = {" ALLOWED PRINT LEVELS ARE:"};
        for (const auto &t : texts) want.push_back(b27 + t);
        want.push_back("");
        want.push_back(" CURRENT PRINTOUT LEVEL IS " + texts[c.shown + 1]);
        EXPECT_EQ(cmd("SHOW PRINT"), want) << c.arg;
        EXPECT_EQ(vd7flg.printlev, c.shown) << c.arg;
    }
}

TEST_F(SetTest, StrategyIsClampedAndShown) {
    const Lines texts = {" 0: MINIMIZE THE NUMBER OF CALLS TO FUNCTION",
                         " 1: TRY TO BALANCE SPEED AGAINST RELIABILITY",
                         " 2: MAKE SURE MINIMUM TRUE, ERRORS CORRECT  "};
    struct {
        double arg;
        int strategy;
    } cases[] = {{0, 0},   {1, 1},   {2, 2},     {5, 2},   {-3, 0},
                 {1.7, 1}, {nan, 0}, {1e300, 2}, {-inf, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(cmd("SET STRATEGY", {c.arg}),
                  (Lines{"", " NOW USING STRATEGY " + texts[c.strategy], ""}))
            << c.arg;
        EXPECT_EQ(vd7cnv.strategy, c.strategy) << c.arg;
        Lines want = {" ALLOWED STRATEGIES ARE:"};
        for (const auto &t : texts) want.push_back(std::string(20, ' ') + t);
        for (const auto &s :
             {std::string(""), " NOW USING STRATEGY " + texts[c.strategy], std::string("")}) {
            want.push_back(s);
        }
        EXPECT_EQ(cmd("SHOW STR"), want) << c.arg;
    }
    // Quiet below print level 1.
    vd7flg.printlev = 0;
    EXPECT_EQ(cmd("SET STR", {0}), Lines{});
    EXPECT_EQ(vd7cnv.strategy, 0);
}

TEST_F(SetTest, ErrorDefinitionScalesTheErrorsAndDropsMinosErrors) {
    define(1);
    vd7var.vhmat[1] = 0.25;
    vd7flg.covstat = 3;
    vd7err.errplus[1] = 0.4;
    vd7err.errminus[1] = -0.6;

    // 0 or less with UP already at its default: nothing happens.
    EXPECT_EQ(cmd("SET ERRORDEF", {0}), Lines{});
    EXPECT_EQ(vd7min.up, 1.0);
    EXPECT_EQ(vd7err.errplus[1], 0.4);
    EXPECT_EQ(vd7err.errminus[1], -0.6);

    // UP = 4: the parabolic error sqrt(4 * 0.25) = 1; MINOS errors cleared.
    EXPECT_EQ(cmd("SET ERR", {4}), Lines{});
    EXPECT_EQ(vd7min.up, 4.0);
    EXPECT_EQ(vd7err.errparab[1], 1.0);
    EXPECT_EQ(vd7err.errplus[1], 0.0);
    EXPECT_EQ(vd7err.errminus[1], 0.0);
    EXPECT_EQ(cmd("SHOW ERR"), Lines{" ERRORS CORRESPOND TO FUNCTION CHANGE OF   4.0000    "});

    // The same value again changes nothing, not even new MINOS errors.
    vd7err.errplus[1] = 0.4;
    cmd("SET ERR", {4});
    EXPECT_EQ(vd7err.errplus[1], 0.4);

    // Not a number, or infinite: refused, UP stays.
    for (double bad : {nan, inf}) {
        EXPECT_EQ(cmd("SET ERR", {bad}),
                  Lines{" ERROR DEFINITION IS NOT A FINITE NUMBER.  IGNORED."});
        EXPECT_EQ(vd7min.up, 4.0);
        EXPECT_EQ(vd7err.errplus[1], 0.4);
    }

    // Back to the default: error sqrt(0.25), MINOS errors cleared again.
    cmd("SET ERR", {-2});
    EXPECT_EQ(vd7min.up, 1.0);
    EXPECT_EQ(vd7err.errparab[1], 0.5);
    EXPECT_EQ(vd7err.errplus[1], 0.0);
}

TEST_F(SetTest, SetParameterChangesOneValueAndResets) {
    define(2);
    double lo = 0, hi = 10;
    int err = -1;
    vdparm(3, "LIM", 2.0, 1.0, &lo, &hi, &err);
    vdparm(5, "CONST", 1.5, 0.0, &lo, &hi, &err);
    lines();
    vd7flg.covstat = 3;
    vd7min.amin = 12;
    vd7cnv.nfcall = 17;

    // A limited parameter at the middle of its range: internal value 0.
    EXPECT_EQ(cmd("SET PARAMETER", {3, 5}), Lines{});
    EXPECT_EQ(vd7ext.extval[3], 5.0);
    EXPECT_EQ(vd7int.xint[vd7inx.intofext[3]], 0.0);
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
    EXPECT_EQ(vd7flg.covstat, 1);
    EXPECT_EQ(vd7tit.fromop.view(), "SET PARM");
    EXPECT_EQ(vd7tit.cstatus.view(), "NEW VALUES");
    EXPECT_EQ(vd7cnv.nfcallfrom, 17);

    // A constant takes the value too; a matrix of status 0 stays 0.
    vd7flg.covstat = 0;
    cmd("SET PAR", {5, -2.25});
    EXPECT_EQ(vd7ext.extval[5], -2.25);
    EXPECT_EQ(vd7flg.covstat, 0);

    // Undefined numbers: 4 lies below nuext but is not defined.
    vd7tit.fromop = "BEFORE";
    for (double p : {4.0, 0.0, -1.0, 6.0, 101.0, 1e30, -1e30, nan}) {
        EXPECT_EQ(cmd("SET PAR", {p, 9}), (Lines{" UNDEFINED PARAMETER NUMBER.  IGNORED.", ""}))
            << p;
    }
    EXPECT_EQ(vd7tit.fromop.view(), "BEFORE  ");
    for (int k = 1; k <= maxpar; ++k) EXPECT_NE(vd7ext.extval[k], 9.0) << k;

    // A value that is no number is refused and changes nothing.
    for (double v : {nan, inf, -inf}) {
        EXPECT_EQ(cmd("SET PAR", {1, v}),
                  (Lines{" PARAMETER VALUE IS NOT A FINITE NUMBER.  IGNORED.", ""}));
    }
    EXPECT_EQ(vd7ext.extval[1], 1.0);
}

TEST_F(SetTest, SetLimitsGoesThroughVdlims) {
    define(3);
    // Limits given in either order; the value 1 lies inside.
    EXPECT_EQ(
        cmd("SET LIMITS", {3, 5, 0}),
        Lines{" PARAMETER  3 LIMITS SET TO" + std::string("     0.0000    ") + "     5.0000    "});
    EXPECT_EQ(vd7inx.partype[3], 4);
    EXPECT_EQ(vd7ext.lolim[3], 0.0);
    EXPECT_EQ(vd7ext.uplim[3], 5.0);
    EXPECT_EQ(vd7tit.cstatus.view(), "RESET     ");

    EXPECT_EQ(cmd("SET LIM", {2}),
              (Lines{" NO LIMITS SPECIFIED.  PARAMETER  2", " IS ALREADY UNLIMITED.  NO CHANGE."}));
    EXPECT_EQ(vd7tit.cstatus.view(), "NO CHANGE ");
}

TEST_F(SetTest, WarningsSwitchAndListTheStoredOnes) {
    const Lines reported = {" VELDAN WARNING MESSAGES ARE REPORTED  "};
    vd7cnv.nfcall = 42;
    auto listing = [](const std::string &text) {
        return Lines{"",
                     "     1 VELDAN WARNING MESSAGE WAS SUPPRESSED.    ",
                     "",
                     "  CALLS  ORIGIN         MESSAGE",
                     " " + std::string("    42") + " " + pad("MIGRAD", 10) + " " + pad(text, 60),
                     " "};
    };

    EXPECT_EQ(cmd("SHOW WARNINGS"), reported);
    EXPECT_EQ(cmd("SET NOWARNINGS"), Lines{});
    EXPECT_FALSE(vd7log.warnon);

    // While off, SHOW lists what was kept (and so forgets it).
    vdwarn("W", "MIGRAD", "FIRST");
    Lines want = {" VELDAN WARNING MESSAGES ARE SUPPRESSED"};
    for (const auto &s : listing("FIRST")) want.push_back(s);
    EXPECT_EQ(cmd("SHOW NOWARN"), want);
    EXPECT_EQ(cmd("SHOW WAR"), Lines{" VELDAN WARNING MESSAGES ARE SUPPRESSED"});

    // Switching on lists what was kept meanwhile.
    vdwarn("W", "MIGRAD", "SECOND");
    EXPECT_EQ(cmd("SET WARNINGS"), listing("SECOND"));
    EXPECT_TRUE(vd7log.warnon);
    EXPECT_EQ(vd7cnv.nwarn[1], 0);
    EXPECT_EQ(cmd("SHOW WARN"), reported);
}

TEST_F(SetTest, DebugOptions) {
    struct {
        std::vector<std::pair<const char *, double>> steps;
        std::vector<int> want;  // dbgopt(0..6)
    } cases[] = {
        {{{"SET DEBUG", 3}}, {1, 0, 0, 1, 0, 0, 0}},
        {{{"SET DEBUG", 3}, {"SET NODEBUG", 3}}, {1, 0, 0, 0, 0, 0, 0}},
        {{{"SET DEBUG", 3}, {"SET NODEBUG", 0}}, {0, 0, 0, 1, 0, 0, 0}},
        {{{"SET DEBUG", -1}}, {1, 1, 1, 1, 1, 1, 1}},
        {{{"SET DEBUG", -1}, {"SET NODEBUG", -1}}, {0, 0, 0, 0, 0, 0, 0}},
        {{{"SET DEBUG", 6}, {"SET DEBUG", 7}}, {1, 0, 0, 0, 0, 0, 1}},
        {{{"SET DEBUG", nan}}, {1, 0, 0, 0, 0, 0, 0}},
        {{{"SET DEBUG", -1e300}}, {1, 1, 1, 1, 1, 1, 1}},
        {{{"SET DEBUG", 1e300}}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        for (int k = 0; k <= 10; ++k) vd7flg.dbgopt[k] = 0;
        vd7log.repall = false;
        for (const auto &s : c.steps) cmd(s.first, {s.second});
        for (int k = 0; k <= 6; ++k) EXPECT_EQ(vd7flg.dbgopt[k], c.want[k]) << k;
        EXPECT_EQ(vd7log.repall, c.want[0] == 1);
        for (int k = 7; k <= 10; ++k) EXPECT_EQ(vd7flg.dbgopt[k], 0) << k;
    }

    EXPECT_EQ(cmd("SET DEBUG", {7}), Lines{" UNKNOWN DEBUG OPTION     7 REQUESTED. IGNORED"});
    EXPECT_EQ(cmd("SET DEBUG", {1e300}), Lines{" UNKNOWN DEBUG OPTION****** REQUESTED. IGNORED"});

    // The listing; with debug reporting off the kept messages follow.
    for (int k = 0; k <= 10; ++k) vd7flg.dbgopt[k] = 0;
    vd7flg.dbgopt[2] = 1;
    vd7log.repall = false;
    vdwarn("D", "VDDERI", "KEPT");
    const Lines texts = {
        "REPORT ALL EXCEPTIONAL CONDITIONS       ", "VDLINE: LINE SEARCH MINIMIZATION        ",
        "VDDERI: FIRST DERIVATIVE CALCULATIONS   ", "VDHESS: SECOND DERIVATIVE CALCULATIONS  ",
        "VDMIGR: COVARIANCE MATRIX UPDATES       ", "VDHES1: FIRST DERIVATIVE UNCERTAINTIES  ",
        "VDCONT: VDCONTOUR PLOT (VDCROS SEARCH)  "};
    Lines want;
    for (int k = 0; k <= 6; ++k) {
        want.push_back("          DEBUG OPTION  " + std::to_string(k) + " IS " +
                       (k == 2 ? "ON " : "OFF") + " :" + texts[k]);
    }
    const Lines shown = cmd("SHOW DEBUG");
    ASSERT_GE(shown.size(), 9u);
    EXPECT_EQ(Lines(shown.begin(), shown.begin() + 7), want);
    EXPECT_EQ(shown[8], "     1 VELDAN *DEBUG* MESSAGE WAS SUPPRESSED.    ");
    // Listed once: a second SHOW prints only the options.
    EXPECT_EQ(cmd("SHOW NODEBUG"), want);

    // While debug messages are reported at once, SHOW leaves the store alone.
    vdwarn("D", "VDLINE", "KEPT TOO");
    vd7log.repall = true;
    EXPECT_EQ(cmd("SHOW DEBUG").size(), 7u);
    EXPECT_EQ(vd7cnv.nwarn[2], 1);
    vd7log.repall = false;

    // Switching on lists what was kept meanwhile.
    const Lines on = cmd("SET DEBUG", {1});
    EXPECT_TRUE(has(on, "     1 VELDAN *DEBUG* MESSAGE WAS SUPPRESSED.    "));
    EXPECT_EQ(vd7cnv.nwarn[2], 0);
}

TEST_F(SetTest, RandomSeedSetAndShownWithoutDisturbingTheSequence) {
    EXPECT_EQ(cmd("SET RANDOM", {12345}), Lines{" VELDAN RANDOM NUMBER SEED SET TO      12345"});
    // The generator's first two draws from 12345.
    double val = 0;
    int seed = 0;
    vdrn15(val, seed);
    EXPECT_EQ(seed, 12345);
    EXPECT_EQ(val, 0.23002402484416962);

    EXPECT_EQ(cmd("SHOW RAN"), (Lines{" VELDAN RNDM SEED IS CURRENTLY= 493972830", ""}));
    EXPECT_EQ(cmd("SHOW RAN"), (Lines{" VELDAN RNDM SEED IS CURRENTLY= 493972830", ""}));
    vdrn15(val, seed);
    EXPECT_EQ(seed, 493972830);
    EXPECT_EQ(val, 0.18165715038776398);

    // Quiet below print level 1; a huge argument saturates.
    vd7flg.printlev = 0;
    EXPECT_EQ(cmd("SET RAN", {1e300}), Lines{});
    EXPECT_EQ(cmd("SHOW RAN"), (Lines{" VELDAN RNDM SEED IS CURRENTLY=2147483647", ""}));
    cmd("SET RAN", {12345});
}

TEST_F(SetTest, InputUnitModeAndFileName) {
    const std::string batch = " INPUT NOW BEING READ IN BATCH MODE       FROM UNIT NO.  5";
    const std::string inter = " INPUT NOW BEING READ IN INTERACTIVE MODE FROM UNIT NO.  5";
    // Standard input has no file name.
    const std::string unknown = " FILENAME: " + pad("unknown", 64);
    EXPECT_EQ(vd7flg.interact, 1);
    EXPECT_EQ(cmd("SHOW INPUT"), (Lines{inter, unknown}));
    EXPECT_EQ(cmd("SET BATCH"), (Lines{batch, unknown}));
    EXPECT_EQ(vd7flg.interact, 0);
    EXPECT_EQ(cmd("SHOW BAT"), (Lines{batch, unknown}));
    EXPECT_EQ(cmd("SET INTERACTIVE"), (Lines{inter, unknown}));
    EXPECT_EQ(vd7flg.interact, 1);
    vd7flg.printlev = -1;
    EXPECT_EQ(cmd("SET BATCH"), Lines{});
    EXPECT_EQ(vd7flg.interact, 0);
    vd7flg.printlev = 1;

    // A unit connected to a named file shows the name.
    char path[] = "/tmp/vdsetinXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vdopen(5, path, "r"), 0);
    EXPECT_EQ(cmd("SHOW INP"), (Lines{batch, " FILENAME: " + pad(path, 64)}));
    vdattach(5, stdin);
    std::remove(path);
    close(fd);

    // A unit the engine knows nothing of.
    vd7iou.unitin = 42;
    EXPECT_EQ(cmd("SHOW INP"),
              (Lines{" INPUT NOW BEING READ IN BATCH MODE       FROM UNIT NO. 42", unknown}));
}

TEST_F(SetTest, PageSettings) {
    // Within the bounds nothing is printed; a request above a bound is held
    // to it, and the setting's own line shows the value used.
    const Lines widest = {" PAGE WIDTH HELD TO THE LARGEST ALLOWED.",
                          "          PAGE WIDTH IS SET TO 250 COLUMNS"};
    const Lines longest = {" PAGE LENGTH HELD TO THE LARGEST ALLOWED.",
                           "          PAGE LENGTH IS SET TO 500 LINES"};
    struct {
        const char *word;
        double arg;
        int *setting;
        int want;
        Lines said;
    } cases[] = {
        {"SET WIDTH", 30, &vd7iou.pagewid, 50, {}},
        {"SET WID", 50, &vd7iou.pagewid, 50, {}},
        {"SET WID", 132.8, &vd7iou.pagewid, 132, {}},
        {"SET WID", -1e300, &vd7iou.pagewid, 50, {}},
        {"SET WID", nan, &vd7iou.pagewid, 50, {}},
        {"SET WID", 250, &vd7iou.pagewid, 250, {}},
        {"SET WID", 251, &vd7iou.pagewid, 250, widest},
        {"SET WID", 1e10, &vd7iou.pagewid, 250, widest},
        {"SET WID", inf, &vd7iou.pagewid, 250, widest},
        {"SET LINES", 20, &vd7iou.pagelen, 20, {}},
        {"SET LIN", -5, &vd7iou.pagelen, -5, {}},
        {"SET LIN", -1e300, &vd7iou.pagelen, INT_MIN, {}},
        {"SET LIN", 500.9, &vd7iou.pagelen, 500, {}},
        {"SET LIN", 501, &vd7iou.pagelen, 500, longest},
        {"SET LIN", 1e300, &vd7iou.pagelen, 500, longest},
        {"SET LIN", nan, &vd7iou.pagelen, 0, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmd(c.word, {c.arg}), c.said) << c.word << " " << c.arg;
        EXPECT_EQ(*c.setting, c.want) << c.word << " " << c.arg;
    }
    cmd("SET WID", {30});
    cmd("SET LIN", {45});
    EXPECT_EQ(cmd("SHOW WIDTH"), Lines{"          PAGE WIDTH IS SET TO  50 COLUMNS"});
    EXPECT_EQ(cmd("SHOW LINES"), Lines{"          PAGE LENGTH IS SET TO  45 LINES"});

    EXPECT_EQ(cmd("SHOW PAGE"),
              (Lines{" PAGE THROW CARRIAGE CONTROL =  0", " NO PAGE THROWS IN VELDAN OUTPUT"}));
    EXPECT_EQ(cmd("SET PAGE", {1}), Lines{" PAGE THROW CARRIAGE CONTROL =  1"});
    EXPECT_EQ(vd7iou.pagethr, 1);
    EXPECT_EQ(cmd("SET PAGE", {0}),
              (Lines{" PAGE THROW CARRIAGE CONTROL =  0", " NO PAGE THROWS IN VELDAN OUTPUT"}));
    EXPECT_EQ(vd7iou.pagethr, 0);
}

TEST_F(SetTest, MachinePrecision) {
    // vdinit's 2^-50, with eps2 = 2 sqrt(epsmac); SET recomputes it as the
    // plain root even when it refuses the value.
    EXPECT_EQ(cmd("SHOW EPS"), Lines{" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO   0.888E-15"});
    EXPECT_EQ(vd7cns.eps2, std::ldexp(1.0, -24));
    cmd("SET EPS", {0.2});
    EXPECT_EQ(vd7cns.epsmac, std::ldexp(1.0, -50));
    EXPECT_EQ(vd7cns.eps2, std::ldexp(1.0, -25));

    // The bound is 0.1 in single precision, a little above the double 0.1.
    struct {
        double arg;
        bool taken;
    } cases[] = {{1e-10, true},   {0.1, true},  {double(0.1f), false}, {0.0, false},
                 {-1e-10, false}, {nan, false}, {inf, false}};
    for (const auto &c : cases) {
        vd7cns.epsmac = 1e-12;
        cmd("SET EPSMACHINE", {c.arg});
        const double want = c.taken ? c.arg : 1e-12;
        EXPECT_EQ(vd7cns.epsmac, want) << c.arg;
        EXPECT_EQ(vd7cns.eps2, std::sqrt(want)) << c.arg;
    }
    EXPECT_EQ(cmd("SET EPS", {1e-10}),
              Lines{" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO   0.100E-09"});
}

TEST_F(SetTest, OutputUnit) {
    EXPECT_EQ(cmd("SHOW OUTPUT"), Lines{"  VELDAN PRIMARY OUTPUT TO UNIT   6"});
    {
        vdtest::Capture other(8);
        EXPECT_EQ(cmd("SET OUTPUT", {8}), Lines{});
        EXPECT_EQ(vd7iou.unitout, 8);
        EXPECT_EQ(other.take(), Lines{"  VELDAN PRIMARY OUTPUT TO UNIT   8"});
        vd7flg.printlev = -1;
        cmd("SET OUT", {8});
        EXPECT_EQ(other.take(), Lines{});
        vd7flg.printlev = 1;
        EXPECT_EQ(cmd("SET OUT", {6}), Lines{"  VELDAN PRIMARY OUTPUT TO UNIT   6"});
        EXPECT_EQ(other.take(), Lines{});
    }
    // No unit of that number: every later line would be lost.
    for (double u : {-1.0, 100.0, 1e300}) {
        const Lines l = cmd("SET OUT", {u});
        ASSERT_EQ(l.size(), 1u) << u;
        EXPECT_NE(l[0].find("IS OUT OF RANGE.  IGNORED."), std::string::npos) << l[0];
        EXPECT_EQ(vd7iou.unitout, 6);
    }
}

TEST_F(SetTest, SimpleShowTexts) {
    vdseti("K0 DECAY");
    struct {
        const char *word;
        Lines want;
    } cases[] = {
        {"SHOW TITLE", {" TITLE OF CURRENT TASK IS:" + pad("K0 DECAY", 50)}},
        {"SHOW VERSION", {" THIS IS VELDAN VERSION:96.03 "}},
        {"SHOW GRADIENT", {" NOGRAD IS SET.  DERIVATIVES NOT COMPUTED IN FCN."}},
        {"SHOW NOGRAD", {" NOGRAD IS SET.  DERIVATIVES NOT COMPUTED IN FCN."}},
        {"SHOW ERRDEF", {" ERRORS CORRESPOND TO FUNCTION CHANGE OF   1.0000    "}},
        {"SHOW MINOS", {"       THERE ARE NO MINOS ERRORS CURRENTLY VALID."}},
        {"SHOW COVARIANCE", {" NO ERROR MATRIX       "}},
        {"SHOW CORRELATIONS", {" NO ERROR MATRIX       "}},
        {"SHOW EIGENVALUES", {" NO ERROR MATRIX       "}},
    };
    for (const auto &c : cases) EXPECT_EQ(cmd(c.word), c.want) << c.word;
    EXPECT_EQ(calls.n, 0);
}

TEST_F(SetTest, GradientSwitch) {
    define(2);
    // A positive argument accepts FCN's gradient without a check or a call.
    EXPECT_EQ(cmd("SET GRADIENT", {1}), Lines{});
    EXPECT_EQ(vd7flg.gradmode, 1);
    EXPECT_EQ(calls.n, 0);
    EXPECT_EQ(cmd("SHOW GRAD"), Lines{"   GRAD IS SET.  USER COMPUTES DERIVATIVES IN FCN."});
    cmd("SET NOGRAD");
    EXPECT_EQ(vd7flg.gradmode, 0);

    // Checked: quad's gradient is exact, so it is accepted.
    const Lines l = cmd("SET GRA");
    EXPECT_TRUE(has(l, " CHECK OF GRADIENT CALCULATION IN FCN"));
    EXPECT_EQ(vd7flg.gradmode, 1);
    ASSERT_FALSE(calls.iflags.empty());
    EXPECT_EQ(calls.iflags[0], 2);

    // With no function the check is refused and nothing changes.
    vd7flg.gradmode = 0;
    const int n = calls.n;
    EXPECT_EQ(cmd("SET GRA", {}, nullptr),
              Lines{"           NO USER FUNCTION GIVEN.  COMMAND IGNORED: SET GRA"});
    EXPECT_EQ(vd7flg.gradmode, 0);
    EXPECT_EQ(cmd("SET GRA", {1}, nullptr), Lines{});
    EXPECT_EQ(vd7flg.gradmode, 1);
    EXPECT_EQ(calls.n, n);
}

TEST_F(SetTest, ShowCorrelationsOfAKnownMatrix) {
    correlated();
    // Correlation 0.5 between the two; each one's global correlation is
    // sqrt(1 - 1/(1 * 4/3)) = 0.5.  An accurate matrix adds no status line.
    const Lines table = {"", " PARAMETER  CORRELATION COEFFICIENTS",
                         "       NO.  GLOBAL     1     2", "        1  0.50000  1.000 0.500",
                         "        2  0.50000  0.500 1.000"};
    EXPECT_EQ(cmd("SHOW CORRELATIONS"), table);
    EXPECT_NEAR(vd7err.gcorr[1], 0.5, 1e-15);

    // With the external matrix first: no limits, so it is UP times vhmat.
    Lines want = {"", " EXTERNAL ERROR MATRIX.    NDIM=  50    NPAR=  2    ERR DEF=  1.00    ",
                  "  0.100E+01 0.500E+00", "  0.500E+00 0.100E+01"};
    for (const auto &s : table) want.push_back(s);
    EXPECT_EQ(cmd("SHOW COVARIANCE"), want);
    EXPECT_EQ(vd7flg.printlev, 1);
}

TEST_F(SetTest, ShowEigenvaluesAtFullPrintLevel) {
    correlated();
    vd7flg.printlev = 0;
    // Eigenvalues of (1, 0.5; 0.5, 1): 0.5 and 1.5, printed although the
    // print level is 0, which stays.
    EXPECT_EQ(cmd("SHOW EIGENVALUES"), (Lines{" EIGENVALUES OF SECOND-DERIVATIVE MATRIX:",
                                              "         0.5000E+00  0.1500E+01"}));
    EXPECT_EQ(vd7flg.printlev, 0);
    EXPECT_EQ(vd7flg.covstat, 3);

    // A singular matrix is repaired, as every check of the matrix does.
    vd7var.vhmat[2] = 1;
    const Lines l = cmd("SHOW EIG");
    EXPECT_EQ(l[0], " EIGENVALUES OF SECOND-DERIVATIVE MATRIX:");
    EXPECT_EQ(vd7flg.covstat, 2);
    EXPECT_EQ(vd7tit.cstatus.view(), "NOT POSDEF");
}

TEST_F(SetTest, ShowParametersMakesTheFirstCall) {
    struct {
        const char *word;
        bool table;         // the parameter table follows the header lines
        const char *upper;  // the last upper heading of the table
    } cases[] = {
        {"SHOW FCN", false, ""},
        {"SHOW PARAMETERS", true, " LIMITS       "},  // code 5 with no matrix: limits
        {"SHOW LIMITS", true, " LIMITS       "},
    };
    for (const auto &c : cases) {
        vdinit(5, 6, 7);
        calls = Calls{};
        define(2);
        const Lines l = cmd(c.word);
        // One call at the start point, f = 1 + 2 = 3.
        EXPECT_EQ(calls.iflags, std::vector<int>{4}) << c.word;
        EXPECT_EQ(vd7min.amin, 3.0) << c.word;
        ASSERT_GE(l.size(), 5u) << c.word;
        EXPECT_EQ(l[1], " FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4.") << c.word;
        EXPECT_EQ(l[3].substr(0, 20), " FCN=   3.000000    ") << c.word;
        EXPECT_EQ(l.size() > 5, c.table) << c.word;
        if (c.table) {
            EXPECT_EQ(l[6].substr(l[6].size() - 14), c.upper) << c.word;
        }
        // The value is known now: no second call, and no function needed.
        cmd(c.word, {}, nullptr);
        EXPECT_EQ(calls.n, 1) << c.word;
    }
    // Without a function and without a value the command is refused.
    vdinit(5, 6, 7);
    define(1);
    EXPECT_EQ(cmd("SHOW PAR", {}, nullptr),
              Lines{"           NO USER FUNCTION GIVEN.  COMMAND IGNORED: SHOW PAR"});
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
}

TEST_F(SetTest, ShowMinosErrorsWhenThereAreSome) {
    define(2);
    vd7min.amin = 3;
    vd7err.errminus[2] = -0.25;
    const Lines l = cmd("SHOW MINOS");
    EXPECT_TRUE(has(l, "  EXT PARAMETER " + std::string(13, ' ') + "    PARABOLIC " +
                           "        MINOS " + "ERRORS        "));
    EXPECT_EQ(calls.n, 0);
}

}  // namespace
