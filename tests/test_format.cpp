// Fixed-format fields against gfortran's own output (fixtures/fmt_table.txt,
// written by tests/fmtgen.f90), and the Line builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using veldan::Line;
using veldan::linemax;

struct Row {
    int lineno;
    char kind;
    int w, d;
    double v;
    long long iv;
    std::string text;   // A rows
    std::string value;  // as written in the table, for messages
    std::string want;
};

// A row is "K w d value ... |field|" with the field exactly w characters
// before the closing bar; for A the value is "[text]".
bool parse(const std::string &s, int lineno, Row &r) {
    r.lineno = lineno;
    char kind = 0;
    int w = 0, d = 0, used = 0;
    if (std::sscanf(s.c_str(), "%c %d %d %n", &kind, &w, &d, &used) != 3 || w < 1) return false;
    size_t fs = s.size() - 1 - static_cast<size_t>(w);
    if (s.size() < static_cast<size_t>(w) + 2 || s.back() != '|' || s[fs - 1] != '|') return false;
    r.kind = kind;
    r.w = w;
    r.d = d;
    r.want = s.substr(fs, static_cast<size_t>(w));
    std::string rest = s.substr(static_cast<size_t>(used), fs - 1 - static_cast<size_t>(used));
    if (kind == 'A') {
        size_t open = rest.find('[');
        size_t close = rest.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) return false;
        r.text = rest.substr(open + 1, close - open - 1);
        r.value = "[" + r.text + "]";
        return true;
    }
    char *end = nullptr;
    if (kind == 'I') {
        r.iv = std::strtoll(rest.c_str(), &end, 10);
        r.value = rest.substr(0, static_cast<size_t>(end - rest.c_str()));
        return end != rest.c_str();
    }
    if (kind != 'F' && kind != 'E' && kind != 'G') return false;
    // The exact double, from its bits.
    uint64_t bits = std::strtoull(rest.c_str(), &end, 16);
    if (end != rest.c_str() + 16) return false;
    std::memcpy(&r.v, &bits, sizeof r.v);
    r.value = rest;
    while (!r.value.empty() && r.value.back() == ' ') r.value.pop_back();
    return true;
}

std::vector<Row> load() {
    std::vector<Row> rows;
    std::ifstream in(std::string(VD_FIXTURES) + "/fmt_table.txt");
    std::string s;
    int lineno = 0;
    while (std::getline(in, s)) {
        ++lineno;
        Row r;
        if (!parse(s, lineno, r)) {
            ADD_FAILURE() << "fmt_table.txt:" << lineno << ": unreadable row: " << s;
            continue;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// Formats a row into a buffer filled with a marker, so that a write outside
// the w characters shows up as well as a wrong field.
std::string format(const Row &r, bool &spill) {
    constexpr int pad = 16;
    char buf[64 + 2 * pad];
    std::memset(buf, 0x7f, sizeof buf);
    char *dst = buf + pad;
    switch (r.kind) {
        case 'I':
            veldan::fmti(dst, r.w, r.iv);
            break;
        case 'F':
            veldan::fmtf(dst, r.w, r.d, r.v);
            break;
        case 'E':
            veldan::fmte(dst, r.w, r.d, r.v);
            break;
        case 'G':
            veldan::fmtg(dst, r.w, r.d, r.v);
            break;
        case 'A':
            veldan::fmta(dst, r.w, r.text);
            break;
    }
    spill = false;
    for (int k = 0; k < pad; ++k) spill |= buf[k] != 0x7f;
    for (size_t k = pad + static_cast<size_t>(r.w); k < sizeof buf; ++k) spill |= buf[k] != 0x7f;
    return std::string(dst, static_cast<size_t>(r.w));
}

TEST(Format, MatchesGfortranTable) {
    std::vector<Row> rows = load();
    // A missing or truncated table must not pass as "no mismatches".
    ASSERT_GT(rows.size(), 5000u) << "fixture missing or short: " << VD_FIXTURES;
    int counts[128] = {};
    int bad = 0;
    constexpr int shown = 40;
    for (const Row &r : rows) {
        ++counts[static_cast<unsigned char>(r.kind)];
        if (r.w > 64) continue;
        bool spill = false;
        std::string got = format(r, spill);
        if (got == r.want && !spill) continue;
        if (++bad <= shown) {
            ADD_FAILURE() << "fmt_table.txt:" << r.lineno << ": " << r.kind << r.w << "." << r.d
                          << " of " << r.value << "\n  want |" << r.want << "|\n  got  |" << got
                          << "|" << (spill ? "  (wrote outside the field)" : "");
        }
    }
    EXPECT_EQ(bad, 0) << bad << " of " << rows.size() << " rows differ (first " << shown
                      << " shown)";
    for (char k : {'I', 'F', 'E', 'G', 'A'}) EXPECT_GT(counts[static_cast<int>(k)], 0) << k;
}

// Fields that gfortran refuses (Ew.0, Gw.0) or that the table cannot hold.
TEST(Format, EdgeArguments) {
    struct Case {
        const char *what;
        char kind;
        int w, d;
        double v;
        const char *want;
    };
    const Case cases[] = {
        {"negative d is d = 0", 'F', 5, -1, 2.5, "   2."},
        {"negative d is d = 0", 'F', 5, -3, 3.5, "   4."},
        {"E with no digits", 'E', 8, 0, 1.0, "********"},
        {"G with no digits", 'G', 8, 0, 1.0, "********"},
        {"F wider than any double", 'F', 40, 2, -1e30, "     -1000000000000000019884624838656.00"},
        {"E with more digits than a double holds", 'E', 30, 22, 0.1,
         "  0.1000000000000000055511E+00"},
        {"F of the largest double", 'F', 20, 1, 1.7976931348623157e308, "********************"},
    };
    for (const Case &c : cases) {
        char buf[64];
        std::memset(buf, 0, sizeof buf);
        if (c.kind == 'F') veldan::fmtf(buf, c.w, c.d, c.v);
        if (c.kind == 'E') veldan::fmte(buf, c.w, c.d, c.v);
        if (c.kind == 'G') veldan::fmtg(buf, c.w, c.d, c.v);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(c.w)), c.want)
            << c.what << ": " << c.kind << c.w << "." << c.d << " of " << c.v;
        EXPECT_EQ(buf[c.w], 0) << c.what << ": wrote past w";
    }
}

TEST(Format, ZeroWidthWritesNothing) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    veldan::fmti(buf, 0, 5);
    veldan::fmtf(buf, 0, 2, 1.0);
    veldan::fmte(buf, -1, 2, 1.0);
    veldan::fmtg(buf, 0, 2, 1.0);
    veldan::fmta(buf, 0, "abc");
    EXPECT_EQ(std::string(buf, sizeof buf), "########");
}

TEST(Line, ChainsFieldsInOrder) {
    // gfortran: WRITE (*,'(A,G12.4,2E11.3,I4)') ' ', 1.5D0, -0.000123456D0, 6.02214076D23, 42
    Line l;
    l.a(" ").g(1.5, 12, 4).e(-0.000123456, 11, 3).e(6.02214076e23, 11, 3).i(42, 4);
    EXPECT_EQ(l.view(), "    1.500     -0.123E-03  0.602E+24  42");
    EXPECT_EQ(l.len, 1 + 12 + 11 + 11 + 4);

    // gfortran: WRITE (*,'(A,I3,3X,A6,A3,F8.3)') ' EXT', 7, 'X', 'ALPHA', -2.5D-4
    Line m;
    m.a(" EXT").i(7, 3).x(3).a("X", 6).a("ALPHA", 3).f(-2.5e-4, 8, 3);
    EXPECT_EQ(m.view(), " EXT  7        XALP  -0.000");
}

TEST(Line, TextAndBlanks) {
    Line l;
    l.a("a").x(3).a("b").x(0).a("").a("cd", 5).a("truncated", 4);
    EXPECT_EQ(l.view(), "a   b   cdtrun");
    Line e;
    e.x(-2).a("", 3);
    EXPECT_EQ(e.view(), "   ");
}

TEST(Line, NeverWritesPastTheBuffer) {
    // A write past buf would land in len or in the guard.
    struct Guarded {
        Line l;
        char guard[64];
    } g;
    std::memset(g.guard, 0x5a, sizeof g.guard);

    g.l.x(linemax - 3);
    ASSERT_EQ(g.l.len, linemax - 3);
    // Fields too wide for the 3 characters left are dropped whole.
    g.l.i(12345, 5).f(1.0, 6, 2).e(1.0, 10, 3).g(1.0, 10, 3).a("long text").a("abcd", 4).x(4);
    EXPECT_EQ(g.l.len, linemax - 3);
    // What still fits goes in, up to the last character.
    g.l.i(7, 2).a("z");
    EXPECT_EQ(g.l.len, linemax);
    EXPECT_EQ(g.l.view().substr(linemax - 3), " 7z");
    g.l.a("").x(0).a("q").i(1, 1).x(1);
    EXPECT_EQ(g.l.len, linemax);
    for (char c : g.guard) ASSERT_EQ(c, 0x5a);

    Line big;
    big.a(std::string(linemax + 1, 'x'));
    EXPECT_EQ(big.len, 0);
    big.x(linemax + 1);
    EXPECT_EQ(big.len, 0);
    big.a(std::string(linemax, 'x'));
    EXPECT_EQ(big.len, linemax);
}

}  // namespace
