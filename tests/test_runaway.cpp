// A start far from the minimum with a matrix that belongs to another point:
// the first Newton step can send the internal value of a limited parameter
// out to 10^18 radians, where no derivative can be taken, and MIGRAD then
// stopped there claiming convergence with an accurate matrix.  Reached by
// editing a save file and by SET PARameter alike; the minimum of the sum of
// squares and its errors are known in closed form.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using vdtest::define;
namespace fs = std::filesystem;

// Sum over k < 10 of (x_k - 0.3 k)^2 with five parameters: the other five
// terms are constant, so the minimum is 0.09 (25 + 36 + 49 + 64 + 81) =
// 22.95 at x_k = 0.3 k, and every error (UP 1) is 1.
void squares(int, double *, double *f, const double *x, int, void *) {
    double s = 0;
    for (int k = 0; k < 10; ++k) {
        const double d = x[k] - 0.3 * k;
        s += d * d;
    }
    *f = s;
}
constexpr double fmin = 22.95;

int run(const char *cmd, std::vector<double> args = {}) {
    int flag = -1;
    vdexcm(squares, cmd, args.data(), static_cast<int>(args.size()), &flag, nullptr);
    return flag;
}

// p2 limited to +-20 and p4 to +-40, the others free.
void defineall() {
    for (int k = 1; k <= 5; ++k) {
        const double lim = k == 2 ? 20 : k == 4 ? 40 : 0;
        define(k, ("p" + std::to_string(k)).c_str(), 1.0, 0.1, -lim, lim);
    }
}

// A MIGRAD that says it converged must be at the minimum, and with an
// accurate matrix its errors must be the true ones; otherwise it says it
// failed and does not call its matrix accurate.
void expecthonest(int status) {
    vd_status st;
    vdstat(&st);
    if (status == 0) {
        EXPECT_EQ(st.minstat, 1);
        EXPECT_NEAR(st.amin, fmin, 1e-5);
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE(k);
            double v = 0, e = 0;
            vdpout(k, nullptr, 0, &v, &e, nullptr, nullptr, nullptr);
            EXPECT_NEAR(v, 0.3 * (k - 1), 1e-2);
            // Every error nonzero: a parameter whose error is 0 is one the
            // engine could not move.
            EXPECT_GT(e, 0.5);
        }
    } else {
        EXPECT_EQ(status, 4);
        EXPECT_EQ(st.minstat, -1);
        EXPECT_NE(st.covstat, 3);
    }
}

class RunawayTest : public vdtest::EngineTest, public ::testing::WithParamInterface<double> {
  protected:
    void SetUp() override {
        vdtest::EngineTest::SetUp();
        const double quiet = -1;
        int err = 0;
        vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
        defineall();
        ASSERT_EQ(run("MIGRAD"), 0);
        ASSERT_EQ(vd7flg.covstat, 3);
    }
    // After the first MIGRAD, whatever it said, a second one finds the
    // minimum, and HESse there the errors of the sum of squares (a matrix
    // from MIGRAD's updates is only as good as its stated uncertainty).
    void secondmigrad() {
        ASSERT_EQ(run("MIGRAD"), 0);
        expecthonest(0);
        ASSERT_EQ(run("HESSE"), 0);
        EXPECT_EQ(vd7flg.covstat, 3);
        for (int k = 1; k <= 5; ++k) {
            double e = 0;
            vdpout(k, nullptr, 0, nullptr, &e, nullptr, nullptr, nullptr);
            EXPECT_NEAR(e, 1, 1e-3) << "parameter " << k;
        }
    }
};

// p1's value in the file edited; the matrix the file holds is loaded as an
// approximate one.
TEST_P(RunawayTest, EditedSaveFile) {
    char tmpl[] = "/tmp/vdrunawayXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl, p = dir / "fit.sav", q = dir / "edited.sav";
    char msg[300];
    ASSERT_EQ(vdsavf(p.c_str(), msg, sizeof msg), 0) << msg;
    std::vector<std::string> rec = vdtest::readlines(p);
    ASSERT_EQ(rec[3].substr(0, 18), "     1'p1        '");
    // The value in the E13.5 form SAVe writes.
    const std::string field(Line().e(GetParam(), 13, 5).view());
    rec[3].replace(18, 13, field);
    {
        std::ofstream out(q);
        for (const std::string &l : rec) out << l << '\n';
    }
    vdinit(5, 6, 7);
    const double quiet = -1;
    int err = 0;
    vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
    ASSERT_EQ(vdload(q.c_str(), msg, sizeof msg), 0) << msg;
    ASSERT_EQ(vd7ext.extval[1], GetParam()) << field;
    ASSERT_EQ(vd7flg.covstat, 1);
    expecthonest(run("MIGRAD"));
    secondmigrad();
    fs::remove_all(dir);
    lines();
}

// The same start through SET PARameter, which keeps the matrix as an
// approximate one.
TEST_P(RunawayTest, SetParameter) {
    ASSERT_EQ(run("SET PARAMETER", {1, GetParam()}), 0);
    expecthonest(run("MIGRAD"));
    secondmigrad();
    lines();
}

// The same start defined with vdparm: no matrix to mislead the first step.
TEST_P(RunawayTest, Definitions) {
    vdinit(5, 6, 7);
    const double quiet = -1;
    int err = 0;
    vdexcm(nullptr, "SET PRINTOUT", &quiet, 1, &err, nullptr);
    defineall();
    define(1, "p1", GetParam(), 0.1);
    expecthonest(run("MIGRAD"));
    secondmigrad();
    lines();
}

INSTANTIATE_TEST_SUITE_P(Starts, RunawayTest, ::testing::Values(1e29, -1e29, 1e25, 1e20, 1e15));

// The fold itself: a limited parameter far out comes back to -pi/2..pi/2 at
// the same external value; one within the bound, and a free one however far
// out, keep their internal value to the bit.
class FoldTest : public vdtest::EngineTest {};

TEST_F(FoldTest, OnlyFarLimitedParametersMove) {
    define(1, "free", 0, 1);
    define(2, "near", 0, 0.1, -20, 20);
    define(3, "far", 0, 0.1, -20, 20);
    const double bound = 0.5 / (8 * vd7cns.eps2);
    ASSERT_GT(bound, 1e5);
    ASSERT_LT(bound, 1e7);
    const double far = 1.5556e18;
    vd7int.xint[1] = far;
    vd7int.xint[2] = bound;  // at the bound: not beyond it
    vd7int.xint[3] = far;
    vdinex(vd7int.xint);
    const double ext3 = vd7ext.extval[3];
    EXPECT_TRUE(vdfold());
    EXPECT_EQ(vd7int.xint[1], far);
    EXPECT_EQ(vd7int.xint[2], bound);
    EXPECT_LE(std::fabs(vd7int.xint[3]), std::asin(1.0));
    vdinex(vd7int.xint);
    EXPECT_NEAR(vd7ext.extval[3], ext3, 1e-9);
    EXPECT_FALSE(vdfold());
    lines();
}

}  // namespace
