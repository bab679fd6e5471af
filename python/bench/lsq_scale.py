"""A least-squares fit at scale: m residuals (10^5 by default) of a model of
10 parameters, computed by vectorised numpy, fitted by Veldan's
Engine.least_squares and, in the same run on the same residual function, by
scipy.optimize.least_squares (trf and lm, their defaults and tight
tolerances).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/lsq_scale.py

prints for each method the wall time of the fit (best of --repeat runs),
the calls of the residual function, the time spent inside it, the time
outside it (the method's own work) per call and per residual, and the
chi-square against Veldan's.  With --sizes the engine's own work is
measured at several m: it stays linear in m when the time outside the
residuals per call and residual stays flat.
"""

import argparse
import sys
import time

import numpy as np
from scipy.optimize import least_squares

TRUE = np.array([1.0, 0.3, 2.0, 0.8, 1.5, 5.0, 0.7, 0.5, 2.2, 0.4])
START = TRUE * np.array([1.2, 0.8, 1.1, 1.3, 0.8, 1.05, 1.2, 0.8, 1.02, 1.5])


def model(p, x):
    return (
        p[0]
        + p[1] * x
        + p[2] * np.exp(-p[3] * x)
        + p[4] * np.exp(-0.5 * ((x - p[5]) / p[6]) ** 2)
        + p[7] * np.sin(p[8] * x + p[9])
    )


class Residuals:
    def __init__(self, m, seed=1):
        rng = np.random.default_rng(seed)
        self.x = np.linspace(0.0, 10.0, m)
        self.sigma = 0.1
        self.y = model(TRUE, self.x) + rng.normal(0.0, self.sigma, m)
        self.calls = 0
        self.inside = 0.0

    def __call__(self, p):
        t = time.perf_counter()
        r = (self.y - model(p, self.x)) / self.sigma
        self.inside += time.perf_counter() - t
        self.calls += 1
        return r


def run_veldan(res):
    import veldan

    class Cost:
        ndata = len(res.y)

        def residuals(self, p):
            return res(p)

        def __call__(self, p):
            r = res(p)
            return float(r @ r)

    e = veldan.Engine(Cost())
    for k, v in enumerate(START):
        e.define(f"p{k}", v, 0.1 * abs(v))
    r = e.least_squares()
    return np.array(r.values), r.valid


def run_scipy(res, method, tight):
    kw = dict(ftol=1e-15, xtol=1e-15, gtol=1e-15) if tight else {}
    out = least_squares(res, START, method=method, **kw)
    return out.x, out.success


METHODS = {
    "Veldan": run_veldan,
    "scipy trf": lambda r: run_scipy(r, "trf", False),
    "scipy lm": lambda r: run_scipy(r, "lm", False),
    "trf tight": lambda r: run_scipy(r, "trf", True),
    "lm tight": lambda r: run_scipy(r, "lm", True),
}


def measure(m, name, repeat):
    best = None
    for _ in range(repeat):
        res = Residuals(m)
        t = time.perf_counter()
        p, ok = METHODS[name](res)
        wall = time.perf_counter() - t
        r = res(p)
        chi2 = float(r @ r)
        row = (wall, res.calls - 1, res.inside, chi2, ok)
        if best is None or wall < best[0]:
            best = row
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--m", type=int, default=100000, help="residuals (default 100000)")
    ap.add_argument("--repeat", type=int, default=3, help="runs per method, the fastest kept")
    ap.add_argument("--sizes", default="", help="comma-separated m for Veldan's scaling, e.g. "
                    "10000,100000,1000000")
    args = ap.parse_args()

    print(f"m = {args.m} residuals, 10 parameters; wall time the best of {args.repeat} runs.\n")
    print(f"{'method':<10} {'wall s':>8} {'calls':>6} {'in resid s':>10} {'outside s':>9} "
          f"{'ns/call/resid':>13} {'chi2 - Veldan':>13} ok")
    ref = None
    for name in METHODS:
        wall, calls, inside, chi2, ok = measure(args.m, name, args.repeat)
        if ref is None:
            ref = chi2
        own = wall - inside
        per = 1e9 * own / max(calls, 1) / args.m
        print(f"{name:<10} {wall:8.3f} {calls:6d} {inside:10.3f} {own:9.3f} {per:13.2f} "
              f"{chi2 - ref:13.3g} {'yes' if ok else 'no'}")

    if args.sizes:
        print("\nVeldan's own work (outside the residuals) per call and residual:")
        print(f"{'m':>9} {'wall s':>8} {'calls':>6} {'outside s':>9} {'ns/call/resid':>13}")
        for m in (int(v) for v in args.sizes.split(",")):
            wall, calls, inside, _, _ = measure(m, "Veldan", args.repeat)
            own = wall - inside
            print(f"{m:>9} {wall:8.3f} {calls:6d} {own:9.3f} {1e9 * own / calls / m:13.2f}")


if __name__ == "__main__":
    sys.exit(main())
