#include "evaluate/evaluate.h"

namespace veldan {

// The failure of a batch point, raised where the one-by-one call would have
// raised it.
void vdbrai(const std::exception_ptr &err) {
    if (err) std::rethrow_exception(err);
    throw BatchFailure{};
}

}  // namespace veldan
