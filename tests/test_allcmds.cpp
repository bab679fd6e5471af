// Every entry of the command table, once, on a small problem: each runs its
// own branch (none is unknown or refused), returns its status and leaves the
// engine usable for the next.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace veldan;

// A correlated quadratic with its minimum at (1, 2).
void quad(int, double *, double *fval, const double *x, int, void *) {
    const double a = x[0] - 1, b = x[1] - 2;
    *fval = a * a + a * b + 2 * b * b;
}

class AllCommandsTest : public vdtest::EngineTest {};

TEST_F(AllCommandsTest, EveryTableEntryRunsItsBranch) {
    char path[] = "/tmp/vdsaveXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(vdopen(7, path, "w"), 0);

    int err = 0;
    double lo = 0, hi = 0;
    vdparm(1, "A", 0, 0.5, &lo, &hi, &err);
    vdparm(2, "B", 0, 0.5, &lo, &hi, &err);
    double l3 = -10, h3 = 10;
    vdparm(3, "C", 1, 0.5, &l3, &h3, &err);  // limited; FCN ignores it
    vdparm(4, "K", 7, 0, &lo, &hi, &err);    // a constant

    struct {
        const char *cmd;
        std::vector<double> args;
        int status;
    } cases[] = {
        {"CALl fcn", {1}, 0},   {"FIX", {3}, 0},          {"MIGrad", {}, 0},
        {"HESse", {}, 0},       {"MINOs", {}, 0},         {"VDContour", {1, 2, 6}, 0},
        {"CONtour", {1, 2}, 0}, {"SCAn", {1}, 0},         {"SEEk", {50}, 0},
        {"SIMplex", {}, 0},     {"MINImize", {}, 0},      {"IMProve", {300}, 4},
        {"JUMp", {}, 0},        {"SET PRIntout", {0}, 0}, {"SHOw PARameters", {}, 0},
        {"TOP of page", {}, 0}, {"REStore", {}, 0},       {"RELease", {1}, 0},
        {"SAVe", {}, 0},        {"STAndard", {}, 0},      {"HELP", {}, 0},
        {"COVARIANCE", {}, 3},  {"PRINTOUT", {1}, 0},     {"GRADIENT", {}, 0},
        {"MATOUT", {}, 0},      {"ERROR DEF", {1}, 0},    {"LIMITS", {}, 0},
        {"PUNCH", {}, 0},       {"    ", {}, 1},          {"END", {}, 10},
        {"EXIt", {}, 11},       {"RETurn", {}, 12},       {"STOp", {}, 11},
        {"CLEar", {}, 0},
    };
    for (const auto &c : cases) {
        int status = -1;
        vdexcm(quad, c.cmd, c.args.data(), static_cast<int>(c.args.size()), &status, nullptr);
        EXPECT_EQ(status, c.status) << c.cmd;
        for (const std::string &l : lines()) {
            EXPECT_EQ(l.find("UNKNOWN COMMAND"), std::string::npos) << c.cmd << ": " << l;
            EXPECT_EQ(l.find("NO USER FUNCTION"), std::string::npos) << c.cmd << ": " << l;
        }
    }
    // The table has 40 entries: 26 commands, 7 blank ones, 7 obsolete ones;
    // the cases above name each of them (a blank command stands for all 7).
    vdclose(7);
    std::remove(path);
    EXPECT_EQ(vd7npr.nuext, 0);  // CLEar came last
}

}  // namespace
