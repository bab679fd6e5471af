// The example program's user function against the facts of its data table.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fcnk0.h"
#include "fixture.h"

namespace {

using vdtest::Capture;

// The start values of the example's parameters, by external number.
std::vector<double> start_point() {
    std::vector<double> x(100, 0.0);
    x[4] = double(0.535f);
    x[9] = double(0.892f);
    x[10] = double(518.3f);
    return x;
}

double call(std::vector<double> &x, int iflag) {
    double grad[100] = {};
    double f = -1;
    fcnk0(3, grad, &f, x.data(), iflag, nullptr);
    return f;
}

TEST(ExampleFunction, InitialisationPrintsTheDataTable) {
    Capture out(6);
    auto x = start_point();
    double chisq = call(x, 1);
    auto lines = out.take();
    ASSERT_GE(lines.size(), 35u);
    EXPECT_EQ(lines[0], "  LEPTONIC K ZERO DECAYS");
    EXPECT_EQ(lines[1], " PLUS, MINUS, TOTAL=       194        55       250");
    EXPECT_EQ(lines[2], "0    TIME        THEOR+      EXPTL+     THEOR-      EXPTL-");
    // The first bin: time 0.1, the observed 11 and 0 in G12.4.
    EXPECT_EQ(lines[3].substr(1, 12), "  0.1000    ");
    EXPECT_EQ(lines[3].substr(25, 12), "   11.00    ");
    EXPECT_EQ(lines[3].substr(49, 12), "   0.000    ");
    EXPECT_EQ(lines[33], " DATA EVTS PLUS, MINUS=    191.00     58.00");
    EXPECT_NEAR(chisq, 35.661151858, 1e-8);
}

TEST(ExampleFunction, ChiSquareTermsMergeBinsUntilMoreThanThree) {
    Capture out(6);
    auto x = start_point();
    call(x, 1);
    out.take();
    double f4 = call(x, 4);
    EXPECT_TRUE(out.take().empty());  // IFLAG 4 prints nothing
    double f3 = call(x, 3);
    auto lines = out.take();
    EXPECT_EQ(f3, f4);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0          POSITIVE LEPTONS                    NEGATIVE LEPTONS");
    EXPECT_EQ(lines[1],
              "      TIME    THEOR    EXPTL    CHISQ   "
              "      TIME    THEOR    EXPTL    CHISQ");
    // 24 positive terms, then 11 negative ones (42 blanks first), at the
    // bins that close a group of more than 3 events.
    std::vector<int> pos, neg;
    for (size_t k = 2; k < lines.size(); ++k) {
        const bool right = lines[k].compare(0, 42, std::string(42, ' ')) == 0;
        const double time = std::stod(lines[k].substr(right ? 42 : 1, 9));
        (right ? neg : pos).push_back(static_cast<int>(std::lround(time * 10)));
    }
    EXPECT_EQ(pos, (std::vector<int>{1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13,
                                     15, 16, 17, 19, 20, 21, 22, 23, 25, 27, 29, 30}));
    EXPECT_EQ(neg, (std::vector<int>{12, 14, 15, 17, 19, 22, 23, 25, 26, 28, 30}));
    EXPECT_EQ(lines[2].substr(0, 10), "     0.100");  // bin 1 alone: 11 events
}

TEST(ExampleFunction, BeforeInitialisationEachTermIsTheObservedCount) {
    // No IFLAG 1 call: zero times and zero observed totals, so the model is
    // normalised to no events and each term (n - 0)^2 / n equals n.  (At
    // Re(X) = Im(X) = 0 the negative-lepton model vanishes at time 0 and the
    // normalisation is 0/0, so take Re(X) = 0.1.)  The function's tables are
    // static, so this runs in a freshly started copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto x = start_point();
            x[0] = 0.1;
            // Both signs end on a group above 3, so nothing is left over: all 249.
            std::exit(call(x, 4) == 191.0 + 58.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
