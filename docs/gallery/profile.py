"""A lifetime fitted to 12 decay times by unbinned likelihood, and its
profile: the negative log-likelihood at fixed values of the lifetime (with
more parameters, minimized over the others at each point).  With so few
events it is far from a parabola, and the MINOS interval, where the profile
crosses the minimum plus UP = 0.5, is asymmetric, unlike the parabolic
error."""

import numpy as np

import veldan
from veldan import plot

rng = np.random.default_rng(3)
times = rng.exponential(2.0, 12)


def density(t, tau):
    return np.exp(-t / tau) / tau


e = veldan.Engine(veldan.UnbinnedNLL(times, density))
e.define("tau", 1.0, 0.1, limits=(0.05, 50))
e.migrad()
e.minos()
p = e.param("tau")
print(f"tau = {p.value:.4f}, parabolic error {p.error:.4f}, "
      f"MINOS {p.minos_lower:+.4f} {p.minos_upper:+.4f}")
ax = plot.profile(e, "tau", npts=41, span=2.0, file="profile.png")
