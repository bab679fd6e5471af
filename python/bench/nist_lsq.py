"""Least-squares fits of the 27 NIST StRD nonlinear regression datasets from
both starting points, by Veldan's Engine.least_squares and, on the same
residual functions in the same run, by scipy.optimize.least_squares (methods
"trf" and "lm") and lmfit (its default, "leastsq"), all with their default
settings; with --gsl, GSL's gsl_multifit_nlinear (trust region with
Levenberg-Marquardt steps) from the C++ program vdcompare on the same data.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/nist_lsq.py \\
        --gsl build/vdcompare

prints, for every dataset and start, the log relative errors (LRE: about the
number of leading digits that agree with the certified value, 0 to 11) of
the worst parameter, of the worst standard deviation and of the residual sum
of squares, and the calls of the residual function each method made (every
call counted, those for its finite-difference Jacobian included); then a
summary per method.

Standard deviations: the certified ones are s sqrt(diag (J'J)^-1) at the
certified values with s^2 = SSR / (n - p).  Veldan's are its parabolic
errors times s (the fit runs with unit errors and UP = 1, so its error
matrix is (J'J)^-1); scipy's from the Jacobian it returns at its solution
(inverted through its singular value decomposition, as curve_fit does);
lmfit's its own stderr; GSL's from gsl_multifit_nlinear_covar.
"""

import argparse
import math
import os
import re
import subprocess
import sys

import numpy as np
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data", "nist-strd")

exp = np.exp
pi = 3.141592653589793238462643383279


# The models as tests/nist_models.h codes them: b[k-1] is parameter bk.
def _enso(b, x):
    a1, a2, a3 = 2 * pi * x / 12, 2 * pi * x / b[3], 2 * pi * x / b[6]
    return (
        b[0] + b[1] * np.cos(a1) + b[2] * np.sin(a1) + b[4] * np.cos(a2) + b[5] * np.sin(a2)
        + b[7] * np.cos(a3) + b[8] * np.sin(a3)
    )


def _gauss(b, x):
    u, v = (x - b[3]) / b[4], (x - b[6]) / b[7]
    return b[0] * exp(-b[1] * x) + b[2] * exp(-u * u) + b[5] * exp(-v * v)


def _lanczos(b, x):
    return b[0] * exp(-b[1] * x) + b[2] * exp(-b[3] * x) + b[4] * exp(-b[5] * x)


def _cubic(b, x):
    return (b[0] + b[1] * x + b[2] * x * x + b[3] * x * x * x) / (
        1 + b[4] * x + b[5] * x * x + b[6] * x * x * x
    )


def _chwirut(b, x):
    return exp(-b[0] * x) / (b[1] + b[2] * x)


def _misra1a(b, x):
    return b[0] * (1 - exp(-b[1] * x))


MODELS = {
    "Misra1a": _misra1a,
    "Chwirut2": _chwirut,
    "Chwirut1": _chwirut,
    "Lanczos3": _lanczos,
    "Gauss1": _gauss,
    "Gauss2": _gauss,
    "DanWood": lambda b, x: b[0] * x ** b[1],
    "Misra1b": lambda b, x: b[0] * (1 - (1 + b[1] * x / 2) ** -2.0),
    "Kirby2": lambda b, x: (b[0] + b[1] * x + b[2] * x * x) / (1 + b[3] * x + b[4] * x * x),
    "Hahn1": _cubic,
    "Nelson": lambda b, x: b[0] - b[1] * x[0] * exp(-b[2] * x[1]),
    "MGH17": lambda b, x: b[0] + b[1] * exp(-x * b[3]) + b[2] * exp(-x * b[4]),
    "Lanczos1": _lanczos,
    "Lanczos2": _lanczos,
    "Gauss3": _gauss,
    "Misra1c": lambda b, x: b[0] * (1 - (1 + 2 * b[1] * x) ** -0.5),
    "Misra1d": lambda b, x: b[0] * b[1] * x * (1 + b[1] * x) ** -1.0,
    "Roszman1": lambda b, x: b[0] - b[1] * x - np.arctan(b[2] / (x - b[3])) / pi,
    "ENSO": _enso,
    "MGH09": lambda b, x: b[0] * (x * x + x * b[1]) / (x * x + x * b[2] + b[3]),
    "Thurber": _cubic,
    "BoxBOD": _misra1a,
    "Rat42": lambda b, x: b[0] / (1 + exp(b[1] - b[2] * x)),
    "MGH10": lambda b, x: b[0] * exp(b[1] / (x + b[2])),
    "Eckerle4": lambda b, x: (b[0] / b[1]) * exp(-0.5 * ((x - b[2]) / b[1]) ** 2),
    "Rat43": lambda b, x: b[0] / (1 + exp(b[1] - b[2] * x)) ** (1 / b[3]),
    "Bennett5": lambda b, x: b[0] * (b[1] + x) ** (-1 / b[2]),
}


# Equivalent parameter vectors to one form (see tests/nist_models.h).
def _swap(b, sd, i, j, n):
    b[i : i + n], b[j : j + n] = b[j : j + n].copy(), b[i : i + n].copy()
    sd[i : i + n], sd[j : j + n] = sd[j : j + n].copy(), sd[i : i + n].copy()


def canon(name, b, sd):
    b, sd = np.array(b, float), np.array(sd, float)
    if name.startswith("Lanczos"):
        for _ in range(2):
            for t in range(2):
                if b[2 * t + 1] > b[2 * t + 3]:
                    _swap(b, sd, 2 * t, 2 * t + 2, 2)
    elif name.startswith("Gauss"):
        b[4], b[7] = abs(b[4]), abs(b[7])
        if b[3] > b[6]:
            _swap(b, sd, 2, 5, 3)
    elif name == "ENSO":
        if b[3] < b[6]:
            _swap(b, sd, 3, 6, 3)
    return b, sd


class Dataset:
    def __init__(self, name):
        self.name = name
        lines = open(os.path.join(DATA, name + ".dat")).read().splitlines()
        self.start = ([], [])
        self.cert, self.certsd = [], []
        for line in lines:
            m = re.match(r"\s*b(\d+)\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)", line)
            if m:
                self.start[0].append(float(m[2]))
                self.start[1].append(float(m[3]))
                self.cert.append(float(m[4]))
                self.certsd.append(float(m[5]))
            m = re.search(r"Residual Sum of Squares:\s*(\S+)", line)
            if m:
                self.ssr = float(m[1])
            m = re.match(r"\s*Data\s*\(lines\s+(\d+)\s+to\s+(\d+)\)", line)
            if m:
                lo, hi = int(m[1]), int(m[2])
        rows = np.array([[float(v) for v in lines[i - 1].split()] for i in range(lo, hi + 1)])
        self.y = rows[:, 0]
        self.x = rows[:, 1] if rows.shape[1] == 2 else rows[:, 1:].T.copy()
        self.obs = np.log(self.y) if name == "Nelson" else self.y
        self.f = MODELS[name]
        self.n = len(self.cert)
        self.m = len(self.y)

    def residuals(self, b):
        return self.obs - self.f(b, self.x)


class Counted:
    """The residual function, counting its calls."""

    def __init__(self, d):
        self.d = d
        self.calls = 0

    def __call__(self, b):
        self.calls += 1
        return self.d.residuals(np.asarray(b, float))


# The tolerances of the peers' tight runs: as far below their defaults as
# they accept (scipy's lm and lmfit refuse tolerances below epsmac).
TIGHT = 1e-15


def lre(est, cert):
    if not np.isfinite(est):
        return 0.0
    if est == cert:
        return 11.0
    d = -math.log10(abs(est - cert) / abs(cert))
    return min(max(d, 0.0), 11.0)


def svd_cov(jac):
    """(J'J)^-1 through the SVD of J, small singular values dropped as
    curve_fit drops them."""
    _, s, vt = np.linalg.svd(jac, full_matrices=False)
    keep = s > np.finfo(float).eps * max(jac.shape) * s[0]
    s, vt = s[keep], vt[keep]
    return (vt.T / s**2) @ vt


def judge(d, b, sd_unit, calls):
    """LREs of a fit: b its parameters, sd_unit the deviations for unit
    residual variance (multiplied here by s), None when there are none."""
    b = np.asarray(b, float)
    r = d.residuals(b)
    ssr = float(np.sum(r * r))
    s = math.sqrt(ssr / (d.m - d.n))
    sd = np.full(d.n, np.nan) if sd_unit is None else np.asarray(sd_unit, float) * s
    cb, csd = canon(d.name, b, sd)
    par = min(lre(v, c) for v, c in zip(cb, d.cert))
    dev = min(lre(v, c) for v, c in zip(csd, d.certsd))
    return par, dev, lre(ssr, d.ssr), calls


def run_veldan(d, start):
    import veldan

    fn = Counted(d)

    class Cost:
        def residuals(self, b):
            return fn(b)

        def __call__(self, b):
            r = fn(b)
            return float(np.dot(r, r))

    e = veldan.Engine(Cost())
    for k, v in enumerate(d.start[start]):
        e.define(f"b{k + 1}", v, 0.1 * abs(v) if v != 0 else 0.1)
    e.least_squares()
    ps = e.params()
    return judge(d, [p.value for p in ps], [p.error for p in ps], fn.calls)


def run_scipy(d, start, method, tight=False):
    fn = Counted(d)
    tol = dict(ftol=TIGHT, xtol=TIGHT, gtol=TIGHT, max_nfev=20000) if tight else {}
    res = least_squares(fn, np.array(d.start[start]), method=method, **tol)
    try:
        sd = np.sqrt(np.diag(svd_cov(res.jac)))
    except (np.linalg.LinAlgError, ValueError):
        sd = None
    return judge(d, res.x, sd, fn.calls)


def run_lmfit(d, start, tight=False):
    import lmfit

    fn = Counted(d)
    params = lmfit.Parameters()
    for k, v in enumerate(d.start[start]):
        params.add(f"b{k + 1}", value=v)

    def resid(p):
        return fn(np.array([p[f"b{k + 1}"].value for k in range(d.n)]))

    try:
        tol = dict(ftol=TIGHT, xtol=TIGHT, gtol=TIGHT, max_nfev=20000) if tight else {}
        out = lmfit.minimize(resid, params, **tol)
    except ValueError:
        # lmfit stops at the first residual that is not a number.
        return 0.0, 0.0, 0.0, fn.calls
    b = [out.params[f"b{k + 1}"].value for k in range(d.n)]
    sd = [out.params[f"b{k + 1}"].stderr for k in range(d.n)]
    # lmfit's stderr already carries s; take it back out for judge().
    r = d.residuals(np.array(b))
    s = math.sqrt(float(np.sum(r * r)) / (d.m - d.n))
    sd = None if any(v is None for v in sd) else [v / s for v in sd]
    return judge(d, b, sd, fn.calls)


def run_gsl(program):
    """name, start -> (par, dev, ssr, calls) from vdcompare --lsq."""
    out = subprocess.run([program, "--lsq", DATA], capture_output=True, text=True, check=True)
    table = {}
    for line in out.stdout.splitlines():
        w = line.split()
        if len(w) == 7 and w[0] == "LSQ" and w[1] in ("GSL", "GSL-tight"):
            table[(w[1], w[2], int(w[3]))] = (float(w[4]), float(w[5]),
                                              float(w[6].split("/")[0]), int(w[6].split("/")[1]))
    return table


def median(v):
    return float(np.median(v)) if len(v) else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--gsl", metavar="VDCOMPARE", help="vdcompare, for GSL's column")
    ap.add_argument("--no-veldan", action="store_true", help="leave Veldan out")
    ap.add_argument("--only", help="one dataset")
    ap.add_argument("--tight", action="store_true",
                    help=f"also the peers with tolerances of {TIGHT:g} (GSL's tight run too)")
    args = ap.parse_args()

    methods = []
    if not args.no_veldan:
        methods.append(("Veldan", run_veldan))
    methods += [
        ("scipy trf", lambda d, s: run_scipy(d, s, "trf")),
        ("scipy lm", lambda d, s: run_scipy(d, s, "lm")),
        ("lmfit", run_lmfit),
    ]
    if args.tight:
        methods += [
            ("trf tight", lambda d, s: run_scipy(d, s, "trf", True)),
            ("lm tight", lambda d, s: run_scipy(d, s, "lm", True)),
            ("lmfit tight", lambda d, s: run_lmfit(d, s, True)),
        ]
    gsl = run_gsl(args.gsl) if args.gsl else None
    gslnames = ["GSL", "GSL-tight"] if args.tight else ["GSL"]
    names = [m[0] for m in methods] + (gslnames if gsl is not None else [])

    import warnings

    warnings.simplefilter("ignore")
    rows = []
    for name in MODELS:
        if args.only and name != args.only:
            continue
        d = Dataset(name)
        for start in (0, 1):
            res = [run(d, start) for _, run in methods]
            if gsl is not None:
                res += [gsl[(g, name, start + 1)] for g in gslnames]
            rows.append((name, start + 1, res))

    head = f"{'dataset':<9} {'st':>2}"
    for n in names:
        head += f" | {n:^23}"
    print("LRE of the worst parameter, of the worst standard deviation and of the SSR;")
    print("calls of the residual function (Jacobian included).\n")
    print(head)
    print(f"{'':<9} {'':>2}" + " | {:>5} {:>5} {:>5} {:>5}".format("par", "sd", "SSR", "calls") *
          len(names))
    for name, start, res in rows:
        line = f"{name:<9} {start:>2}"
        for par, dev, ssr, calls in res:
            line += f" | {par:5.1f} {dev:5.1f} {ssr:5.1f} {calls:5d}"
        print(line)
    print()
    print(f"{'method':<12} {'par>=6':>7} {'sd>=4':>7} {'SSR>=9':>7} {'median calls':>13}")
    for k, n in enumerate(names):
        col = [r[2][k] for r in rows]
        print(f"{n:<12} {sum(c[0] >= 6 for c in col):>4}/{len(col):<2} "
              f"{sum(c[1] >= 4 for c in col):>4}/{len(col):<2} "
              f"{sum(c[2] >= 9 for c in col):>4}/{len(col):<2} "
              f"{median([c[3] for c in col]):>13.1f}")


if __name__ == "__main__":
    sys.exit(main())
