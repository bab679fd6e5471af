// A small deterministic generator, the same sequence on every platform, for
// the random tests and the soak program: splitmix64 (Steele, Lea and Flood
// 2014, "Fast splittable pseudorandom number generators"; the mixing
// constants of Vigna's 64-bit version).
#pragma once

#include <cstdint>

namespace vdtest {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform on [0, 1), 53 bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

}  // namespace vdtest
