// Warning and debug messages: printed at once, or kept in a ring of ten and
// listed on request.
#include <string>
#include <vector>

#include "fixture.h"
#include "report/report.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

// Sends messages through vdwarn and compares what lines() collected, which also empties the
// collection for the next check. Kind "W" uses ring 1 and the switch warnon, other kinds use ring
// 2 and repall; with the switch on a message is printed, with it off it is stored with the current
// nfcall and counted in nwarn. A call whose origin and text both begin with "SHO" lists that ring
// and resets its count. The tests start from the fixture's settings, warnings on and debug
// messages off, and change the global switches as needed.
class WarnTest : public vdtest::EngineTest {};

// Brings a text to the fixed width of a stored field; resize would also cut a longer one.
std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

TEST_F(WarnTest, PrintedAtOnceWhenSwitchedOn) {
    vdwarn("W", "MIGRAD", "NO IMPROVEMENT IN LINE SEARCH");
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN MIGRAD",
                              " ============== NO IMPROVEMENT IN LINE SEARCH"}));
    EXPECT_EQ(vd7cnv.nwarn[1], 0);

    vd7log.repall = true;
    vdwarn("D", "VDDERI", "FIRST DERIVATIVE DID NOT CONVERGE");
    EXPECT_EQ(lines(), (Lines{" VELDAN DEBUG FOR  VDDERI",
                              " ============== FIRST DERIVATIVE DID NOT CONVERGE"}));
    EXPECT_EQ(vd7cnv.nwarn[2], 0);
}

TEST_F(WarnTest, OnlyTheFirstLetterOfTheKindCounts) {
    vd7log.warnon = false;
    vd7log.repall = false;
    struct {
        const char *kind;
        int ring;
    } cases[] = {{"W", 1}, {"WARN", 1}, {"D", 2}, {"w", 2}, {"X", 2}, {"", 2}};
    for (const auto &c : cases) {
        // The counts grow from case to case, so the difference is checked: after all six, ring 1
        // has gained two messages and ring 2 four.
        int before1 = vd7cnv.nwarn[1], before2 = vd7cnv.nwarn[2];
        vdwarn(c.kind, "ORIGIN", "TEXT");
        EXPECT_EQ(vd7cnv.nwarn[1] - before1, c.ring == 1 ? 1 : 0) << c.kind;
        EXPECT_EQ(vd7cnv.nwarn[2] - before2, c.ring == 2 ? 1 : 0) << c.kind;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(WarnTest, StoredWhenOffAndListedOldestFirst) {
    vd7log.warnon = false;
    vd7cnv.nfcall = 17;
    vdwarn("W", "HESSE", "FIRST");
    // Changed between the two messages to show that the call count is taken when a message is
    // stored, not when it is listed.
    vd7cnv.nfcall = 23;
    vdwarn("W", "MIGRAD", "SECOND");
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(vd7cnv.nwarn[1], 2);

    vdwarn("W", "SHO", "SHO");
    EXPECT_EQ(lines(),
              (Lines{"", "     2 VELDAN WARNING MESSAGES WERE SUPPRESSED.  ", "",
                     "  CALLS  ORIGIN         MESSAGE", "     17 HESSE      " + pad("FIRST", 60),
                     "     23 MIGRAD     " + pad("SECOND", 60), " "}));
    EXPECT_EQ(vd7cnv.nwarn[1], 0);
    vdwarn("W", "SHO", "SHO");  // nothing stored any more: nothing printed
    EXPECT_TRUE(lines().empty());
}

TEST_F(WarnTest, OneStoredMessageIsSingular) {
    vd7cnv.nfcall = 4;
    vdwarn("D", "VDLINE", "LINE SEARCH");
    // The first three letters decide, so "SHOW" requests a listing just as "SHO" does.
    vdwarn("D", "SHOW", "SHOW");
    // Two extra trailing blanks make up for the shorter "MESSAGE WAS", so the heading is as wide
    // as with "MESSAGES WERE".
    EXPECT_EQ(lines(), (Lines{"", "     1 VELDAN *DEBUG* MESSAGE WAS SUPPRESSED.    ", "",
                              "  CALLS  ORIGIN         MESSAGE",
                              "      4 VDLINE     " + pad("LINE SEARCH", 60), " "}));
}

TEST_F(WarnTest, TwelveStoredKeepTheLatestTen) {
    vd7log.warnon = false;
    for (int k = 1; k <= 12; ++k) {
        vd7cnv.nfcall = 100 + k;
        vdwarn("W", "ORIG" + std::to_string(k), "MESSAGE " + std::to_string(k));
    }
    // The count covers all messages stored, including the two already overwritten, and is not
    // capped at ten.
    EXPECT_EQ(vd7cnv.nwarn[1], 12);
    vdwarn("W", "SHO", "SHOW");
    Lines got = lines();
    // Five lines come before the records (blank, heading, blank, the note on the limit, column
    // titles), then ten records and a closing line: 16.
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[1], "    12 VELDAN WARNING MESSAGES WERE SUPPRESSED.  ");
    EXPECT_EQ(got[3], " ONLY THE MOST RECENT 10 WILL BE LISTED BELOW.");
    EXPECT_EQ(got[4], "  CALLS  ORIGIN         MESSAGE");
    // Messages 1 and 2 were replaced by 11 and 12, so the listing begins with message 3 at index 5
    // and ends with message 12 at index 14.
    for (int k = 3; k <= 12; ++k) {
        std::string orig = pad("ORIG" + std::to_string(k), 10);
        EXPECT_EQ(got[static_cast<size_t>(k + 2)], "    " + std::to_string(100 + k) + " " + orig +
                                                       " " +
                                                       pad("MESSAGE " + std::to_string(k), 60));
    }
    EXPECT_EQ(got[15], " ");

    // After the listing a fresh ring starts at slot 1.
    vd7cnv.nfcall = 7;
    vdwarn("W", "NEXT", "AFTER");
    vdwarn("W", "SHO", "SHO");
    got = lines();
    // With one message the note on the limit is absent, which moves the first record up to index
    // 4.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4], "      7 NEXT       " + pad("AFTER", 60));
}

TEST_F(WarnTest, LongTextsPrintWholeButAreStoredCut) {
    const std::string text80(80, 'T');
    const std::string orig12 = "ORIGIN123456";
    vdwarn("W", orig12, text80);
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN " + orig12, " ============== " + text80}));

    vd7log.warnon = false;
    vdwarn("W", orig12, text80);
    // First index is the ring, second the slot. The message printed earlier took no slot, so this
    // one sits in slot 1, its origin cut from 12 to 10 characters and its text from 80 to 60.
    EXPECT_EQ(vd7wrc.warnorig[1][1].view(), "ORIGIN1234");
    EXPECT_EQ(vd7wrc.warntext[1][1].view(), std::string(60, 'T'));
}

// Both arguments must begin with "SHO" to request a listing, so a real message may use the word in
// one of them.
TEST_F(WarnTest, ShoInOnlyOneArgumentIsAnOrdinaryMessage) {
    vdwarn("W", "SHOW", "TEXT");
    vdwarn("W", "ORIGIN", "SHOW");
    EXPECT_EQ(lines(), (Lines{" VELDAN WARNING IN SHOW", " ============== TEXT",
                              " VELDAN WARNING IN ORIGIN", " ============== SHOW"}));
}

// An empty ring suppresses the heading too, for both kinds.
TEST_F(WarnTest, ListRequestWithNothingStoredPrintsNothing) {
    vdwarn("W", "SHO", "SHO");
    vdwarn("D", "SHO", "SHO");
    EXPECT_TRUE(lines().empty());
}

}  // namespace
