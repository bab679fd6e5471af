"""A least-squares fit at scale: m residuals (10^5 by default) of a model of
10 parameters, computed by vectorised numpy, fitted by Veldan's
Engine.least_squares and, in the same run on the same residual function, by
scipy.optimize.least_squares (trf and lm, their defaults and tight
tolerances).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/lsq_scale.py

prints for each method the wall time of the fit (the median of --repeat
runs), the calls of the residual function (and of the Jacobian, with
--jac: every method is then given the analytic Jacobian), the time spent
inside the user's functions, the time outside them (the method's own work)
per call and per residual, the chi-square against Veldan's, and the wall
time over scipy lm's.  With --tol T Veldan also runs at tolerance T (the
row "Veldan T"; scipy's defaults stop where the sum of squares falls by
less than 1e-8 of itself in a step).  With --sizes the engine's own work is measured at
several m: it stays linear in m when the time outside the residuals per
call and residual stays flat.  Pin it to one core (taskset -c N) on a
shared machine.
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
        self.jcalls = 0
        self.inside = 0.0

    def __call__(self, p):
        t = time.perf_counter()
        r = (self.y - model(p, self.x)) / self.sigma
        self.inside += time.perf_counter() - t
        self.calls += 1
        return r

    def jac(self, p):
        """The Jacobian of the residuals, one row per residual."""
        t = time.perf_counter()
        x = self.x
        e = np.exp(-p[3] * x)
        z = (x - p[5]) / p[6]
        g = np.exp(-0.5 * z * z)
        a = p[8] * x + p[9]
        c = np.cos(a)
        d = np.stack([np.ones_like(x), x, e, -p[2] * x * e, g, p[4] * g * z / p[6],
                      p[4] * g * z * z / p[6], np.sin(a), p[7] * x * c, p[7] * c], axis=1)
        d *= -1.0 / self.sigma
        self.inside += time.perf_counter() - t
        self.jcalls += 1
        return d


def run_veldan(res, jac=False, tolerance=0.0):
    import veldan

    class Cost:
        ndata = len(res.y)

        def residuals(self, p):
            return res(p)

        def __call__(self, p):
            r = res(p)
            return float(r @ r)

    class CostJ(Cost):
        def jacobian(self, p):
            return res.jac(p)

    e = veldan.Engine(CostJ() if jac else Cost())
    for k, v in enumerate(START):
        e.define(f"p{k}", v, 0.1 * abs(v))
    r = e.least_squares(tolerance=tolerance)
    return np.array(r.values), r.valid


def run_scipy(res, method, tight, jac=False):
    kw = dict(ftol=1e-15, xtol=1e-15, gtol=1e-15) if tight else {}
    if jac:
        kw["jac"] = res.jac
    out = least_squares(res, START, method=method, **kw)
    return out.x, out.success


METHODS = {
    "Veldan": run_veldan,
    "scipy trf": lambda r, j: run_scipy(r, "trf", False, j),
    "scipy lm": lambda r, j: run_scipy(r, "lm", False, j),
    "trf tight": lambda r, j: run_scipy(r, "trf", True, j),
    "lm tight": lambda r, j: run_scipy(r, "lm", True, j),
}


def run_once(m, name, jac=False):
    res = Residuals(m)
    t = time.perf_counter()
    p, ok = METHODS[name](res, jac)
    wall = time.perf_counter() - t
    inside, calls, jcalls = res.inside, res.calls, res.jcalls
    r = res(p)
    return (wall, calls, jcalls, inside, float(r @ r), ok)


def measure(m, names, repeat, jac=False):
    """The median run of each method, the methods taken in turn in every
    round, so that a load that changes during the run (a shared machine)
    falls on all of them alike."""
    rows = {name: [] for name in names}
    for _ in range(repeat):
        for name in names:
            rows[name].append(run_once(m, name, jac))
    out = {}
    for name, rs in rows.items():
        rs.sort(key=lambda row: row[0])
        out[name] = rs[len(rs) // 2]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--m", type=int, default=100000, help="residuals (default 100000)")
    ap.add_argument("--repeat", type=int, default=5, help="runs per method, the median kept")
    ap.add_argument("--jac", action="store_true", help="every method given the analytic Jacobian")
    ap.add_argument("--tol", type=float, default=0.0,
                    help="also run Veldan at this tolerance (row 'Veldan T')")
    ap.add_argument("--sizes", default="", help="comma-separated m for Veldan's scaling, e.g. "
                    "10000,100000,1000000")
    args = ap.parse_args()

    print(f"m = {args.m} residuals, 10 parameters, "
          f"{'the analytic Jacobian' if args.jac else 'finite differences'}; "
          f"wall time the median of {args.repeat} runs, the methods in turn.\n")
    if args.tol > 0:
        METHODS["Veldan T"] = lambda r, j: run_veldan(r, j, args.tol)
        print(f"Veldan T: Veldan at tolerance {args.tol:g}.\n")
    print(f"{'method':<10} {'wall s':>8} {'calls':>6} {'jac':>4} {'in user s':>10} "
          f"{'outside s':>9} {'ns/call/resid':>13} {'chi2 - Veldan':>13} {'/ lm':>5} ok")
    rows = measure(args.m, list(METHODS), args.repeat, args.jac)
    ref = rows["Veldan"][4]
    lm = rows["scipy lm"][0]
    for name, (wall, calls, jcalls, inside, chi2, ok) in rows.items():
        own = wall - inside
        per = 1e9 * own / max(calls + jcalls, 1) / args.m
        print(f"{name:<10} {wall:8.3f} {calls:6d} {jcalls:4d} {inside:10.3f} {own:9.3f} "
              f"{per:13.2f} {chi2 - ref:13.3g} {wall / lm:5.2f} {'yes' if ok else 'no'}")

    if args.sizes:
        print("\nVeldan's own work (outside the residuals) per call and residual:")
        print(f"{'m':>9} {'wall s':>8} {'calls':>6} {'outside s':>9} {'ns/call/resid':>13}")
        for m in (int(v) for v in args.sizes.split(",")):
            wall, calls, jcalls, inside, _, _ = measure(m, ["Veldan"], args.repeat, args.jac)["Veldan"]
            own = wall - inside
            n = calls + jcalls
            print(f"{m:>9} {wall:8.3f} {n:6d} {own:9.3f} {1e9 * own / n / m:13.2f}")


if __name__ == "__main__":
    sys.exit(main())
