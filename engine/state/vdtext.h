// Fixed-width, blank-padded texts of the engine state.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace veldan {

// A text of exactly N characters.  Assignment cuts or blank-pads to N;
// comparison ignores trailing blanks; view() yields all N characters.
template <int N>
struct Text {
    char c[N];

    // All blanks.  Built by initialising every character rather than
    // assigning in a loop, so that the thread-local state groups, which hold
    // arrays of arrays of texts, stay constant-initialised with every
    // compiler (clang will not assign into an element of such an array while
    // it builds a constant).
    constexpr Text() : Text(std::make_index_sequence<N>{}) {}
    constexpr Text(std::string_view s) { set(s); }  // NOLINT: implicit on purpose

    constexpr void set(std::string_view s) {
        int n = static_cast<int>(s.size()) < N ? static_cast<int>(s.size()) : N;
        for (int k = 0; k < n; ++k) c[k] = s[static_cast<size_t>(k)];
        for (int k = n; k < N; ++k) c[k] = ' ';
    }
    constexpr Text &operator=(std::string_view s) {
        set(s);
        return *this;
    }
    template <int M>
    constexpr Text &operator=(const Text<M> &o) {
        set(o.view());
        return *this;
    }

    constexpr std::string_view view() const { return {c, static_cast<size_t>(N)}; }
    // The text without its trailing blanks.
    constexpr std::string_view trimmed() const {
        int n = N;
        while (n > 0 && c[n - 1] == ' ') --n;
        return {c, static_cast<size_t>(n)};
    }
    constexpr char &operator[](int k) { return c[k]; }
    constexpr char operator[](int k) const { return c[k]; }

  private:
    template <size_t... I>
    constexpr explicit Text(std::index_sequence<I...>) : c{((void)I, ' ')...} {}
};

// Comparisons ignore trailing blanks on both sides.
inline constexpr std::string_view rtrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
template <int N, int M>
constexpr bool operator==(const Text<N> &a, const Text<M> &b) {
    return a.trimmed() == b.trimmed();
}
template <int N>
constexpr bool operator==(const Text<N> &a, std::string_view b) {
    return a.trimmed() == rtrim(b);
}

}  // namespace veldan
