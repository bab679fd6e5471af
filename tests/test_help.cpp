// HELP: the command list, the block of each topic, unknown topics, and the
// topic the executor cuts from the command word.
#include <string>
#include <vector>

#include "command/command.h"
#include "fixture.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

class HelpTest : public vdtest::EngineTest {
  protected:
    Lines help(const char *topic) {
        lines();
        vdhelp(topic, 6);
        return lines();
    }
    // HELP through the executor; false when its branch is not in this build.
    bool command(const char *cmd, Lines &out) {
        lines();
        int flag = -1;
        vdexcm(nullptr, cmd, nullptr, 0, &flag, nullptr);
        out = lines();
        for (const std::string &l : out) {
            if (l.find("NOT YET AVAILABLE") != std::string::npos) return false;
        }
        EXPECT_EQ(flag, 0);
        // The echo: asterisks, the command, asterisks.
        EXPECT_GE(out.size(), 3u);
        if (out.size() >= 3) out.erase(out.begin(), out.begin() + 3);
        return true;
    }
};

const Lines commandlist = {
    "   ==>List of VELDAN Interactive commands:",
    " CLEar     Reset all parameter names and values undefined",
    " CONtour   Make contour map of the user function",
    " EXIT      Exit from Interactive Veldan",
    " FIX       Cause parameter(s) to remain constant",
    " HESse     Calculate the Hessian or error matrix.",
    " IMPROVE   Search for a new minimum around current minimum",
    " MIGrad    Minimize by the method of Migrad",
    " MINImize  MIGRAD + SIMPLEX method if Migrad fails",
    " MINOs     Exact (non-linear) parameter error analysis",
    " VDContour Calculate one MINOS function contour",
    " PARameter Define or redefine new parameters and values",
    " RELease   Make previously FIXed parameters variable again",
    " REStore   Release last parameter fixed",
    " SAVe      Save current parameter values on a file",
    " SCAn      Scan the user function by varying parameters",
    " SEEk      Minimize by the method of Monte Carlo",
    " SET       Set various VELDAN constants or conditions",
    " SHOw      Show values of current constants or conditions",
    " SIMplex   Minimize by the method of Simplex",
};

const std::string unknown = " Unknown VELDAN command. Type HELP for list of commands.";

// Each topic as the executor cuts it from a command word, with the first
// line of the block it must print, and a few facts its explanation states.
struct Topic {
    const char *topic;
    const char *syntax;
    std::vector<const char *> facts;
};
const Topic topics[] = {
    {"CLEA", " ***>CLEAR", {"undefined"}},
    {"CONT", " ***>CONTOUR <par1>  <par2>  [devs]  [ngrid]", {"2", "25", "114"}},
    {"END ", " ***>END", {"IFLAG=3", "CALL FCN 3"}},
    {"EXIT", " ***>EXIT", {"IFLAG=3", "CALL FCN 3"}},
    {"FIX ", " ***>FIX} <parno> [parno] ... [parno]", {}},
    {"HESS", " ***>HESse  [maxcalls]", {"second derivatives"}},
    {"IMPR", " ***>IMPROVE  [maxcalls]", {"minima"}},
    {"MIGR", " ***>MIGrad  [maxcalls]  [tolerance]", {"0.001", "0.1", "EDM"}},
    {"MINI", " ***>MINImize  [maxcalls] [tolerance]", {"SIMplex", "four"}},
    {"MINO", " ***>MINOs  [maxcalls]  [parno] [parno] ...", {"MINOS"}},
    {"VDCO", " ***>VDContour  <par1> <par2> [npts]", {"NPAR-2", "20", "101", "SET ERRordef"}},
    {"PARA", " ***>PARameters", {"  3  'K width'  1.2   0.1"}},
    {"RELE", " ***>RELease  <parno> [parno] ... [parno]", {"constant"}},
    {"REST", " ***>REStore  [code]", {"1"}},
    {"RETU", " ***>RETURN", {"IFLAG=3"}},
    {"SAVE", " ***>SAVe", {"7", "covariance"}},
    {"SCAN", " ***>SCAn  [parno]  [numpts] [from]  [to]", {"40", "100", "two"}},
    {"SEEK", " ***>SEEk  [maxcalls]  [devs]", {"Monte Carlo", "3"}},
    {"SET ", " ***>SET <option_name>", {"  SET BATch", "At most 500", "at most 250"}},
    {"SHOW", " ***>SHOw  <option_name>", {"   SHOw FCNvalue"}},
    {"SIMP", " ***>SIMplex  [maxcalls]  [tolerance]", {"Nelder", "Mead", "0.1*UP"}},
    {"STAN", " ***>STAndard", {"STAND"}},
    {"STOP", " ***>STOP", {"Same as EXIT."}},
    {"TOPO", " ***>TOPofpage", {"SET PAGethrow", "1"}},
};

bool mentions(const Lines &block, const std::string &fact) {
    for (size_t k = 1; k < block.size(); ++k) {
        if (block[k].find(fact) != std::string::npos) return true;
    }
    return false;
}

TEST_F(HelpTest, CommandList) {
    EXPECT_EQ(help("*   "), commandlist);
    // Only the first character is looked at.
    EXPECT_EQ(help("*XYZ"), commandlist);
}

TEST_F(HelpTest, EachTopicPrintsItsBlock) {
    for (const Topic &t : topics) {
        SCOPED_TRACE(t.topic);
        const Lines got = help(t.topic);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], t.syntax);
        for (const char *f : t.facts) EXPECT_TRUE(mentions(got, f)) << f;
    }
    // Three characters decide, except for MINI and MINO.
    EXPECT_EQ(help("MIGX")[0], " ***>MIGrad  [maxcalls]  [tolerance]");
    EXPECT_EQ(help("SHO ")[0], " ***>SHOw  <option_name>");
    EXPECT_EQ(help("STOP"), (Lines{" ***>STOP", " Same as EXIT."}));
}

TEST_F(HelpTest, UnknownTopics) {
    // "MIN " and "MINU" are neither MINI nor MINO; CLOSE is CLO, no key.
    for (const char *t : {"MIN ", "MINU", "MI  ", "HELP", "JUMP", "CALL", "CLOS", "XYZ ", "    ",
                          "migr", "", "S"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(help(t), Lines{unknown});
    }
}

// Every topic's block: each line begins with the carriage-control blank or
// is empty, no line is longer than 64 characters, and no part of a block
// (the parts of SET and SHOw are separated by empty lines) has more than 17
// lines.
TEST_F(HelpTest, EveryBlockWithinItsLimits) {
    for (const Topic &t : topics) {
        const Lines block = help(t.topic);
        ASSERT_FALSE(block.empty());
        SCOPED_TRACE(block[0]);
        int part = 0;
        for (const std::string &l : block) {
            EXPECT_LE(l.size(), 64u) << l;
            if (l.empty()) {
                part = 0;
                continue;
            }
            EXPECT_EQ(l[0], ' ') << l;
            EXPECT_LE(++part, 17) << l;
        }
        EXPECT_FALSE(block.back().empty());
    }
}

TEST_F(HelpTest, SetAndShowEntries) {
    const Lines set = help("SET ");
    const Lines headings = {
        "  SET BATch",
        "  SET EPSmachine  <accuracy>",
        "  SET ERRordef  <up>",
        "   SET GRAdient  [force]",
        "   SET INPut  [unitno]  [filename]",
        "   SET INTeractive",
        "   SET LIMits  [parno]  [lolim]  [uplim]",
        "   SET LINesperpage",
        "   SET NOGradient",
        "   SET NOWarnings",
        "   SET OUTputfile  <unitno>",
        "   SET PAGethrow  <integer>",
        "   SET PARameter  <parno>  <value>",
        "   SET PRIntout  <level>",
        "   SET RANdomgenerator  <seed>",
        "   SET STRategy  <level>",
        "   SET TITle",
        "   SET WARnings",
        "    SET WIDthpage",
    };
    // The line after each empty line is a heading, in this order; every
    // other line after the syntax line is explanation, indented by four.
    Lines found;
    for (size_t k = 1; k < set.size(); ++k) {
        if (set[k - 1].empty()) {
            found.push_back(set[k]);
        } else if (!set[k].empty()) {
            EXPECT_EQ(set[k].substr(0, 5), "     ") << set[k];
        }
    }
    EXPECT_EQ(found, headings);
    EXPECT_TRUE(set[1].empty());

    const Lines show = help("SHOW");
    found.clear();
    for (size_t k = 1; k < show.size(); ++k) {
        if (show[k - 1].empty()) found.push_back(show[k]);
    }
    EXPECT_EQ(found, (Lines{"   SHOw CORrelations", "   SHOw COVariance", "   SHOw EIGenvalues",
                            "   SHOw FCNvalue"}));
    ASSERT_GE(show.size(), 5u);
    EXPECT_TRUE(show[4].empty());  // three lines of explanation, then the entries
    for (size_t k = 1; k < 4; ++k) EXPECT_FALSE(show[k].empty());
}

TEST_F(HelpTest, ParameterBlockShowsTheForm) {
    const Lines got = help("PARA");
    // The form line ends with a blank, as it always has.
    bool form = false;
    for (const std::string &l : got) {
        form = form || l == "   <number>  'name'  <value>  <step>  [lolim] [uplim] ";
    }
    EXPECT_TRUE(form);
}

// The executor's topic: the first non-blank character after "HELP" and the
// three that follow it.
TEST_F(HelpTest, TopicFromTheCommandWord) {
    struct Case {
        const char *cmd;
        Lines want;
    };
    const Case cases[] = {
        {"HELP", commandlist},
        {"help    ", commandlist},
        {"HELP MIGRAD", {" ***>MIGrad  [maxcalls]  [tolerance]"}},
        {"HELPMIGRAD", {" ***>MIGrad  [maxcalls]  [tolerance]"}},
        {"help      minos", {" ***>MINOs  [maxcalls]  [parno] [parno] ..."}},
        {"HELP MINIMIZE", {" ***>MINImize  [maxcalls] [tolerance]"}},
        {"HELP MIN", {unknown}},
        {"HELP MINU", {unknown}},
        {"HELP HELP", {unknown}},
        {"HELP CLOSE", {unknown}},
        {"HELP *", commandlist},
        {"HELP STOP", {" ***>STOP", " Same as EXIT."}},
        // Only 20 characters of the command take part: "MIG" at 18 to 20.
        {"HELP             MIGRAD", {" ***>MIGrad  [maxcalls]  [tolerance]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        Lines out;
        if (!command(c.cmd, out)) GTEST_SKIP() << "HELP is not in the executor yet";
        ASSERT_FALSE(out.empty());
        if (c.want.size() == 1 && c.want[0] != unknown) {
            EXPECT_EQ(out[0], c.want[0]);
        } else {
            EXPECT_EQ(out, c.want);
        }
    }
}

}  // namespace
