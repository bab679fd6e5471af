#include "leastsq/leastsq.h"

namespace veldan {

// Q b: the reflections in reverse order.
void vdlqb(int m, int n, const double *a, double *b) {
    for (int j = n; j >= 1; --j) vdlref(m, a, j, b);
}

}  // namespace veldan
