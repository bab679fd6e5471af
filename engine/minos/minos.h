// MINOS errors and contours: the crossing-point search, the usable error
// matrix, the MINOS analysis, contour points and the contour map; and MINOS
// with its parameters' analyses on copies of the engine (vdmnpa), which
// takes the copies' images from session/ and its plan from command/.
//
// Vectors are the engine's 1-based arrays (element 0 unused).
#pragma once

#include <cstdint>

#include "command/command.h"
#include "session/session.h"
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

// The two MINOS errors of internal parameter iin added to the count of
// good and bad ones.
void vdmntl(int iin, int &ngood, int &nbad);

// The end of a MINOS command without a new minimum: status from the count
// of good and bad errors, calls since nfcallfrom, the printout.
void vdmnen(long long nfcallfrom, int ngood, int nbad);

// Both MINOS errors of external parameter ipar; the values of the external
// parameter ipar2 at the ends of the two searches.
void vdmnot(vd_fcn fcn, int ipar, int ipar2, double &other2pos, double &other2neg, void *userarg);

// npts points of the contour of parx and pary into xcont(1..), ycont(1..).
void vdcont(vd_fcn fcn, int parx, int pary, int npts, double *xcont, double *ycont, int &nfound,
            void *userarg);

// The character map of FCN over the plane of parx and pary.
void vdcntr(vd_fcn fcn, int parx, int pary, int &istat, void *userarg);

// One task of a parallel MINOS, and its result: the engine as the command
// prepared it, the parameter to analyse, and after the analysis the engine
// as it left it with the lines it printed.  Plain bytes, so that a map may
// ship it to another process of the same program; the magic number and the
// size of the state tell a block of another build (or no block) apart.
constexpr std::uint32_t mnmagic = 0x564d4e54;  // "VMNT"
constexpr std::int64_t mntext = 256 * 1024;    // room for one analysis's lines
struct MinosBlob {
    std::uint32_t magic;
    std::uint32_t imsize;   // sizeof(Image)
    std::int32_t ipar;      // external number of the parameter
    std::int32_t done;      // 1 in a result
    std::int32_t overflow;  // 1 when the lines did not fit into text
    std::int32_t pad;
    std::int64_t ntext;  // characters in text
    Image im;
    char text[mntext];
};

// The MINOS analysis of the parameters named in cmdarg as vdmnos makes it,
// each parameter's on a copy of the engine, run as plan says.
void vdmnpl(vd_fcn fcn, void *userarg, const MinosPlan &plan);

}  // namespace veldan
