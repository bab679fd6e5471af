// The save file: its records and counts, reading it back, the unconnected
// save unit in batch and interactive mode, the rewind question and a unit
// that cannot be written.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using vdtest::define;
using vdtest::readlines;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

void writefile(const fs::path &p, const std::string &text) {
    std::ofstream(p) << text;
}

std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

// One parameter record as read back.
struct Def {
    int num;
    std::string name;
    std::vector<double> vals;  // value, error, and the two limits when it has them
};

// What a save file holds.
struct Saved {
    std::string title;
    std::vector<Def> defs;
    bool hasmat = false;
    int n = -1;
    std::vector<double> mat;  // the packed triangle
    int nmatrec = 0;          // records of values
};

// A reader of the save file by its fixed columns: " " I5 "'" A10 "'"
// then E13.5 fields; "SET COVARIANCE" I6; then E11.4 fields, 7 to a record.
// Fails the test on anything it does not expect.
Saved parse(const Lines &rec) {
    Saved s;
    size_t k = 0;
    auto next = [&]() -> const std::string & {
        static const std::string none = "<missing>";
        return k < rec.size() ? rec[k++] : none;
    };
    EXPECT_EQ(next(), "SET TITLE ");
    s.title = next();
    EXPECT_EQ(s.title.size(), 50u);
    EXPECT_EQ(next(), "PARAMETERS");
    for (;;) {
        const std::string &r = next();
        if (r == " " || r == "<missing>") {
            EXPECT_EQ(r, " ");
            break;
        }
        Def d;
        EXPECT_EQ(r.substr(0, 1), " ");
        EXPECT_EQ(r.substr(6, 1), "'");
        EXPECT_EQ(r.substr(17, 1), "'");
        d.num = std::stoi(r.substr(1, 5));
        d.name = r.substr(7, 10);
        const std::string vals = r.substr(18);
        EXPECT_TRUE(vals.size() == 26 || vals.size() == 52) << r;
        for (size_t p = 0; p + 13 <= vals.size(); p += 13) {
            d.vals.push_back(std::stod(vals.substr(p, 13)));
        }
        s.defs.push_back(d);
    }
    if (k == rec.size()) return s;
    const std::string &head = next();
    EXPECT_EQ(head.substr(0, 14), "SET COVARIANCE");
    EXPECT_EQ(head.size(), 20u);
    s.hasmat = true;
    s.n = std::stoi(head.substr(14));
    const size_t nval = static_cast<size_t>(s.n * (s.n + 1) / 2);
    while (k < rec.size()) {
        const std::string &r = next();
        ++s.nmatrec;
        EXPECT_EQ(r.size() % 11, 0u) << r;
        EXPECT_LE(r.size(), 77u) << r;
        for (size_t p = 0; p + 11 <= r.size(); p += 11) s.mat.push_back(std::stod(r.substr(p, 11)));
    }
    EXPECT_EQ(s.mat.size(), nval);
    return s;
}

class SaveTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        vdtest::EngineTest::SetUp();
        char tmpl[] = "/tmp/vdsaveXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        vdclose(7);
        vd7flg.interact = 0;
    }
    void TearDown() override {
        vdclose(7);
        vdattach(5, stdin);
        fs::remove_all(dir);
    }
    // Answers to the engine's questions, read from unit 5.
    void answers(const std::string &text) {
        const fs::path p = dir / "answers";
        writefile(p, text);
        ASSERT_EQ(vdopen(5, p.c_str(), "r"), 0);
    }
    // Saves and hands back the save file's records.
    Lines saveto(const fs::path &p) {
        vdsave();
        vdclose(7);
        return readlines(p);
    }
    // The five parameters of the record-layout example, three of them with
    // no number between them; four are variable, one has limits.
    static void fivepars() {
        vdseti("K0 decay");
        define(1, "Re(X)", 0.0, 0.1);
        define(2, "Im(X)", -1.5, 0.25, -3, 2);
        define(4, "Delta M", 0.535, 0.1);
        define(5, "T Kshort", 0.892, 0);
        define(7, "T Klong", 518.3, 2);
    }

    fs::path dir;
};

TEST_F(SaveTest, RecordsOfFiveParametersWithAMatrix) {
    fivepars();
    ASSERT_EQ(vd7npr.npar, 4);
    const double v[] = {1, 0.5, 2, -0.25, 0.125, 3, 1e-3, -2e-2, 4e5, 12345.678};
    for (int k = 1; k <= 10; ++k) vd7var.vhmat[k] = v[k - 1];
    vd7flg.covstat = 3;
    // A long name: the first line shows it all, the count line 45 characters.
    const std::string base = "a_save_file_with_a_name_long_enough_to_cut.txt";
    const fs::path p = dir / base;
    ASSERT_LE(p.native().size(), 64u);
    ASSERT_GT(p.native().size(), 45u);
    ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
    lines();

    // E13.5 and E11.4 written out by hand: sign or blank, "0.", the digits,
    // the exponent with its sign and two digits.
    const Lines want = {
        "SET TITLE ",
        pad("K0 decay", 50),
        "PARAMETERS",
        "     1'Re(X)     '  0.00000E+00  0.10000E+00",
        "     2'Im(X)     ' -0.15000E+01  0.25000E+00 -0.30000E+01  0.20000E+01",
        "     4'Delta M   '  0.53500E+00  0.10000E+00",
        "     5'T Kshort  '  0.89200E+00  0.00000E+00",
        "     7'T Klong   '  0.51830E+03  0.20000E+01",
        " ",
        "SET COVARIANCE     4",
        " 0.1000E+01 0.5000E+00 0.2000E+01-0.2500E+00 0.1250E+00 0.3000E+01 0.1000E-02",
        "-0.2000E-01 0.4000E+06 0.1235E+05",
    };
    EXPECT_EQ(saveto(p), want);
    EXPECT_EQ(lines(), (Lines{
                           " CURRENT VALUES WILL BE SAVED ON UNIT  7: " + pad(p.native(), 64),
                           "",
                           "    12 RECORDS WRITTEN TO UNIT   7:" + p.native().substr(0, 45),
                           " INCLUDING    3 RECORDS FOR THE COVARIANCE MATRIX.",
                           "",
                       }));
}

TEST_F(SaveTest, FixedParameterAndNoMatrix) {
    fivepars();
    int fixerr = -1;
    vdfixp(vd7inx.intofext[2], fixerr);  // the limited one: value and limits stay
    ASSERT_EQ(fixerr, 0);
    vd7flg.covstat = 0;
    const fs::path p = dir / "s";
    ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
    lines();
    const Lines got = saveto(p);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[4], "     2'Im(X)     ' -0.15000E+01  0.00000E+00 -0.30000E+01  0.20000E+01");
    EXPECT_EQ(got[8], " ");
    const Lines out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], " THERE IS NO COVARIANCE MATRIX TO SAVE.");
}

// The count of matrix records is the number of values over 7, rounded up,
// and the report agrees with what the file holds.
TEST_F(SaveTest, MatrixRecordCounts) {
    struct Case {
        int npar, matrec;
    };
    const Case cases[] = {{1, 1}, {3, 1}, {4, 2}, {6, 3}, {7, 4}, {50, 183}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.npar);
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
        for (int k = 1; k <= c.npar; ++k) define(k, "P", k, 0.5);
        vd7flg.covstat = 1;
        for (int k = 1; k <= maxtri; ++k) vd7var.vhmat[k] = 0.001 * k;
        const fs::path p = dir / ("n" + std::to_string(c.npar));
        ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
        lines();
        const Lines got = saveto(p);
        const int total = 3 + c.npar + 1 + 1 + c.matrec;
        EXPECT_EQ(static_cast<int>(got.size()), total);
        const Saved s = parse(got);
        EXPECT_EQ(s.n, c.npar);
        EXPECT_EQ(s.nmatrec, c.matrec);
        const Lines out = lines();
        ASSERT_EQ(out.size(), 5u);
        char want[80];
        std::snprintf(want, sizeof want, " %5d RECORDS WRITTEN TO UNIT   7:", total);
        EXPECT_EQ(out[2].substr(0, 35), want);
        std::snprintf(want, sizeof want, " INCLUDING%5d RECORDS FOR THE COVARIANCE MATRIX.",
                      c.matrec + 1);
        EXPECT_EQ(out[3], want);
    }
}

// f = (x1 - 1)^2 + (x1 - 1)(x2 - 2) + 2 (x2 - 2)^2 + x3^2, with x3 limited:
// HESSE gives an accurate, correlated matrix.
void bowl(int, double *, double *f, const double *x, int, void *) {
    const double a = x[0] - 1, b = x[1] - 2, c = x[3];
    *f = a * a + a * b + 2 * b * b + c * c;
}

// The file written defines again what it was written from.
TEST_F(SaveTest, ReadsBackIntoTheSameDefinitionsAndMatrix) {
    vdseti("round trip");
    define(1, "alpha", 1, 0.1);
    define(2, "beta", 2, 0.2);
    define(3, "gamma", 7.25, 0);
    define(4, "delta", 0.5, 0.1, -2, 3);
    const double arg[1] = {0};
    int flag = -1;
    vdexcm(bowl, "HESSE", arg, 0, &flag, nullptr);
    ASSERT_EQ(vd7flg.covstat, 3);
    const fs::path p = dir / "trip";
    ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
    const Saved s = parse(saveto(p));

    EXPECT_EQ(s.title, pad("round trip", 50));
    ASSERT_EQ(s.defs.size(), 4u);
    for (const Def &d : s.defs) {
        SCOPED_TRACE(d.num);
        const int e = d.num;
        const int i = vd7inx.intofext[e];
        EXPECT_EQ(d.name, std::string(vd7nam.parnam[e].view()));
        ASSERT_EQ(d.vals.size(), vd7inx.partype[e] == 4 ? 4u : 2u);
        EXPECT_NEAR(d.vals[0], vd7ext.extval[e], 1e-4 * std::fabs(vd7ext.extval[e]));
        const double err = i > 0 ? vd7err.errparab[i] : 0;
        EXPECT_NEAR(d.vals[1], err, 1e-4 * err);
        if (d.vals.size() == 4) {
            EXPECT_EQ(d.vals[2], vd7ext.lolim[e]);
            EXPECT_EQ(d.vals[3], vd7ext.uplim[e]);
        }
    }
    ASSERT_EQ(s.n, 3);
    for (int k = 1; k <= 6; ++k) {
        const double m = vd7var.vhmat[k];
        EXPECT_NEAR(s.mat[static_cast<size_t>(k - 1)], m, 6e-4 * std::fabs(m)) << k;
    }
    // The matrix is correlated: the (2, 1) element is not zero.
    EXPECT_GT(std::fabs(s.mat[1]), 0.1);

    // Definitions made from the records give the same parameters back.
    std::vector<int> type;
    for (int e = 1; e <= 4; ++e) type.push_back(vd7inx.partype[e]);
    vdinit(5, 6, 7);
    for (const Def &d : s.defs) {
        double lo = d.vals.size() == 4 ? d.vals[2] : 0;
        double hi = d.vals.size() == 4 ? d.vals[3] : 0;
        int err = -1;
        vdparm(d.num, d.name.c_str(), d.vals[0], d.vals[1], &lo, &hi, &err);
        EXPECT_EQ(err, 0);
    }
    for (int e = 1; e <= 4; ++e) EXPECT_EQ(vd7inx.partype[e], type[static_cast<size_t>(e - 1)]);
    EXPECT_EQ(vd7npr.npar, 3);
    lines();
}

TEST_F(SaveTest, BatchModeWithTheUnitNotConnected) {
    fivepars();
    lines();
    vdsave();
    EXPECT_EQ(lines(), (Lines{" UNIT  7 IS NOT OPENED.", " UNIT   7 IS NOT OPENED."}));
    EXPECT_FALSE(vdinqu(7, nullptr, 0, nullptr));
}

// Interactive, the unit not connected: the name is read from the input unit
// and must name a new file.
TEST_F(SaveTest, InteractiveFileName) {
    vd7flg.interact = 1;
    fivepars();
    const std::string fresh = (dir / "fresh.sav").native();
    const std::string held = (dir / "held.sav").native();
    writefile(held, "the user's own file\n");
    struct Case {
        const char *what;
        std::string input;
        bool opens;
    };
    const Case cases[] = {
        {"a new file", fresh + "\nn\n", true},
        {"leading and trailing blanks", "  " + fresh + "   \nn\n", true},
        {"no newline and no rewind answer", fresh, true},
        {"an existing file", held + "\nn\n", false},
        {"end of file", "", false},
        {"an empty line", "\nn\n", false},
        {"only blanks", "     \nn\n", false},
        {"a tab in the name", (dir / "a\tb").native() + "\n", false},
        {"an escape in the name", (dir / "a\033b").native() + "\n", false},
        {"longer than 64", (dir / std::string(70, 'x')).native() + "\n", false},
    };
    const Lines asked = {" UNIT  7 IS NOT OPENED.", " PLEASE GIVE FILE NAME:"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(fresh);
        answers(c.input);
        lines();
        vdsave();
        Lines out = lines();
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(Lines(out.begin(), out.begin() + 2), asked);
        if (c.opens) {
            EXPECT_EQ(out[2], " SHOULD UNIT  7 BE REWOUND BEFORE WRITING TO IT?");
            EXPECT_EQ(out.back(), " THERE IS NO COVARIANCE MATRIX TO SAVE.");
            char name[64];
            bool named = false;
            EXPECT_TRUE(vdinqu(7, name, 64, &named));
            EXPECT_TRUE(named);
            EXPECT_EQ(std::string(name, 64), pad(fresh, 64));
            vdclose(7);
            EXPECT_EQ(readlines(fresh).size(), 9u);
        } else {
            EXPECT_EQ(out, (Lines{asked[0], asked[1], " I/O ERROR: UNABLE TO OPEN UNIT   7"}));
            EXPECT_FALSE(vdinqu(7, nullptr, 0, nullptr));
            EXPECT_FALSE(fs::exists(fresh));
        }
        vdattach(5, stdin);
    }
    // Never overwritten, and no file with a strange name left behind.
    EXPECT_EQ(readlines(held), (Lines{"the user's own file"}));
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2u);  // held.sav and the answers
}

// "n" appends to what the unit holds, "y" or "Y" writes from its start.
TEST_F(SaveTest, RewindQuestion) {
    vd7flg.interact = 1;
    fivepars();
    struct Case {
        const char *input;
        size_t copies;
    };
    const Case cases[] = {{"n\nn\n", 2}, {"n\ny\n", 1}, {"N\nY\n", 1}, {"x\n", 2}, {"n\n", 2}};
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const fs::path p = dir / ("r" + std::to_string(++k));
        ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
        answers(c.input);
        lines();
        vdsave();
        vdsave();  // the second question meets the end of the answers in the last cases
        const Lines out = lines();
        EXPECT_EQ(out[2], " SHOULD UNIT  7 BE REWOUND BEFORE WRITING TO IT?");
        vdclose(7);
        EXPECT_EQ(readlines(p).size(), 9 * c.copies);
        vdattach(5, stdin);
    }
}

TEST_F(SaveTest, UnitThatCannotBeWritten) {
    fivepars();
    vd7flg.covstat = 3;
    const fs::path p = dir / "ro";
    writefile(p, "kept\n");
    ASSERT_EQ(vdopen(7, p.c_str(), "r"), 0);
    lines();
    vdsave();
    EXPECT_EQ(lines(), (Lines{" CURRENT VALUES WILL BE SAVED ON UNIT  7: " + pad(p.native(), 64),
                              "", " ERROR: UNABLE TO WRITE TO UNIT   7"}));
    vdclose(7);
    EXPECT_EQ(readlines(p), (Lines{"kept"}));
}

// A stream the caller attached has no name.
TEST_F(SaveTest, UnnamedUnit) {
    fivepars();
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    vdattach(7, fp);
    lines();
    vdsave();
    const Lines out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], " CURRENT VALUES WILL BE SAVED ON UNIT  7: " + pad("UNNAMED FILE", 64));
    vdclose(7);
    std::fclose(fp);
}

// SAVE and the old PUNCH reach the same routine through the executor.
TEST_F(SaveTest, SaveAndPunchCommands) {
    fivepars();
    for (const char *cmd : {"SAVE", "punch"}) {
        SCOPED_TRACE(cmd);
        lines();
        int flag = -1;
        vdexcm(nullptr, cmd, nullptr, 0, &flag, nullptr);
        const Lines out = lines();
        for (const std::string &l : out) {
            if (l.find("NOT YET AVAILABLE") != std::string::npos) GTEST_SKIP() << l;
        }
        EXPECT_EQ(flag, 0);
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(Lines(out.end() - 2, out.end()),
                  (Lines{" UNIT  7 IS NOT OPENED.", " UNIT   7 IS NOT OPENED."}));
        const bool obsolete =
            std::find(out.begin(), out.end(),
                      " OBSOLETE COMMAND: PUNCH          PLEASE USE: SAVE      ") != out.end();
        EXPECT_EQ(obsolete, std::string(cmd) == "punch");
    }
}

// A full device takes the records into the stream's buffer and fails only
// when the buffer goes to the file: the save must say it failed, with the
// failure line and no record count, and the command must not report success.
// Small saves fail at the final flush, a long one while it writes.
TEST_F(SaveTest, FullDeviceSaysTheSaveFailed) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char *what;
        int npar;
        int covstat;
    };
    const Case cases[] = {
        {"definitions only", 2, 0},
        {"with a matrix", 3, 3},
        {"longer than a buffer", 50, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
        for (int k = 1; k <= c.npar; ++k) define(k, "P", k, 0.5);
        for (int k = 1; k <= maxtri; ++k) vd7var.vhmat[k] = 0.001 * k;
        vd7flg.covstat = c.covstat;
        ASSERT_EQ(vdopen(7, "/dev/full", "w"), 0);
        lines();
        int flag = -1;
        vdexcm(nullptr, "SAVE", nullptr, 0, &flag, nullptr);
        Lines out = lines();
        ASSERT_GE(out.size(), 3u);
        out.erase(out.begin(), out.end() - 3);  // the echo
        EXPECT_EQ(out, (Lines{" CURRENT VALUES WILL BE SAVED ON UNIT  7: " + pad("/dev/full", 64),
                              "", " ERROR: UNABLE TO WRITE TO UNIT   7"}));
        EXPECT_EQ(flag, 4);
        vdclose(7);
    }
}

// The same saves on a file that takes them report the counts and succeed.
TEST_F(SaveTest, SaveCommandSucceedsOnAWritableFile) {
    for (int covstat : {0, 3}) {
        SCOPED_TRACE(covstat);
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
        for (int k = 1; k <= 3; ++k) define(k, "P", k, 0.5);
        vd7flg.covstat = covstat;
        const fs::path p = dir / ("ok" + std::to_string(covstat));
        ASSERT_EQ(vdopen(7, p.c_str(), "w"), 0);
        lines();
        int flag = -1;
        vdexcm(nullptr, "SAVE", nullptr, 0, &flag, nullptr);
        const Lines out = lines();
        EXPECT_EQ(flag, 0);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), covstat ? "" : " THERE IS NO COVARIANCE MATRIX TO SAVE.");
        vdclose(7);
        EXPECT_EQ(readlines(p).size(), covstat ? 9u : 7u);
    }
}

}  // namespace
