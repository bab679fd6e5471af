// The 27 models of the NIST StRD nonlinear regression datasets, coded by hand
// from the formula text in each data file.  b[k-1] is parameter bk, x[0] the
// first predictor and x[1] the second (Nelson only).  Nelson's response is
// log(y); every other model predicts y itself.
#pragma once

#include <cmath>
#include <string_view>
#include <utility>

namespace vdnist {

using ModelFn = double (*)(const double *b, const double *x);

// Some models take the same value for several parameter vectors: terms that
// may trade places, or a width that enters squared.  A canonical form picks one
// of them (the order and signs of the certified values), applied alike to the
// values b and their deviations sd, so that a fit that found the same curve is
// compared with the certified parameters term by term.
using CanonFn = void (*)(double *b, double *sd);

struct Model {
    std::string_view name;  // dataset name, as in its file name
    int npar;               // number of parameters b1..bnpar
    int npred;              // number of predictor columns
    bool logy;              // the model predicts log(y)
    ModelFn f;
    CanonFn canon = nullptr;  // equivalent parameter vectors to one form
};

// Swaps the groups of n parameters starting at b[i] and b[j].
inline void swap_groups(double *b, double *sd, int i, int j, int n) {
    for (int k = 0; k < n; ++k) {
        std::swap(b[i + k], b[j + k]);
        std::swap(sd[i + k], sd[j + k]);
    }
}

// Three terms a*exp(-r*x) in any order: sorted by increasing rate r.
inline void lanczos_canon(double *b, double *sd) {
    for (int pass = 0; pass < 2; ++pass)
        for (int t = 0; t < 2; ++t)
            if (b[2 * t + 1] > b[2 * t + 3]) swap_groups(b, sd, 2 * t, 2 * t + 2, 2);
}
// Widths b5 and b8 enter squared; the two peaks may trade places: positive
// widths, peaks by increasing position.
inline void gauss_canon(double *b, double *sd) {
    b[4] = std::fabs(b[4]);
    b[7] = std::fabs(b[7]);
    if (b[3] > b[6]) swap_groups(b, sd, 2, 5, 3);
}
// The cycles (b4, b5, b6) and (b7, b8, b9) may trade places: longer period first.
inline void enso_canon(double *b, double *sd) {
    if (b[3] < b[6]) swap_groups(b, sd, 3, 6, 3);
}

constexpr double pi = 3.141592653589793238462643383279;

// y = b1*(1-exp[-b2*x])
inline double misra1a(const double *b, const double *x) {
    return b[0] * (1 - std::exp(-b[1] * x[0]));
}
// y = exp[-b1*x]/(b2+b3*x)
inline double chwirut(const double *b, const double *x) {
    return std::exp(-b[0] * x[0]) / (b[1] + b[2] * x[0]);
}
// y = b1*(x**2+x*b2) / (x**2+x*b3+b4)
inline double mgh09(const double *b, const double *x) {
    const double t = x[0];
    return b[0] * (t * t + t * b[1]) / (t * t + t * b[2] + b[3]);
}
// y = b1*x**b2
inline double danwood(const double *b, const double *x) {
    return b[0] * std::pow(x[0], b[1]);
}
// y = b1*exp(-b2*x) + b3*exp(-(x-b4)**2/b5**2) + b6*exp(-(x-b7)**2/b8**2)
inline double gauss(const double *b, const double *x) {
    const double t = x[0];
    const double u = (t - b[3]) / b[4];
    const double v = (t - b[6]) / b[7];
    return b[0] * std::exp(-b[1] * t) + b[2] * std::exp(-u * u) + b[5] * std::exp(-v * v);
}
// y = b1*exp(-b2*x) + b3*exp(-b4*x) + b5*exp(-b6*x)
inline double lanczos(const double *b, const double *x) {
    const double t = x[0];
    return b[0] * std::exp(-b[1] * t) + b[2] * std::exp(-b[3] * t) + b[4] * std::exp(-b[5] * t);
}
// y = b1 * (1-(1+b2*x/2)**(-2))
inline double misra1b(const double *b, const double *x) {
    return b[0] * (1 - std::pow(1 + b[1] * x[0] / 2, -2.0));
}
// y = b1 + b2*cos(2*pi*x/12) + b3*sin(2*pi*x/12) + b5*cos(2*pi*x/b4) + b6*sin(2*pi*x/b4)
//        + b8*cos(2*pi*x/b7) + b9*sin(2*pi*x/b7)
inline double enso(const double *b, const double *x) {
    const double t = x[0];
    const double a1 = 2 * pi * t / 12, a2 = 2 * pi * t / b[3], a3 = 2 * pi * t / b[6];
    return b[0] + b[1] * std::cos(a1) + b[2] * std::sin(a1) + b[4] * std::cos(a2) +
           b[5] * std::sin(a2) + b[7] * std::cos(a3) + b[8] * std::sin(a3);
}
// y = (b1+b2*x+b3*x**2+b4*x**3) / (1+b5*x+b6*x**2+b7*x**3)   (Hahn1, Thurber)
inline double cubic_cubic(const double *b, const double *x) {
    const double t = x[0];
    return (b[0] + b[1] * t + b[2] * t * t + b[3] * t * t * t) /
           (1 + b[4] * t + b[5] * t * t + b[6] * t * t * t);
}
// y = (b1 + b2*x + b3*x**2) / (1 + b4*x + b5*x**2)
inline double kirby2(const double *b, const double *x) {
    const double t = x[0];
    return (b[0] + b[1] * t + b[2] * t * t) / (1 + b[3] * t + b[4] * t * t);
}
// y = b1 + b2*exp[-x*b4] + b3*exp[-x*b5]
inline double mgh17(const double *b, const double *x) {
    return b[0] + b[1] * std::exp(-x[0] * b[3]) + b[2] * std::exp(-x[0] * b[4]);
}
// y = b1 * (1-(1+2*b2*x)**(-.5))
inline double misra1c(const double *b, const double *x) {
    return b[0] * (1 - std::pow(1 + 2 * b[1] * x[0], -0.5));
}
// y = b1*b2*x*((1+b2*x)**(-1))
inline double misra1d(const double *b, const double *x) {
    return b[0] * b[1] * x[0] * std::pow(1 + b[1] * x[0], -1.0);
}
// log[y] = b1 - b2*x1 * exp[-b3*x2]
inline double nelson(const double *b, const double *x) {
    return b[0] - b[1] * x[0] * std::exp(-b[2] * x[1]);
}
// y = b1 - b2*x - arctan[b3/(x-b4)]/pi
inline double roszman1(const double *b, const double *x) {
    return b[0] - b[1] * x[0] - std::atan(b[2] / (x[0] - b[3])) / pi;
}
// y = b1 * (b2+x)**(-1/b3)
inline double bennett5(const double *b, const double *x) {
    return b[0] * std::pow(b[1] + x[0], -1 / b[2]);
}
// y = b1*(1-exp[-b2*x])
inline double boxbod(const double *b, const double *x) {
    return b[0] * (1 - std::exp(-b[1] * x[0]));
}
// y = (b1/b2) * exp[-0.5*((x-b3)/b2)**2]
inline double eckerle4(const double *b, const double *x) {
    const double u = (x[0] - b[2]) / b[1];
    return (b[0] / b[1]) * std::exp(-0.5 * u * u);
}
// y = b1 * exp[b2/(x+b3)]
inline double mgh10(const double *b, const double *x) {
    return b[0] * std::exp(b[1] / (x[0] + b[2]));
}
// y = b1 / (1+exp[b2-b3*x])
inline double rat42(const double *b, const double *x) {
    return b[0] / (1 + std::exp(b[1] - b[2] * x[0]));
}
// y = b1 / ((1+exp[b2-b3*x])**(1/b4))
inline double rat43(const double *b, const double *x) {
    return b[0] / std::pow(1 + std::exp(b[1] - b[2] * x[0]), 1 / b[3]);
}

// In NIST's order: lower, average and higher difficulty.
inline constexpr Model models[] = {
    {"Misra1a", 2, 1, false, misra1a},
    {"Chwirut2", 3, 1, false, chwirut},
    {"Chwirut1", 3, 1, false, chwirut},
    {"Lanczos3", 6, 1, false, lanczos, lanczos_canon},
    {"Gauss1", 8, 1, false, gauss, gauss_canon},
    {"Gauss2", 8, 1, false, gauss, gauss_canon},
    {"DanWood", 2, 1, false, danwood},
    {"Misra1b", 2, 1, false, misra1b},
    {"Kirby2", 5, 1, false, kirby2},
    {"Hahn1", 7, 1, false, cubic_cubic},
    {"Nelson", 3, 2, true, nelson},
    {"MGH17", 5, 1, false, mgh17},
    {"Lanczos1", 6, 1, false, lanczos, lanczos_canon},
    {"Lanczos2", 6, 1, false, lanczos, lanczos_canon},
    {"Gauss3", 8, 1, false, gauss, gauss_canon},
    {"Misra1c", 2, 1, false, misra1c},
    {"Misra1d", 2, 1, false, misra1d},
    {"Roszman1", 4, 1, false, roszman1},
    {"ENSO", 9, 1, false, enso, enso_canon},
    {"MGH09", 4, 1, false, mgh09},
    {"Thurber", 7, 1, false, cubic_cubic},
    {"BoxBOD", 2, 1, false, boxbod},
    {"Rat42", 3, 1, false, rat42},
    {"MGH10", 3, 1, false, mgh10},
    {"Eckerle4", 3, 1, false, eckerle4},
    {"Rat43", 4, 1, false, rat43},
    {"Bennett5", 3, 1, false, bennett5},
};

}  // namespace vdnist
