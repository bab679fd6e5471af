#include <memory>
#include <new>
#include <vector>

#include "evaluate/evaluate.h"

namespace veldan {

namespace {

// One batch per depth of fits inside FCN in this thread, kept for reuse:
// a batch is some 90 kB, too much for the stack of a worker and too much to
// take from the heap for every round.
struct Batches {
    std::vector<std::unique_ptr<Batch>> at;
    size_t depth = 0;
};
thread_local Batches batches;

}  // namespace

Batch &vdbopn() {
    Batches &bs = batches;
    if (bs.depth == bs.at.size()) bs.at.push_back(std::make_unique<Batch>());
    Batch &b = *bs.at[bs.depth++];
    b.n = 0;
    return b;
}

// vdbopn's pair: the batch of this depth is free again.
void vdbcls() {
    if (batches.depth > 0) --batches.depth;
}

}  // namespace veldan
