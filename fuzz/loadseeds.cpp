// Writes the seed corpus of the save-file loader's fuzz target: files that
// SAVe writes for fits of several shapes (with and without a matrix, limited
// and fixed parameters and constants, one parameter, none, the largest
// matrix, values that need three exponent digits), and two variants an
// editor makes (CR LF line ends, trailing blanks cut).  A title that starts
// with "M" makes the target run MIGRAD on what it loaded.  Into the second
// folder go the regression inputs made by hand from reported faults
// (issue_*): an edited value far from the minimum, two parameters of one
// name, a file cut before its matrix, a line without end.
//
//     c++ -std=c++20 -Iengine fuzz/loadseeds.cpp build/libvdlib.a -o build/loadseeds
//     ./build/loadseeds fuzz/load/corpus fuzz/load/regress
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vdlib.h"

namespace {

std::string out;

// Sum over all 100 values of (x_k - c_k)^2 / w_k, with a correlation
// between the first two.
void fcn(int, double *, double *f, const double *x, int, void *) {
    double s = (x[0] - 1) * (x[1] - 2);
    for (int k = 0; k < 100; ++k) {
        const double d = x[k] - 0.3 * k;
        s += d * d / (1 + 0.5 * k);
    }
    *f = s;
}

void define(int k, const char *name, double value, double step, double lo = 0, double hi = 0) {
    int err = 0;
    vdparm(k, name, value, step, &lo, &hi, &err);
    if (err != 0) std::fprintf(stderr, "parameter %d refused\n", k);
}

void command(const char *cmd, std::vector<double> args = {}) {
    int err = 0;
    vdexcm(fcn, cmd, args.data(), static_cast<int>(args.size()), &err, nullptr);
}

void start(const char *title) {
    vdinit(5, 6, 7);
    vdseti(title);
    command("SET PRINTOUT", {-1});
}

// SAVe into the corpus under name; the text it wrote.
std::string save(const char *name) {
    const std::string path = out + "/" + name;
    std::remove(path.c_str());
    char msg[512];
    if (vdsavf(path.c_str(), msg, sizeof msg) != 0) std::fprintf(stderr, "%s: %s\n", name, msg);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const char *name, const std::string &text) {
    std::ofstream(out + "/" + name, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: loadseeds CORPUS REGRESS\n");
        return 2;
    }
    out = argv[1];
    FILE *null = std::fopen("/dev/null", "w");
    vdattach(6, null);

    // Constants between variable parameters, limits, one fixed, a gap.
    start("round trip");
    define(1, "alpha", 0.5, 0.1);
    define(2, "beta", 1.5, 0.2);
    define(3, "gamma", 7.25, 0);
    define(4, "delta", 1.0, 0.1, -2, 3);
    define(5, "epsilon", -0.4, 0.3);
    define(7, "zeta", 0.2, 0.1);
    save("nomatrix.sav");
    command("FIX", {7});
    command("MIGRAD");
    const std::string fitted = save("fitted.sav");
    command("MINOS");
    save("minos.sav");

    // Editors: CR LF line ends, trailing blanks cut.
    std::string crlf, cut;
    for (size_t at = 0; at < fitted.size();) {
        size_t nl = fitted.find('\n', at);
        if (nl == std::string::npos) nl = fitted.size();
        std::string line = fitted.substr(at, nl - at);
        crlf += line + "\r\n";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        cut += line + "\n";
        at = nl + 1;
    }
    write("crlf.sav", crlf);
    write("trimmed.sav", cut);

    // Five parameters, two limited, then MIGRAD on what is loaded.
    start("MIGRAD after loading");
    for (int k = 1; k <= 5; ++k) {
        const double lim = k == 2 ? 20 : k == 4 ? 40 : 0;
        define(k, ("p" + std::to_string(k)).c_str(), 1.0, 0.1, -lim, lim);
    }
    command("MIGRAD");
    const std::string five = save("migrad5.sav");

    // One parameter, and none.
    start("M one");
    define(1, "only", 3, 1);
    command("MIGRAD");
    save("one.sav");
    start("none");
    save("none.sav");

    // The largest matrix: 50 variable parameters among 100.
    start("M fifty of a hundred");
    for (int k = 1; k <= 100; ++k) {
        const std::string name = "v" + std::to_string(k);
        if (k % 2) {
            define(k, name.c_str(), 0.1 * k, 0.5, k % 3 ? 0 : -100, k % 3 ? 0 : 100);
        } else {
            define(k, name.c_str(), 0.1 * k, 0);
        }
    }
    command("HESSE");
    save("fifty.sav");

    // Values that need three exponent digits, and wide limits.
    start("M exponents");
    define(1, "tiny", 1e-150, 0.1);
    define(2, "huge", 1e150, 1e140);
    define(3, "wide", 1e-120, 0.01, -1e6, 1e6);
    define(4, "neg", -12345.678, 0.001, -1e5, 1e5);
    command("HESSE");
    save("exponents.sav");

    // The regression inputs, edited from the files above.
    out = argv[2];
    std::vector<std::string> rec;
    for (size_t at = 0; at < five.size();) {
        const size_t nl = five.find('\n', at);
        rec.push_back(five.substr(at, nl - at));
        at = nl + 1;
    }
    auto join = [](const std::vector<std::string> &r, size_t n) {
        std::string t;
        for (size_t k = 0; k < n && k < r.size(); ++k) t += r[k] + "\n";
        return t;
    };
    // p1's value 0.10000E+30: MIGRAD from there once claimed a false minimum.
    std::vector<std::string> edited = rec;
    edited[3].replace(18, 13, "  0.10000E+30");
    write("issue_edited_value_far_out", join(edited, edited.size()));
    std::vector<std::string> names = rec;
    names[5].replace(7, 10, "p1        ");
    write("issue_two_parameters_of_one_name", join(names, names.size()));
    write("issue_cut_before_the_matrix", join(rec, 9));
    write("issue_line_without_end", join(rec, 3) + std::string(4096, '7'));
    std::fclose(null);
    return 0;
}
