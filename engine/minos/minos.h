// MINOS errors and contours: the crossing-point search, the usable error
// matrix, the MINOS analysis, contour points and the contour map.
//
// Vectors are the engine's 1-based arrays (element 0 unused).
#pragma once

#include "vdlib.h"

namespace veldan {

// The profile function at position t of the crossing line (an inner quiet
// minimization); evstat 0 good, 1 call limit, 2 not converged.
void vdeval(vd_fcn fcn, double t, double &fprof, int &evstat, void *userarg);

// Search the crossing line of vd7xcr for the point where the profile rises
// to amin + up; crstat 0 found, 1..3 as the search reports.
void vdcros(vd_fcn fcn, double &tcross, int &crstat, void *userarg);

// Make sure there is a minimum and a usable error matrix.
void vdcuve(vd_fcn fcn, void *userarg);

// The MINOS analysis of the parameters named in cmdarg.
void vdmnos(vd_fcn fcn, void *userarg);

// Both MINOS errors of external parameter ipar; the values of the external
// parameter ipar2 at the ends of the two searches.
void vdmnot(vd_fcn fcn, int ipar, int ipar2, double &other2pos, double &other2neg, void *userarg);

// npts points of the contour of parx and pary into xcont(1..), ycont(1..).
void vdcont(vd_fcn fcn, int parx, int pary, int npts, double *xcont, double *ycont, int &nfound,
            void *userarg);

// The character map of FCN over the plane of parx and pary.
void vdcntr(vd_fcn fcn, int parx, int pary, int &istat, void *userarg);

}  // namespace veldan
