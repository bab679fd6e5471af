"""Fits with and without the model's derivatives: Veldan's cost classes
given ``grad=`` against the same costs without, and scipy with its ``jac``,
in one process.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/grad_fits.py

prints the table of docs/speed/autodiff.md.  The fits are the everyday ones
of python/bench/side_by_side.py (A1 a binned Poisson likelihood of a
Gaussian peak on a linear background, A2 a chi-square of the same counts,
B an exponential lifetime from 500 decay times, C two straight lines
sharing their slope) and E, a Gaussian peak on an exponential from 10^6
unbinned events (an extended likelihood of 5 parameters).

Rows: Veldan's MIGRAD + HESSE without derivatives; with them (the cost's
gradient after the engine's check of the first one, and HESSE from
gradients); Engine.least_squares with the cost's Jacobian, for the
chi-square fits; scipy.optimize.minimize (BFGS with jac) and, for the
chi-square fits, scipy.optimize.least_squares with jac.  calls counts every
call of a cost, a model, a gradient or a Jacobian (a call with its gradient
counts as two); ms is the best of several runs of the whole fit, errors
included for Veldan; f is the minimum reached.
"""

import math
import time

import numpy as np
from scipy import optimize, special

import veldan

RNG = np.random.default_rng(2024)
SQ2PI = math.sqrt(2 * math.pi)

# -- data, as side_by_side.py makes them -----------------------------------
EDGES = np.linspace(0.0, 10.0, 51)
CENTRES = 0.5 * (EDGES[1:] + EDGES[:-1])
WIDTH = EDGES[1] - EDGES[0]
_u = RNG.uniform(0, 1, 1500)
_ev = np.concatenate([RNG.normal(4.0, 0.6, 500), (-1 + np.sqrt(1 + 0.2 * _u * 15)) / 0.1])
COUNTS = np.histogram(_ev, EDGES)[0].astype(float)
TIMES = RNG.exponential(2.0, 500)
X1, X2 = np.linspace(0, 5, 20), np.linspace(1, 8, 15)
Y1 = 1.0 + 0.5 * X1 + RNG.normal(0, 0.3, X1.size)
Y2 = -2.0 + 0.5 * X2 + RNG.normal(0, 0.5, X2.size)
# E: 10^6 events in [0, 10], 10 % a Gaussian at 5 (width 0.5), the rest
# exponential with slope 0.3.
_nsig = 100_000
_bkg = -np.log(1 - RNG.uniform(0, 1, 900_000) * (1 - math.exp(-3.0))) / 0.3
EVENTS = np.concatenate([RNG.normal(5.0, 0.5, _nsig), _bkg])
EVENTS = EVENTS[(EVENTS >= 0) & (EVENTS <= 10)]


class Count:
    def __init__(self, f, weight=1):
        self.f, self.n, self.w = f, 0, weight

    def __call__(self, *a, **k):
        self.n += self.w
        return self.f(*a, **k)


# -- models and their derivatives -------------------------------------------
def gauss(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (SQ2PI * sigma)


def peak_counts(x, ns, mu, sigma, b0, b1):
    return WIDTH * (ns * gauss(x, mu, sigma) + b0 + b1 * x)


def peak_counts_grad(x, ns, mu, sigma, b0, b1):
    g = gauss(x, mu, sigma)
    z = (x - mu) / sigma
    return WIDTH * np.array([g, ns * g * z / sigma, ns * g * (z * z - 1) / sigma, np.ones_like(x), x])


def peak_cdf(x, ns, mu, sigma, b0, b1):
    return ns * 0.5 * (1 + special.erf((x - mu) / (math.sqrt(2) * sigma))) + b0 * x + 0.5 * b1 * x**2


def peak_cdf_grad(x, ns, mu, sigma, b0, b1):
    g = gauss(x, mu, sigma)
    phi = 0.5 * (1 + special.erf((x - mu) / (math.sqrt(2) * sigma)))
    return np.array([phi, -ns * g, -ns * g * (x - mu) / sigma, x, 0.5 * x**2])


def expo_density(t, tau):
    return np.exp(-t / tau) / tau


def expo_density_grad(t, tau):
    return np.array([expo_density(t, tau) * (t / tau - 1) / tau])


def line1(x, a1, s):
    return a1 + s * x


def line2(x, a2, s):
    return a2 + s * x


def line_grad(x, a, s):
    return np.vstack([np.ones_like(x), x])


LO, HI = 0.0, 10.0


def peak_expo(x, ns, nb, mu, sigma, lam):
    # Expected density of counts: a Gaussian and an exponential, each
    # normalised on [LO, HI].
    zs = 0.5 * (special.erf((HI - mu) / (math.sqrt(2) * sigma)) - special.erf((LO - mu) / (math.sqrt(2) * sigma)))
    ze = (math.exp(-lam * LO) - math.exp(-lam * HI)) / lam
    return ns + nb, ns * gauss(x, mu, sigma) / zs + nb * np.exp(-lam * x) / ze


def peak_expo_grad(x, ns, nb, mu, sigma, lam):
    s2 = math.sqrt(2) * sigma
    zs = 0.5 * (special.erf((HI - mu) / s2) - special.erf((LO - mu) / s2))
    gh, gl = gauss(HI, mu, sigma), gauss(LO, mu, sigma)
    dzs_dmu = -(gh - gl)
    dzs_dsigma = -(gh * (HI - mu) - gl * (LO - mu)) / sigma
    ze = (math.exp(-lam * LO) - math.exp(-lam * HI)) / lam
    dze = (-LO * math.exp(-lam * LO) + HI * math.exp(-lam * HI)) / lam - ze / lam
    g = gauss(x, mu, sigma)
    z = (x - mu) / sigma
    ex = np.exp(-lam * x)
    s = g / zs
    b = ex / ze
    d = np.array(
        [
            s,
            b,
            ns * (g * z / sigma / zs - s * dzs_dmu / zs),
            ns * (g * (z * z - 1) / sigma / zs - s * dzs_dsigma / zs),
            nb * (-x * b - b * dze / ze),
        ]
    )
    return np.array([1.0, 1.0, 0.0, 0.0, 0.0]), d


# -- the fits -------------------------------------------------------------
START = {
    "A1": dict(ns=300.0, mu=3.5, sigma=1.0, b0=100.0, b1=10.0),
    "A2": dict(ns=300.0, mu=3.5, sigma=1.0, b0=100.0, b1=10.0),
    "B": dict(tau=1.0),
    "C": dict(a1=0.0, s=1.0, a2=0.0),
    "E": dict(ns=80_000.0, nb=900_000.0, mu=4.8, sigma=0.6, lam=0.25),
}
LIMITS = {"A1": {}, "A2": {}, "B": {"tau": (0.01, 100)}, "C": {}, "E": {"mu": (1, 9), "sigma": (0.05, 5), "lam": (0.01, 2)}}


def cost_of(fit, with_grad, counters):
    def c(f, w=1):
        k = Count(f, w)
        counters.append(k)
        return k

    g = (lambda f: c(f)) if with_grad else (lambda f: None)
    e = np.sqrt(np.maximum(COUNTS, 1.0))
    if fit == "A1":
        return veldan.ExtendedBinnedNLL(COUNTS, EDGES, c(peak_cdf), grad=g(peak_cdf_grad), names=tuple(START["A1"]))
    if fit == "A2":
        return veldan.LeastSquares(CENTRES, COUNTS, e, c(peak_counts), grad=g(peak_counts_grad), names=tuple(START["A2"]))
    if fit == "B":
        return veldan.UnbinnedNLL(TIMES, c(expo_density), grad=g(expo_density_grad), names=("tau",), limits=LIMITS["B"])
    if fit == "C":
        return veldan.LeastSquares(X1, Y1, 0.3, c(line1), grad=g(line_grad), names=("a1", "s")) + veldan.LeastSquares(
            X2, Y2, 0.5, c(line2), grad=g(line_grad), names=("a2", "s")
        )
    return veldan.ExtendedUnbinnedNLL(
        EVENTS, c(peak_expo), grad=g(peak_expo_grad), names=tuple(START["E"]), limits=LIMITS["E"], range=(LO, HI)
    )


def veldan_fit(fit, how):
    counters = []
    cost = cost_of(fit, how != "plain", counters)
    eng = veldan.Engine(cost, **START[fit])
    if how == "lsq":
        r = eng.least_squares()
    else:
        eng.migrad()
        r = eng.hesse(from_gradient=how == "grad")
    return sum(k.n for k in counters), r.minimum


def scipy_fit(fit, how):
    counters = []
    cost = cost_of(fit, True, counters)
    names = cost.names
    x0 = np.array([START[fit][n] for n in names])
    bounds = [LIMITS[fit].get(n, (None, None)) for n in names]
    if how == "lsq":
        r = optimize.least_squares(cost.residuals, x0, jac=cost.jacobian)
        return sum(k.n for k in counters), 2 * r.cost
    if any(b != (None, None) for b in bounds):
        r = optimize.minimize(cost, x0, jac=cost.grad, method="L-BFGS-B", bounds=bounds)
    else:
        r = optimize.minimize(cost, x0, jac=cost.grad, method="BFGS")
    return sum(k.n for k in counters), float(r.fun)


def best_of(fn, reps):
    best, out = math.inf, None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def main():
    rows = [
        ("veldan", lambda f: veldan_fit(f, "plain")),
        ("veldan, grad=", lambda f: veldan_fit(f, "grad")),
        ("veldan least_squares, grad=", lambda f: veldan_fit(f, "lsq")),
        ("scipy minimize, jac", lambda f: scipy_fit(f, "min")),
        ("scipy least_squares, jac", lambda f: scipy_fit(f, "lsq")),
    ]
    fits = ["A1", "A2", "B", "C", "E"]
    print("| fit | " + " | ".join(f"{name} calls | ms | f" for name, _ in rows) + " |")
    print("|---|" + "---|---|---|" * len(rows))
    for fit in fits:
        cells = []
        for name, run in rows:
            if "least_squares" in name and fit in ("A1", "B", "E"):
                cells.append("| | ")
                continue
            reps = 2 if fit == "E" else 5
            t, (calls, fmin) = best_of(lambda: run(fit), reps)
            cells.append(f"{calls} | {1e3 * t:.2f} | {fmin:.6g}")
        print(f"| {fit} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
