"""Contours of a straight-line fit: the points where the chi-square,
minimized over the other parameters, has risen by UP.  UP 1 gives the
one-standard-deviation interval of each parameter alone (the extremes of
the curve), 2.30 the 68 % region of the two together, 6.18 the 95 % one."""

import matplotlib.pyplot as plt
import numpy as np

import veldan
from veldan import plot

rng = np.random.default_rng(7)
x = np.linspace(0, 10, 25)
y = 2.0 + 0.7 * x + rng.normal(0, 0.5, x.size)
e = veldan.Engine(veldan.LeastSquares(x, y, 0.5, lambda x, a, b: a + b * x))
e.define("a", 0, 0.1)
e.define("b", 0, 0.1)
print(e.migrad())

fig, ax = plt.subplots(figsize=(6, 4.5))
for up, colour in ((1.0, "C0"), (2.30, "C1"), (6.18, "C2")):
    e.run("SET ERRDEF", up)
    xs, ys = e.contour("a", "b", 40)
    ax.plot(np.append(xs, xs[0]), np.append(ys, ys[0]), "-", color=colour, label=f"UP = {up:g}")
    print(f"UP {up:g}: {len(xs)} points, a from {xs.min():.4f} to {xs.max():.4f}")
e.run("SET ERRDEF", 1.0)
ax.plot([e["a"]], [e["b"]], "+", color="C3", ms=12, mew=2, label="minimum")
ax.set_xlabel("a")
ax.set_ylabel("b")
ax.legend()
fig.tight_layout()
fig.savefig("contour.png", dpi=100)

# The one-call picture of veldan.plot, at the engine's UP:
plot.contour(e, "a", "b", 24, file="contour-plot.png")
