"""Scans (the engine's SCAn) of each parameter of a Gaussian fitted to a
histogram by binned likelihood: the function along one parameter with the
others held at their fitted values.  Unlike a profile, a scan does not
minimize over the others, so it is narrower wherever parameters are
correlated."""

import matplotlib.pyplot as plt
import numpy as np
from scipy.stats import norm

import veldan
from veldan import plot

rng = np.random.default_rng(11)
counts, edges = np.histogram(rng.normal(5.0, 1.5, 2000), bins=30, range=(0, 10))
e = veldan.Engine(veldan.BinnedNLL(counts, edges, lambda x, mu, sigma: norm.cdf(x, mu, sigma)))
e.define("mu", 4.0, 0.1)
e.define("sigma", 1.0, 0.1, limits=(0.1, 10))
print(e.migrad())

fig, axes = plt.subplots(1, 2, figsize=(9, 3.6))
for ax, name in zip(axes, ("mu", "sigma")):
    lo, hi = e[name] - 3 * e.param(name).error, e[name] + 3 * e.param(name).error
    plot.scan(e, name, 41, lo, hi, ax=ax)
fig.tight_layout()
fig.savefig("scan.png", dpi=100)
