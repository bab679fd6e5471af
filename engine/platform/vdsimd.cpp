#include <algorithm>
#include <atomic>

#include "platform/platform.h"

namespace veldan {
namespace {

// The widest level the processor (and its operating system, which must save
// the wider registers) offers.
int best() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
#endif
    return 1;
}

std::atomic<int> &inforce() {
    static std::atomic<int> level{best()};
    return level;
}

}  // namespace

// The level is one for the process: every level computes the same bits, so
// engines on other threads see no difference when it changes.
int vdsimd(int level) {
    std::atomic<int> &l = inforce();
    if (level < 0) return l.load(std::memory_order_relaxed);
    static const int most = best();
    return l.exchange(std::min(level, most), std::memory_order_relaxed);
}

}  // namespace veldan
