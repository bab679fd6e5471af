#include <algorithm>
#include <cmath>
#include <utility>

#include "leastsq/leastsq.h"
#include "platform/platform.h"
#include "report/report.h"
#include "state/state.h"

namespace veldan {
namespace {

// Plain steps until this many have been taken; from then on a step bounded
// by the trust region is bent along the valley by geodesic acceleration.
constexpr int accelfrom = 10;
// The acceleration is taken while |D a| <= accmax |D v|.
constexpr double accmax = 0.75;
// The finite difference for the second directional derivative goes this
// fraction of the way along v.
constexpr double hvv = 0.1;
// Converged: EDM below the tolerance times the residual variance, and no
// parameter's Gauss-Newton step above xloose of its value (or scale).  EDM
// alone lets a parameter whose deviation exceeds its value stop short of
// its digits.  A step below xtol everywhere is converged whatever EDM says:
// the parameters cannot be told apart any more, as where the residuals are
// rounding alone.
// xloose is for the tolerance lsqdeftol; a looser tolerance loosens it in
// proportion to the standard deviations it allows (the square root), so
// that a tolerance asked to save calls does save them.
constexpr double xloose = 1e-7;
constexpr double xtol = 1e-12;
// Forward differences are good to some eight digits: where the tolerance
// asks for no more (parameters within 1e-4 of their standard deviations or
// looser), a fit converged with them ends there, without the central
// Jacobian that gives the last digits.
constexpr double fwdtol = 1e-8;
// The next Jacobian is foreseen to end the fit only where EDM has fallen by
// this factor or more since the Jacobian before.
constexpr double rapid = 0.01;

// R P' s, the change of the linear model in Q's basis for a step s.
void model(const Lsq &w, const double *s, double *out) {
    const int n = w.n;
    for (int j = 1; j <= n; ++j) {
        out[j] = 0;
        const double temp = s[w.fac.ipvt[j]];
        const double *rc = col(w.fac.rmat, n, j);
        for (int i = 1; i <= j; ++i) out[i] = out[i] + rc[i] * temp;
    }
}

// The geodesic acceleration a of the step v = s (Transtrum and Sethna,
// "Improvements to the Levenberg-Marquardt algorithm for nonlinear
// least-squares minimization", arXiv:1201.5885, 2012): the second
// directional derivative r_vv of the residuals along v, by the difference
// (2/h) ((r(x + h v) - r(x))/h - J v), and a the damped least-squares
// solution of J a = -r_vv with the same parameter par, from the factors of
// J.  One residual call; false when its residuals are not all finite.
bool acceleration(Lsq &w, const double *x, const double *s, const double *jv, double par,
                  const double *diag, double *a) {
    const int m = w.m;
    const int n = w.n;
    double *xint = vd7int.xint;
    for (int j = 1; j <= n; ++j) xint[j] = x[j] + hvv * s[j];
    vdinex(xint);
    double *rv = w.wv.data();
    if (!std::isfinite(vdlres(w, rv))) return false;
    double *q = w.wq.data();
    for (int j = 1; j <= n; ++j) q[j] = jv[j];
    for (int i = n + 1; i <= m; ++i) q[i] = 0;
    vdlqb(m, n, w.jac.data(), q);
    const double *r0 = w.r.data();
    for (int i = 1; i <= m; ++i) rv[i] = (2 / hvv) * ((rv[i] - r0[i]) / hvv - q[i]);
    vdlqtb(m, n, w.jac.data(), rv);
    double qa[maxvar + 1], dd[maxvar + 1], sd[maxvar + 1], wk[maxvar + 1];
    const double sq = std::sqrt(par);
    for (int j = 1; j <= n; ++j) {
        qa[j] = rv[j];
        dd[j] = sq * diag[j];
    }
    vdlqrs(n, w.fac.rmat, w.fac.ipvt, dd, qa, a, sd, wk);
    for (int j = 1; j <= n; ++j) a[j] = -a[j];
    return true;
}

// With the user's Jacobian, the second-order term sum_i r_i Hess(r_i)
// that Gauss-Newton leaves out is modelled by a secant matrix S (see
// vdlsec), learnt from the steps taken within this many times F/ndf of EDM
// (within a standard deviation or so of the minimum, where F is close to
// quadratic and the steps are those of the slow tail; the far steps' S
// would only mislead it).
constexpr double sectail = 1;
// The augmented model J'J + S is chosen for the next trial only where the
// last trial showed it right: the undamped step (the region no longer
// binds), s'S s at least secslow of the decrease Gauss-Newton predicted
// (Gauss-Newton is then slow enough for S to matter) and above the
// rounding of F, and the augmented prediction closer to the actual
// decrease than Gauss-Newton's and within secacc of it.
constexpr double secslow = 1e-2;
constexpr double secacc = 0.1;

// True when the step s (by parameter) is below xtol of every parameter
// (its scale where that is larger).
bool shortstep(const Lsq &w, const double *x, const double *s, double xtol) {
    for (int k = 1; k <= w.n; ++k) {
        const double scale = std::max(std::fabs(x[k]), w.typ[k]);
        if (!(std::fabs(s[k]) <= xtol * scale)) return false;
    }
    return true;
}

// True when the Gauss-Newton step from the factors is below xtol of every
// parameter (its scale where that is larger): the linear model puts the
// minimum closer than the parameters can be told apart.  Not for a
// Jacobian short of full rank, whose step leaves directions out.
bool tinystep(const Lsq &w, const double *x, double xtol) {
    const int n = w.n;
    const LsqFac &fc = w.fac;
    if (!vdlfull(fc, n)) return false;
    double z[maxvar + 1];
    for (int j = 1; j <= n; ++j) z[j] = fc.qtf[j];
    for (int j = n; j >= 1; --j) {
        const double *rc = col(fc.rmat, n, j);
        z[j] = z[j] / rc[j];
        for (int i = 1; i < j; ++i) z[i] = z[i] - rc[i] * z[j];
    }
    double step[maxvar + 1];
    for (int j = 1; j <= n; ++j) step[fc.ipvt[j]] = z[j];
    return shortstep(w, x, step, xtol);
}

// s'S s for the n x n matrix S (n rows).
double sts(int n, const double *smat, const double *s) {
    double sum = 0;
    for (int j = 1; j <= n; ++j) {
        const double *cj = col(smat, n, j);
        double t = 0;
        for (int i = 1; i <= n; ++i) t = t + cj[i] * s[i];
        sum = sum + s[j] * t;
    }
    return sum;
}

}  // namespace

// Levenberg-Marquardt with a trust region on the scaled step, as Moré
// formulates it ("The Levenberg-Marquardt algorithm: implementation and
// theory", Lecture Notes in Mathematics 630, 1978): the Jacobian J at x,
// its QR with column pivoting, the scaling D from the norms of J's columns,
// and in each trial the step p minimizing |J p + r| within |D p| <= delta,
// found by vdlpar; the region grows or shrinks by how well the linear model
// predicted the decrease of F = |r|^2.
//
// Geodesic acceleration bends a step along a curved valley from the tenth
// step on, while the region bounds the steps; before that, and in the last
// steps to the minimum, the plain steps are as good and one call cheaper.
//
// The Jacobian is by forward differences until the fit has converged with
// them, or until they no longer lead anywhere (a trial fails where the
// predicted decrease is below sqrt(epsmac) of F: there the error of forward
// differences is as large as the decrease), or until the rate at which EDM
// falls foresees that the next Jacobian ends the fit; then by central
// differences, with a fresh trust region, so that the minimum and the error
// matrix rest on derivatives good to some ten digits rather than eight.  A
// tolerance of fwdtol or looser needs no more than eight: the fit ends where
// it has converged with forward differences.  With central
// differences (or the user's Jacobian) three failed trials at that level
// mean that the residuals' own rounding allows no further decrease: the fit
// ends there.
//
// Where the residuals do not vanish at the minimum, Gauss-Newton converges
// there only linearly, at the rate the left-out term sum_i r_i Hess(r_i)
// sets.  With the user's Jacobian that term is modelled by a secant matrix
// S updated on the steps of the tail, and each trial takes the model, J'J
// or J'J + S, that predicted the last decrease better (Dennis, Gay and
// Welsch, "An adaptive nonlinear least-squares algorithm", ACM TOMS 7(3),
// 1981).  The augmented model's step is its Newton step, taken where it lies
// within the region (so only in the tail, where the region no longer
// binds); the trust-region steps stay Levenberg-Marquardt's.  Not with
// differences: there ysharp takes in the differences' own errors, (J_new -
// J_old)'r of the order sqrt(epsmac) |J| |r| with forward ones, as large as
// what the tail's steps change, and on the certified problems the fits it
// sped up ended with fewer correct digits in their deviations.
void vdlmar(Lsq &w, LsqRun &run) {
    const int m = w.m;
    const int n = w.n;
    const int out = vd7iou.unitout;
    const int p = std::max(vd7flg.printlev, -1);
    double *xint = vd7int.xint;
    const long long maxcalls = vd7cnv.maxcalls;
    auto used = [&] { return static_cast<long long>(vd7cnv.nfcall) - run.nentry; };
    const double tol = vd7min.tolsave;
    const int dof = std::max(m - n, 1);
    const double eps = vd7cns.epsmac;
    const double noisy = std::sqrt(eps);
    const double xstop = xloose * std::max(1.0, std::sqrt(tol / lsqdeftol));
    const bool fwdok = tol >= fwdtol;

    double *x = run.x;
    double s[maxvar + 1] = {};
    double a[maxvar + 1] = {};
    double diag[maxvar + 1] = {};
    double wa1[maxvar + 1], wa2[maxvar + 1], wa3[maxvar + 1], sdiag[maxvar + 1];
    for (int j = 1; j <= n; ++j) {
        x[j] = xint[j];
        run.last[j] = 0;
    }
    double f = run.f;
    double fnorm = std::sqrt(f);
    double delta = 0;
    double xnorm = 0;
    double par = 0;
    double edm = 0;
    int iter = 0;
    bool first = true;
    bool fresh = true;  // the next trial's step length caps the region
    bool central = false;
    bool stalled = false;  // no trial can lower F any more with this Jacobian
    bool finish = false;   // stalled after a step: the Jacobian there, then the end
    double edmprev = 0;    // EDM of the forward-difference Jacobian before this one
    // The secant model (user's Jacobian only): S, the gradient J'r of the
    // current factors, and the augmented model's Newton step from x.
    const bool secant = w.rjac != nullptr;
    double smat[maxvar * maxvar + 1] = {};
    double gcur[maxvar + 1] = {};
    double saug[maxvar + 1] = {};
    bool gok = false;       // gcur belongs to the current factors (not curved)
    bool moved = false;     // a step was taken since the factors
    bool anysec = false;    // S has had an update
    bool augmodel = false;  // the augmented model for the next trial
    bool augok = false;     // saug exists: J'J + S positive definite
    run.factors = false;
    run.collapsed = false;
    run.end = LsqEnd::converged;

    // The region afresh, when the Jacobian changes its kind.
    auto tocentral = [&] {
        central = true;
        delta = xnorm != 0 ? run.factor * xnorm : run.factor;
        fresh = true;
    };

    for (;;) {
        const long long cost = w.rjac != nullptr ? 1 : central ? 2 * n : n;
        if (used() + cost > maxcalls) {
            run.end = LsqEnd::calls;
            break;
        }
        // J_old' r_new, from the old factors before the new Jacobian
        // overwrites Q: with J_new' r_new it gives what the second-order
        // term alone changed of the gradient over the step.
        double jtr[maxvar + 1];
        const bool update = moved && gok && edm <= sectail * f / dof;
        if (update) {
            std::copy(w.r.begin(), w.r.end(), w.wq.begin());
            vdlqtb(m, n, w.jac.data(), w.wq.data());
            vdlgrd(w.fac, n, w.wq.data(), jtr);
        }
        if (!vdljac(w, central)) {
            run.end = LsqEnd::jacobian;
            break;
        }
        edm = vdlfac(w);
        w.fac.curved = vdlcur(w, edm);
        // (Not with the limits' curvature in R: J'J is then not R'R.)
        gok = secant && !w.fac.curved;
        moved = false;
        augok = false;
        if (gok) {
            double gnew[maxvar + 1], ysharp[maxvar + 1], y[maxvar + 1];
            vdlgrd(w.fac, n, w.fac.qtf, gnew);
            if (update) {
                for (int j = 1; j <= n; ++j) {
                    ysharp[j] = gnew[j] - jtr[j];
                    y[j] = gnew[j] - gcur[j];
                }
                vdlsec(n, smat, run.last, ysharp, y);
                anysec = true;
            }
            for (int j = 1; j <= n; ++j) gcur[j] = gnew[j];
            if (anysec) augok = vdlaug(w.fac, n, smat, gcur, saug);
        }
        run.factors = true;
        run.edm = edm;
        for (int j = 1; j <= n; ++j) {
            const double c = w.fac.acnorm[j];
            if (first || !run.dmax) {
                diag[j] = c != 0 ? c : 1;
            } else {
                diag[j] = std::max(diag[j], c);
            }
            wa1[j] = diag[j] * x[j];
        }
        if (first) {
            xnorm = vdlnrm(n, wa1);
            delta = xnorm != 0 ? run.factor * xnorm : run.factor;
            first = false;
        }
        // EDM below the rounding of F itself (eps F, below the tolerance's
        // share when there are many residuals) is as small as any trial can
        // show: each further step would be judged by noise, and rejected
        // trials would shrink the region, for nothing.
        const double edmtol = std::max(tol * f / dof, eps * f);
        // Where the augmented model is the one chosen, Gauss-Newton's step
        // understates the distance to the minimum (by 1/(1 - rate) where it
        // converges at a linear rate): that model's step and decrease must
        // pass the same test.
        bool augfar = false;
        if (augmodel && augok) {
            double gs = 0;
            for (int j = 1; j <= n; ++j) gs = gs + gcur[j] * saug[j];
            augfar = !(-gs <= edmtol && shortstep(w, x, saug, xstop));
        }
        if ((edm <= edmtol && tinystep(w, x, xstop) && !augfar) || tinystep(w, x, xtol)) {
            if (!w.fac.central && w.rjac == nullptr && !fwdok) {
                tocentral();
                continue;
            }
            run.end = LsqEnd::converged;
            break;
        }
        if (finish) {
            run.end = LsqEnd::accuracy;
            break;
        }
        if (p >= 2) {
            vdputl(out, Line()
                            .a(" LEAST SQUARES ITERATION")
                            .i(iter, 6)
                            .a("  FCN=")
                            .g(f, 15, 7)
                            .a("  EDM=")
                            .e(edm, 10, 2)
                            .a("  CALLS=")
                            .i(used(), 8));
        }

        // Trials from x until one lowers F enough, or none can.
        bool accepted = false;
        bool again = false;  // a trial was rejected at the step sfail, F there ffail
        double sfail[maxvar + 1];
        double ffail = 0;
        int nfail = 0;
        // The rounding of F: a difference of predictions below it says
        // nothing about which model is right.
        const double fnoise = 10 * std::sqrt(static_cast<double>(m)) * eps * f;
        for (;;) {
            // The augmented model's Newton step where that model is chosen
            // and the step lies within the region; the Levenberg-Marquardt
            // step of the linear model otherwise.
            bool aug = false;
            if (augmodel && augok) {
                for (int j = 1; j <= n; ++j) wa2[j] = diag[j] * saug[j];
                aug = vdlnrm(n, wa2) <= delta;
            }
            if (aug) {
                for (int j = 1; j <= n; ++j) {
                    s[j] = saug[j];
                    wa2[j] = diag[j] * s[j];
                }
            } else {
                vdlpar(n, w.fac.rmat, w.fac.ipvt, diag, w.fac.qtf, delta, par, wa1, sdiag, wa2,
                       wa3);
                for (int j = 1; j <= n; ++j) {
                    s[j] = -wa1[j];
                    wa2[j] = diag[j] * s[j];
                }
            }
            const double pnorm = vdlnrm(n, wa2);
            if (fresh) delta = std::min(delta, pnorm);
            fresh = false;
            model(w, s, wa3);
            // The actual and the predicted relative decrease of F; the
            // prediction is the linear model's for the step s (an
            // accelerated step is to reach it better, not to predict more),
            // or for the augmented model's step that model's: the linear
            // one's less s'S s.
            const double temp1 = vdlnrm(n, wa3) / fnorm;
            const double temp2 = std::sqrt(par) * pnorm / fnorm;
            double prered = temp1 * temp1 + 2 * (temp2 * temp2);
            double dirder = -(temp1 * temp1 + temp2 * temp2);
            // Both models' predicted decreases of F for s, for the choice
            // between them: |r|^2 - |r + J s|^2 = -2 g's - |J s|^2, from
            // Q'r and R P's, and that less s'S s.
            double predgn = 0;
            double sss = 0;
            if (anysec) {
                double gs = 0;
                for (int j = 1; j <= n; ++j) gs = gs + w.fac.qtf[j] * wa3[j];
                const double js = vdlnrm(n, wa3);
                predgn = -2 * gs - js * js;
                sss = sts(n, smat, s);
                if (aug) {
                    prered = (predgn - sss) / f;
                    dirder = gs / f;
                }
            }
            double actred = -1;
            double ratio = 0;
            bool ok = false;
            bool refused = false;  // the acceleration refused the step
            double fnorm1 = 0;
            double ft = 0;
            // (The acceleration needs R of J alone: not with the limits'
            // curvature in it.)
            if (((iter >= accelfrom && par > 0) || run.accelall) && !w.fac.curved && !aug) {
                if (used() + 2 > maxcalls) {
                    run.end = LsqEnd::calls;
                    break;
                }
                if (!acceleration(w, x, s, wa3, par, diag, a)) {
                    refused = true;
                } else {
                    for (int j = 1; j <= n; ++j) wa1[j] = diag[j] * a[j];
                    if (vdlnrm(n, wa1) <= accmax * pnorm) {
                        for (int j = 1; j <= n; ++j) s[j] = s[j] + 0.5 * a[j];
                    } else {
                        refused = true;
                    }
                }
            }
            if (refused) {
                for (int j = 1; j <= n; ++j) xint[j] = x[j];
                vdinex(xint);
                delta = 0.5 * delta;
                par = 2 * par;
            } else {
                // A trial at the point of the trial just rejected (the
                // region shrank, but not below the Gauss-Newton step) has
                // its residuals already, still in w.rt.
                bool same = again;
                for (int j = 1; j <= n && same; ++j) same = s[j] == sfail[j];
                if (!same && used() + 1 > maxcalls) {
                    run.end = LsqEnd::calls;
                    break;
                }
                for (int j = 1; j <= n; ++j) xint[j] = x[j] + s[j];
                vdinex(xint);
                ft = same ? ffail : vdlres(w, w.rt.data());
                fnorm1 = std::sqrt(ft);
                ok = std::isfinite(ft);
                if (ok && 0.1 * fnorm1 < fnorm) actred = 1 - (fnorm1 / fnorm) * (fnorm1 / fnorm);
                ratio = prered != 0 ? actred / prered : 0;
                if (ok && anysec) {
                    const double act = f - ft;
                    const double erraug = std::fabs(act - (predgn - sss));
                    augmodel = (aug || par == 0) && std::fabs(sss) > fnoise &&
                               std::fabs(sss) >= secslow * std::fabs(predgn) &&
                               erraug < std::fabs(act - predgn) &&
                               erraug <= secacc * std::fabs(act);
                }
                // A ratio that is not a number (a prediction of inf times 0,
                // once par has overflowed) is a failed trial like any other:
                // the region must shrink, or a trial repeated at the point
                // just rejected, which costs no call, would repeat forever.
                if (!(ratio > 0.25)) {
                    double temp = actred >= 0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
                    if (!ok || 0.1 * fnorm1 >= fnorm || !(temp >= 0.1)) temp = 0.1;
                    delta = temp * std::min(delta, pnorm / 0.1);
                    par = par / temp;
                } else if (par == 0 || ratio >= 0.75) {
                    delta = pnorm / 0.5;
                    par = 0.5 * par;
                }
                if (ratio >= 1e-4) {
                    for (int j = 1; j <= n; ++j) {
                        x[j] = xint[j];
                        run.last[j] = s[j];
                        wa2[j] = diag[j] * x[j];
                    }
                    xnorm = vdlnrm(n, wa2);
                    std::swap(w.r, w.rt);
                    f = ft;
                    fnorm = fnorm1;
                    vd7min.amin = f;
                    ++iter;
                    accepted = true;
                    moved = true;
                } else {
                    for (int j = 1; j <= n; ++j) {
                        xint[j] = x[j];
                        sfail[j] = s[j];
                    }
                    vdinex(xint);
                    again = true;
                    ffail = ft;
                }
            }
            if (!refused && std::fabs(actred) <= eps && prered <= eps && 0.5 * ratio <= 1)
                stalled = true;
            if (delta <= eps * xnorm) {
                stalled = true;
                // The region has shrunk to nothing where the linear model
                // still promises more than the residuals' rounding hides.
                run.collapsed = edm > noisy * f;
            }
            if (!accepted && edm <= noisy * f) {
                ++nfail;
                if ((!w.fac.central && w.rjac == nullptr) || nfail >= 3) stalled = true;
            }
            if (accepted || stalled) break;
        }
        if (run.end == LsqEnd::calls) break;
        // Gauss-Newton converges linearly where the residuals do not vanish:
        // EDM falls by about the same factor from one Jacobian to the next.
        // When that factor is small (the prediction then errs by little) and
        // puts the next EDM below its tolerance, the next Jacobian is the one
        // the fit ends on, and forward differences there would only be
        // followed by central ones at the same point: it is taken by central
        // differences at once, with the fresh region the switch always has.
        if (accepted && !stalled && !w.fac.central && w.rjac == nullptr && !fwdok) {
            if (edmprev > 0 && edm <= rapid * edmprev &&
                edm * (edm / edmprev) <= std::max(tol * f / dof, eps * f))
                tocentral();
            edmprev = edm;
        }
        if (stalled) {
            stalled = false;
            if (!w.fac.central && w.rjac == nullptr) {
                tocentral();
                continue;
            }
            if (!accepted) {
                run.end = LsqEnd::accuracy;
                break;
            }
            finish = true;
        }
        if (p >= 3) vdprin(3, vd7min.amin);
    }
    for (int j = 1; j <= n; ++j) xint[j] = x[j];
    vdinex(xint);
    run.f = f;
    run.iter = iter;
}

}  // namespace veldan
