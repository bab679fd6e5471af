#include "evaluate/evaluate.h"

namespace veldan {

// The values of the pair of points that starts at point 2q of b, taken in
// order: each value taken counts one call in ncall (and in nfcall); false at
// the first failure, with it in err.
bool vdbtwo(const Batch &b, int q, double &f1, double &f2, int &ncall, std::exception_ptr &err) {
    if (!vdbget(b, 2 * q, f1, err)) return false;
    ++ncall;
    if (!vdbget(b, 2 * q + 1, f2, err)) return false;
    ++ncall;
    return true;
}

}  // namespace veldan
