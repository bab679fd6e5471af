// Output and reporting: messages, parameter printout, character plot, save file.
#pragma once

#include <string_view>

namespace veldan {

// Report an exceptional condition: kind "W..." is a warning, any other first
// letter a debug message.  Printed at once when its kind is switched on,
// otherwise kept in that kind's ring of ten.  When both orig and text begin
// with "SHO", the ring of the kind is listed instead.
void vdwarn(std::string_view kind, std::string_view orig, std::string_view text);

// The standard report: header lines and, by print code 0..5, the parameter
// table; value is the function value shown after "FCN=".
void vdprin(int code, double value);

// Character plot of px(1..npoint), py(1..npoint) with characters
// pch(1..npoint) on unit, within width x length; px, py, pch are reordered.
void vdplot(double *px, double *py, char *pch, int npoint, int unit, int width, int length);

// Binning of [lo, hi] into at most nwant bins of width 1, 2, 2.5 or 5 times
// a power of ten (nwant = -1: use the width in binw).
void vdbins(double lo, double hi, int nwant, double &binlo, double &binhi, int &nbin, double &binw);

// Write the parameter definitions and the error matrix to the save unit.
// Returns save_written, save_unavailable (the unit is not connected and no
// file could be opened: nothing written) or save_failed (a record or the
// final flush failed, and the failure line was printed).
enum : int { save_written = 0, save_unavailable = 1, save_failed = 2 };
int vdsave();

// Copy text into the caller's message buffer of msglen bytes (may be null),
// cut and NUL-terminated.
void vdtell(char *message, int msglen, const char *text);

}  // namespace veldan
