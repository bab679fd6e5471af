// The FCN protocol: what the function receives on every counted call, and
// the first call at a new start point.
#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"
#include "state/vdstate.h"

namespace {

using namespace veldan;
using Lines = std::vector<std::string>;

// What the function saw on its last call.
struct Seen {
    int calls = 0;
    int npar = -1;
    int iflag = -1;
    double *grad = nullptr;
    const double *xval = nullptr;
    double fvalin = 0;  // the value as it arrived
    double x[maxpar] = {};
    void *userarg = nullptr;
};
Seen seen;

// Records its arguments; f = sum of k * x(k), and grad(k) = k.
void recorder(int npar, double *grad, double *fval, const double *xval, int iflag, void *userarg) {
    ++seen.calls;
    seen.npar = npar;
    seen.iflag = iflag;
    seen.grad = grad;
    seen.xval = xval;
    seen.fvalin = *fval;
    seen.userarg = userarg;
    double f = 0;
    for (int k = 1; k <= maxpar; ++k) {
        seen.x[k - 1] = xval[k - 1];
        f += k * xval[k - 1];
        grad[k - 1] = k;
    }
    *fval = f;
}

// Sets no value at all.
void silent(int, double *, double *, const double *, int, void *) {
    ++seen.calls;
}

class FcnTest : public vdtest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        seen = Seen{};
        // 1 a constant, 2 variable, 3 fixed, 4 variable with limits 0..1.
        vd7npr.nuext = 4;
        vd7npr.npar = 2;
        const int type[] = {0, 0, 1, 1, 4};
        const double val[] = {0, 2.5, 1.5, -4.0, 0.25};
        for (int e = 1; e <= 4; ++e) {
            vd7inx.partype[e] = type[e];
            vd7inx.intofext[e] = 0;
            vd7ext.extval[e] = val[e];
        }
        vd7ext.lolim[4] = 0;
        vd7ext.uplim[4] = 1;
        vd7inx.intofext[2] = 1;
        vd7inx.intofext[4] = 2;
        vd7inx.extofint[1] = 2;
        vd7inx.extofint[2] = 4;
        vd7tit.fromop = "MIGRAD";
        vd7tit.cstatus = "PROGRESS";
    }
};

TEST_F(FcnTest, CallHandsOverTheEngineArraysAndCountsOnce) {
    int token = 0;
    const int codes[] = {4, 2, 3, 1, 0, -7};
    for (int iflag : codes) {
        const int before = vd7cnv.nfcall;
        const double f = vdcall(recorder, &token, iflag);
        EXPECT_EQ(vd7cnv.nfcall, before + 1);
        EXPECT_EQ(seen.iflag, iflag);
        EXPECT_EQ(seen.npar, 2);
        EXPECT_EQ(seen.userarg, &token);
        EXPECT_EQ(seen.fvalin, vd7cns.undefv);
        EXPECT_EQ(seen.xval, vd7ext.extval + 1);
        EXPECT_EQ(seen.grad, vd7der.gfcn + 1);
        EXPECT_EQ(f, 1 * 2.5 + 2 * 1.5 + 3 * -4.0 + 4 * 0.25);
    }
    EXPECT_EQ(seen.calls, 6);
    // The gradient lands in gfcn by external number.
    for (int k = 1; k <= maxpar; ++k) EXPECT_EQ(vd7der.gfcn[k], k);
    EXPECT_TRUE(lines().empty());
}

TEST_F(FcnTest, AFunctionThatSetsNoValueGivesTheMarker) {
    EXPECT_EQ(vdcall(silent, nullptr, 4), vd7cns.undefv);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(vd7cnv.nfcall, 1);
}

TEST_F(FcnTest, AMissingFunctionIsNotCalledButCounted) {
    EXPECT_EQ(vdcall(nullptr, nullptr, 4), vd7cns.undefv);
    EXPECT_EQ(vd7cnv.nfcall, 1);
}

TEST_F(FcnTest, FirstCallPrintsOnlyFromPrintLevelOne) {
    struct Case {
        int printlev;
        Lines printed;
    };
    const Case cases[] = {
        {-1, {}},
        {0, {}},
        {1, {"", " FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4."}},
        {3, {"", " FIRST CALL TO USER FUNCTION AT NEW START POINT, WITH IFLAG=4."}},
    };
    for (const auto &c : cases) {
        vd7flg.printlev = c.printlev;
        vdamin(recorder, nullptr);
        EXPECT_EQ(lines(), c.printed) << c.printlev;
    }
}

TEST_F(FcnTest, FirstCallMakesTheValueTheMinimum) {
    vd7flg.printlev = 0;
    vd7min.edm = 0.5;
    vd7min.fvalfin = 7;
    vd7cnv.nfcall = 10;
    int token = 0;
    vdamin(recorder, &token);

    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(vd7cnv.nfcall, 11);
    EXPECT_EQ(seen.iflag, 4);
    EXPECT_EQ(seen.userarg, &token);
    // Every external parameter at xval[k-1]: the constant and the fixed one too.
    EXPECT_EQ(seen.x[0], 2.5);
    EXPECT_EQ(seen.x[1], 1.5);
    EXPECT_EQ(seen.x[2], -4.0);
    EXPECT_EQ(seen.x[3], 0.25);
    EXPECT_EQ(vd7min.amin, 2.5 + 3.0 - 12.0 + 1.0);
    EXPECT_EQ(vd7min.edm, vd7cns.edmbig);
    // Internal values from the external ones: 0.25 in 0..1 is arcsin(-0.5).
    EXPECT_EQ(vd7int.xint[1], 1.5);
    EXPECT_NEAR(vd7int.xint[2], -std::asin(0.5), 1e-15);
    // Left to the caller.
    EXPECT_EQ(vd7tit.fromop, "MIGRAD");
    EXPECT_EQ(vd7tit.cstatus, "PROGRESS");
    EXPECT_EQ(vd7min.fvalfin, 7);
}

TEST_F(FcnTest, FirstCallSeesAStartValueOutsideItsLimitsMovedInside) {
    vd7flg.printlev = 0;
    vd7log.warnon = false;
    vd7ext.extval[4] = 1.5;  // limits 0..1
    vdamin(recorder, nullptr);
    EXPECT_TRUE(vd7log.atlimit);
    EXPECT_EQ(vd7int.xint[2], vd7cns.asnhi);
    EXPECT_GT(seen.x[3], 0.999);
    EXPECT_LT(seen.x[3], 1.0);
    EXPECT_EQ(seen.x[3], vd7ext.extval[4]);
}

}  // namespace
