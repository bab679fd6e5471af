// Engine state and parameters: initialisation and resets.
#pragma once

#include "state/vdstate.h"

namespace veldan {

// Forget all parameter definitions.
void vdcler();

// mode > 0: forget the minimum and the error-matrix status; mode <= 0: forget
// only the MINOS errors and global correlations, downgrading the matrix.
void vdrset(int mode);

// b = a - 1, on a stored double: the precision probe's subtraction.
void vdtiny(double a, double &b);

}  // namespace veldan
