// The example program: fits the K0-decay model of fcnk0 to its built-in
// data, first with the mass difference fixed, then with it free, each fit
// followed by a MINOS analysis.  No input; everything goes to standard output.
#include <cstring>

#include "fcnk0.h"
#include "platform/platform.h"
#include "vdlib.h"

namespace {

struct Row {
    int nprm;
    const char *pnam;
    double vstrt;
    double stp;
};

// Start values and steps are single-precision decimals, held widened.
const Row rows[] = {
    {1, "Re(X)", double(0.0f), double(0.1f)},      {2, "Im(X)", double(0.0f), double(0.1f)},
    {5, "Delta M", double(0.535f), double(0.1f)},  {10, "T Kshort", double(0.892f), double(0.0f)},
    {11, "T Klong", double(518.3f), double(0.0f)},
};

struct Command {
    const char *word;
    double arg;
    int nargs;
};

const Command sequence[] = {
    {"CALL FCN", 1, 1}, {"FIX", 5, 1},    {"SET PRINT", 0, 1}, {"MIGRAD", 0, 0},   {"MINOS", 0, 0},
    {"RELEASE", 5, 1},  {"MIGRAD", 0, 0}, {"MINOS", 0, 0},     {"CALL FCN", 3, 1},
};

}  // namespace

int main() {
    vdinit(5, 6, 7);
    int row = 0;
    for (const Row &r : rows) {
        ++row;
        double lower = 0, upper = 0;
        int errflag = 0;
        vdparm(r.nprm, r.pnam, r.vstrt, r.stp, &lower, &upper, &errflag);
        if (errflag != 0) {
            veldan::vdputl(6, veldan::Line().a(" UNABLE TO DEFINE PARAMETER NO.").i(row, 3));
            return 1;  // a refused definition is a failure, not a success
        }
    }
    vdseti("Time Distribution of Leptonic K0 Decays");

    int userarg = 0;
    for (const Command &c : sequence) {
        int errflag = 0;
        double args[1] = {c.arg};
        vdexcm(fcnk0, c.word, args, c.nargs, &errflag, &userarg);
    }
    return 0;
}
