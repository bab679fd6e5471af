#include "leastsq/leastsq.h"

namespace veldan {

// Q'b: the reflections in the order they were made.
void vdlqtb(int m, int n, const double *a, double *b) {
    for (int j = 1; j <= n; ++j) vdlref(m, a, j, b);
}

}  // namespace veldan
