// The numbered units: connecting, writing, inquiring, rewinding, reading, and
// every bad input answered by a status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "vdlib.h"

namespace {

using namespace veldan;

// Drives the numbered units through opening, attaching, writing, reading, rewinding, inquiring and
// closing, checking the returned status first and then the bytes on disk, which slurp reads back.
// The calls share one unit table keyed by number, so UnitTest gives a test its own directory and
// disconnects units 11 to 14 afterwards. A unit that wrote is closed before its file is compared,
// since buffered output may not have reached the disk earlier. Names and records come back padded
// with blanks and without a terminator, so they are compared through strings built with an
// explicit length.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class UnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable local array; dir
        // keeps a copy that outlives it.
        char tmpl[] = "/tmp/vdunitXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Closing an unconnected unit is harmless, so the whole list is closed whichever units the
        // test used. A test that connects another number must close it itself, or the connection
        // carries over into later tests.
        for (int u : {11, 12, 13, 14}) vdclose(u);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(UnitTest, UnitNumbersOutsideTheTableAreRefused) {
    char buf[8];
    char c;
    bool named;
    // maxunit + 1 and -1 are the nearest numbers outside the table; the extreme values catch range
    // checks that overflow or test one side only.
    for (int u : {-1, -100, maxunit + 1, 1000, INT_MAX, INT_MIN}) {
        EXPECT_EQ(vdopen(u, path("a").c_str(), "w"), unit_badnum) << u;
        EXPECT_EQ(vdattach(u, stdout), unit_badnum) << u;
        EXPECT_EQ(vdclose(u), unit_badnum) << u;
        EXPECT_EQ(vdputl(u, " LINE"), unit_badnum) << u;
        EXPECT_EQ(vdopnw(u, path("b")), unit_badnum) << u;
        EXPECT_EQ(vdrwnd(u), unit_badnum) << u;
        EXPECT_EQ(vdgetl(u, buf, 8), unit_badnum) << u;
        EXPECT_EQ(vdgetc(u, &c), unit_badnum) << u;
        EXPECT_FALSE(vdinqu(u, buf, 8, &named)) << u;
    }
}

TEST_F(UnitTest, BadArgumentsAndUnopenablePaths) {
    EXPECT_EQ(vdopen(11, nullptr, "w"), unit_badarg);
    EXPECT_EQ(vdopen(11, path("a").c_str(), nullptr), unit_badarg);
    EXPECT_EQ(vdopen(11, path("a").c_str(), "wb+x"), unit_badarg);
    EXPECT_EQ(vdopen(11, "", "w"), unit_badarg);
    EXPECT_EQ(vdattach(11, nullptr), unit_badarg);
    EXPECT_EQ(vdopen(11, path("no/such/dir/file").c_str(), "w"), unit_noopen);
    EXPECT_EQ(vdopen(11, path("missing").c_str(), "r"), unit_noopen);
    // Trailing blanks are dropped from the name, so four blanks leave nothing to open and count as
    // a bad argument, not as a failed open.
    EXPECT_EQ(vdopnw(11, "    "), unit_badarg);
    // The explicit length 3 keeps the embedded null in the view; built from the bare literal, the
    // name would end after "a" and be acceptable.
    EXPECT_EQ(vdopnw(11, std::string_view("a\0b", 3)), unit_badarg);
    EXPECT_EQ(vdopnw(11, std::string(2000, 'x')), unit_badarg);
    EXPECT_FALSE(vdinqu(11, nullptr, 0, nullptr));  // nothing got connected
}

TEST_F(UnitTest, WriteInquireRewindAndClose) {
    ASSERT_EQ(vdopen(11, path("out.txt").c_str(), "w"), unit_ok);
    EXPECT_EQ(vdputl(11, " FIRST"), unit_ok);
    EXPECT_EQ(vdputl(11, Line().a(" N=").i(42, 4)), unit_ok);

    char name[200];
    bool named = false;
    ASSERT_TRUE(vdinqu(11, name, 200, &named));
    EXPECT_TRUE(named);
    std::string got(name, 200);
    EXPECT_EQ(got.substr(0, path("out.txt").size()), path("out.txt"));
    // Finding no other character after the path proves that the rest of the 200 places was filled
    // with blanks.
    EXPECT_EQ(got.find_first_not_of(' ', path("out.txt").size()), std::string::npos);

    char shortname[4];
    ASSERT_TRUE(vdinqu(11, shortname, 4, &named));  // cut to the room given
    EXPECT_EQ(std::string(shortname, 4), "/tmp");

    // A rewind starts the file afresh: nothing of the longer old contents
    // stays behind the new, shorter record.
    ASSERT_EQ(vdrwnd(11), unit_ok);
    EXPECT_EQ(vdputl(11, " AGAIN"), unit_ok);
    ASSERT_EQ(vdclose(11), unit_ok);
    EXPECT_EQ(slurp(path("out.txt")), " AGAIN\n");
    EXPECT_FALSE(vdinqu(11, name, 200, &named));
    EXPECT_EQ(vdclose(11), unit_ok);  // closing twice is harmless
    // Unlike vdclose, a rewind needs a connected unit and reports its absence.
    EXPECT_EQ(vdrwnd(11), unit_notconn);
}

TEST_F(UnitTest, AttachedStreamIsUnnamedAndStaysTheCallers) {
    FILE *fp = std::fopen(path("att.txt").c_str(), "w+");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(vdattach(12, fp), unit_ok);
    char name[16];
    // Starts out true so that the false expected below must have been stored by vdinqu.
    bool named = true;
    EXPECT_TRUE(vdinqu(12, name, 16, &named));
    EXPECT_FALSE(named);
    EXPECT_EQ(std::string(name, 16), std::string(16, ' '));
    EXPECT_EQ(vdputl(12, " ATTACHED"), unit_ok);
    // The unit has to let go of the stream before the caller's fclose; otherwise the close in
    // TearDown would reach a stream that no longer exists.
    EXPECT_EQ(vdclose(12), unit_ok);
    // Still open for the caller after the unit forgot it.
    EXPECT_EQ(std::fputs("MORE\n", fp) >= 0, true);
    std::fclose(fp);
    EXPECT_EQ(slurp(path("att.txt")), " ATTACHED\nMORE\n");
}

TEST_F(UnitTest, WriteToAReadOnlyUnitFails) {
    { std::ofstream(path("ro.txt")) << "content\n"; }
    ASSERT_EQ(vdopen(13, path("ro.txt").c_str(), "r"), unit_ok);
    EXPECT_EQ(vdputl(13, " NOT WRITTEN"), unit_ioerr);
    EXPECT_EQ(vdputl(13, " NOR THIS"), unit_ioerr);  // reported every time
    vdclose(13);
    EXPECT_EQ(slurp(path("ro.txt")), "content\n");
}

TEST_F(UnitTest, NewFileMustNotExist) {
    { std::ofstream(path("keep.txt")) << "user data\n"; }
    // The added blanks test two rules at once: were they kept, the name would denote a different,
    // absent file and the open would succeed instead of being refused.
    EXPECT_EQ(vdopnw(14, path("keep.txt") + "   "), unit_noopen);
    EXPECT_EQ(slurp(path("keep.txt")), "user data\n");
    EXPECT_FALSE(vdinqu(14, nullptr, 0, nullptr));

    ASSERT_EQ(vdopnw(14, path("fresh.txt") + "   "), unit_ok);  // trailing blanks dropped
    EXPECT_EQ(vdputl(14, " SAVED"), unit_ok);
    vdclose(14);
    EXPECT_EQ(slurp(path("fresh.txt")), " SAVED\n");
}

// Counterpart to the rewind of a written unit: with mode "r" the position returns to the first
// record and the contents survive.
TEST_F(UnitTest, RewindingAnInputFileKeepsIt) {
    { std::ofstream(path("keep.txt")) << "one\ntwo\n"; }
    ASSERT_EQ(vdopen(11, path("keep.txt").c_str(), "r"), unit_ok);
    char buf[3];
    ASSERT_EQ(vdgetl(11, buf, 3), unit_ok);
    ASSERT_EQ(vdrwnd(11), unit_ok);
    ASSERT_EQ(vdgetl(11, buf, 3), unit_ok);
    EXPECT_EQ(std::string(buf, 3), "one");
    vdclose(11);
    EXPECT_EQ(slurp(path("keep.txt")), "one\ntwo\n");
}

// The five lines are consumed in order, one per call, whichever reader is used: vdgetl takes "abc"
// and "longer", vdgetc takes the empty line and "Y", and vdgetl takes "last". Short records are
// padded to the buffer, so "abc" fills six places with three blanks.
TEST_F(UnitTest, ReadLinesAndCharacters) {
    { std::ofstream(path("in.txt")) << "abc\nlonger line here\r\n\nY\nlast"; }
    ASSERT_EQ(vdopen(11, path("in.txt").c_str(), "r"), unit_ok);
    char buf[6];
    ASSERT_EQ(vdgetl(11, buf, 6), unit_ok);
    EXPECT_EQ(std::string(buf, 6), "abc   ");
    ASSERT_EQ(vdgetl(11, buf, 6), unit_ok);  // cut, the rest of the line skipped
    EXPECT_EQ(std::string(buf, 6), "longer");
    // Preset to a non-blank so that the blank from the empty line is seen to be stored.
    char c = 'x';
    ASSERT_EQ(vdgetc(11, &c), unit_ok);  // an empty line reads as a blank
    EXPECT_EQ(c, ' ');
    ASSERT_EQ(vdgetc(11, &c), unit_ok);
    EXPECT_EQ(c, 'Y');
    ASSERT_EQ(vdgetl(11, buf, 6), unit_ok);  // last line without newline
    EXPECT_EQ(std::string(buf, 6), "last  ");
    EXPECT_EQ(vdgetl(11, buf, 6), unit_eof);
    EXPECT_EQ(vdgetc(11, &c), unit_eof);
    // Reading does not connect a unit by itself, whereas a write to an unconnected one creates a
    // file.
    EXPECT_EQ(vdgetl(12, buf, 6), unit_notconn);
}

TEST_F(UnitTest, UnconnectedUnitBecomesFortN) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The default file name is relative, so the test moves into its own directory. The checks up
    // to the return are EXPECTs, which do not leave the function, so a failure there still
    // restores the working directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(vdputl(13, " TO FORT"), unit_ok);
    char name[16];
    bool named = false;
    EXPECT_TRUE(vdinqu(13, name, 16, &named));
    // "fort.13" has seven characters, leaving nine blanks in the sixteen places.
    EXPECT_EQ(std::string(name, 16), "fort.13         ");
    vdclose(13);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(slurp(path("fort.13")), " TO FORT\n");
}

// Needs no directory, hence no fixture. It relies on units 0, 5 and 6 not having been closed and
// on unit 7 being left unconnected by whatever ran before.
TEST(DefaultUnits, StandardStreamsArePreconnected) {
    for (int u : {0, 5, 6}) EXPECT_TRUE(vdinqu(u, nullptr, 0, nullptr)) << u;
    EXPECT_FALSE(vdinqu(7, nullptr, 0, nullptr));
    EXPECT_EQ(vdputl(5, " INPUT IS NOT FOR WRITING"), unit_ioerr);
}

}  // namespace
