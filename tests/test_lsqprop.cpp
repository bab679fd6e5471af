// A least-squares fit that reports convergence must be at a minimum by a
// check that owes nothing to the fit's own Jacobian: over random models,
// data, starts (some exactly on a limit), limits (some keeping the minimum
// out, so that it lies on a limit) and Jacobians (none, right, or wrong on
// purpose), every fit that ends with status 0 is at a point where central
// differences of F, taken here from the model itself, give an EDM
// (1/4 g' V g with the fit's error matrix V, in the internal coordinates
// the matrix is held in) of a small fraction of UP, and where a fresh HESSE
// agrees.  A right Jacobian must also converge where finite differences do.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "state/state.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace {

using namespace veldan;

// The models, y = f(x; p), with their derivatives.
enum Model { line, decay, gauss, rational, nmodels };
constexpr int npar_of[nmodels] = {2, 3, 4, 2};

double model(int k, const double *p, double x, double *d) {
    switch (k) {
        case line:
            d[0] = 1, d[1] = x;
            return p[0] + p[1] * x;
        case decay: {
            const double e = std::exp(-p[1] * x);
            d[0] = e, d[1] = -p[0] * x * e, d[2] = 1;
            return p[0] * e + p[2];
        }
        case gauss: {
            const double z = (x - p[1]) / p[2], e = std::exp(-0.5 * z * z);
            d[0] = e, d[1] = p[0] * e * z / p[2], d[2] = p[0] * e * z * z / p[2], d[3] = 1;
            return p[0] * e + p[3];
        }
        default: {
            const double q = 1 + p[1] * x;
            d[0] = 1 / q, d[1] = -p[0] * x / (q * q);
            return p[0] / q;
        }
    }
}

// How a Jacobian is wrong: a column's sign or scale, a column of zeros,
// another model's column (with an x^2 more), or not at all.
enum Wrong { right, sign, scale, zero, other, nwrong };

struct Problem {
    int model = line;
    std::vector<double> x, y, e;
    int wrong = right;
    int col = 0;  // the column made wrong
    long calls = 0;
};

extern "C" int presid(int, int nres, double *r, const double *p, void *u) {
    Problem &pb = *static_cast<Problem *>(u);
    ++pb.calls;
    double d[4];
    for (int i = 0; i < nres; ++i) r[i] = (pb.y[i] - model(pb.model, p, pb.x[i], d)) / pb.e[i];
    return nres;
}

extern "C" int pjac(int, int nres, double *jac, const double *p, void *u) {
    Problem &pb = *static_cast<Problem *>(u);
    ++pb.calls;
    const int np = npar_of[pb.model];
    double d[4];
    for (int i = 0; i < nres; ++i) {
        model(pb.model, p, pb.x[i], d);
        for (int k = 0; k < np; ++k) {
            double v = -d[k] / pb.e[i];
            if (k == pb.col) {
                if (pb.wrong == sign) v = -v;
                if (pb.wrong == scale) v = 1.5 * v;
                if (pb.wrong == zero) v = 0;
                if (pb.wrong == other) v = v - pb.x[i] * pb.x[i] / pb.e[i];
            }
            jac[size_t(k) * size_t(nres) + size_t(i)] = v;
        }
    }
    return nres;
}

// F at internal values t of the variable parameters, from the model.
double f_at(const Problem &pb, const double *t) {
    double p[maxpar + 1];
    for (int e = 1; e <= npar_of[pb.model]; ++e) p[e] = vd7ext.extval[e];
    for (int i = 1; i <= vd7npr.npar; ++i) {
        const int e = vd7inx.extofint[i];
        p[e] = vd7inx.partype[e] <= 1
                   ? t[i]
                   : vd7ext.lolim[e] +
                         0.5 * (vd7ext.uplim[e] - vd7ext.lolim[e]) * (std::sin(t[i]) + 1);
    }
    double f = 0, d[4];
    for (size_t i = 0; i < pb.x.size(); ++i) {
        const double r = (pb.y[i] - model(pb.model, p + 1, pb.x[i], d)) / pb.e[i];
        f += r * r;
    }
    return f;
}

// 1/4 g' V g with g from central differences of F in internal terms.
double fd_edm(const Problem &pb) {
    const int n = vd7npr.npar;
    double t[maxvar + 1], g[maxvar + 1];
    for (int i = 1; i <= n; ++i) t[i] = vd7int.xint[i];
    for (int i = 1; i <= n; ++i) {
        const double h = 1e-6 * std::max(1.0, std::fabs(t[i]));
        const double t0 = t[i];
        t[i] = t0 + h;
        const double fp = f_at(pb, t);
        t[i] = t0 - h;
        const double fm = f_at(pb, t);
        t[i] = t0;
        g[i] = (fp - fm) / (2 * h);
    }
    double edm = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            edm += g[i] * vd7var.vhmat[i >= j ? packed(i, j) : packed(j, i)] * g[j];
    return 0.25 * edm;
}

vd_status status() {
    vd_status st;
    vdstat(&st);
    return st;
}

class LeastSquaresProperty : public vdtest::EngineTest {};

TEST_F(LeastSquaresProperty, ConvergedMeansAtAMinimumByAnIndependentCheck) {
    std::mt19937_64 rng(20270104);
    std::uniform_real_distribution<double> u01(0, 1);
    std::normal_distribution<double> gauss01(0, 1);
    constexpr int ncases = 400;
    int converged = 0, wrong_converged = 0, right_failed = 0, onlimit = 0;
    for (int c = 0; c < ncases; ++c) {
        Problem pb;
        pb.model = int(u01(rng) * int(nmodels));
        const int np = npar_of[pb.model];
        double truth[4];
        truth[0] = 1 + 2 * u01(rng);
        truth[1] = pb.model == gauss ? 1 + 3 * u01(rng) : 0.3 + u01(rng);
        if (np > 2) truth[2] = pb.model == gauss ? 0.3 + 0.7 * u01(rng) : u01(rng) - 0.5;
        if (np > 3) truth[3] = u01(rng) - 0.5;
        const int m = 12 + int(u01(rng) * 30);
        double d[4];
        for (int i = 0; i < m; ++i) {
            const double x = 5.0 * (i + 0.5) / m;
            pb.x.push_back(x);
            pb.e.push_back(0.05 * (1 + u01(rng)));
            pb.y.push_back(model(pb.model, truth, x, d) + pb.e.back() * gauss01(rng));
        }
        const double jr = u01(rng);
        const bool withjac = jr > 0.4;
        pb.wrong = withjac && jr > 0.7 ? 1 + int(u01(rng) * (int(nwrong) - 1)) : right;
        pb.col = int(u01(rng) * np);

        vdtest::fresh_state();
        vdinit(5, 6, 7);
        const double quiet[] = {-1};
        int err = -1;
        vdexcm(nullptr, "SET PRINT", quiet, 1, &err, nullptr);
        bool limited_start = false;
        struct Def {
            double v, step, lo, hi;
        } defs[4];
        auto define_all = [&] {
            for (int k = 0; k < np; ++k) {
                const std::string name = "p" + std::to_string(k + 1);
                vdtest::define(k + 1, name.c_str(), defs[k].v, defs[k].step, defs[k].lo,
                               defs[k].hi);
            }
        };
        for (int k = 0; k < np; ++k) {
            double v = truth[k] * (1 + 0.3 * gauss01(rng));
            double lo = 0, hi = 0;
            if (u01(rng) < 0.35) {
                // Limits that hold the truth, or that keep it out.
                const double w = 0.5 + u01(rng);
                const double shift = u01(rng) < 0.4 ? (u01(rng) < 0.5 ? -1.2 : 1.2) * w : 0;
                lo = truth[k] + shift - w * (0.2 + u01(rng));
                hi = truth[k] + shift + w * (0.2 + u01(rng));
                const double r = u01(rng);
                v = r < 0.2 ? lo : r < 0.4 ? hi : lo + (hi - lo) * u01(rng);
                limited_start = limited_start || r < 0.4;
            }
            defs[k] = {v, 0.1 * std::max(std::fabs(v), 0.1), lo, hi};
        }
        define_all();
        onlimit += limited_start;
        vdlsqf(presid, withjac ? pjac : nullptr, m, 0, 0, &err, &pb);
        ASSERT_TRUE(err == 0 || err == 4) << "case " << c << " status " << err;
        if (err != 0) {
            if (withjac && pb.wrong == right) {
                // Where the right Jacobian fails, so do the differences.
                ++right_failed;
                const vd_status st = status();
                define_all();
                int fd = -1;
                vdlsqf(presid, nullptr, m, 0, 0, &fd, &pb);
                EXPECT_FALSE(fd == 0 && status().covstat == 3)
                    << "case " << c << ": " << st.cstatus << " at F " << st.amin
                    << " with the Jacobian, converged at " << status().amin << " without";
            }
            continue;
        }
        ++converged;
        wrong_converged += pb.wrong != right;
        const vd_status st = status();
        SCOPED_TRACE("case " + std::to_string(c) + " model " + std::to_string(pb.model) +
                     " jacobian " + std::to_string(withjac) + " wrong " + std::to_string(pb.wrong) +
                     " column " + std::to_string(pb.col));
        EXPECT_EQ(st.minstat, 1);
        EXPECT_STREQ(st.fromop, "LEASTSQ");
        const double edm = fd_edm(pb);
        EXPECT_LT(edm, 1e-3) << "reported EDM " << st.edm << " F " << st.amin;
        // A fresh HESSE there: its own derivatives, its own EDM.
        vd_residuals rs{presid, m, &pb};
        vdexcm(vdrssq, "HESSE", nullptr, 0, &err, &rs);
        if (err == 0 && status().covstat == 3) {
            EXPECT_LT(status().edm, 1e-3) << st.amin;
        }
    }
    // The draw reaches what it is for: most fits converge, starts on a
    // limit among them, and no right Jacobian fails where the differences
    // would not.
    std::printf(
        "converged %d of %d, wrong Jacobians among them %d, right ones failed %d, "
        "starts on a limit %d\n",
        converged, ncases, wrong_converged, right_failed, onlimit);
    EXPECT_GT(converged, ncases / 2);
    EXPECT_GT(onlimit, ncases / 10);
}

}  // namespace
