// Initialisation, resets and the title.
#include <cmath>
#include <cstring>
#include <string>

#include "fixture.h"
#include "state/state.h"

// Checks the engine's shared state groups directly: the values they hold after initialisation,
// which of them each kind of reset restores or leaves alone, and how a title is fitted to its
// field. The reset tests share one pattern: they write values unlike the initial ones into the
// groups, call vdrset, vdcler or vdinit, then read the groups back. The parameter arrays are
// indexed from 1. Text is mostly compared through view(), which includes the padding blanks, so
// field widths are checked too. The last two tests use no engine fixture.
extern "C" int vdtest_c_header(void);

namespace {

using namespace veldan;
using vdtest::EngineTest;

TEST_F(EngineTest, BannerReadsExactly) {
    // An assertion, because the next check indexes the first line and would read past the end of
    // an empty list.
    ASSERT_EQ(banner_.size(), 1u);
    // The last number is 2^-50, about 8.88e-16, rounded to two digits.
    EXPECT_EQ(banner_[0],
              "  VELDAN RELEASE 96.03  INITIALIZED.   DIMENSIONS 100/ 50  EPSMAC=  0.89E-15");
}

TEST_F(EngineTest, PrecisionConstantsOnIeeeDoubles) {
    // Exact equality is sound here, since a power of two has an exact double representation.
    EXPECT_EQ(vd7cns.epsmac, std::ldexp(1.0, -50));
    EXPECT_EQ(vd7cns.eps2, std::ldexp(1.0, -24));
    EXPECT_EQ(vd7cns.asnhi, 1.5688432455062866);
    EXPECT_EQ(vd7cns.asnlo, -vd7cns.asnhi);
    EXPECT_EQ(vd7cns.undefv, -54321.0);
    EXPECT_EQ(vd7cns.edmbig, 123456.0);
    EXPECT_EQ(vd7cns.updef, 1.0);
}

TEST_F(EngineTest, StateAfterInit) {
    for (int k = 1; k <= maxpar; ++k) {
        EXPECT_EQ(vd7nam.parnam[k].view(), ")UNDEFINED") << k;
        EXPECT_EQ(vd7inx.partype[k], -1) << k;
        EXPECT_EQ(vd7inx.intofext[k], 0) << k;
    }
    // The title field is 50 wide: ten characters of text and 40 blanks.
    EXPECT_EQ(vd7tit.title.view(), ")UNDEFINED" + std::string(40, ' '));
    EXPECT_EQ(vd7tit.version.view(), "96.03 ");
    EXPECT_EQ(vd7tit.cstatus.view(), "UNDEFINED ");
    EXPECT_EQ(vd7tit.fromop.view(), "CLEAR   ");
    EXPECT_EQ(vd7tit.covmsg[0].view(), "NO ERROR MATRIX       ");
    EXPECT_EQ(vd7tit.covmsg[1].view(), "ERR MATRIX APPROXIMATE");
    EXPECT_EQ(vd7tit.covmsg[2].view(), "ERR MATRIX NOT POS-DEF");
    EXPECT_EQ(vd7tit.covmsg[3].view(), "ERROR MATRIX ACCURATE ");

    // Integers, flags and reals share one table as doubles; integers this small convert without
    // rounding, so the comparison stays exact.
    struct {
        const char *what;
        double got, want;
    } cases[] = {
        {"printlev", double(vd7flg.printlev), 1},
        {"strategy", double(vd7cnv.strategy), 1},
        {"up", vd7min.up, 1},
        {"interact (library intrac)", double(vd7flg.interact), 1},
        {"pagewid", double(vd7iou.pagewid), 80},
        {"pagelen", double(vd7iou.pagelen), 30},
        {"pagethr", double(vd7iou.pagethr), 0},
        {"npar", double(vd7npr.npar), 0},
        {"nuext", double(vd7npr.nuext), 0},
        {"nfixed", double(vd7fx1.nfixed), 0},
        {"nfcall", double(vd7cnv.nfcall), 0},
        {"amin", vd7min.amin, -54321},
        {"edm", vd7min.edm, 123456},
        {"fvalfin", vd7min.fvalfin, 108643},
        {"covstat", double(vd7flg.covstat), 0},
        {"covchg", vd7min.covchg, 1},
        {"minstat", double(vd7flg.minstat), 0},
        {"callstat", double(vd7flg.callstat), 0},
        {"gradmode", double(vd7flg.gradmode), 0},
        {"limmode", double(vd7cnv.limmode), 0},
        {"ncmd", double(vd7flg.ncmd), 0},
        {"warnon", double(vd7log.warnon), 1},
        {"repall", double(vd7log.repall), 0},
        {"printhead", double(vd7log.printhead), 1},
        {"unitin", double(vd7iou.unitin), 5},
        {"unitout", double(vd7iou.unitout), 6},
        {"unitsave", double(vd7iou.unitsave), 7},
        {"maxvar", double(vd7npr.maxvar), 50},
        {"maxpar", double(vd7npr.maxpar), 100},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The debug options are indexed from 0, with 10 included, unlike the parameter arrays.
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(vd7flg.dbgopt[k], 0) << k;
}

TEST_F(EngineTest, PartialResetDowngradesAnAccurateMatrix) {
    struct {
        int covstat;
        double covchg;
        int covstat_after;
        double covchg_after;
    } cases[] = {
        {3, 0.01, 1, 0.5},  // accurate: approximate, change at least 0.5
        {3, 0.75, 1, 0.75}, {2, 0.2, 1, 0.5},
        {1, 0.3, 1, 0.5},   {0, 0.2, 0, 0.2},  // no matrix: both left alone
    };
    // Every field checked below is set again in each round, because the reset of the round before
    // has already changed it.
    for (const auto &c : cases) {
        vd7npr.npar = 2;
        vd7flg.covstat = c.covstat;
        vd7min.covchg = c.covchg;
        vd7min.amin = 3.5;
        vd7err.errplus[2] = 0.1;
        vd7err.errminus[1] = -0.2;
        vd7err.gcorr[2] = 0.9;
        vd7err.errparab[1] = 0.4;
        // Argument 0 asks for the partial reset. With covstat 2 and covchg 0.2 the status drops to
        // 1 and the change rises to 0.5; a change of 0.75 is already above that floor and stays.
        vdrset(0);
        EXPECT_EQ(vd7flg.covstat, c.covstat_after) << c.covstat;
        EXPECT_EQ(vd7min.covchg, c.covchg_after) << c.covstat;
        EXPECT_EQ(vd7min.amin, 3.5);  // the minimum stays
        EXPECT_EQ(vd7err.errplus[2], 0);
        EXPECT_EQ(vd7err.errminus[1], 0);
        EXPECT_EQ(vd7err.gcorr[2], 0);
        EXPECT_EQ(vd7err.errparab[1], 0.4);  // parabolic errors stay
        EXPECT_EQ(vd7tit.cstatus.view(), "RESET     ");
    }
}

TEST_F(EngineTest, FullResetForgetsTheMinimum) {
    vd7npr.npar = 1;
    vd7min.amin = 2.0;
    vd7min.edm = 1e-5;
    vd7flg.minstat = 1;
    // The same start, 3 and 0.01, gives 1 and 0.5 in a partial reset; the full one must give 0 and
    // 1.
    vd7flg.covstat = 3;
    vd7min.covchg = 0.01;
    vd7flg.callstat = 1;
    vd7err.errplus[1] = 1;
    vdrset(1);
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
    // This is 2 * 54321 + 1, so it cannot equal the undefined amin of -54321, which the next line
    // requires.
    EXPECT_EQ(vd7min.fvalfin, 108643.0);
    EXPECT_NE(vd7min.fvalfin, vd7min.amin);
    EXPECT_EQ(vd7min.edm, vd7cns.edmbig);
    EXPECT_EQ(vd7flg.minstat, 0);
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7min.covchg, 1);
    EXPECT_EQ(vd7flg.callstat, 0);
    EXPECT_EQ(vd7err.errplus[1], 0);
}

TEST_F(EngineTest, ClearForgetsParametersButKeepsSettings) {
    // Every value set here differs from its initial one, so the checks after the clear can tell a
    // restored field from an untouched one.
    vd7npr.nuext = 3;
    vd7npr.npar = 2;
    vd7fx1.nfixed = 1;
    vd7fx1.fixlist[1] = 3;
    vd7cnv.nfcall = 40;
    vd7cnv.nwarn[1] = 2;
    vd7cnv.nwarn[2] = 5;
    vd7nam.parnam[2] = "SLOPE";
    vd7inx.partype[2] = 4;
    vd7inx.intofext[2] = 1;
    vd7ext.extval[2] = 1.5;
    vd7ext.lolim[2] = -1;
    vd7ext.uplim[2] = 7;
    vd7min.up = 0.5;
    vd7cnv.strategy = 2;
    vd7flg.printlev = 3;
    vd7log.printhead = false;
    vdseti("kept title");
    vdcler();
    EXPECT_EQ(vd7npr.nuext, 0);
    EXPECT_EQ(vd7npr.npar, 0);
    EXPECT_EQ(vd7fx1.nfixed, 0);
    EXPECT_EQ(vd7cnv.nfcall, 0);
    EXPECT_EQ(vd7cnv.nwarn[1], 0);
    EXPECT_EQ(vd7cnv.nwarn[2], 0);
    EXPECT_EQ(vd7nam.parnam[2].view(), ")UNDEFINED");
    EXPECT_EQ(vd7inx.partype[2], -1);
    EXPECT_EQ(vd7inx.intofext[2], 0);
    EXPECT_EQ(vd7ext.extval[2], 0);
    EXPECT_EQ(vd7tit.cstatus.view(), "UNDEFINED ");
    EXPECT_EQ(vd7tit.fromop.view(), "CLEAR   ");
    EXPECT_TRUE(vd7log.printhead);
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);
    // Not touched by a clear:
    EXPECT_EQ(vd7ext.lolim[2], -1);
    EXPECT_EQ(vd7ext.uplim[2], 7);
    EXPECT_EQ(vd7fx1.fixlist[1], 3);
    EXPECT_EQ(vd7min.up, 0.5);
    EXPECT_EQ(vd7cnv.strategy, 2);
    EXPECT_EQ(vd7flg.printlev, 3);
    // Compared without view(), so the padding blanks need not be spelled out.
    EXPECT_EQ(vd7tit.title, "kept title");
    // A clear prints nothing, whereas vdinit prints its banner.
    EXPECT_TRUE(lines().empty());
}

// The long input has 55 characters and loses its last five. The empty and null titles follow a
// non-empty one, so 50 blanks also show that no old text remains.
TEST_F(EngineTest, TitleIsCutOrPadded) {
    struct {
        const char *in;
        std::string want;
    } cases[] = {
        {"short", "short" + std::string(45, ' ')},
        {"", std::string(50, ' ')},
        {nullptr, std::string(50, ' ')},
        {"0123456789012345678901234567890123456789012345678901234",
         "01234567890123456789012345678901234567890123456789"},
    };
    for (const auto &c : cases) {
        vdseti(c.in);
        EXPECT_EQ(vd7tit.title.view(), c.want);
    }
}

TEST_F(EngineTest, InitAgainStartsAfresh) {
    vd7npr.nuext = 5;
    vd7flg.printlev = 3;
    vd7flg.ncmd = 9;
    // Save unit 8 instead of the usual 7 shows that the new argument is taken over.
    vdinit(5, 6, 8);
    EXPECT_EQ(lines().size(), 1u);  // the banner again
    EXPECT_EQ(vd7npr.nuext, 0);
    EXPECT_EQ(vd7flg.printlev, 1);
    EXPECT_EQ(vd7flg.ncmd, 0);
    EXPECT_EQ(vd7iou.unitsave, 8);
}

TEST(PrecisionProbe, SubtractsOnTheStoredSum) {
    // A start value that is neither expected result, so a call that failed to write b would show.
    double b = 7;
    // 1 + 2^-53 lies halfway between 1 and the next double, and the tie goes to the even
    // neighbour, 1; the difference from 1 is therefore 0.
    vdtiny(1 + std::ldexp(1.0, -53), b);  // the sum rounds to exactly 1
    EXPECT_EQ(b, 0.0);
    // 2^-52 is the spacing of doubles just above 1, so this sum is exact and the whole increment
    // comes back.
    vdtiny(1 + std::ldexp(1.0, -52), b);
    EXPECT_EQ(b, std::ldexp(1.0, -52));
}

TEST(PublicHeader, CompilesAndLinksAsC) {
    // The call needs a definition with C linkage, so a mismatch already fails at link time; 0 is
    // the expected result.
    EXPECT_EQ(vdtest_c_header(), 0);
}

}  // namespace
