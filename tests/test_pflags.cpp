// vdpflg: the facts of a parameter that its values do not carry.  A value
// at its limit and a MINOS error that runs into a limit are told apart from
// a free value and from an error not computed (both read back as 0 by
// vderrs), and agree with what the parameter report prints for them.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using vdtest::define;

// (x - 1)^2 + (y + 2)^2 / 4: x wants 1 with error 1, y wants -2 with error 2.
void bowl(int, double *, double *fval, const double *xval, int, void *) {
    const double u = xval[0] - 1, v = (xval[1] + 2) / 2;
    *fval = u * u + v * v;
}

int run(const char *cmd, std::vector<double> a = {}) {
    int err = -1;
    vdexcm(bowl, cmd, a.data(), static_cast<int>(a.size()), &err, nullptr);
    return err;
}

bool any_line(const std::vector<std::string> &lines, const std::string &text) {
    for (const auto &l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class FlagsTest : public vdtest::EngineTest {};

TEST_F(FlagsTest, ValueHeldAtItsLimit) {
    // x limited to [2, 5]: the minimum is pressed against the lower limit.
    define(1, "x", 3, 0.1, 2, 5);
    define(2, "y", 0, 0.1);
    EXPECT_EQ(vdpflg(1), 0);
    ASSERT_EQ(run("MIGRAD"), 0);
    const auto out = lines();
    // MIGRAD's report marks it in the derivative column.
    EXPECT_TRUE(any_line(out, "** at limit **"));
    EXPECT_EQ(vdpflg(1), 1);
    EXPECT_EQ(vdpflg(-1), 1);  // by internal number
    EXPECT_EQ(vdpflg(2), 0);   // no limits
    // Fixed, undefined, out of range: nothing to say.
    ASSERT_EQ(run("FIX", {1}), 0);
    for (int p : {1, 3, 0, -3, 101, -2147483647 - 1}) EXPECT_EQ(vdpflg(p), 0) << p;
}

TEST_F(FlagsTest, MinosErrorsIntoALimitAreToldFromNotComputed) {
    // x in [0.5, 5]: the negative MINOS error (to 0) lies beyond the lower
    // limit, the positive one (to 2) is an error; y in [-3, 10]: its positive
    // error is 2 and its negative one (to -4) lies beyond.
    define(1, "x", 1, 0.1, 0.5, 5);
    define(2, "y", -2, 0.1, -3, 10);
    ASSERT_EQ(run("MIGRAD"), 0);
    EXPECT_EQ(vdpflg(1), 0);
    EXPECT_EQ(vdpflg(2), 0);  // not yet computed: no bit
    lines();
    run("MINOS");
    const auto out = lines();
    EXPECT_TRUE(any_line(out, "at limit"));
    double ep, en, er, gc;
    vderrs(1, &ep, &en, &er, &gc);
    EXPECT_NEAR(ep, 1, 1e-3);
    EXPECT_EQ(en, 0);  // what vderrs says for "not computed" too
    EXPECT_EQ(vdpflg(1), 4);
    vderrs(2, &ep, &en, &er, &gc);
    EXPECT_NEAR(ep, 2, 1e-3);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(vdpflg(2), 4);

    // A reset forgets the MINOS errors, and with them the bits.
    ASSERT_EQ(run("SET ERRDEF", {4}), 0);
    EXPECT_EQ(vdpflg(1), 0);
    EXPECT_EQ(vdpflg(2), 0);
}

TEST_F(FlagsTest, BothSidesBeyondTheLimits) {
    define(1, "x", 1, 0.1, 0.2, 1.5);
    define(2, "y", -2, 0.1);
    ASSERT_EQ(run("MIGRAD"), 0);
    run("MINOS", {0, 1});
    EXPECT_EQ(vdpflg(1), 6);
}

}  // namespace
