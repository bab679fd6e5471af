"""Small fits whose numbers the concept pages show, made with the pages."""

import warnings

import numpy as np

import veldan


def _table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out) + "\n"


def up_table():
    """The slope of a straight line, its chi-square fitted at three UPs."""
    x = np.arange(10.0)
    y = 1.0 + 0.5 * x + 0.3 * np.sin(3 * x)
    rows = []
    for up in (1.0, 0.5, 4.0):
        e = veldan.Engine(veldan.LeastSquares(x, y, 0.3, lambda x, a, b: a + b * x))
        e.define("a", 0, 0.1)
        e.define("b", 0, 0.1)
        e.run("SET ERRDEF", up)
        e.migrad()
        e.minos()
        p = e.param("b")
        rows.append([f"{up:g}", f"{p.value:.6f}", f"{p.error:.6f}",
                     f"{p.minos_lower:+.6f} / {p.minos_upper:+.6f}",
                     f"{p.error / np.sqrt(up):.6f}"])
    return _table(["UP", "slope", "parabolic error", "MINOS errors", "error / √UP"], rows)


def rosenbrock(x):
    x = np.asarray(x)
    return float(np.sum(100.0 * (x[1::2] - x[::2] ** 2) ** 2 + (1.0 - x[::2]) ** 2))


def strategy_table():
    rows = []
    for s in (0, 1, 2):
        e = veldan.Engine(rosenbrock)
        for i in range(10):
            e.define(f"x{i + 1}", -1.2 if i % 2 == 0 else 1.0, 0.1)
        e.run("SET STRATEGY", s)
        # Strategy 0 ends with an approximate matrix, which is what the table
        # shows; the FitWarning saying so would be a stray line in the build.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", veldan.FitWarning)
            r = e.migrad()
        rows.append([s, r.ncalls, f"{r.minimum:.3g}", f"{r.edm:.2g}", r.matrix,
                     "yes" if r.valid else "no", f"{e.param('x1').error:.4f}"])
    return _table(["strategy", "FCN calls", "minimum", "EDM", "matrix", "valid", "error of x1"],
                  rows)


def write(gen):
    out = gen / "concepts"
    out.mkdir(parents=True, exist_ok=True)
    (out / "up.md").write_text(up_table())
    (out / "strategy.md").write_text(strategy_table())
