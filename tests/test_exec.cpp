// The command executor: normalisation, echo, call limit and tolerance, the
// table lookup and the executor's own branches.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "report/report.h"
#include "state/state.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What the user function has been asked.
struct Calls {
    int n = 0;
    std::vector<int> iflags;
};

// f = sum over all parameters k of k * x(k)^2; undefined ones are 0.
void quad(int, double *, double *fval, const double *xval, int iflag, void *userarg) {
    auto *c = static_cast<Calls *>(userarg);
    ++c->n;
    c->iflags.push_back(iflag);
    double f = 0;
    for (int k = 1; k <= maxpar; ++k) f += k * xval[k - 1] * xval[k - 1];
    *fval = f;
}

// Sets no value.
void silent(int, double *, double *, const double *, int, void *userarg) {
    ++static_cast<Calls *>(userarg)->n;
}

// Throws at every call.
void throws(int, double *, double *, const double *, int, void *userarg) {
    ++static_cast<Calls *>(userarg)->n;
    throw std::runtime_error("no value");
}

class ExecTest : public vdtest::EngineTest {
  protected:
    int run(const char *cmd, std::vector<double> args = {}, vd_fcn f = quad) {
        int flag = -99;
        vdexcm(f, cmd, args.data(), static_cast<int>(args.size()), &flag, &calls);
        return flag;
    }
    // Defines variable parameters 1..n without limits at x(k) = 1, where f
    // is 1 + 2 + ... + n.
    void define(int n) {
        for (int k = 1; k <= n; ++k) {
            double lo = 0, hi = 0;
            int err = -1;
            vdparm(k, ("P" + std::to_string(k)).c_str(), 1.0, 0.5, &lo, &hi, &err);
            ASSERT_EQ(err, 0);
        }
        lines();
    }
    static bool has(const Lines &l, const std::string &s) {
        for (const auto &x : l) {
            if (x == s) return true;
        }
        return false;
    }
    Calls calls;
};

const std::string stars = " **********";

// G12.4 of a small positive integer: fixed form with four significant
// digits and four trailing blanks.
std::string g124(int k) {
    std::string s = k < 10 ? std::to_string(k) + ".000" : std::to_string(k) + ".00";
    return std::string(8 - s.size(), ' ') + s + "    ";
}

TEST_F(ExecTest, WordsFindTheirTableEntries) {
    // The executor sets fromop to the first 8 characters of the entry found
    // and nfcallfrom to the count at the start of the command.  A branch that
    // reports under a name of its own replaces both afterwards: HESSE, and
    // MINOS and IMPROVE, which first compute the error matrix they need.
    struct {
        const char *word;
        const char *echoed;  // the command text of the echo
        const char *fromop;  // fromop after the command
        bool own;            // the branch set fromop itself
    } cases[] = {
        {"migrad", "MIGRAD", "MIGrad  ", false},   {"MIGRAD", "MIGRAD", "MIGrad  ", false},
        {"MINOS", "MINOS", "HESSE   ", true},      {"mino", "MINO", "HESSE   ", true},
        {"MINI", "MINI", "MINImize", false},       {"MIN", "MIN", "MINImize", false},
        {"VDC", "VDC", "VDContou", false},         {"hesse", "HESSE", "HESSE   ", true},
        {"Simplex", "SIMPLEX", "SIMplex ", false}, {"seek", "SEEK", "SEEk    ", false},
        {"IMPROVE", "IMPROVE", "HESSE   ", true},  {"scan", "SCAN", "SCAn    ", false},
        {"contour", "CONTOUR", "CONtour ", false}, {"jump", "JUMP", "JUMp    ", false},
        {"save", "SAVE", "SAVe    ", false},       {"standard", "STANDARD", "STAndard", false},
    };
    for (const auto &c : cases) {
        vd7tit.fromop = "BEFORE";
        run(c.word);
        const Lines l = lines();
        ASSERT_GE(l.size(), 3u) << c.word;
        const std::string n = std::to_string(vd7flg.ncmd);
        EXPECT_EQ(l[1], " **" + std::string(5 - n.size(), ' ') + n + " **" + c.echoed) << c.word;
        EXPECT_EQ(vd7tit.fromop.view(), c.fromop) << c.word;
        if (!c.own) {
            EXPECT_EQ(vd7cnv.nfcallfrom, vd7cnv.nfcallcmd) << c.word;
        }
    }
}

TEST_F(ExecTest, SetShowTopAndHelpLeaveFromop) {
    for (const char *w : {"SET PRINT", "SHOW FCN", "TOP", "HELP"}) {
        vd7tit.fromop = "BEFORE";
        vd7cnv.nfcallfrom = -7;
        run(w);
        EXPECT_EQ(vd7tit.fromop.view(), "BEFORE  ") << w;
        EXPECT_EQ(vd7cnv.nfcallfrom, -7) << w;
    }
}

TEST_F(ExecTest, UnknownCommandIsReportedAsPassed) {
    vd7tit.fromop = "BEFORE";
    const int ncmd = vd7flg.ncmd;
    EXPECT_EQ(run("XYZ"), 3);
    EXPECT_EQ(lines(),
              (Lines{stars, " **    1 **XYZ", stars, "           UNKNOWN COMMAND IGNORED:XYZ"}));
    EXPECT_EQ(vd7flg.ncmd, ncmd + 1);
    EXPECT_EQ(vd7tit.fromop.view(), "BEFORE  ");

    // The echo shows the first 20 characters upper-cased; the message the
    // whole text in its own case.
    const char *lng = "xyzzy and a lot more text here";
    EXPECT_EQ(run(lng), 3);
    EXPECT_EQ(lines(), (Lines{stars, " **    2 **XYZZY AND A LOT MORE", stars,
                              std::string("           UNKNOWN COMMAND IGNORED:") + lng}));
    EXPECT_EQ(vd7tit.cmdword.view(), "XYZZY AND A LOT MORE");

    // Two letters and a blank, or a blank and two letters, are no key.
    EXPECT_EQ(run("FI"), 3);
    EXPECT_EQ(run(" FIX"), 3);
}

TEST_F(ExecTest, NegativePrintLevelSilencesTheEcho) {
    struct {
        const char *word;
        std::vector<double> args;
        int printlev;
        bool echoed;
    } cases[] = {
        {"SET PRINT", {-1}, 1, false}, {"set print", {-1}, 1, false}, {"SET PRI", {-2}, 1, false},
        {"SET PRINT", {0}, 1, true},   {"SET PRINT", {}, 1, true},    {"SET PRINT", {nan}, 1, true},
        {"SET PR", {-1}, 1, true},     {"SHOW PRINT", {-1}, 1, true}, {"STANDARD", {}, -1, false},
        {"STANDARD", {}, 0, true},
    };
    for (const auto &c : cases) {
        vd7flg.printlev = c.printlev;
        run(c.word, c.args);
        const Lines l = lines();
        EXPECT_EQ(has(l, stars), c.echoed) << c.word << " printlev " << c.printlev;
    }
}

TEST_F(ExecTest, CallLimitAndTolerance) {
    define(3);
    struct {
        int npar;
        std::vector<double> args;
        double up;
        int maxcalls;
        double tolerance;
    } cases[] = {
        {2, {}, 1, 420, 0.10000000149011612},
        {3, {}, 1, 545, 0.10000000149011612},
        {0, {}, 1, 200, 0.10000000149011612},
        {3, {1000, 0.5}, 1, 1000, 0.5},
        {3, {7.9, 1e-3}, 1, 7, 1e-3},
        {3, {-5, -1}, 0.5, 545, 0.10000000149011612 * 0.5},
        {3, {0.5, 0}, 4, 545, 0.10000000149011612 * 4},
        // Not a number counts as not given; huge requests are capped.
        {3, {nan, nan}, 1, 545, 0.10000000149011612},
        {3, {inf, inf}, 1, 1000000000, inf},
        {3, {1e300, 2}, 1, 1000000000, 2},
        {3, {-inf, 1}, 1, 545, 1},
    };
    for (const auto &c : cases) {
        vd7npr.npar = c.npar;
        vd7min.up = c.up;
        run("STANDARD", c.args);
        EXPECT_EQ(vd7cnv.maxcalls, c.maxcalls) << c.npar << " " << c.args.size();
        EXPECT_EQ(vd7min.tolerance, c.tolerance) << c.npar << " " << c.args.size();
    }
}

TEST_F(ExecTest, PreparationResetsThePerCommandState) {
    vd7log.newmin = true;
    vd7log.printhead = false;
    vd7flg.callstat = 1;
    vd7cnv.nfcall = 17;
    run("NOSUCH", {1, 2, 3});
    EXPECT_FALSE(vd7log.newmin);
    EXPECT_TRUE(vd7log.printhead);
    EXPECT_EQ(vd7flg.callstat, 0);
    EXPECT_EQ(vd7cnv.nfcallcmd, 17);
    EXPECT_EQ(vd7arg.cmdarg[3], 3);
    EXPECT_EQ(vd7arg.cmdarg[4], 0);

    // Arguments of an earlier command do not linger.
    run("STANDARD", {9, 9, 9, 9, 9});
    run("STANDARD", {1});
    EXPECT_EQ(vd7arg.cmdarg[1], 1);
    for (int i = 2; i <= maxarg; ++i) EXPECT_EQ(vd7arg.cmdarg[i], 0) << i;
}

TEST_F(ExecTest, EchoLines) {
    auto argsto = [](int n) {
        std::vector<double> a;
        for (int k = 1; k <= n; ++k) a.push_back(k);
        return a;
    };
    EXPECT_EQ(run("STANDARD"), 0);
    EXPECT_EQ(lines(), (Lines{stars, " **    1 **STANDARD", stars}));

    run("STANDARD", argsto(4));
    EXPECT_EQ(lines(),
              (Lines{stars, " **    2 **STANDARD   1.000       2.000       3.000       4.000    ",
                     stars}));

    // Continuation lines stand under the values of the first, by the length
    // of the command as passed (here with two trailing blanks).
    run("STA  ", argsto(5));
    EXPECT_EQ(lines(),
              (Lines{stars, " **    3 **STA     1.000       2.000       3.000       4.000    ",
                     " **********        5.000    ", stars}));

    run("STANDARD", argsto(31));
    Lines want{stars, " **    4 **STANDARD" + g124(1) + g124(2) + g124(3) + g124(4)};
    for (int k = 5; k <= 30; k += 4) {
        std::string l = stars + std::string(8, ' ');
        for (int j = k; j <= std::min(k + 3, 30); ++j) l += g124(j);
        want.push_back(l);
    }
    want.push_back(stars);
    want.push_back(
        " **********  ERROR: ABOVE CALL TO VDEXCM TRIED TO PASS MORE THAN  30 PARAMETERS.");
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(vd7arg.cmdarg[30], 30);

    // Values that are not numbers print as the words the field holds.
    run("STANDARD", {nan, -inf, 1e300, -0.5});
    EXPECT_EQ(lines()[1], " **    5 **STANDARD         NaN   -Infinity  0.1000+301 -0.5000    ");
}

TEST_F(ExecTest, BadCountsAndMissingTexts) {
    // A negative count, or no array, is no arguments at all.
    const double a[3] = {5, 6, 7};
    int flag = -99;
    vdexcm(quad, "STANDARD", a, -4, &flag, &calls);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(lines(), (Lines{stars, " **    1 **STANDARD", stars}));
    vdexcm(quad, "STANDARD", nullptr, 3, &flag, &calls);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(lines(), (Lines{stars, " **    2 **STANDARD", stars}));
    EXPECT_EQ(vd7arg.cmdarg[1], 0);
    vdexcm(quad, "FIX", nullptr, 3, &flag, &calls);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(lines().back(), "FIX                 :  NO PARAMETERS REQUESTED ");

    // A null command is a blank one; a null status is simply not written.
    vdexcm(quad, nullptr, a, 3, &flag, &calls);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(lines().back(), "           BLANK COMMAND IGNORED.");
    vdexcm(quad, "TOP", a, 3, nullptr, &calls);
    EXPECT_EQ(lines().back(), "1");
}

TEST_F(ExecTest, BlankCommands) {
    for (const char *w : {"", " ", "          ", "   MIGRAD"}) {
        vd7tit.fromop = "BEFORE";
        vd7cnv.nfcall = 3;
        EXPECT_EQ(run(w), 1) << '"' << w << '"';
        EXPECT_EQ(lines().back(), "           BLANK COMMAND IGNORED.");
        EXPECT_EQ(vd7tit.fromop.view(), "        ");
        EXPECT_EQ(vd7cnv.nfcallfrom, 3);
    }
}

TEST_F(ExecTest, CallFcnSetsTheMinimumAndPrints) {
    define(2);
    EXPECT_EQ(run("CALL FCN", {1}), 0);
    EXPECT_EQ(calls.iflags, (std::vector<int>{1}));
    EXPECT_EQ(vd7min.amin, 3);
    EXPECT_EQ(vd7cnv.nfcall, 1);
    Lines got = lines();
    vdprin(5, vd7min.amin);
    Lines table = lines();
    ASSERT_GE(got.size(), table.size() + 3);
    EXPECT_EQ(Lines(got.end() - static_cast<long>(table.size()), got.end()), table);
    EXPECT_EQ(got.size(), table.size() + 3);  // the echo and nothing else

    // A value that is no lower is no new minimum: nothing printed.
    vd7ext.extval[1] = -1;
    EXPECT_EQ(run("CALL FCN", {4}), 0);
    EXPECT_EQ(vd7min.amin, 3);
    EXPECT_EQ(lines().size(), 3u);

    // Nor at print level -1, although the value is lower.
    vd7flg.printlev = -1;
    vd7ext.extval[1] = 0;
    EXPECT_EQ(run("CALL FCN", {2}), 0);
    EXPECT_EQ(vd7min.amin, 2);
    EXPECT_TRUE(lines().empty());

    // Codes above 5 reset the minimum after the call.
    vd7flg.printlev = 1;
    vd7ext.extval[2] = 2;
    EXPECT_EQ(run("CALL FCN", {6.7}), 0);
    EXPECT_EQ(calls.iflags.back(), 6);
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
    EXPECT_EQ(lines().size(), 3u);

    // A function that sets no value changes nothing.
    vd7min.amin = 5;
    vd7min.fvalfin = 1;
    EXPECT_EQ(run("CALL FCN", {3}, silent), 0);
    EXPECT_EQ(vd7min.amin, 5);
    EXPECT_EQ(vd7min.fvalfin, 1);
}

TEST_F(ExecTest, FinalCallAtTheMinimumIsNotRepeated) {
    define(2);
    run("CALL FCN", {1});
    EXPECT_EQ(run("CALL FCN", {3}), 0);
    EXPECT_EQ(vd7min.fvalfin, vd7min.amin);
    lines();
    const int before = calls.n;
    EXPECT_EQ(run("END"), 10);
    EXPECT_EQ(calls.n, before);
    EXPECT_EQ(lines(), (Lines{stars, " **    3 **END", stars}));
}

TEST_F(ExecTest, StopCommandsMakeTheFinalCall) {
    struct {
        const char *word;
        int status;
    } cases[] = {{"EXIT", 11}, {"END", 10},    {"RETURN", 12}, {"STOP", 11},
                 {"exit", 11}, {"endrun", 10}, {"ret", 12},    {"STO", 11}};
    for (const auto &c : cases) {
        vdinit(5, 6, 7);
        define(2);
        calls = Calls{};
        EXPECT_EQ(run(c.word), c.status) << c.word;
        EXPECT_EQ(calls.iflags, (std::vector<int>{3})) << c.word;
        EXPECT_EQ(vd7min.fvalfin, 3) << c.word;
        EXPECT_EQ(lines(), (Lines{stars, " **    1 **" + std::string(vd7tit.cmdword.trimmed()),
                                  stars, "", " CALL TO USER FUNCTION WITH IFLAG = 3", ""}))
            << c.word;
        // At the value of the final call, or with an argument, no call.
        vd7min.amin = 3;
        EXPECT_EQ(run(c.word), c.status) << c.word;
        vd7min.amin = 1;
        EXPECT_EQ(run(c.word, {1}), c.status) << c.word;
        EXPECT_EQ(calls.n, 1) << c.word;
    }
    // At print level -1 the call is silent.
    vdinit(5, 6, 7);
    lines();
    vd7flg.printlev = -1;
    EXPECT_EQ(run("STOP"), 11);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ExecTest, WithoutAFunction) {
    define(2);
    const std::string msg = "           NO USER FUNCTION GIVEN.  COMMAND IGNORED: ";
    vd7tit.fromop = "BEFORE";
    EXPECT_EQ(run("CALL FCN", {1}, nullptr), 3);
    EXPECT_EQ(lines().back(), msg + "CALL FCN");
    EXPECT_EQ(run("MIGRAD", {}, nullptr), 3);
    EXPECT_EQ(lines().back(), msg + "MIGRAD");
    EXPECT_EQ(vd7tit.fromop.view(), "BEFORE  ");
    EXPECT_EQ(run("END", {}, nullptr), 3);
    EXPECT_EQ(lines().back(), msg + "END");
    EXPECT_EQ(vd7cnv.nfcall, 0);
    // Commands that need no call still work.
    EXPECT_EQ(run("END", {1}, nullptr), 10);
    EXPECT_EQ(run("FIX", {1}, nullptr), 0);
    EXPECT_EQ(vd7npr.npar, 1);
}

TEST_F(ExecTest, FixAndRelease) {
    define(5);
    double lo = 0, hi = 0;
    int err;
    vdparm(6, "CONST", 1.0, 0.0, &lo, &hi, &err);
    lines();

    EXPECT_EQ(run("FIX", {5}), 0);
    EXPECT_EQ(vd7inx.intofext[5], 0);
    EXPECT_EQ(vd7npr.npar, 4);
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_EQ(run("FIX", {5}), 0);
    EXPECT_EQ(lines().back(), " PARAMETER   5 ALREADY FIXED.    IGNORED.");

    struct {
        const char *word;
        double arg;
        const char *line;
    } ignored[] = {
        {"FIX", 6, " PARAMETER   6 IS CONSTANT.      IGNORED."},
        {"FIX", 7, " PARAMETER   7 IS UNDEFINED.     IGNORED."},
        {"FIX", 0, " PARAMETER   0 IS UNDEFINED.     IGNORED."},
        {"FIX", -3, " PARAMETER  -3 IS UNDEFINED.     IGNORED."},
        {"FIX", 101, " PARAMETER 101 IS UNDEFINED.     IGNORED."},
        {"FIX", 1e300, " PARAMETER**** IS UNDEFINED.     IGNORED."},
        {"FIX", nan, " PARAMETER   0 IS UNDEFINED.     IGNORED."},
        {"RELEASE", 1, " PARAMETER   1 ALREADY VARIABLE. IGNORED."},
        {"RELEASE", 6, " PARAMETER   6 IS CONSTANT.      IGNORED."},
        {"RELEASE", -inf, " PARAMETER**** IS UNDEFINED.     IGNORED."},
    };
    for (const auto &c : ignored) {
        EXPECT_EQ(run(c.word, {c.arg}), 0) << c.line;
        EXPECT_EQ(lines().back(), c.line);
        EXPECT_EQ(vd7npr.npar, 4) << c.line;
    }

    EXPECT_EQ(run("FIX"), 0);
    EXPECT_EQ(lines().back(), "FIX                 :  NO PARAMETERS REQUESTED ");
    EXPECT_EQ(run("rel"), 0);
    EXPECT_EQ(lines().back(), "REL                 :  NO PARAMETERS REQUESTED ");

    // A release drops the error matrix and the minimum's quality.
    vd7flg.covstat = 3;
    vd7min.covchg = 0;
    vd7min.edm = 0.5;
    vd7flg.minstat = 1;
    EXPECT_EQ(run("RELEASE", {5}), 0);
    EXPECT_EQ(vd7inx.intofext[5], 5);
    EXPECT_EQ(vd7npr.npar, 5);
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7min.covchg, 1);
    EXPECT_EQ(vd7min.edm, vd7cns.edmbig);
    EXPECT_EQ(vd7flg.minstat, 0);
}

TEST_F(ExecTest, FixReadsEveryArgumentPassed) {
    define(3);
    // 35 numbers: all but the last undefined; the last, beyond the 30 kept
    // in cmdarg, still fixes parameter 2.
    std::vector<double> a(35, 50);
    a[34] = 2;
    EXPECT_EQ(run("FIX", a), 0);
    EXPECT_EQ(vd7inx.intofext[2], 0);
    EXPECT_EQ(vd7npr.npar, 2);
    int undefined = 0;
    for (const auto &l : lines()) {
        if (l == " PARAMETER  50 IS UNDEFINED.     IGNORED.") ++undefined;
    }
    EXPECT_EQ(undefined, 34);
}

TEST_F(ExecTest, FixRefusedByTheFixRoutineReturns4) {
    // Fifty parameters fixed, then five more variable ones: the 51st fix is
    // refused.
    define(50);
    std::vector<double> all;
    for (int k = 1; k <= 50; ++k) all.push_back(k);
    EXPECT_EQ(run("FIX", all), 0);
    ASSERT_EQ(vd7fx1.nfixed, 50);
    for (int k = 51; k <= 55; ++k) {
        double lo = 0, hi = 0;
        int err;
        vdparm(k, "Q", 1.0, 0.5, &lo, &hi, &err);
    }
    ASSERT_EQ(vd7npr.npar, 5);
    lines();
    EXPECT_EQ(run("FIX", {51, 100}), 4);
    EXPECT_EQ(vd7npr.npar, 5);
    EXPECT_TRUE(has(lines(), " PARAMETER 100 IS UNDEFINED.     IGNORED."));
}

TEST_F(ExecTest, FixPrintsTheTableAboveLevelOne) {
    define(2);
    vd7flg.printlev = 2;
    run("FIX", {1});
    Lines got = lines();
    vdprin(5, vd7min.amin);
    Lines table = lines();
    ASSERT_GT(got.size(), table.size());
    EXPECT_EQ(Lines(got.end() - static_cast<long>(table.size()), got.end()), table);
}

TEST_F(ExecTest, Restore) {
    define(4);
    struct {
        double arg;
        const char *line;
    } bad[] = {{2, " IGNORED.  UNKNOWN ARGUMENT:   2"},
               {-1, " IGNORED.  UNKNOWN ARGUMENT:  -1"},
               {1e10, " IGNORED.  UNKNOWN ARGUMENT:****"}};
    for (const auto &c : bad) {
        EXPECT_EQ(run("RESTORE", {c.arg}), 3) << c.line;
        EXPECT_EQ(lines().back(), c.line);
    }

    run("FIX", {2, 4});
    ASSERT_EQ(vd7npr.npar, 2);
    vd7min.edm = 0.25;
    EXPECT_EQ(run("RESTORE", {1}), 0);  // the last one fixed
    EXPECT_EQ(vd7inx.intofext[4], 3);
    EXPECT_EQ(vd7inx.intofext[2], 0);
    EXPECT_EQ(vd7min.edm, vd7cns.edmbig);
    EXPECT_EQ(run("RESTORE"), 0);  // all
    EXPECT_EQ(vd7npr.npar, 4);
    EXPECT_EQ(vd7fx1.nfixed, 0);

    // Nothing fixed: the release routine's message, nothing reset.
    lines();
    vd7min.edm = 0.25;
    EXPECT_EQ(run("RESTORE"), 0);
    EXPECT_TRUE(has(lines(), " CALL TO VDFREE IGNORED.  THERE ARE NO FIXED PARAMETERS"));
    EXPECT_EQ(vd7min.edm, 0.25);
}

TEST_F(ExecTest, ClearTopAndStandard) {
    define(2);
    EXPECT_EQ(run("CLEAR"), 0);
    EXPECT_EQ(lines().back(), " VELDAN MEMORY CLEARED. NO PARAMETERS NOW DEFINED.");
    EXPECT_EQ(vd7npr.nuext, 0);
    EXPECT_EQ(vd7tit.fromop.view(), "CLEAR   ");
    vd7flg.printlev = 0;
    EXPECT_EQ(run("CLE"), 0);
    EXPECT_EQ(lines().size(), 3u);

    EXPECT_EQ(run("TOP"), 0);
    EXPECT_EQ(lines().back(), "1");
    EXPECT_EQ(run("STANDARD"), 0);
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(ExecTest, CovarianceIsObsolete) {
    EXPECT_EQ(run("COVARIANCE"), 3);
    const Lines l = lines();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(Lines(l.begin() + 3, l.end()),
              (Lines{R"( THE "COVARIANCE" COMMAND IS OSBSOLETE.)",
                     " THE COVARIANCE MATRIX IS NOW SAVED IN A DIFFERENT FORMAT",
                     R"( WITH THE "SAVE" COMMAND AND READ IN WITH:"SET COVARIANCE")"}));
}

TEST_F(ExecTest, ObsoleteCommandsAreRewritten) {
    struct {
        const char *word;
        const char *line;
        const char *cmdword;
        const char *fromop;
    } cases[] = {
        {"PRINTOUT", " OBSOLETE COMMAND: PRINTOUT       PLEASE USE: SET PRInt ", "SET PRInt",
         "PRINTOUT"},
        {"gradient", " OBSOLETE COMMAND: GRADIENT       PLEASE USE: SET GRAd  ", "SET GRAd",
         "GRADIENT"},
        {"MATOUT", " OBSOLETE COMMAND: MATOUT         PLEASE USE: SHOW COVar", "SHOW COVar",
         "MATOUT  "},
        {"ERROR DEF", " OBSOLETE COMMAND: ERROR DEF      PLEASE USE: SET ERRdef", "SET ERRdef",
         "ERROR DE"},
        // SET LIMits reports under its own name.
        {"LIMITS", " OBSOLETE COMMAND: LIMITS         PLEASE USE: SET LIMits", "SET LIMits",
         "SET LIM "},
        {"PUNCH", " OBSOLETE COMMAND: PUNCH          PLEASE USE: SAVE      ", "SAVE", "PUNCH   "},
    };
    for (const auto &c : cases) {
        run(c.word, {1, 2});
        const Lines l = lines();
        ASSERT_GE(l.size(), 4u) << c.word;
        EXPECT_EQ(l[3], c.line);
        EXPECT_EQ(vd7tit.cmdword.view(),
                  (std::string(c.cmdword) + std::string(20, ' ')).substr(0, 20))
            << c.word;
        EXPECT_EQ(vd7tit.fromop.view(), c.fromop) << c.word;
        EXPECT_EQ(vd7arg.cmdarg[1], 1) << c.word;
    }
}

// SET and SHOW keep the state they found only for the options that reach
// the user's code; a throw there still undoes the command, and the other
// options never call it.
TEST_F(ExecTest, SetAndShowOptionsThatCallTheFunctionAreUndoneWhenItThrows) {
    struct Case {
        const char *word;
        std::vector<double> args;
        int calls;  // FCN calls the option makes before the throw ends it
    };
    const Case cases[] = {
        {"SET GRADIENT", {}, 1}, {"SHOW FCN", {}, 1},      {"SHOW PARAMETERS", {}, 1},
        {"SHOW LIMITS", {}, 1},  {"SET PRINT", {1}, 0},    {"SHOW COVARIANCE", {}, 0},
        {"SET ERRDEF", {2}, 0},  {"SET STRATEGY", {2}, 0},
    };
    for (const Case &c : cases) {
        vdinit(5, 6, 7);
        define(2);
        calls = {};
        const int gradmode = vd7flg.gradmode;
        const double up = vd7min.up;
        if (c.calls == 0) {
            EXPECT_NO_THROW(run(c.word, c.args, throws)) << c.word;
            EXPECT_EQ(calls.n, 0) << c.word;
            continue;
        }
        EXPECT_THROW(run(c.word, c.args, throws), std::runtime_error) << c.word;
        EXPECT_EQ(calls.n, c.calls) << c.word;
        EXPECT_TRUE(has(lines(),
                        "           THE USER FUNCTION THREW AN EXCEPTION. COMMAND "
                        "ABANDONED: " +
                            std::string(c.word)))
            << c.word;
        EXPECT_EQ(vd7flg.gradmode, gradmode) << c.word;
        EXPECT_EQ(vd7min.up, up) << c.word;
        EXPECT_EQ(vd7min.amin, vd7cns.undefv) << c.word;
        EXPECT_EQ(vd7cnv.nfcall, c.calls - 1) << c.word;  // the call that threw is not counted
    }
}

}  // namespace
