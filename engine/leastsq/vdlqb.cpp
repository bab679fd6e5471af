#include "leastsq/leastsq.h"

namespace veldan {

// Q b: the reflections in reverse order.
void vdlqb(int m, int n, const double *a, double *b) {
    for (int j = n; j >= 1; --j) {
        const double *cj = col(a, m, j);
        if (cj[j] == 0) continue;
        double sum = 0;
        for (int i = j; i <= m; ++i) sum = sum + cj[i] * b[i];
        const double temp = -sum / cj[j];
        for (int i = j; i <= m; ++i) b[i] = b[i] + temp * cj[i];
    }
}

}  // namespace veldan
