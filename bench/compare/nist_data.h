// A small reader of the NIST StRD nonlinear regression dataset files: the two
// starting points, the certified values, the certified residual sum of
// squares and the data, with the line ranges the file header gives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vdcompare {

struct NistFile {
    int npar = 0;
    int nobs = 0;
    std::vector<double> start[2];  // the two starting points
    std::vector<double> cert;      // certified values
    std::vector<double> certsd;    // their certified standard deviations
    double ssr = 0;                // certified residual sum of squares
    std::vector<double> y;         // responses
    std::vector<double> x;         // predictors, ncols - 1 per observation
};

// Reads path, with npred predictor columns; false with the reason in why.
inline bool read_nist(const std::string &path, int npred, NistFile &d, std::string &why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot open " + path;
        return false;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    int cert_lo = 0, cert_hi = 0, data_lo = 0, data_hi = 0;
    for (const std::string &l : lines) {
        const size_t at = l.find("(lines");
        if (at != std::string::npos) {
            int lo = 0, hi = 0;
            if (std::sscanf(l.c_str() + at + 6, " %d to %d", &lo, &hi) != 2) continue;
            std::istringstream label(l.substr(0, at));
            std::string w1, w2;
            label >> w1 >> w2;
            if (w1 == "Data" && w2.empty()) data_lo = lo, data_hi = hi;
            if (w1 == "Certified" && w2 == "Values") cert_lo = lo, cert_hi = hi;
            continue;
        }
        const std::string key = "Residual Sum of Squares:";
        const size_t k = l.find(key);
        if (k != std::string::npos) d.ssr = std::strtod(l.c_str() + k + key.size(), nullptr);
    }
    const int n = int(lines.size());
    if (cert_lo < 1 || data_lo < 1 || cert_hi > n || data_hi > n) {
        why = "no usable line ranges in the header";
        return false;
    }
    // "  b1 =   500   250   2.3894212918E+02  2.7070075241E+00"
    for (int i = cert_lo; i <= cert_hi; ++i) {
        std::istringstream row(lines[i - 1]);
        std::string bk, eq;
        double s1 = 0, s2 = 0, c = 0, sd = 0;
        if (!(row >> bk >> eq) || eq != "=" || bk.empty() || bk[0] != 'b') continue;
        if (!(row >> s1 >> s2 >> c >> sd)) {
            why = "parameter line " + std::to_string(i) + " incomplete";
            return false;
        }
        d.start[0].push_back(s1);
        d.start[1].push_back(s2);
        d.cert.push_back(c);
        d.certsd.push_back(sd);
    }
    d.npar = int(d.cert.size());
    for (int i = data_lo; i <= data_hi; ++i) {
        std::istringstream row(lines[i - 1]);
        std::vector<double> v;
        for (double t; row >> t;) v.push_back(t);
        if (int(v.size()) != 1 + npred) {
            why = "data line " + std::to_string(i) + " has " + std::to_string(v.size()) + " values";
            return false;
        }
        d.y.push_back(v[0]);
        d.x.insert(d.x.end(), v.begin() + 1, v.end());
    }
    d.nobs = int(d.y.size());
    if (d.npar == 0 || d.nobs == 0 || !(d.ssr > 0)) {
        why = "no parameters, no data or no residual sum of squares";
        return false;
    }
    return true;
}

}  // namespace vdcompare
