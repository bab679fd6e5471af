// Reading a save file back (vdload) and saving to a new file (vdsavf): a
// save read into a fresh engine gives MINOS the errors of the session that
// wrote it; bad or cut files are refused with their line and change nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "session/session.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "veldan.hpp"

namespace {

using namespace veldan;
using vdtest::define;
using vdtest::readlines;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

void writelines(const fs::path &p, const Lines &lines) {
    std::ofstream f(p);
    for (const std::string &l : lines) f << l << '\n';
}

// f = a^2 + a b + 2 b^2 + 0.3 b^3 + (c - 0.5)^2 / 4 + d^2, around a = 1,
// b = 2 and with c limited: the cubic term makes the MINOS errors of a and b
// unequal, the limit puts c's matrix row in internal coordinates.
void bowl(int, double *, double *f, const double *x, int, void *) {
    const double a = x[0] - 1, b = x[1] - 2, c = x[3] - 0.5, d = x[4];
    *f = a * a + a * b + 2 * b * b + 0.3 * b * b * b + c * c / 4 + d * d;
}

int run(const char *cmd, std::vector<double> args = {}) {
    int flag = -1;
    vdexcm(bowl, cmd, args.data(), static_cast<int>(args.size()), &flag, nullptr);
    return flag;
}

// The MINOS errors by external number; 1, 2, 4 and 5 are the variable
// parameters (3 is a constant, 6 fixed when the session saves).
constexpr int variables[] = {1, 2, 4, 5};
struct Minos {
    double plus[7] = {}, minus[7] = {};
};

Minos minoserrs() {
    Minos m;
    for (int e : variables) {
        double par, gc;
        vderrs(e, &m.plus[e], &m.minus[e], &par, &gc);
    }
    return m;
}

// The parameters of the round trip: a constant between the variable ones,
// one with limits, one fixed before the save, and a gap in the numbers.
void defineall() {
    vdseti("round trip");
    define(1, "alpha", 0.5, 0.1);
    define(2, "beta", 1.5, 0.2);
    define(3, "gamma", 7.25, 0);
    define(4, "delta", 1.0, 0.1, -2, 3);
    define(5, "epsilon", -0.4, 0.3);
    define(6, "zeta", 0.2, 0.1);
}

class LoadTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        vdtest::EngineTest::SetUp();
        char tmpl[] = "/tmp/vdloadXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        vd7flg.interact = 0;
    }
    void TearDown() override {
        vdeuse(nullptr);
        for (vd_engine *e : engines) vdedel(e);
        fs::remove_all(dir);
    }
    // A fresh engine made current, its output unit in memory.
    void freshengine() {
        vd_engine *e = vdenew();
        ASSERT_NE(e, nullptr);
        engines.push_back(e);
        ASSERT_EQ(vdeuse(e), 0);
        mem = open_memstream(&membuf, &memsize);
        vdattach(6, mem);
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
    }
    // The fresh engine's output since it was made.
    std::string memtext() {
        std::fflush(mem);
        return std::string(membuf, memsize);
    }
    // A fit of bowl, MINOS run, and a save; the MINOS errors it gave.
    Minos fitandsave(const fs::path &p) {
        defineall();
        EXPECT_EQ(run("FIX", {6}), 0);
        // Converged far below the file's five digits, so that the point the
        // file keeps is the minimum to its precision.
        EXPECT_EQ(run("MIGRAD", {0, 1e-5}), 0);
        EXPECT_EQ(run("MINOS"), 0);
        EXPECT_EQ(vd7flg.covstat, 3);
        char msg[200];
        EXPECT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
        return minoserrs();
    }
    void closemem() {
        if (mem) std::fclose(mem);
        std::free(membuf);
        mem = nullptr;
        membuf = nullptr;
    }
    ~LoadTest() override { closemem(); }

    fs::path dir;
    std::vector<vd_engine *> engines;
    FILE *mem = nullptr;
    char *membuf = nullptr;
    size_t memsize = 0;
};

// The MINOS errors of bowl where they have a closed form.  Over alpha the
// minimum of a^2 + a b is at a = -b/2, so the profile in beta is
// 1.75 b^2 + 0.3 b^3, and its crossings of 1 are beta's errors; delta's are
// +-2 (both inside its limits), epsilon's +-1.
double profileroot(double b) {
    for (int k = 0; k < 60; ++k) {
        b -= (1.75 * b * b + 0.3 * b * b * b - 1) / (3.5 * b + 0.9 * b * b);
    }
    return b;
}

// SAVE, then in a new engine: load, MINOS.  MINOS places its crossings to
// about 1e-4 of an error, more coarsely than the file's five digits keep the
// point; the errors agree with the first session's and with the closed form
// to that.  The file's matrix is only approximate: the MIGRAD that MINOS runs
// first starts from it and verifies it with one new second-derivative matrix
// (HESse announces itself at print level 2), and MINOS needs no other.
TEST_F(LoadTest, RoundTripGivesTheSameMinosErrors) {
    const fs::path p = dir / "trip.sav";
    const Minos a = fitandsave(p);
    ASSERT_GT(std::fabs(a.plus[2] + a.minus[2]), 0.01);  // truly unequal errors
    lines();

    freshengine();
    char msg[200] = "x";
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_STREQ(msg,
                 "loaded 6 parameters and the error matrix of the 4 variable ones "
                 "(approximate until HESse or MIGRAD computes it from the function)");
    EXPECT_EQ(vd7flg.covstat, 1);
    EXPECT_EQ(vd7npr.npar, 4);
    EXPECT_EQ(vd7inx.partype[3], 0);  // the constant
    EXPECT_EQ(vd7inx.partype[6], 0);  // fixed at the save: a constant now
    EXPECT_EQ(vd7inx.partype[4], 4);
    EXPECT_EQ(vd7ext.lolim[4], -2);
    EXPECT_EQ(vd7ext.uplim[4], 3);
    EXPECT_EQ(std::string(vd7tit.title.view()), std::string("round trip") + std::string(40, ' '));
    EXPECT_EQ(std::string(vd7nam.parnam[5].view()), "epsilon   ");
    EXPECT_EQ(vd7min.amin, vd7cns.undefv);  // no function value in the file

    ASSERT_EQ(run("SET PRINT", {2}), 0);
    ASSERT_EQ(run("MINOS"), 0);
    const Minos b = minoserrs();
    for (int e : variables) {
        SCOPED_TRACE(e);
        EXPECT_NEAR(b.plus[e], a.plus[e], 1e-4 * std::fabs(a.plus[e]));
        EXPECT_NEAR(b.minus[e], a.minus[e], 1e-4 * std::fabs(a.minus[e]));
    }
    const Minos exact = [] {
        Minos m;
        m.plus[2] = profileroot(0.7);
        m.minus[2] = profileroot(-0.8);
        m.plus[4] = 2;
        m.minus[4] = -2;
        m.plus[5] = 1;
        m.minus[5] = -1;
        return m;
    }();
    for (int e : {2, 4, 5}) {
        SCOPED_TRACE(e);
        for (const Minos *m : {&a, &b}) {
            EXPECT_NEAR(m->plus[e], exact.plus[e], 2e-4 * exact.plus[e]);
            EXPECT_NEAR(m->minus[e], exact.minus[e], -2e-4 * exact.minus[e]);
        }
    }
    const std::string out = memtext();
    EXPECT_NE(out.find("FUNCTION MUST BE MINIMIZED BEFORE CALLING MINOs"), std::string::npos);
    const size_t hesse = out.find("START COVARIANCE MATRIX CALCULATION");
    ASSERT_NE(hesse, std::string::npos);
    EXPECT_GT(hesse, out.find("MIGRAD WILL VERIFY CONVERGENCE AND ERROR MATRIX"));
    EXPECT_EQ(out.find("START COVARIANCE MATRIX CALCULATION", hesse + 1), std::string::npos);
}

// A matrix that cannot be a covariance matrix is only a start: its status
// is 1, and MINOS computes a new one first.
TEST_F(LoadTest, MatrixNotPositiveDefiniteIsRecomputed) {
    const fs::path p = dir / "trip.sav";
    fitandsave(p);
    Lines rec = readlines(p);
    // Order 4: the first matrix record holds (1,1) (2,1) (2,2) ...; make
    // (2,1) larger than the diagonal allows.
    ASSERT_EQ(rec[10].substr(0, 14), "SET COVARIANCE");
    rec[11].replace(11, 11, " 0.9000E+02");
    const fs::path q = dir / "bent.sav";
    writelines(q, rec);

    freshengine();
    char msg[200];
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7flg.covstat, 1);
    ASSERT_EQ(run("SET PRINT", {2}), 0);
    ASSERT_EQ(run("MINOS"), 0);
    EXPECT_NE(memtext().find("START COVARIANCE MATRIX CALCULATION"), std::string::npos);
}

// A file without a matrix defines the parameters and leaves the engine
// with no matrix.
TEST_F(LoadTest, WithoutAMatrix) {
    defineall();
    const fs::path p = dir / "nomat.sav";
    char msg[200];
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
    const Lines out = lines();
    EXPECT_EQ(out.back(), " THERE IS NO COVARIANCE MATRIX TO SAVE.");

    freshengine();
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7npr.npar, 5);
    for (int e = 1; e <= 6; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(vd7inx.partype[e], e == 3 ? 0 : e == 4 ? 4 : 1);
    }
    EXPECT_EQ(vd7ext.extval[5], -0.4);
    EXPECT_EQ(vd7err.errparab[vd7inx.intofext[2]], 0.2);
    // The definitions are printed as vdparm prints them.
    EXPECT_NE(memtext().find(" PARAMETER DEFINITIONS:"), std::string::npos);
}

// With every parameter constant, a failed HESse leaves a matrix of order 0,
// which SAVE writes as such: the loader takes the file it wrote.
TEST_F(LoadTest, AMatrixOfNoVariableParameter) {
    define(1, "c", 0.5, 0);
    vd7flg.printlev = -1;
    ASSERT_EQ(run("HESSE"), 0);
    ASSERT_EQ(vd7flg.covstat, 1);
    const fs::path p = dir / "order0.sav";
    char msg[200];
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
    const Lines got = readlines(p);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5], "SET COVARIANCE     0");
    freshengine();
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7npr.npar, 0);
    EXPECT_EQ(vd7ext.extval[1], 0.5);
    EXPECT_EQ(vd7inx.partype[1], 0);
}

// A variable parameter whose parabolic error rounds to 0 next to its limit
// is written with error 0, like a fixed one; the order of the matrix tells
// that it is variable, and a second save writes the same file.  Where the
// records of error 0 are more than the matrix needs, which of them are
// variable is not known, and the file is refused.
TEST_F(LoadTest, AVariableParameterWrittenWithErrorZero) {
    const Lines file = {"SET TITLE ",
                        "at the limit                                      ",
                        "PARAMETERS",
                        "     1'a         '  0.34925E-09  0.34925E-10",
                        "     2'sigma     '  0.10001E+00  0.00000E+00  0.10000E+00  0.10000E+02",
                        " ",
                        "SET COVARIANCE     2",
                        " 0.1220E-20 0.0000E+00 0.6750E-28"};
    const fs::path p = dir / "zero.sav";
    writelines(p, file);
    freshengine();
    char msg[200];
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7npr.npar, 2);
    EXPECT_EQ(vd7inx.partype[2], 4);
    EXPECT_EQ(vd7err.errparab[2], 0);
    EXPECT_EQ(vd7var.vhmat[3], 0.6750e-28);
    const fs::path again = dir / "again.sav";
    ASSERT_EQ(vdsavf(again.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(readlines(again), file);

    // Limits so close that a tenth of the room between them is 0: the step
    // is the smallest double, never the 0 of a constant.
    Lines tiny = file;
    tiny[4] = "     2'sigma     '  0.00000E+00  0.00000E+00  0.00000E+00  0.49407-323";
    writelines(p, tiny);
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7npr.npar, 2);
    EXPECT_EQ(vd7inx.partype[2], 4);

    // Next to the largest double a tenth of the value would overflow: the
    // step is halved until the definition takes it.
    Lines big = file;
    big[4] = "     2'sigma     '  0.16343+309  0.00000E+00";
    writelines(p, big);
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7inx.partype[2], 1);
    EXPECT_GT(vd7inx.intofext[2], 0);

    Lines more = file;
    more.insert(more.begin() + 5, "     3'c         '  0.10000E+01  0.00000E+00");
    writelines(p, more);
    EXPECT_EQ(vdload(p.c_str(), msg, sizeof msg), 2);
    EXPECT_STREQ(msg, "line 8: the matrix has order 2 but the file defines 1 variable parameters");
}

// SAVe writes a value next to the largest double rounded up past it; the
// loader reads that back as the largest double, and nothing beyond.
TEST_F(LoadTest, ValuesRoundedPastTheLargestDouble) {
    vd7flg.printlev = -1;
    define(1, "big", 1.79765e308, 1);
    define(2, "small", -DBL_MAX, 1);
    const fs::path p = dir / "big.sav";
    char msg[200];
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
    Lines file = readlines(p);
    ASSERT_EQ(file[3], "     1'big       '  0.17977+309  0.10000E+01");
    ASSERT_EQ(file[4], "     2'small     ' -0.17977+309  0.10000E+01");
    freshengine();
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7ext.extval[1], DBL_MAX);
    EXPECT_EQ(vd7ext.extval[2], -DBL_MAX);
    file[3] = "     1'big       '  0.17978+309  0.10000E+01";
    writelines(p, file);
    EXPECT_EQ(vdload(p.c_str(), msg, sizeof msg), 2);
    EXPECT_STREQ(msg, "line 4: columns 19-31 do not hold a finite number in E13.5 form");
}

// Loading forgets what the engine held: parameters beyond the file's are
// gone, so the matrix is the whole matrix.
TEST_F(LoadTest, ReplacesTheParametersThere) {
    const fs::path p = dir / "trip.sav";
    fitandsave(p);
    vdinit(5, 6, 7);
    for (int k = 1; k <= 9; ++k) define(k, "old", k, 1);
    define(20, "older", 1, 1);
    char msg[200];
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7npr.npar, 4);
    EXPECT_EQ(vd7npr.nuext, 6);
    EXPECT_EQ(vd7inx.partype[20], -1);
    EXPECT_EQ(vd7inx.partype[7], -1);
    EXPECT_EQ(std::string(vd7nam.parnam[1].view()), "alpha     ");
    lines();
}

// A bad or cut file: the message names the line and the fault, the status
// is 2 and the engine is exactly as it was, to the last byte of its state.
TEST_F(LoadTest, BadFilesChangeNothing) {
    const fs::path p = dir / "good.sav";
    fitandsave(p);
    const Lines good = readlines(p);
    ASSERT_EQ(good.size(), 13u);  // 3, 6 definitions, the blank, 1 + 2 matrix records (10 values)

    struct Case {
        const char *what;
        Lines rec;
        const char *message;
    };
    auto edit = [&](size_t line, const std::string &text) {
        Lines r = good;
        r[line - 1] = text;
        return r;
    };
    auto cut = [&](size_t n) { return Lines(good.begin(), good.begin() + static_cast<long>(n)); };
    Lines extra = good;
    extra.push_back(" 0.1000E+01");
    Lines twodefs = good;
    twodefs[5] = good[4];  // parameter 2 twice
    Lines twonames = good;
    twonames[6] = good[6].substr(0, 7) + "alpha     " + good[6].substr(17);  // 4 named as 1
    const std::string def1 = good[3];
    std::string longtitle(51, 'T');
    const Case cases[] = {
        {"empty", {}, "line 1: the file is empty"},
        {"no title word", edit(1, "SET TITEL"), "line 1: the first record is not SET TITLE"},
        {"title too long", edit(2, longtitle), "line 2: the title is longer than 50 characters"},
        {"no PARAMETERS", edit(3, "PARAMETER"), "line 3: the third record is not PARAMETERS"},
        {"cut after the title", cut(2), "line 3: the file ends before PARAMETERS"},
        {"cut in the definitions", cut(6),
         "line 7: the file ends inside the parameter records (the blank record that ends them "
         "is missing)"},
        {"number not an integer", edit(4, " 1.  0'alpha     '" + def1.substr(18)),
         "line 4: the parameter number in columns 2-6 is not an integer"},
        {"number out of range", edit(4, "   101'alpha     '" + def1.substr(18)),
         "line 4: parameter number 101 is outside 1..100"},
        {"apostrophe missing", edit(4, def1.substr(0, 17) + " " + def1.substr(18)),
         "line 4: not a parameter record (a blank, the number in columns 2-6, the name between "
         "apostrophes in columns 7-18, then the values)"},
        {"three values", edit(4, def1 + "  0.10000E+01"),
         "line 4: a parameter record holds 2 or 4 values (value, error, and the two limits), 13 "
         "columns each, from column 19"},
        {"a value not in E form", edit(4, def1.substr(0, 18) + "     1.000000" + def1.substr(31)),
         "line 4: columns 19-31 do not hold a finite number in E13.5 form"},
        {"a value of four digits", edit(4, def1.substr(0, 18) + "   0.1000E+01" + def1.substr(31)),
         "line 4: columns 19-31 do not hold a finite number in E13.5 form"},
        {"a NaN", edit(4, def1.substr(0, 18) + "          NaN" + def1.substr(31)),
         "line 4: columns 19-31 do not hold a finite number in E13.5 form"},
        {"asterisks", edit(4, def1.substr(0, 31) + "*************"),
         "line 4: columns 32-44 do not hold a finite number in E13.5 form"},
        {"negative error", edit(4, def1.substr(0, 31) + " -0.10000E+00"),
         "line 4: the error is negative"},
        {"limits reversed",
         edit(7, "     4'delta     '  0.10000E+01  0.10000E+00  0.30000E+01 -0.20000E+01"),
         "line 7: the lower limit is not below the upper limit"},
        {"limits equal",
         edit(7, "     4'delta     '  0.10000E+01  0.10000E+00  0.30000E+01  0.30000E+01"),
         "line 7: the lower limit is not below the upper limit"},
        {"limits whose span overflows",
         edit(7, "     4'delta     '  0.10000E+01  0.10000E+00 -0.10000+309  0.10000+309"),
         "line 7: parameter 4 cannot be defined: span or midpoint of limits not finite"},
        {"a value whose transform overflows",
         edit(7, "     4'delta     '  0.17000+309  0.10000E+00 -0.10000+309 -0.50000+308"),
         "line 7: parameter 4 cannot be defined: value too far beyond the limits"},
        {"an error whose internal step overflows",
         edit(7, "     4'delta     '  0.00000E+00  0.10000+309"),
         "line 7: parameter 4 cannot be defined: internal step not finite"},
        {"numbers not increasing", twodefs,
         "line 6: parameter 2 follows parameter 2: the numbers must increase"},
        {"two parameters of one name", twonames,
         "line 7: parameter 4 has the name 'alpha' of parameter 1: names must differ"},
        {"a carriage return inside a line", edit(2, "a title\r "),
         "line 2: the line holds a carriage return before its end"},
        {"a line longer than any record", edit(5, std::string(129, ' ')),
         "line 5: the line is longer than any record of a save file"},
        {"something else after the definitions", edit(11, "SET COVARIANCES    4"),
         "line 11: after the parameters only SET COVARIANCE with the order in columns 15-20 may "
         "follow"},
        {"order not the variables'", edit(11, "SET COVARIANCE     3"),
         "line 11: the matrix has order 3 but the file defines 4 variable parameters"},
        {"cut in the matrix", cut(12),
         "line 13: the file ends inside the covariance matrix (7 of its 10 values read)"},
        {"matrix record short", edit(13, good[12].substr(0, 22)),
         "line 13: a matrix record here holds 3 values of 11 columns each"},
        {"matrix value bad", edit(12, "  1.000E+00" + good[11].substr(11)),
         "line 12: columns 1-11 do not hold a finite number in E11.4 form"},
        {"record after the matrix", extra,
         "line 14: a record follows the end of the covariance matrix"},
    };
    // The cases are built from the good file: make sure its layout is the one
    // they assume.
    ASSERT_EQ(good[10], "SET COVARIANCE     4");
    ASSERT_EQ(good[12].size(), 33u);

    char msg[300];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Another engine state than the file's: a different fit stays put.
        vdinit(5, 6, 7);
        vd7flg.interact = 0;
        define(1, "keep", 3, 1);
        define(2, "this", 4, 1, 0, 10);
        ASSERT_EQ(run("MIGRAD"), 0);
        lines();
        Image *before = new Image;
        Image *after = new Image;
        vdkeep(*before);
        const fs::path q = dir / "bad.sav";
        writelines(q, c.rec);
        EXPECT_EQ(vdload(q.c_str(), msg, sizeof msg), 2);
        EXPECT_STREQ(msg, c.message);
        vdkeep(*after);
        // Group by group: the gaps between the groups in an Image are not
        // copied and may differ.
        const auto same = [](const auto &x, const auto &y) {
            return std::memcmp(&x, &y, sizeof x) == 0;
        };
        const Image &x = *before, &y = *after;
        EXPECT_TRUE(
            same(x.nam, y.nam) && same(x.ext, y.ext) && same(x.err, y.err) && same(x.inx, y.inx) &&
            same(x.intv, y.intv) && same(x.fx1, y.fx1) && same(x.fx2, y.fx2) &&
            same(x.fx3, y.fx3) && same(x.der, y.der) && same(x.var, y.var) && same(x.vat, y.vat) &&
            same(x.sim, y.sim) && same(x.xcr, y.xcr) && same(x.cnv, y.cnv) && same(x.cns, y.cns) &&
            same(x.npr, y.npr) && same(x.min, y.min) && same(x.log, y.log) && same(x.flg, y.flg) &&
            same(x.iou, y.iou) && same(x.tit, y.tit) && same(x.arg, y.arg) && same(x.rpt, y.rpt) &&
            same(x.cpt, y.cpt) && same(x.wri, y.wri) && same(x.wrc, y.wrc) && same(x.ran, y.ran))
            << "the state changed";
        EXPECT_EQ(lines(), Lines{}) << "something was printed";
        delete before;
        delete after;
    }
}

// Blanks the save writes may be lost to an editor, and a CRLF file is
// still the same file; a file that is not there is status 1.
TEST_F(LoadTest, TrailingBlanksCrlfAndMissingFile) {
    const fs::path p = dir / "good.sav";
    fitandsave(p);
    std::ostringstream crlf;
    for (const std::string &l : readlines(p)) {
        std::string t = l;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        crlf << t << "\r\n";
    }
    const fs::path q = dir / "crlf.sav";
    std::ofstream(q) << crlf.str();
    char msg[300];
    vdinit(5, 6, 7);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7npr.npar, 4);
    EXPECT_EQ(vd7flg.covstat, 1);

    const std::string missing = (dir / "none.sav").native();
    EXPECT_EQ(vdload(missing.c_str(), msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg), "cannot open " + missing + ": No such file or directory");
    // A directory is no file to read.
    EXPECT_EQ(vdload(dir.c_str(), msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg), "cannot read " + dir.native() + ": not a regular file");
    EXPECT_EQ(vdload(nullptr, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "no file name given");
    // The message is cut to its buffer, and a null buffer is allowed.
    char small[8];
    EXPECT_EQ(vdload(missing.c_str(), small, sizeof small), 1);
    EXPECT_STREQ(small, "cannot ");
    EXPECT_EQ(vdload(missing.c_str(), nullptr, 0), 1);
    lines();
}

// A file cut at the record boundary before SET COVARIANCE is a complete save
// without a matrix in this format, and loads as one; the message says what
// was loaded.  A blank name is no name and may stand twice.
TEST_F(LoadTest, MessageSaysWhetherAMatrixWasLoaded) {
    const fs::path p = dir / "good.sav";
    fitandsave(p);
    const Lines good = readlines(p);
    ASSERT_EQ(good[10], "SET COVARIANCE     4");
    const fs::path q = dir / "cut.sav";
    writelines(q, Lines(good.begin(), good.begin() + 10));
    char msg[300];
    vdinit(5, 6, 7);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_STREQ(msg, "loaded 6 parameters; the file holds no error matrix");
    EXPECT_EQ(vd7flg.covstat, 0);
    EXPECT_EQ(vd7npr.npar, 4);

    // A matrix that is no covariance matrix: its diagonal element 1 negative.
    Lines notpd = good;
    notpd[11] = "-" + good[11].substr(1);
    writelines(q, notpd);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_STREQ(msg,
                 "loaded 6 parameters and the error matrix of the 4 variable ones (not "
                 "positive-definite: approximate, recomputed before use)");
    EXPECT_EQ(vd7flg.covstat, 1);

    Lines blank(good.begin(), good.begin() + 10);
    blank[3] = blank[3].substr(0, 7) + std::string(10, ' ') + blank[3].substr(17);
    blank[4] = blank[4].substr(0, 7) + std::string(10, ' ') + blank[4].substr(17);
    writelines(q, blank);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(std::string(vd7nam.parnam[2].view()), std::string(10, ' '));
    lines();
}

// What is not a regular file is refused before anything is read from it: a
// device that never ends, a FIFO that no one writes to (whose open alone
// would wait), an empty device.  A regular file without a newline is read no
// further than its first overlong line, however long the file.
TEST_F(LoadTest, NonRegularFilesAndUnboundedLines) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    char msg[300];
    for (const std::string &path :
         {std::string("/dev/zero"), fifo.native(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Should the open wait after all, a writer lets it go on, and the
        // test fails instead of hanging.
        std::atomic<int> got{-1};
        std::thread t([&] {
            char m[300];
            const int r = vdload(path.c_str(), m, sizeof m);
            std::memcpy(msg, m, sizeof m);
            got = r;
        });
        for (int wait = 0; got < 0 && wait < 6000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got < 0) {
            ADD_FAILURE() << "vdload waits on " << path;
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        t.join();
        EXPECT_EQ(got, 1);
        EXPECT_EQ(std::string(msg), "cannot read " + path + ": not a regular file");
    }

    // 3 GiB of NULs (a sparse file: no disk is used), and 1 MB of letters,
    // neither with a newline.
    const fs::path big = dir / "big.sav", letters = dir / "letters.sav";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
        ::close(fd);
        std::ofstream(letters) << std::string(1000000, 'S');
    }
    for (const fs::path &f : {big, letters}) {
        SCOPED_TRACE(f.native());
        EXPECT_EQ(vdload(f.c_str(), msg, sizeof msg), 2);
        EXPECT_STREQ(msg, "line 1: the line is longer than any record of a save file");
    }
    lines();
}

// vdsavf writes a new file, never an existing one, and gives the save unit
// its own connection back; on a full device it fails and leaves no file.
TEST_F(LoadTest, SaveToANewFile) {
    defineall();
    // The save unit has a file of its own, which must see nothing of this.
    const fs::path own = dir / "own.sav";
    ASSERT_EQ(vdopen(7, own.c_str(), "w"), 0);
    const fs::path p = dir / "new.sav";
    char msg[300];
    lines();
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_STREQ(msg, "");
    Lines out = lines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].substr(0, 42), " CURRENT VALUES WILL BE SAVED ON UNIT  7: ");
    EXPECT_EQ(readlines(p).size(), 10u);
    char name[64];
    bool named = false;
    ASSERT_TRUE(vdinqu(7, name, 64, &named));
    EXPECT_EQ(std::string(name, own.native().size()), own.native());

    // Again to the same name: refused, the file as it was.
    const Lines first = readlines(p);
    EXPECT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg), "cannot create " + p.native() +
                                    ": the file exists already (it is never overwritten)");
    EXPECT_EQ(readlines(p), first);
    EXPECT_EQ(lines(), Lines{});

    // Nothing asked in interactive mode either: no rewind question.
    vd7flg.interact = 1;
    const fs::path p2 = dir / "asked.sav";
    ASSERT_EQ(vdsavf(p2.c_str(), msg, sizeof msg), 0) << msg;
    for (const std::string &l : lines()) EXPECT_EQ(l.find("REWOUND"), std::string::npos) << l;

    // The unit's own file is still connected and got nothing.
    vdputl(7, "mine");
    vdclose(7);
    EXPECT_EQ(readlines(own), Lines{"mine"});
    // A save unit that is the output unit would take the report in.
    vdinit(5, 6, 6);
    const fs::path p3 = dir / "same.sav";
    EXPECT_EQ(vdsavf(p3.c_str(), msg, sizeof msg), 1);
    EXPECT_STREQ(msg,
                 "the save unit 6 is also the output unit: give vdinit a save unit of its own");
    EXPECT_FALSE(fs::exists(p3));
    vdinit(5, 6, 7);
    lines();
    const fs::path nodir = dir / "no" / "such.sav";
    EXPECT_EQ(vdsavf(nodir.c_str(), msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg), "cannot create " + nodir.native() + ": No such file or directory");
}

// A save that cannot be written completely (here: a file size limit makes
// the writes fail) is status 2, and the part written is removed.
TEST_F(LoadTest, SaveToAFileThatCannotBeWritten) {
    for (int k = 1; k <= 50; ++k) define(k, "P", k, 0.5);  // some 5 kB with the matrix
    for (int k = 1; k <= maxtri; ++k) vd7var.vhmat[k] = 0.001 * k;
    vd7flg.covstat = 3;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    void (*oldsig)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const fs::path p = dir / "big.sav";
    char msg[300];
    lines();
    const int st = vdsavf(p.c_str(), msg, sizeof msg);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldsig);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(std::string(msg), "writing " + p.native() + " failed; the file was removed");
    EXPECT_FALSE(fs::exists(p));
    const Lines out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], " ERROR: UNABLE TO WRITE TO UNIT   7");
}

// The facade: save() refuses an existing file with the reason, load()
// throws the reason of a bad file or returns what it loaded, and after a
// load the user function is shown every parameter the file defines.
TEST_F(LoadTest, FacadeSaveAndLoad) {
    namespace api = veldan::api;
    const fs::path p = dir / "facade.sav";
    const Minos a = fitandsave(p);
    try {
        api::save(p.native());
        ADD_FAILURE() << "an existing file was written";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot create " + p.native() +
                                             ": the file exists already (it is never overwritten)");
    }
    const fs::path p2 = dir / "facade2.sav";
    api::save(p2.native());
    EXPECT_EQ(readlines(p2), readlines(p));
    lines();

    freshengine();
    api::init();
    vd7flg.interact = 0;
    const fs::path bad = dir / "bad.sav";
    writelines(bad, {"SET TITLE", "t", "PARAMETERS", "     1'a         '  0.1E+01"});
    try {
        api::load(bad.native());
        ADD_FAILURE() << "a bad file was loaded";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "line 4: a parameter record holds 2 or 4 values (value, error, and the two "
                  "limits), 13 columns each, from column 19");
    }
    EXPECT_EQ(api::variables(), 0);

    // What was loaded, as vdload says it.
    EXPECT_EQ(api::load(p.native()),
              "loaded 6 parameters and the error matrix of the 4 variable ones (approximate "
              "until HESse or MIGRAD computes it from the function)");
    size_t shown = 0;
    auto f = [&](std::span<const double> x) {
        shown = x.size();
        double v = 0;
        bowl(6, nullptr, &v, x.data(), 4, nullptr);
        return v;
    };
    EXPECT_EQ(api::run("MINOS", f), api::Status::done);
    EXPECT_EQ(shown, 6u);
    for (int e : variables) {
        SCOPED_TRACE(e);
        const api::Errors got = api::errors(e);
        EXPECT_NEAR(got.plus, a.plus[e], 1e-4 * std::fabs(a.plus[e]));
        EXPECT_NEAR(got.minus, a.minus[e], 1e-4 * std::fabs(a.minus[e]));
    }
}

// A save file edited by hand: a value moved away from the minimum and the
// matrix made to say that the errors are tiny.  The file cannot tell that
// the matrix does not belong to the point, so MIGRAD must find it out
// itself: either it ends at the true minimum of 4 (a - 1)^2 + (b - 2)^2 +
// (c - 3)^2 (0, errors 0.5, 1, 1 for UP 1), or it says that it failed.  A
// second MIGRAD then converges there in every case.
void three(int, double *, double *f, const double *x, int, void *) {
    const double a = x[0] - 1, b = x[1] - 2, c = x[2] - 3;
    *f = 4 * a * a + b * b + c * c;
}

int go(const char *cmd, std::vector<double> args = {}) {
    int flag = -1;
    vdexcm(three, cmd, args.data(), static_cast<int>(args.size()), &flag, nullptr);
    return flag;
}

// The fit of three at its minimum, saved to p.
void fitthree(const fs::path &p) {
    ASSERT_EQ(go("SET PRINT", {-1}), 0);
    define(1, "alpha", 0.5, 0.1);
    define(2, "beta", 1.5, 0.2);
    define(3, "gamma", 2.5, 0.2);
    ASSERT_EQ(go("MIGRAD"), 0);
    char msg[300];
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
}

struct Edit {
    const char *what;
    double diag;   // every diagonal element of the matrix, 0: left as saved
    double adiag;  // alpha's diagonal element alone, 0: left
    int strategy;
};

class EditedFileTest : public LoadTest, public ::testing::WithParamInterface<Edit> {};

TEST_P(EditedFileTest, MigradIsNotMisledByTheMatrix) {
    const Edit e = GetParam();
    const fs::path p = dir / "fit.sav", q = dir / "edited.sav";
    ASSERT_NO_FATAL_FAILURE(fitthree(p));
    char msg[300];
    Lines rec = readlines(p);
    ASSERT_EQ(rec[3].substr(0, 18), "     1'alpha     '");
    rec[3].replace(18, 13, std::string(Line().e(5, 13, 5).view()));
    ASSERT_EQ(rec[7], "SET COVARIANCE     3");
    // The six values of the triangle in one record; (1,1), (2,2), (3,3) are
    // values 1, 3 and 6.
    for (int k : {1, 3, 6}) {
        const double d = k == 1 && e.adiag != 0 ? e.adiag : e.diag;
        if (d != 0) rec[8].replace(11 * (k - 1), 11, std::string(Line().e(d, 11, 4).view()));
    }
    writelines(q, rec);

    vdinit(5, 6, 7);
    vd7flg.interact = 0;
    ASSERT_EQ(go("SET PRINT", {-1}), 0);
    ASSERT_EQ(go("SET STRATEGY", {double(e.strategy)}), 0);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    EXPECT_EQ(vd7flg.covstat, 1) << msg;
    const int st = go("MIGRAD");
    vd_status s;
    vdstat(&s);
    if (st == 0) {
        EXPECT_EQ(s.minstat, 1);
        EXPECT_LT(s.amin, 1e-4);
        const double want[] = {1, 2, 3}, err[] = {0.5, 1, 1};
        for (int k = 1; k <= 3; ++k) {
            double v = 0, ev = 0;
            vdpout(k, nullptr, 0, &v, &ev, nullptr, nullptr, nullptr);
            EXPECT_NEAR(v, want[k - 1], 1e-2) << k;
            EXPECT_NEAR(ev, err[k - 1], 0.1 * err[k - 1]) << k;
        }
    } else {
        EXPECT_EQ(st, 4);
        EXPECT_EQ(s.minstat, -1);
        EXPECT_NE(s.covstat, 3);
    }
    ASSERT_EQ(go("MIGRAD"), 0);
    vdstat(&s);
    EXPECT_LT(s.amin, 1e-4);
    lines();
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditedFileTest,
    ::testing::Values(Edit{"Diag1em20", 1e-20, 0, 1}, Edit{"Diag1em8", 1e-8, 0, 1},
                      Edit{"Diag1em20Strategy0", 1e-20, 0, 0},
                      Edit{"Diag1em8Strategy0", 1e-8, 0, 0},
                      Edit{"Diag1em20Strategy2", 1e-20, 0, 2}, Edit{"AlphaOnly", 0, 1e-12, 1},
                      Edit{"AlphaOnlyStrategy0", 0, 1e-12, 0}, Edit{"AsSaved", 0, 0, 1},
                      Edit{"AsSavedStrategy0", 0, 0, 0}),
    [](const ::testing::TestParamInfo<Edit> &i) { return std::string(i.param.what); });

// SET PARameter after a load keeps the file's matrix as an approximate one
// (as it keeps any): moving alpha to 5 that way, with the matrix shrunk in
// the file, misleads MIGRAD no more than an edited value does, even with
// strategy 0.
TEST_F(LoadTest, SetParameterAfterALoadKeepsTheMatrixUnderSuspicion) {
    const fs::path p = dir / "fit.sav", q = dir / "shrunk.sav";
    ASSERT_NO_FATAL_FAILURE(fitthree(p));
    char msg[300];
    Lines rec = readlines(p);
    ASSERT_EQ(rec[7], "SET COVARIANCE     3");
    rec[8] = " 0.1000E-19 0.0000E+00 0.1000E-19 0.0000E+00 0.0000E+00 0.1000E-19";
    writelines(q, rec);
    vdinit(5, 6, 7);
    vd7flg.interact = 0;
    ASSERT_EQ(go("SET PRINT", {-1}), 0);
    ASSERT_EQ(go("SET STRATEGY", {0}), 0);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    ASSERT_EQ(go("SET PARAMETER", {1, 5}), 0);
    EXPECT_EQ(vd7flg.covstat, 1);
    const int st = go("MIGRAD");
    vd_status s;
    vdstat(&s);
    if (st == 0) {
        EXPECT_LT(s.amin, 1e-4);
    } else {
        EXPECT_EQ(s.minstat, -1);
    }
    lines();
}

// A plain reload of an honest fit: MIGRAD converges where the fit was, with
// the one second-derivative matrix that verifies the file's, and ends with
// an accurate matrix of the same errors.
TEST_F(LoadTest, PlainReloadConvergesWithOneVerifyingMatrix) {
    const fs::path p = dir / "plain.sav";
    fitandsave(p);
    double before[7] = {}, errs[7] = {};
    for (int e : variables) vdpout(e, nullptr, 0, &before[e], &errs[e], nullptr, nullptr, nullptr);
    lines();
    freshengine();
    char msg[300];
    ASSERT_EQ(vdload(p.c_str(), msg, sizeof msg), 0) << msg;
    ASSERT_EQ(run("SET PRINT", {2}), 0);
    ASSERT_EQ(run("MIGRAD"), 0);
    EXPECT_EQ(vd7flg.covstat, 3);
    for (int e : variables) {
        double v = 0, ev = 0;
        vdpout(e, nullptr, 0, &v, &ev, nullptr, nullptr, nullptr);
        EXPECT_NEAR(v, before[e], 1e-4) << e;
        EXPECT_NEAR(ev, errs[e], 1e-3 * errs[e]) << e;
    }
    const std::string out = memtext();
    const size_t hesse = out.find("START COVARIANCE MATRIX CALCULATION");
    ASSERT_NE(hesse, std::string::npos);
    EXPECT_EQ(out.find("START COVARIANCE MATRIX CALCULATION", hesse + 1), std::string::npos);
}

}  // namespace
