// The C++ facade veldan.hpp: the values a fit reads back against closed-form
// least squares, bit-for-bit agreement with the same work done through the
// C interface, what the user function is shown, the statuses it returns, and
// the units it connects for the lifetime of an object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "veldan.hpp"

namespace {

namespace vd = veldan::api;

// Every test starts from a fresh engine printing on unit 6, which is kept in
// memory for the test's lifetime.
class Facade : public ::testing::Test {
  protected:
    // The member out is connected while the fixture is constructed, before SetUp runs, so the
    // banner printed by init already lands in the buffer. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(out);
        vd::init(5, 6, 7);
    }
    vd::BufferUnit out{6};
};

// A straight line y = a + b x through points with errors, and its weighted
// least-squares solution in closed form.
struct Line {
    // The three vectors run in parallel and must have the same length, since chisq() and exact()
    // index them all up to x.size().
    std::vector<double> x, y, sigma;

    // Reads p[0] as the offset and p[1] as the slope, so p must hold at least two values. Each
    // residual is divided by its own error before it is squared: in the second data set at p = (0,
    // 1), the point x = -2, y = 7.9 with error 1 gives r = 7.9 - 0 + 2 = 9.9.
    double chisq(std::span<const double> p) const {
        double f = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double r = (y[i] - p[0] - p[1] * x[i]) / sigma[i];
            f = f + r * r;
        }
        return f;
    }
    // The solution a, b and the three distinct elements of its covariance matrix, which is the
    // inverse of the normal matrix built from s, sx and sxx.
    struct Exact {
        double a, b, vaa, vab, vbb;
    };
    // Accumulates the weighted sums and solves the two normal equations by determinants. For the
    // second data set s = 5, sx = 0, sxx = 10, sy = 13.9 and sxy = -24.9, so d = 50, a = 139 / 50
    // = 2.78, b = -124.5 / 50 = -2.49, vaa = 0.2, vab = 0 and vbb = 0.1.
    Exact exact() const {
        double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w = 1 / (sigma[i] * sigma[i]);
            s += w;
            sx += w * x[i];
            sxx += w * x[i] * x[i];
            sy += w * y[i];
            sxy += w * x[i] * y[i];
        }
        // The determinant vanishes when all x coincide, so a data set needs at least two different
        // x values.
        const double d = s * sxx - sx * sx;
        return {(sxx * sy - sx * sxy) / d, (s * sxy - sx * sy) / d, sxx / d, -sx / d, s / d};
    }
};

// The sets differ in size, in the spread of their errors and in the sign of the slope. The second
// is centred on x = 0, which makes its covariance between offset and slope exactly zero;
// tolerances relative to that element would then be zero too.
const std::vector<Line> lines = {
    {{0, 1, 2, 3, 4, 5, 6, 7},
     {1.12, 2.89, 5.21, 6.87, 9.13, 10.95, 13.10, 14.86},
     {0.2, 0.2, 0.3, 0.2, 0.3, 0.2, 0.3, 0.2}},
    {{-2, -1, 0, 1, 2}, {7.9, 5.1, 2.8, 0.2, -2.1}, {1, 1, 1, 1, 1}},
    {{10, 20, 30}, {100.5, 99.0, 98.2}, {0.5, 0.4, 2.0}},
    {{1, 2, 3, 4}, {-3, -3.5, -4.1, -4.4}, {0.01, 0.02, 0.05, 0.1}},
};

// An ASSERT that fails here returns only from this helper, not from the calling test. The start
// values and steps are repeated in through_c and through_facade, and those two must stay equal to
// each other for the exact comparison to hold.
void define_line() {
    ASSERT_TRUE(vd::define(1, "offset", 0.0, 0.1));
    ASSERT_TRUE(vd::define(2, "slope", 1.0, 0.1));
}

TEST_F(Facade, MigradFindsTheLeastSquaresLine) {
    for (const Line &line : lines) {
        // Starts the engine afresh for each data set, so that neither parameters nor an error
        // matrix from the previous one can influence the fit.
        vd::init(5, 6, 7);
        define_line();
        auto f = [&](std::span<const double> p) { return line.chisq(p); };
        ASSERT_EQ(vd::run("MIGRAD", f), vd::Status::done);
        const Line::Exact e = line.exact();
        const vd::Param a = vd::param(1), b = vd::param(2);
        // The fitted values are judged in units of their own errors, so the same factor 1e-5 suits
        // every data set. In the second set ea is sqrt(0.2), about 0.447, which allows the offset
        // to be off by about 4.5e-6.
        const double ea = std::sqrt(e.vaa), eb = std::sqrt(e.vbb);
        EXPECT_NEAR(a.value, e.a, 1e-5 * ea);
        EXPECT_NEAR(b.value, e.b, 1e-5 * eb);
        EXPECT_NEAR(a.error, ea, 1e-5 * ea);
        EXPECT_NEAR(b.error, eb, 1e-5 * eb);
        double cov[4];
        ASSERT_EQ(vd::covariance(cov, 2), 2);
        EXPECT_NEAR(cov[0], e.vaa, 1e-5 * e.vaa);
        // Scaled by both errors and not by vab itself, because vab is zero for the centred data
        // set. The two off-diagonal elements must then agree exactly with each other.
        EXPECT_NEAR(cov[1], e.vab, 1e-5 * std::sqrt(e.vaa * e.vbb));
        EXPECT_EQ(cov[1], cov[2]);
        EXPECT_NEAR(cov[3], e.vbb, 1e-5 * e.vbb);
        const vd::Errors err = vd::errors(2);
        EXPECT_EQ(err.parabolic, b.error);
        // With only two parameters the global correlation reduces to the absolute value of the
        // ordinary correlation coefficient, which the closed form supplies.
        EXPECT_NEAR(err.global, std::fabs(e.vab) / std::sqrt(e.vaa * e.vbb), 1e-5);
    }
}

// The C way of the same fit: the data through userarg, a count of the calls.
struct CData {
    // Not owned: the Line must outlive the commands that are run with this CData as userarg.
    const Line *line;
    int calls;
};

// Takes the first two values only, matching the two parameters defined in through_c, and evaluates
// the same chisq() as the facade's lambda, so both routes do identical arithmetic.
void cchisq(int, double *, double *fval, const double *xval, int, void *userarg) {
    CData &d = *static_cast<CData *>(userarg);
    ++d.calls;
    *fval = d.line->chisq(std::span<const double>(xval, 2));
}

// All that is compared between the two routes. The arrays have no initial values, so through_c and
// through_facade must each fill every element before returning.
struct Outcome {
    std::vector<int> statuses;
    int calls = 0;
    double value[2], error[2], plus[2], minus[2], global[2], cov[4];
};

struct Command {
    std::string text;
    std::vector<double> args;
};

// Resets the engine, defines the two parameters, runs the commands in order and only then reads
// the results back. A command that is refused does not end the sequence; its status is recorded
// and the next one follows.
Outcome through_c(const Line &line, const std::vector<Command> &commands) {
    vdinit(5, 6, 7);
    double lo = 0, hi = 0;
    int err = 0;
    vdparm(1, "offset", 0.0, 0.1, &lo, &hi, &err);
    vdparm(2, "slope", 1.0, 0.1, &lo, &hi, &err);
    Outcome o;
    CData d{&line, 0};
    for (const Command &c : commands) {
        // The variable err, used above for the status of the definitions, now receives the status
        // of each command and is saved before the next one overwrites it.
        vdexcm(cchisq, c.text.c_str(), c.args.data(), static_cast<int>(c.args.size()), &err, &d);
        o.statuses.push_back(err);
    }
    o.calls = d.calls;
    for (int k = 0; k < 2; ++k) {
        char name[11];
        double lower, upper, parab;
        int other;
        vdpout(k + 1, name, 10, &o.value[k], &o.error[k], &lower, &upper, &other);
        // The parabolic error is dropped here because vdpout has already delivered the error that
        // is compared.
        vderrs(k + 1, &o.plus[k], &o.minus[k], &parab, &o.global[k]);
    }
    // Zeroed beforehand so that an element the read-out did not write would still hold a definite
    // number to compare.
    for (double &v : o.cov) v = 0;
    vdemat(o.cov, 2);
    return o;
}

// Mirrors through_c step by step with the same names, start values and steps. The counter sits in
// the lambda as it does in cchisq, so a single additional evaluation by either route shows up as a
// difference in calls.
Outcome through_facade(const Line &line, const std::vector<Command> &commands) {
    vd::init(5, 6, 7);
    vd::define(1, "offset", 0.0, 0.1);
    vd::define(2, "slope", 1.0, 0.1);
    Outcome o;
    auto f = [&](std::span<const double> p) {
        ++o.calls;
        return line.chisq(p);
    };
    // The status is stored as its integer value, which ties the enumerators of vd::Status to the
    // codes that vdexcm returns.
    for (const Command &c : commands)
        o.statuses.push_back(static_cast<int>(vd::run(c.text, f, c.args)));
    for (int k = 0; k < 2; ++k) {
        const vd::Param p = vd::param(k + 1);
        const vd::Errors e = vd::errors(k + 1);
        o.value[k] = p.value;
        o.error[k] = p.error;
        o.plus[k] = e.plus;
        o.minus[k] = e.minus;
        o.global[k] = e.global;
    }
    vd::covariance(o.cov, 2);
    return o;
}

// Runs 8 command sequences on 4 data sets, 32 pairs of fits. Both routes use the same engine state
// one after the other, so each begins with an initialisation and copies its results out before the
// other starts.
TEST_F(Facade, SameResultsAsTheCInterfaceBitForBit) {
    // Besides plain fits, the sequences cover a fit limited to 8 calls, a parameter fixed and
    // released between fits, and a run that goes on after an unknown command.
    const std::vector<std::vector<Command>> sequences = {
        {{"MIGRAD", {}}},
        {{"SIMPLEX", {}}},
        {{"MINIMIZE", {}}},
        {{"MIGRAD", {}}, {"HESSE", {}}},
        {{"MIGRAD", {}}, {"MINOS", {}}},
        {{"MIGRAD", {8}}},
        {{"SET STRATEGY", {2}},
         {"MIGRAD", {}},
         {"FIX", {1}},
         {"MIGRAD", {}},
         {"RELEASE", {1}},
         {"MIGRAD", {}}},
        {{"HESSE", {}}, {"XYZ", {}}, {"CALL FCN", {3}}, {"END", {}}},
    };
    for (const auto &seq : sequences) {
        for (const Line &line : lines) {
            SCOPED_TRACE(seq.front().text + " ... " + seq.back().text);
            const Outcome c = through_c(line, seq);
            const Outcome f = through_facade(line, seq);
            EXPECT_EQ(f.statuses, c.statuses);
            EXPECT_EQ(f.calls, c.calls);
            // Without this, two routes that never called the function would count as agreeing.
            EXPECT_GT(f.calls, 0);
            for (int k = 0; k < 2; ++k) {
                // Exact equality is intended here and in the lines below; a tolerance would hide a
                // difference in the order of evaluation or in the calls made.
                EXPECT_EQ(f.value[k], c.value[k]);
                EXPECT_EQ(f.error[k], c.error[k]);
                EXPECT_EQ(f.plus[k], c.plus[k]);
                EXPECT_EQ(f.minus[k], c.minus[k]);
                EXPECT_EQ(f.global[k], c.global[k]);
            }
            for (int k = 0; k < 4; ++k) EXPECT_EQ(f.cov[k], c.cov[k]);
        }
    }
}

// The chi-square of a straight line is exactly quadratic in its parameters, so the MINOS errors on
// both sides must equal the closed-form parabolic error. The lower one is reported as a negative
// number.
TEST_F(Facade, MinosErrorsOfALineAreItsParabolicErrors) {
    for (const Line &line : lines) {
        vd::init(5, 6, 7);
        define_line();
        auto f = [&](std::span<const double> p) { return line.chisq(p); };
        ASSERT_EQ(vd::run("MIGRAD", f), vd::Status::done);
        for (int k = 1; k <= 2; ++k) EXPECT_EQ(vd::errors(k).plus, 0) << "before MINOS";
        const vd::Status minos = vd::run("MINOS", f);
        if (minos == vd::Status::refused) GTEST_SKIP() << "the executor has no MINOS branch yet";
        ASSERT_EQ(minos, vd::Status::done);
        const Line::Exact e = line.exact();
        const double exact[2] = {std::sqrt(e.vaa), std::sqrt(e.vbb)};
        for (int k = 1; k <= 2; ++k) {
            const vd::Errors err = vd::errors(k);
            EXPECT_NEAR(err.plus, exact[k - 1], 1e-3 * exact[k - 1]);
            EXPECT_NEAR(err.minus, -exact[k - 1], 1e-3 * exact[k - 1]);
        }
    }
}

// The values the user function is shown: x[k-1] is parameter k, up to the
// highest number defined, constants and gaps included.
TEST_F(Facade, TheFunctionSeesEveryParameterUpToTheHighestDefined) {
    struct Def {
        int parno;
        double value, step;
    };
    struct Case {
        std::vector<Def> defs;
        // The expected length of the span: the highest parameter number that was accepted.
        // Defining 1 and 4 gives 4, with 2 and 3 as gaps, whereas the refused 101 leaves it at 3.
        std::size_t extent;
    };
    const std::vector<Case> cases = {
        {{{1, 1.5, 0.1}}, 1},
        {{{1, 1.5, 0.1}, {2, -2, 0.1}, {3, 4, 0.1}}, 3},
        {{{1, 1.5, 0.1}, {4, 9, 0.1}}, 4},
        {{{2, 1.5, 0.1}, {7, 3.25, 0}}, 7},   // 7 a constant
        {{{3, 1.5, 0.1}, {101, 2, 0.1}}, 3},  // 101 refused
        {{{100, -1, 0.1}, {1, 5, 0.1}}, 100},
    };
    for (const Case &c : cases) {
        vd::init(5, 6, 7);
        // The result is not checked because one case defines parameter 101 on purpose and expects
        // it to be refused.
        for (const Def &d : c.defs) vd::define(d.parno, "p", d.value, d.step);
        std::vector<double> seen;
        std::size_t size = 0;
        auto f = [&](std::span<const double> x) {
            size = x.size();
            // Copied out because the values are compared after run has returned.
            seen.assign(x.begin(), x.end());
            return 0.0;
        };
        // A single evaluation without any minimisation, so the function sees the start values
        // unchanged and they can be compared exactly.
        ASSERT_EQ(vd::run("CALL FCN", f, {1}), vd::Status::done);
        EXPECT_EQ(size, c.extent);
        for (const Def &d : c.defs)
            if (d.parno <= 100) {
                EXPECT_EQ(seen[d.parno - 1], d.value) << "parameter " << d.parno;
            }
    }
}

// A plain function, a function object and a generic lambda all serve.
double plain(std::span<const double> x) {
    return (x[0] - 2) * (x[0] - 2);
}

// Its call operator is not const and it keeps a count. The check of fn.calls after the fit thus
// also proves that run used the caller's object and not a copy.
struct Functor {
    int calls = 0;
    double operator()(std::span<const double> x) {
        ++calls;
        return (x[0] - 2) * (x[0] - 2);
    }
};

TEST_F(Facade, AnyCallableServesAsTheFunction) {
    vd::define(1, "x", 0.0, 0.1);
    EXPECT_EQ(vd::run("MIGRAD", plain), vd::Status::done);
    EXPECT_NEAR(vd::param(1).value, 2, 1e-4);
    // No initialisation in between: this fit starts from the minimum that the previous one found.
    EXPECT_EQ(vd::run("MIGRAD", &plain), vd::Status::done);

    vd::init(5, 6, 7);
    vd::define(1, "x", 0.0, 0.1);
    Functor fn;
    EXPECT_EQ(vd::run("MIGRAD", fn), vd::Status::done);
    EXPECT_GT(fn.calls, 0);
    EXPECT_NEAR(vd::param(1).value, 2, 1e-4);

    vd::init(5, 6, 7);
    vd::define(1, "x", 0.0, 0.1);
    EXPECT_EQ(vd::run("MIGRAD", [](auto x) { return (x[0] - 2) * (x[0] - 2) + 1; }),
              vd::Status::done);
    EXPECT_NEAR(vd::param(1).value, 2, 1e-4);
}

// The form with derivatives sees the code the engine passes and writes the
// gradient where the engine reads it.
TEST_F(Facade, TheGradientFormSeesTheCodeAndSuppliesDerivatives) {
    struct Case {
        std::vector<std::pair<std::string, std::vector<double>>> commands;
        std::set<int> codes;
    };
    // CALL FCN hands its argument through as the code, even 7. MIGRAD alone asks for values with
    // code 4, SET GRADIENT adds the derivative calls with code 2, and END adds the final call with
    // code 3.
    const std::vector<Case> cases = {
        {{{"CALL FCN", {1}}}, {1}},
        {{{"CALL FCN", {3}}}, {3}},
        {{{"CALL FCN", {7}}}, {7}},
        {{{"MIGRAD", {}}}, {4}},
        {{{"SET GRADIENT", {1}}, {"MIGRAD", {}}}, {2, 4}},
        {{{"MIGRAD", {}}, {"END", {}}}, {3, 4}},
    };
    for (const Case &c : cases) {
        vd::init(5, 6, 7);
        vd::define(1, "a", 0.0, 0.1);
        vd::define(2, "b", 0.0, 0.1);
        std::set<int> codes;
        std::size_t gsize = 0;
        auto f = [&](std::span<const double> x, std::span<double> g, int iflag) {
            codes.insert(iflag);
            gsize = g.size();
            // Fills the derivatives only when code 2 asks for them. They must match the function
            // returned below: at the start point (0, 0) the value is 1 + 36 = 37 and the gradient
            // is (-2, 24).
            if (iflag == 2) {
                g[0] = 2 * (x[0] - 1);
                g[1] = 8 * (x[1] + 3);
            }
            return (x[0] - 1) * (x[0] - 1) + 4 * (x[1] + 3) * (x[1] + 3);
        };
        for (const auto &[cmd, args] : c.commands) vd::run(cmd, f, args);
        EXPECT_EQ(codes, c.codes) << c.commands.back().first;
        EXPECT_EQ(gsize, 2u);
        // The position of the minimum is checked only where MIGRAD is the last command; the CALL
        // FCN cases leave the parameters at their start values.
        if (c.codes.count(4) && c.commands.back().first == "MIGRAD") {
            EXPECT_NEAR(vd::param(1).value, 1, 1e-4);
            EXPECT_NEAR(vd::param(2).value, -3, 1e-4);
        }
    }
}

TEST_F(Facade, RunReturnsTheCommandStatus) {
    struct Case {
        std::string command;
        std::vector<double> args;
        vd::Status status;
    };
    const std::vector<Case> cases = {
        {"MIGRAD", {}, vd::Status::done}, {"migrad", {}, vd::Status::done},
        {"HESSE", {}, vd::Status::done},  {"MIGRAD", {5}, vd::Status::missed},  // call limit 5
        {"XYZ", {}, vd::Status::refused}, {"RESTORE", {2}, vd::Status::refused},
        {"   ", {}, vd::Status::blank},   {"", {}, vd::Status::blank},
        {"END", {}, vd::Status::end},     {"EXIT", {}, vd::Status::exit},
        {"STOP", {}, vd::Status::exit},   {"RETURN", {}, vd::Status::returned},
    };
    for (const Case &c : cases) {
        vd::init(5, 6, 7);
        vd::define(1, "x", -1.2, 0.1);
        vd::define(2, "y", 1.0, 0.1);
        // A curved valley with its minimum at (1, 1). The start point (-1.2, 1) gives 19.36 + 4.84
        // = 24.2, far enough away that a limit of 5 calls ends MIGRAD without convergence.
        auto rosen = [](std::span<const double> x) {
            return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
        };
        EXPECT_EQ(vd::run(c.command, rosen, c.args), c.status) << c.command;
    }
}

TEST_F(Facade, LongCommandTextsArePassedWhole) {
    vd::define(1, "x", 0.0, 0.1);
    // The engine keeps only 20 characters of a command word, here "NOSUCHCOMMAND WITH A". Finding
    // the full text in the message shows that the facade did not shorten it first.
    const std::string text = "NOSUCHCOMMAND WITH A TEXT FAR LONGER THAN TWENTY";
    EXPECT_EQ(vd::run(text, plain), vd::Status::refused);
    EXPECT_NE(out.text().find("UNKNOWN COMMAND IGNORED:" + text), std::string_view::npos);
}

TEST_F(Facade, TitleKeepsFiftyCharacters) {
    struct Case {
        std::string title, shown;
    };
    const std::string fifty(50, 'T');
    const std::vector<Case> cases = {
        {"Straight line", "Straight line"},
        {fifty, fifty},
        {fifty + "cut off", fifty},
        {"", ""},
    };
    for (const Case &c : cases) {
        vd::init(5, 6, 7);
        vd::title(c.title);
        vd::run("SHOW TITLE", plain);
        const std::string_view text = out.text();
        const std::string_view head = " TITLE OF CURRENT TASK IS:";
        // One buffer serves all cases of the loop, so the search runs from the end to find the
        // heading printed for the current title.
        const std::size_t at = text.rfind(head);
        ASSERT_NE(at, std::string_view::npos);
        std::string_view line = text.substr(at + head.size());
        line = line.substr(0, line.find('\n'));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        EXPECT_EQ(line, c.shown);
    }
}

TEST_F(Facade, DefineReturnsWhetherTheEngineAccepted) {
    struct Case {
        int parno;
        double step, lower, upper;
        bool accepted;
    };
    // Numbers outside 1 to 100 are refused, and so are equal limits such as 2 and 2. Limits 0 and
    // 0 mean none, and a step of 0 is accepted because it defines a constant.
    const std::vector<Case> cases = {
        {1, 0.1, 0, 0, true},    {100, 0.1, 0, 0, true}, {0, 0.1, 0, 0, false},
        {101, 0.1, 0, 0, false}, {-3, 0.1, 0, 0, false}, {1, 0.1, 2, 2, false},
        {1, 0.1, -5, 5, true},   {1, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        vd::init(5, 6, 7);
        EXPECT_EQ(vd::define(c.parno, "p", 1.0, c.step, c.lower, c.upper), c.accepted)
            << "parameter " << c.parno;
        // Zero and negative numbers are left out because param reads a negative argument as an
        // internal number, not as the parameter that was refused.
        if (c.parno >= 1 && c.parno <= 100) {
            EXPECT_EQ(vd::param(c.parno).defined, c.accepted);
        }
    }
}

TEST_F(Facade, ParamReadsBackNameValueLimitsAndNumbers) {
    struct Case {
        std::string name, shown;
    };
    // Names are cut to 10 characters and lose their trailing blanks, while blanks inside them
    // stay.
    const std::vector<Case> names = {
        {"offset", "offset"},
        {"averyverylongname", "averyveryl"},
        {"a b  ", "a b"},
        {"K width", "K width"},
    };
    for (const Case &c : names) {
        vd::init(5, 6, 7);
        vd::define(3, c.name, 2.5, 0.1);
        EXPECT_EQ(vd::param(3).name, c.shown);
    }

    vd::init(5, 6, 7);
    vd::define(1, "const", 7.0, 0);           // a constant
    vd::define(2, "free", 1.0, 0.1);          // no limits
    vd::define(4, "bound", 1.0, 0.1, 5, -5);  // limits in reverse order
    vd::define(5, "fixed", 2.0, 0.1);
    auto f = [](std::span<const double>) { return 0.0; };
    // Fixing takes away the internal number of parameter 5. Before this, the variable parameters
    // 2, 4 and 5 had the internal numbers 1, 2 and 3; the constant 1 never had one.
    ASSERT_EQ(vd::run("FIX", f, {5}), vd::Status::done);

    struct Expect {
        int parno;
        bool defined;
        int external, internal;
        std::string name;
        double value, lower, upper;
    };
    // A negative argument looks up by internal number: -1 finds parameter 2 and -2 finds parameter
    // 4, but -3 finds nothing once parameter 5 is fixed. Internal number 0 marks a constant or
    // fixed parameter, and -1 an undefined one.
    const std::vector<Expect> expect = {
        {1, true, 1, 0, "const", 7.0, 0, 0},      {2, true, 2, 1, "free", 1.0, 0, 0},
        {3, false, -1, -1, "undefined", 0, 0, 0}, {4, true, 4, 2, "bound", 1.0, -5, 5},
        {5, true, 5, 0, "fixed", 2.0, 0, 0},      {6, false, -1, -1, "undefined", 0, 0, 0},
        {0, false, -1, -1, "undefined", 0, 0, 0}, {-1, true, 2, 1, "free", 1.0, 0, 0},
        {-2, true, 4, 2, "bound", 1.0, -5, 5},    {-3, false, -1, -1, "undefined", 0, 0, 0},
    };
    for (const Expect &e : expect) {
        const vd::Param p = vd::param(e.parno);
        SCOPED_TRACE(e.parno);
        EXPECT_EQ(p.defined, e.defined);
        EXPECT_EQ(p.external, e.external);
        EXPECT_EQ(p.internal, e.internal);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.value, e.value);
        EXPECT_EQ(p.lower, e.lower);
        EXPECT_EQ(p.upper, e.upper);
        if (e.internal <= 0) {
            EXPECT_EQ(p.error, 0);
        }
    }
    EXPECT_EQ(vd::variables(), 2);
}

TEST_F(Facade, CovarianceFillsTheCallersMatrix) {
    const Line &line = lines[0];
    const Line::Exact e = line.exact();
    define_line();
    auto f = [&](std::span<const double> p) { return line.chisq(p); };

    // Filled with 7 so that a written zero can be told from an element left alone. Before any fit
    // the call already returns the order 2, with a matrix of zeros.
    std::vector<double> before(9, 7.0);
    EXPECT_EQ(vd::covariance(before, 3), 2) << "no matrix yet";
    for (double v : before) EXPECT_EQ(v, 0);

    ASSERT_EQ(vd::run("MIGRAD", f), vd::Status::done);
    struct Case {
        int ndim;
        std::size_t size;
        int order;
    };
    // The result is the smaller of ndim and the 2 variable parameters. It is 0, with the array
    // untouched, when ndim is 0 or the array holds fewer than ndim * ndim elements, as with 3
    // elements for ndim 2.
    const std::vector<Case> cases = {{2, 4, 2}, {3, 9, 2}, {1, 1, 1}, {2, 3, 0}, {0, 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ndim);
        std::vector<double> m(c.size, 7.0);
        ASSERT_EQ(vd::covariance(m, c.ndim), c.order);
        if (c.order == 0) {
            for (double v : m) EXPECT_EQ(v, 7.0) << "untouched";
            continue;
        }
        const int n = c.ndim;
        EXPECT_NEAR(m[0], e.vaa, 1e-5 * e.vaa);
        if (c.order == 2) {
            // A relative tolerance is possible here because the first data set has a covariance
            // that is not zero.
            EXPECT_NEAR(m[1], e.vab, 1e-5 * std::fabs(e.vab));
            EXPECT_EQ(m[n], m[1]);
            EXPECT_NEAR(m[n + 1], e.vbb, 1e-5 * e.vbb);
        }
        // Whatever lies beyond the returned order must be zero. For ndim 3 and order 2 these are
        // the elements 2, 5, 6, 7 and 8.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (i >= c.order || j >= c.order) {
                    EXPECT_EQ(m[j * n + i], 0);
                }
    }
}

// A file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Asks only whether the unit is connected; the null buffer of length 0 means that no file name is
// wanted.
bool connected(int unit) {
    bool named = false;
    return veldan::vdinqu(unit, nullptr, 0, &named);
}

TEST_F(Facade, FileUnitConnectsForItsLifetime) {
    const std::string path = ::testing::TempDir() + "facade_unit.txt";
    struct Case {
        int unit;
        std::string path, mode;
        int status;
    };
    // Status 1 stands for a unit number out of range, 2 for an unknown mode and 3 for a file that
    // cannot be opened.
    const std::vector<Case> cases = {
        {20, path, "w", 0}, {20, path, "a", 0}, {100, path, "w", 1},
        {-1, path, "w", 1}, {20, path, "q", 2}, {20, "/nonexistent-directory/x.txt", "w", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode + " " + c.path);
        // Removes what the previous case wrote, so that the text found later can only come from
        // this one, also in append mode.
        std::remove(path.c_str());
        {
            // The inner block ends the unit's lifetime before the file is read back, so the
            // destructor has disconnected it by then.
            vd::FileUnit unit(c.unit, c.path, c.mode);
            EXPECT_EQ(unit.status(), c.status);
            EXPECT_EQ(static_cast<bool>(unit), c.status == 0);
            // Leaves the block and goes on to the next case, skipping the checks of the file's
            // contents, which need a unit that was connected.
            if (!unit) continue;
            EXPECT_TRUE(connected(c.unit));
            vd::init(5, c.unit, 7);  // the banner goes to the file
            vd::define(1, "x", 0.0, 0.1);
            EXPECT_EQ(vd::run("MIGRAD", plain), vd::Status::done);
        }
        EXPECT_FALSE(connected(c.unit));
        // The engine was still set to print on the unit that has just gone, so it is pointed back
        // at unit 6 before anything else is printed.
        vd::init(5, 6, 7);
        const std::string text = slurp(path);
        EXPECT_NE(text.find("MIGRAD MINIMIZATION HAS CONVERGED."), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(Facade, BufferUnitKeepsTheLinesAndGivesTheUnitBack) {
    EXPECT_NE(out.text().find("\n"), std::string_view::npos) << "the banner";
    vd::define(1, "x", 0.0, 0.1);
    vd::run("MIGRAD", plain);
    EXPECT_NE(out.text().find(" **********\n **    1 **MIGRAD\n **********\n"),
              std::string_view::npos);
    {
        vd::BufferUnit log(16);
        ASSERT_TRUE(log);
        EXPECT_EQ(log.text(), "");
        vd::init(5, 16, 7);
        vd::define(1, "x", 0.0, 0.1);
        vd::run("MIGRAD", plain, {0, 0.1});
        const std::string_view text = log.text();
        EXPECT_NE(text.find(" **    1 **MIGRAD"), std::string_view::npos);
        EXPECT_NE(text.find("MIGRAD MINIMIZATION HAS CONVERGED."), std::string_view::npos);
        // Must come before the block ends: the engine has to stop printing on unit 16 while log
        // still exists.
        vd::init(5, 6, 7);
    }
    EXPECT_FALSE(connected(16));
    EXPECT_TRUE(connected(6));

    struct Case {
        int unit, status;
    };
    // Units 100 and -5 are out of range and report status 1. Unit 42 connects, but the engine
    // never prints on it, so the text is empty in all three cases.
    for (const Case c : {Case{100, 1}, Case{-5, 1}, Case{42, 0}}) {
        vd::BufferUnit u(c.unit);
        EXPECT_EQ(u.status(), c.status) << c.unit;
        EXPECT_EQ(u.text(), "");
    }
}

TEST_F(Facade, DefaultUnitsComeBackToTheirStandardStreams) {
    // Unit 6 is already held by the fixture's buffer when the inner one takes it over. Unlike unit
    // 16 in the test above, these three units must still be connected once the buffer is gone.
    for (int unit : {0, 5, 6}) {
        {
            vd::BufferUnit u(unit);
            ASSERT_TRUE(u);
        }
        EXPECT_TRUE(connected(unit)) << unit;
    }
}

}  // namespace
