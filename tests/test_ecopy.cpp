// vdecpy: a copy of an engine goes on exactly as the original would, and
// from then on the two are independent of each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "vdlib.h"

namespace {

// A correlated quadratic in three parameters, plus a Rosenbrock valley in
// the first two so that MIGRAD takes a while.
void fcn(int, double *, double *fval, const double *x, int, void *) {
    const double a = x[0], b = x[1], c = x[2];
    *fval = 100 * (b - a * a) * (b - a * a) + (1 - a) * (1 - a) + (c - 0.5 * a) * (c - 0.5 * a);
}

int run(const char *cmd, std::vector<double> args = {}) {
    int err = -1;
    vdexcm(fcn, cmd, args.data(), static_cast<int>(args.size()), &err, nullptr);
    return err;
}

struct Snapshot {
    std::vector<double> numbers;
    vd_status st{};
    bool operator==(const Snapshot &o) const {
        if (numbers.size() != o.numbers.size()) return false;
        for (size_t i = 0; i < numbers.size(); ++i)
            if (std::memcmp(&numbers[i], &o.numbers[i], sizeof(double)) != 0) return false;
        return st.ncalls == o.st.ncalls && st.covstat == o.st.covstat &&
               st.minstat == o.st.minstat && st.nvar == o.st.nvar &&
               std::string(st.cstatus) == o.st.cstatus &&
               std::memcmp(&st.amin, &o.st.amin, sizeof(double)) == 0 && st.up == o.st.up;
    }
};

Snapshot snap() {
    Snapshot s;
    for (int k = 1; k <= 3; ++k) {
        double v, e, lo, hi, ep, en, er, gc;
        int other;
        vdpout(k, nullptr, 0, &v, &e, &lo, &hi, &other);
        vderrs(k, &ep, &en, &er, &gc);
        s.numbers.insert(s.numbers.end(), {v, e, lo, hi, double(other), ep, en, gc});
    }
    double m[9];
    vdemat(m, 3);
    s.numbers.insert(s.numbers.end(), m, m + 9);
    vdstat(&s.st);
    return s;
}

using Quiet = vdtest::QuietEngine;

using vdtest::define;

TEST(EngineCopy, TheCopyGoesOnAsTheOriginalWould) {
    Quiet a, b, ref;
    for (vd_engine *e : {a.e, ref.e}) {
        vdeuse(e);
        run("SET PRINTOUT", {-1});
        define(1, "a", -1.2, 0.1);
        define(2, "b", 1, 0.1, -5, 5);
        define(3, "c", 0, 0.1);
        run("SET STRATEGY", {2});
        run("MIGRAD", {60});  // stopped part of the way
    }
    vdeuse(a.e);
    ASSERT_EQ(vdecpy(b.e), 0);
    const Snapshot original = snap();
    vdeuse(b.e);
    EXPECT_TRUE(snap() == original);

    // Going on in the copy gives what going on in the original gives.
    vdeuse(ref.e);
    run("MIGRAD");
    run("MINOS");
    const Snapshot expect = snap();
    vdeuse(b.e);
    run("MIGRAD");
    run("MINOS");
    EXPECT_TRUE(snap() == expect);

    // And the original has not moved: it still stands where it was copied.
    vdeuse(a.e);
    vd_status st;
    vdstat(&st);
    EXPECT_EQ(st.minstat, -1);
    EXPECT_STREQ(st.cstatus, "CALL LIMIT");
    // A new definition in the original leaves the copy alone.
    define(3, "other", 4, 0);
    vdeuse(b.e);
    char name[11] = {};
    vdpout(3, name, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(name, 10), "c         ");
    // Each engine prints on its own unit.
    run("SET PRINTOUT", {0});
    run("SHOW FCNVALUE");
    vdeuse(nullptr);
    EXPECT_NE(b.text().find("SHOW FCNVALUE"), std::string::npos);
    EXPECT_EQ(a.text().find("SHOW FCNVALUE"), std::string::npos);
}

TEST(EngineCopy, RefusedTargets) {
    Quiet a;
    vdeuse(a.e);
    EXPECT_EQ(vdecpy(nullptr), 2);
    EXPECT_EQ(vdecpy(a.e), 2);  // itself
    vdeuse(nullptr);
    // From the thread's default engine into another one is a copy as any.
    EXPECT_EQ(vdecpy(a.e), 0);
    // A deleted engine is refused, never written.
    vd_engine *gone = vdenew();
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(vdedel(gone), 0);
    EXPECT_EQ(vdecpy(gone), 3);
}

}  // namespace
