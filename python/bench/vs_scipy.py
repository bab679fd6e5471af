"""Veldan's MIGRAD against scipy.optimize.minimize on the same Python
functions, in one process: calls of the function, wall time, and what the
binding adds to each call.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/vs_scipy.py

prints the table in the README.  Problems: the extended Rosenbrock function
in 2, 10 and 30 dimensions from (-1.2, 1, -1.2, 1, ...), and a least-squares
fit of an exponential plus a constant to 1000 points.  scipy runs BFGS and,
with bounds, L-BFGS-B, both with their own finite-difference gradients, as
MIGRAD uses its own.

First table: calls (of the Python function), ms (wall time of the whole
minimization, the best of several runs) and f (the function value found),
for MIGRAD with the default strategy 1 (which ends by verifying the
minimum with a full second-derivative matrix), with strategy 0, and for
scipy.  Second table: the function's own time per call (timeit of f(x)),
the time of one call through the engine's callback (the array filled, the
function called, its float taken), their difference, the binding's cost,
and the wall time of a whole MIGRAD per call beyond the function's own
(the engine's arithmetic and the binding together).
"""

import math
import time
import timeit

import numpy as np
from scipy import optimize

import veldan


def rosenbrock(x):
    # The extended form: n/2 independent pairs, as the C++ benchmarks use.
    odd, even = x[0::2], x[1::2]
    return float(np.sum(100.0 * (even - odd**2) ** 2 + (1.0 - odd) ** 2))


def rosen_start(n):
    x = np.ones(n)
    x[0::2] = -1.2
    return x


def lsq_problem():
    rng = np.random.default_rng(7)
    t = np.linspace(0.0, 5.0, 1000)
    y = 3.0 * np.exp(-0.8 * t) + 0.5 + rng.normal(0, 0.05, t.size)
    return veldan.LeastSquares(t, y, 0.05, lambda t, a, b, c: a * np.exp(-b * t) + c)


def best_of(fn, reps):
    best = math.inf
    out = None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def counted(f):
    n = [0]

    def g(x):
        n[0] += 1
        return f(x)

    return g, n


def veldan_fit(f, x0, names, bounds, strategy=1):
    e = veldan.Engine(f)
    if strategy != 1:
        e.run("SET STRATEGY", strategy)
    for name, v, b in zip(names, x0, bounds):
        e.define(name, float(v), 0.1 * abs(v) if v else 0.1, b)
    r = e.migrad()
    return e, r


def scipy_fit(f, x0, method, bounds=None):
    g, n = counted(f)
    r = optimize.minimize(g, x0, method=method, bounds=bounds)
    return n[0], r.fun


def problems():
    for n in (2, 10, 30):
        yield f"Rosenbrock n={n}", rosenbrock, rosen_start(n), [(-5.0, 5.0)] * n
    cost = lsq_problem()
    yield "least squares, 1000 points", cost, np.array([1.0, 1.0, 0.0]), [(0.0, 10.0)] * 3


def main():
    rows = []
    for title, f, x0, bounds in problems():
        # A cost names its parameters (the engine binds them by name); a plain
        # function of a vector takes them by position.
        names = list(getattr(f, "names", None) or [f"p{k}" for k in range(len(x0))])
        reps = 5
        tv, (e, r) = best_of(lambda: veldan_fit(f, x0, names, [None] * len(x0)), reps)
        t0, (e0, r0) = best_of(lambda: veldan_fit(f, x0, names, [None] * len(x0), 0), reps)
        tf = min(timeit.repeat(lambda: f(x0), number=2000, repeat=7)) / 2000
        through = min(e._core.time_calls(f, 2000) for _ in range(7))
        tb, (nb, fb) = best_of(lambda: scipy_fit(f, x0, "BFGS"), reps)
        tl, (nl, fl) = best_of(lambda: scipy_fit(f, x0, "L-BFGS-B", bounds), reps)
        rows.append(
            (
                title,
                r.ncalls,
                tv * 1e3,
                f"{r.minimum:.3g}" + ("" if r.minstat == 1 else f" ({r.cstatus.lower()})"),
                (tv / r.ncalls - tf) * 1e6,
                tf * 1e6,
                through * 1e6,
                r0.ncalls,
                t0 * 1e3,
                f"{r0.minimum:.3g}" + ("" if r0.minstat == 1 else f" ({r0.cstatus.lower()})"),
                nb,
                tb * 1e3,
                fb,
                nl,
                tl * 1e3,
                fl,
            )
        )
    print(
        "| problem | MIGRAD calls | ms | f | strategy 0 calls | ms | f "
        "| BFGS calls | ms | f | L-BFGS-B calls | ms | f |"
    )
    print("|" + "---|" * 13)
    for t, nv, tv, fv, ov, fo, th, n0, t0, f0, nb, tb, fb, nl, tl, fl in rows:
        print(
            f"| {t} | {nv} | {tv:.2f} | {fv} | {n0} | {t0:.2f} | {f0} "
            f"| {nb} | {tb:.2f} | {fb:.3g} | {nl} | {tl:.2f} | {fl:.3g} |"
        )
    print()
    print("| problem | function's own us/call | through the binding us/call | binding us/call "
          "| MIGRAD us/call beyond the function |")
    print("|" + "---|" * 5)
    for t, nv, tv, fv, ov, fo, th, *_ in rows:
        print(f"| {t} | {fo:.3f} | {th:.3f} | {th - fo:+.3f} | {ov:.2f} |")


if __name__ == "__main__":
    main()
