"""Confidence levels: MINOS intervals of 68 % and 95 % for a lifetime from
12 decays, where the negative log-likelihood rises by 0.5 x 1.00 and
0.5 x 3.84 (the chi-square quantiles of one degree of freedom), and the 68 %
and 95 % regions of the mean and width of a Gaussian, where it rises by
0.5 x 2.30 and 0.5 x 5.99 (two degrees of freedom).  The engine's UP stays
0.5 throughout."""

import matplotlib.pyplot as plt
import numpy as np

import veldan
from veldan import plot

rng = np.random.default_rng(3)
times = rng.exponential(2.0, 12)
e = veldan.Engine(veldan.UnbinnedNLL(times, lambda t, tau: np.exp(-t / tau) / tau,
                                     limits={"tau": (0.05, 50)}), tau=1.0)
e.migrad()
for cl in (0.68, 0.95):
    e.minos(cl=cl)
    p = e.param("tau")
    print(f"tau = {p.value:.4f}, {cl:.0%} interval {p.minos_lower:+.4f} {p.minos_upper:+.4f}")
print(f"UP afterwards: {e.status().up:g}")

x = rng.normal(1.0, 2.0, 60)
g = veldan.Engine(
    veldan.UnbinnedNLL(x, lambda x, mu, s: np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * np.sqrt(2 * np.pi)),
                       limits={"s": (0.1, 20)}),
    mu=0.0, s=1.0,
)
g.migrad()
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
plot.profile(e, "tau", npts=41, span=1.2, cl=[0.68, 0.95], ax=left)
ax = plot.contour(g, "mu", "s", 40, cl=[0.68, 0.95], ax=right)
for cl, xs, ys in ax.veldan_contours:
    print(f"{cl:.0%} region: mu from {xs.min():.3f} to {xs.max():.3f}, s from {ys.min():.3f} to {ys.max():.3f}")
fig.tight_layout()
fig.savefig("levels.png", dpi=100)
