"""A peak on a sloping background fitted by least squares: the data with
their errors and the fitted curve above, the residuals in units of the
errors below."""

import matplotlib.pyplot as plt
import numpy as np

import veldan


def model(x, n, mu, sigma, c0, c1):
    return n * np.exp(-0.5 * ((x - mu) / sigma) ** 2) + c0 + c1 * x


rng = np.random.default_rng(5)
x = np.linspace(0, 20, 41)
yerr = np.full(x.size, 1.5)
y = model(x, 12.0, 9.0, 1.6, 4.0, 0.3) + rng.normal(0, yerr)

e = veldan.Engine(veldan.LeastSquares(x, y, yerr, model))
for name, start, step in (("n", 10, 1), ("mu", 8, 0.5), ("sigma", 1, 0.2), ("c0", 3, 0.5),
                          ("c1", 0, 0.1)):
    e.define(name, start, step)
r = e.migrad()
e.hesse()
print(r)
print(e)
print(f"chi-square {r.minimum:.2f} for {x.size - r.nvar} degrees of freedom")

fit = model(x, *e.values.values())
fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.5, 5),
                                  gridspec_kw={"height_ratios": [3, 1]})
top.errorbar(x, y, yerr, fmt="o", ms=3, color="k", label="data")
xx = np.linspace(0, 20, 400)
top.plot(xx, model(xx, *e.values.values()), "C0-", label="fit")
top.set_ylabel("y")
top.legend()
bottom.axhline(0, color="0.5", lw=1)
bottom.plot(x, (y - fit) / yerr, "o", ms=3, color="C0")
bottom.set_xlabel("x")
bottom.set_ylabel("residual / error")
fig.tight_layout()
fig.savefig("residuals.png", dpi=100)
