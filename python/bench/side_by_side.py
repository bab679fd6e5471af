"""Four everyday fits with Veldan, lmfit and scipy side by side, in one run:
values, parabolic errors, asymmetric errors, calls of the function, wall
time and lines of user code.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/side_by_side.py

prints the tables of docs/python/comparison.md.  The fits:

A. A Gaussian peak on a linear background, 2000 events in 50 bins: (A1) a
   binned Poisson likelihood of the counts, (A2) a chi-square of the counts
   with errors sqrt(n).
B. An exponential lifetime from 500 unbinned decay times.
C. Two straight lines sharing their slope (a simultaneous chi-square fit).
D. A signal fraction near its limit of 0: 300 events, a narrow Gaussian on a
   flat background, 2 % signal, the fraction limited to [0, 1].

Each tool is used as its documentation shows, with its defaults: lmfit's
Model and minimize (leastsq, which scales the errors by sqrt(chi2/ndf); a
scalar objective for a likelihood, method "nelder", which gives no errors
without numdifftools) and conf_interval for asymmetric errors of the
chi-square fits; scipy's curve_fit (absolute_sigma False: scaled errors
too), least_squares and minimize (BFGS or L-BFGS-B, errors from their
approximate inverse Hessian), which has no asymmetric errors.  The reference
row is independent of all three: closed forms where there are (B, C), else
the likelihood-ratio interval of a profile computed here with scipy's
Nelder-Mead at a tight tolerance and brentq.

Veldan runs MIGRAD and HESSE (the row "veldan"), then MINOS ("veldan +
MINOS"); for the least-squares fits A2 and C also its Levenberg-Marquardt
minimizer least_squares() alone ("veldan least_squares"), with HESSE, then
with MINOS;
lines count the whole function, MINOS included.  Times are the best
of 5 runs of the whole user code (minimization and errors); calls count
every call of the user's function or residuals.
"""

import inspect
import math
import time
import warnings

import lmfit
import numpy as np
from scipy import optimize, special

import veldan

warnings.simplefilter("ignore")  # the tools' own warnings are not the point here

RNG = np.random.default_rng(2024)

# -- data -----------------------------------------------------------------

EDGES = np.linspace(0.0, 10.0, 51)
CENTRES = 0.5 * (EDGES[1:] + EDGES[:-1])
WIDTH = EDGES[1] - EDGES[0]
# The background's density rises linearly from 1 to 2 over the range: drawn
# by the inverse of its distribution function.
_u = RNG.uniform(0, 1, 1500)
_ev = np.concatenate([RNG.normal(4.0, 0.6, 500), (-1 + np.sqrt(1 + 0.2 * _u * 15)) / 0.1])
COUNTS = np.histogram(_ev, EDGES)[0].astype(float)

TIMES = RNG.exponential(2.0, 500)

X1, X2 = np.linspace(0, 5, 20), np.linspace(1, 8, 15)
Y1 = 1.0 + 0.5 * X1 + RNG.normal(0, 0.3, X1.size)
Y2 = -2.0 + 0.5 * X2 + RNG.normal(0, 0.5, X2.size)

MIX = np.concatenate([RNG.normal(0.0, 0.1, 6), RNG.uniform(-1, 1, 294)])


def peak_counts(x, ns, mu, sigma, b0, b1):
    # Expected counts per bin at the bin centres (bins narrow against sigma).
    g = np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)
    return WIDTH * (ns * g + b0 + b1 * x)


def peak_scaled_cdf(x, ns, mu, sigma, b0, b1):
    return ns * 0.5 * (1 + special.erf((x - mu) / (math.sqrt(2) * sigma))) + b0 * x + 0.5 * b1 * x**2


def mix_density(x, f):
    return f * np.exp(-0.5 * (x / 0.1) ** 2) / (math.sqrt(2 * math.pi) * 0.1) + (1 - f) * 0.5


START_A = dict(ns=300.0, mu=3.5, sigma=1.0, b0=100.0, b1=10.0)
NAMES_A = tuple(START_A)


def pois_nll(p):
    mu = np.maximum(np.diff(peak_scaled_cdf(EDGES, *p)), 1e-300)
    return float(np.sum(mu - COUNTS * np.log(mu)))


def chi2_a(p):
    e = np.sqrt(np.maximum(COUNTS, 1.0))
    r = (COUNTS - peak_counts(CENTRES, *p)) / e
    return float(r @ r)


def nll_b(tau):
    return float(np.sum(np.log(tau) + TIMES / tau))


def nll_d(f):
    return float(-np.sum(np.log(np.maximum(mix_density(MIX, f), 1e-300))))


class Count:
    def __init__(self, f):
        self.f, self.n = f, 0

    def __call__(self, *a, **k):
        self.n += 1
        return self.f(*a, **k)


# -- the user code of each tool ---------------------------------------------
# Every function below is what a user writes for one fit with one tool; its
# lines are counted.  Each returns (values, errors, asymmetric errors, calls).


def veldan_a1(asym=True):
    cost = veldan.ExtendedBinnedNLL(COUNTS, EDGES, peak_scaled_cdf)
    e = veldan.Engine(cost, **START_A)
    e.migrad()
    e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def lmfit_a1():
    # No likelihood in lmfit: the histogram as a chi-square (Neyman).
    model = lmfit.Model(peak_counts)
    r = model.fit(COUNTS, x=CENTRES, weights=1 / np.sqrt(np.maximum(COUNTS, 1)), **START_A)
    return r.best_values, {k: v.stderr for k, v in r.params.items()}, None, r.nfev


def scipy_a1():
    f = Count(pois_nll)
    r = optimize.minimize(f, list(START_A.values()), method="BFGS")
    errs = np.sqrt(np.diag(r.hess_inv))
    return dict(zip(NAMES_A, r.x)), dict(zip(NAMES_A, errs)), None, f.n


def veldan_a2(asym=True):
    e_n = np.sqrt(np.maximum(COUNTS, 1.0))
    e = veldan.Engine(veldan.LeastSquares(CENTRES, COUNTS, e_n, peak_counts), **START_A)
    e.migrad()
    e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def veldan_a2_lsq(asym=True, hesse=True):
    e_n = np.sqrt(np.maximum(COUNTS, 1.0))
    e = veldan.Engine(veldan.LeastSquares(CENTRES, COUNTS, e_n, peak_counts), **START_A)
    e.least_squares()
    if hesse:
        e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def lmfit_a2():
    model = lmfit.Model(peak_counts)
    r = model.fit(COUNTS, x=CENTRES, weights=1 / np.sqrt(np.maximum(COUNTS, 1)), **START_A)
    ci = lmfit.conf_interval(r, r, sigmas=[1])
    asym = {k: (v[0][1] - v[1][1], v[2][1] - v[1][1]) for k, v in ci.items()}
    return r.best_values, {k: v.stderr for k, v in r.params.items()}, asym, r.nfev


def scipy_a2():
    f = Count(peak_counts)
    p, cov = optimize.curve_fit(f, CENTRES, COUNTS, list(START_A.values()), sigma=np.sqrt(np.maximum(COUNTS, 1)))
    return dict(zip(NAMES_A, p)), dict(zip(NAMES_A, np.sqrt(np.diag(cov)))), None, f.n


def veldan_b(asym=True):
    e = veldan.Engine(veldan.UnbinnedNLL(TIMES, lambda t, tau: np.exp(-t / tau) / tau), tau=1.0)
    e.migrad()
    e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def lmfit_b():
    f = Count(lambda p: nll_b(p["tau"].value))
    params = lmfit.Parameters()
    params.add("tau", 1.0, min=0.01)
    r = lmfit.minimize(f, params, method="nelder")
    return {"tau": r.params["tau"].value}, {"tau": r.params["tau"].stderr}, None, f.n


def scipy_b():
    f = Count(lambda p: nll_b(p[0]))
    r = optimize.minimize(f, [1.0], method="L-BFGS-B", bounds=[(0.01, None)])
    err = math.sqrt(r.hess_inv.todense()[0, 0])
    return {"tau": r.x[0]}, {"tau": err}, None, f.n


def veldan_c(asym=True):
    c1 = veldan.LeastSquares(X1, Y1, 0.3, lambda x, a1, s: a1 + s * x)
    c2 = veldan.LeastSquares(X2, Y2, 0.5, lambda x, a2, s: a2 + s * x)
    e = veldan.Engine(c1 + c2, a1=0.0, s=1.0, a2=0.0)
    e.migrad()
    e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def veldan_c_lsq(asym=True, hesse=True):
    c1 = veldan.LeastSquares(X1, Y1, 0.3, lambda x, a1, s: a1 + s * x)
    c2 = veldan.LeastSquares(X2, Y2, 0.5, lambda x, a2, s: a2 + s * x)
    e = veldan.Engine(c1 + c2, a1=0.0, s=1.0, a2=0.0)
    e.least_squares()
    if hesse:
        e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def lmfit_c():
    def residual(p):
        r1 = (Y1 - p["a1"] - p["s"] * X1) / 0.3
        r2 = (Y2 - p["a2"] - p["s"] * X2) / 0.5
        return np.concatenate([r1, r2])

    params = lmfit.Parameters()
    params.add_many(("a1", 0.0), ("s", 1.0), ("a2", 0.0))
    mini = lmfit.Minimizer(residual, params)
    r = mini.minimize()
    ci = lmfit.conf_interval(mini, r, sigmas=[1])
    asym = {k: (v[0][1] - v[1][1], v[2][1] - v[1][1]) for k, v in ci.items()}
    return {k: v.value for k, v in r.params.items()}, {k: v.stderr for k, v in r.params.items()}, asym, r.nfev


def scipy_c():
    def residual(p):
        return np.concatenate([(Y1 - p[0] - p[1] * X1) / 0.3, (Y2 - p[2] - p[1] * X2) / 0.5])

    f = Count(residual)
    r = optimize.least_squares(f, [0.0, 1.0, 0.0])
    cov = np.linalg.inv(r.jac.T @ r.jac)
    names = ("a1", "s", "a2")
    return dict(zip(names, r.x)), dict(zip(names, np.sqrt(np.diag(cov)))), None, f.n


def veldan_d(asym=True):
    cost = veldan.UnbinnedNLL(MIX, mix_density, limits={"f": (0, 1)})
    e = veldan.Engine(cost, f=0.1)
    e.migrad()
    e.hesse()
    if asym:
        e.minos()
    return e.values, e.errors, e.minos_errors if asym else None, e.status().ncalls


def lmfit_d():
    f = Count(lambda p: nll_d(p["f"].value))
    params = lmfit.Parameters()
    params.add("f", 0.1, min=0, max=1)
    r = lmfit.minimize(f, params, method="nelder")
    return {"f": r.params["f"].value}, {"f": r.params["f"].stderr}, None, f.n


def scipy_d():
    f = Count(lambda p: nll_d(p[0]))
    r = optimize.minimize(f, [0.1], method="L-BFGS-B", bounds=[(0, 1)])
    err = math.sqrt(r.hess_inv.todense()[0, 0])
    return {"f": r.x[0]}, {"f": err}, None, f.n


# -- the reference --------------------------------------------------------


def profile_interval(cost, best, i, up, lo_bound=-np.inf):
    """The likelihood-ratio interval of parameter i: where the cost,
    minimized over the others, rises by up (Nelder-Mead at a tight
    tolerance, brentq on the rise)."""
    best = np.asarray(best, dtype=float)
    fmin = cost(best)
    others = [k for k in range(len(best)) if k != i]

    def prof(v):
        if not others:
            return cost(np.array([v])) - fmin - up

        def g(q):
            p = best.copy()
            p[i] = v
            p[others] = q
            return cost(p)

        r = optimize.minimize(g, best[others], method="Nelder-Mead", options=dict(xatol=1e-10, fatol=1e-12, maxiter=40000, maxfev=40000))
        return r.fun - fmin - up

    step = max(abs(best[i]) * 0.05, 1e-3)
    hi = best[i] + step
    while prof(hi) < 0:
        hi = best[i] + 2 * (hi - best[i])
    lo = best[i] - step
    while lo > lo_bound and prof(lo) < 0:
        lo = best[i] - 2 * (best[i] - lo)
    upper = optimize.brentq(prof, best[i], hi, xtol=1e-10) - best[i]
    if lo <= lo_bound and prof(lo_bound) < 0:
        lower = math.nan  # the interval reaches the limit
    else:
        lower = optimize.brentq(prof, max(lo, lo_bound), best[i], xtol=1e-10) - best[i]
    return lower, upper


def reference():
    out = {}
    # A1, A2: profiles of the costs themselves.
    for key, cost, up in (("A1", pois_nll, 0.5), ("A2", chi2_a, 1.0)):
        r = optimize.minimize(cost, list(START_A.values()), method="Nelder-Mead", options=dict(xatol=1e-10, fatol=1e-12, maxiter=40000, maxfev=40000))
        r = optimize.minimize(cost, r.x, method="BFGS", options=dict(gtol=1e-10))
        h = np.linalg.inv(_hessian(cost, r.x)) * 2 * up
        asym = {n: profile_interval(cost, r.x, i, up) for i, n in enumerate(NAMES_A)}
        out[key] = (dict(zip(NAMES_A, r.x)), dict(zip(NAMES_A, np.sqrt(np.diag(h)))), asym)
    # B: tau-hat = the mean, error tau/sqrt(n); the interval from
    # n (log tau + mean / tau) rising by 1/2.
    n, m = len(TIMES), TIMES.mean()

    def rise(t):
        return n * (math.log(t) + m / t) - n * (math.log(m) + 1) - 0.5

    out["B"] = (
        {"tau": m},
        {"tau": m / math.sqrt(n)},
        {"tau": (optimize.brentq(rise, 0.5 * m, m) - m, optimize.brentq(rise, m, 2 * m) - m)},
    )
    # C: the normal equations; a linear model's intervals are its errors.
    d = np.zeros((35, 3))
    d[:20, 0], d[:20, 1], d[20:, 2], d[20:, 1] = 1, X1, 1, X2
    w = np.diag(1 / np.r_[np.full(20, 0.3), np.full(15, 0.5)] ** 2)
    cov = np.linalg.inv(d.T @ w @ d)
    best = cov @ d.T @ w @ np.r_[Y1, Y2]
    err = np.sqrt(np.diag(cov))
    names = ("a1", "s", "a2")
    out["C"] = (dict(zip(names, best)), dict(zip(names, err)), {k: (-e, e) for k, e in zip(names, err)})
    # D: one parameter: the cost itself, bounded at 0.
    r = optimize.minimize_scalar(nll_d, bounds=(0, 1), method="bounded", options=dict(xatol=1e-12))
    fhat = r.x
    h = _hessian(lambda p: nll_d(p[0]), np.array([max(fhat, 1e-3)]))
    out["D"] = ({"f": fhat}, {"f": math.sqrt(1 / h[0, 0])}, {"f": profile_interval(lambda p: nll_d(p[0]), [fhat], 0, 0.5, lo_bound=0.0)})
    return out


def _hessian(f, x, rel=1e-4):
    x = np.asarray(x, dtype=float)
    k = len(x)
    h = np.zeros((k, k))
    s = np.maximum(np.abs(x) * rel, 1e-6)
    for i in range(k):
        for j in range(k):
            def at(di, dj):
                p = x.copy()
                p[i] += di * s[i]
                p[j] += dj * s[j]
                return f(p)

            h[i, j] = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * s[i] * s[j])
    return h


# -- the run ----------------------------------------------------------------


def lines_of(fn):
    src = inspect.getsource(fn).splitlines()[1:]  # without the def line
    return sum(1 for ln in src if ln.strip() and not ln.strip().startswith("#"))


def best_of(fn, reps=5):
    best, out = math.inf, None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


# The least-squares fits also with Veldan's Levenberg-Marquardt minimizer.
LSQ = {"A2": veldan_a2_lsq, "C": veldan_c_lsq}

FITS = [
    ("A1", "peak on a background, binned likelihood", (veldan_a1, lmfit_a1, scipy_a1), ("ns", "mu", "sigma")),
    ("A2", "peak on a background, chi-square", (veldan_a2, lmfit_a2, scipy_a2), ("ns", "mu", "sigma")),
    ("B", "lifetime, 500 unbinned decay times", (veldan_b, lmfit_b, scipy_b), ("tau",)),
    ("C", "two lines sharing a slope", (veldan_c, lmfit_c, scipy_c), ("a1", "s", "a2")),
    ("D", "signal fraction near its limit 0", (veldan_d, lmfit_d, scipy_d), ("f",)),
]


def fmt_asym(a):
    if a is None:
        return "—"
    lo, hi = a
    los = "limit" if (isinstance(lo, float) and math.isnan(lo)) else f"{lo:+.4g}"
    his = "limit" if (isinstance(hi, float) and math.isnan(hi)) else f"{hi:+.4g}"
    return f"{los} / {his}"


def main():
    ref = reference()
    for key, title, tools, shown in FITS:
        rv, re_, ra = ref[key]
        print(f"\n**{key}. {title}** (shown: {', '.join(shown)})\n")
        print("| tool | values | parabolic errors | asymmetric errors (- / +) | calls | ms | lines |")
        print("|---|---|---|---|---:|---:|---:|")
        print(
            "| reference | "
            + ", ".join(f"{rv[n]:.6g}" for n in shown)
            + " | "
            + ", ".join(f"{re_[n]:.4g}" for n in shown)
            + " | "
            + "; ".join(fmt_asym(ra[n]) for n in shown)
            + " | | | |"
        )
        runs = [("veldan", lambda: tools[0](asym=False), tools[0]), ("veldan + MINOS", tools[0], tools[0])]
        if key in LSQ:
            lsq = LSQ[key]
            runs += [("veldan least_squares", lambda lsq=lsq: lsq(asym=False, hesse=False), lsq),
                     ("veldan least_squares + HESSE", lambda lsq=lsq: lsq(asym=False), lsq),
                     ("veldan least_squares + HESSE + MINOS", lsq, lsq)]
        runs += [("lmfit", tools[1], tools[1]), ("scipy", tools[2], tools[2])]
        for tool, run, fn in runs:
            t, (vals, errs, asym, calls) = best_of(run)
            v = ", ".join(f"{vals[n]:.6g}" for n in shown)
            e = ", ".join("—" if errs.get(n) is None else f"{errs[n]:.4g}" for n in shown)
            a = "—" if asym is None else "; ".join(fmt_asym(asym[n]) for n in shown)
            print(f"| {tool} | {v} | {e} | {a} | {calls} | {1e3 * t:.1f} | {lines_of(fn)} |")


if __name__ == "__main__":
    main()
