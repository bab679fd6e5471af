#include "evaluate/evaluate.h"

namespace veldan {

// Evaluate the pairs of points in b (added by vdbpnt, pair q for internal
// parameter who[q], the parameters increasing with q) and take their values
// in that order, as the pairs would be called one by one: f1[q] and f2[q],
// each value taken counted in calls[who[q]] and in nfcall.  Gives the number
// of pairs taken; fewer than all of them when one fails, with its failure in
// err.  The pairs after a failure are neither counted nor taken.
int vdbrnd(Batch &b, vd_fcn fcn, void *userarg, const int *who, double *f1, double *f2, int *calls,
           std::exception_ptr &err) {
    vdbeva(b, fcn, userarg, 4);
    const int m = b.n / 2;
    for (int q = 0; q < m; ++q) {
        if (!vdbtwo(b, q, f1[q], f2[q], calls[who[q]], err)) return q;
    }
    return m;
}

}  // namespace veldan
