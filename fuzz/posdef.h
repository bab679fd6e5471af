// The fuzzers' own test that a packed matrix is positive-definite: Cholesky's
// factorisation, every pivot positive.  Kept apart from the engine's routine
// on purpose, so that a state the engine calls accurate is checked by code
// that is not the engine's.
#pragma once

#include <cmath>

#include "state/vdstate.h"

namespace fuzzcheck {

inline bool posdef(const double *v, int n) {
    using veldan::packed;
    static double l[veldan::maxtri + 1];
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            double s = v[packed(i, j)];
            for (int k = 1; k < j; ++k) s -= l[packed(i, k)] * l[packed(j, k)];
            if (i == j) {
                if (!(s > 0)) return false;
                l[packed(i, i)] = std::sqrt(s);
            } else {
                l[packed(i, j)] = s / l[packed(j, j)];
            }
        }
    }
    return true;
}

}  // namespace fuzzcheck
