"""Pulls of 400 toy fits: each fits the mean and width of 1000 values drawn
from a Gaussian (mean 1, width 2) by unbinned likelihood.  When the errors
mean what they say, (fitted - true) / error is distributed as a standard
normal: mean 0, width 1."""

import matplotlib.pyplot as plt
import numpy as np

from veldan import toys

results = toys.study(toys.gaussian_toy, range(400))
pulls = toys.pulls(results, {"mu": 1.0, "sigma": 2.0})
print(f"{sum(r.valid for r in results)} of {len(results)} fits valid")

fig, axes = plt.subplots(1, 2, figsize=(9, 3.6))
z = np.linspace(-4, 4, 200)
for ax, (name, p) in zip(axes, pulls.items()):
    ax.hist(p, bins=24, range=(-4, 4), density=True, color="C0", alpha=0.6, label="toys")
    ax.plot(z, np.exp(-0.5 * z**2) / np.sqrt(2 * np.pi), "C3-", label="standard normal")
    ax.set_xlabel(f"pull of {name}")
    ax.legend(loc="upper left", fontsize="small")
    print(f"{name}: pulls mean {p.mean():+.3f}, width {p.std(ddof=1):.3f}")
fig.tight_layout()
fig.savefig("pulls.png", dpi=100)
