// The command interpreter: executor, SET and SHOW, help.
#pragma once

#include <climits>
#include <cmath>
#include <string_view>

#include "vdlib.h"

namespace veldan {

// A command argument truncated toward zero to an integer, the way every
// command reads counts, codes and parameter numbers from cmdarg.  The
// conversion saturates so that no argument can make it undefined: a NaN
// counts as an absent argument (0), and values beyond the integer range give
// the nearest representable integer.
inline int vdtrnc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// The most FCN calls a command may be asked for: a larger call limit, or
// SEEK's count of trials, is held to it.  Ten to the ninth calls is no limit
// in practice, and it keeps sums such as nfcall + maxcalls, which the
// minimizers form, inside the integer range.
constexpr int callcap = 1000000000;

// The largest page width and page length SET WIDth and SET LINes take; a
// larger request is held to these.  No report is wider than 139 columns (the
// 20 correlation columns of SHOW COVariance) and a plot is as many rows high
// as the page is long, so these hold every report a page can ask for while
// keeping one command's output, written to a file that may be a disk, within
// a few hundred kilobytes.
constexpr int maxwid = 250;
constexpr int maxlen = 500;

// The option table of SET and SHOW; an entry's key is its first three
// characters.  Entry 26 has a lower-case key, which no upper-cased command
// word contains.  The first 30 entries are searched.
constexpr int nsetopt = 30;
constexpr std::string_view setname[nsetopt + 1] = {
    "",           "FCN value ", "PARameters", "LIMits    ", "COVariance", "CORrelatio",
    "PRInt levl", "NOGradient", "GRAdient  ", "ERRor def ", "INPut file", "WIDth page",
    "LINes page", "NOWarnings", "WARnings  ", "RANdom gen", "TITle     ", "STRategy  ",
    "EIGenvalue", "PAGe throw", "MINos errs", "EPSmachine", "OUTputfile", "BATch     ",
    "INTeractiv", "VERsion   ", "reserve   ", "NODebug   ", "DEBug     ", "SHOw      ",
    "SET       ",
};

// The option of the SET or SHOW command in cmdword: the first entry of
// setname whose key occurs anywhere in characters 4 to 10, 0 for none; and
// whether the command is SHOW ("SHO" in its first four characters) or else
// SET ("SET" there).
int vdsopt(bool &isshow, bool &isset);

// SET and SHOW: the option named in cmdword, with cmdarg.  FCN is called
// only by the options that need a function value or check a gradient.
void vdset(vd_fcn fcn, void *userarg);

// The help text: topic is 4 characters ("*   " for the command list).
void vdhelp(std::string_view topic, int unit);

// Where the VDContour command hands its points to vdcpts: set only while
// vdcpts runs its command, in the calling thread.  The command takes the
// sink before it searches, so that a command run by the user function
// inside it cannot write there.
struct ContourSink {
    double *x;
    double *y;
    int room;        // values x and y can hold
    int nfound = 0;  // as vdcont's, or -1 when the command did not search
};
ContourSink *&vdcsink();

// How vdmnpa wants the analyses of its MINOS command run: set only while
// vdmnpa runs its command, in the calling thread, and taken (and cleared) by
// the command before it does anything that may call the user function.
struct MinosPlan {
    int nworkers;  // threads, when there is no map
    vd_mnmap map;  // the caller's map of tasks, or null
    void *maparg;
};
MinosPlan *&vdmplan();

}  // namespace veldan
