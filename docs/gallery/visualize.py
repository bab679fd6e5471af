"""A simultaneous fit, drawn from its cost: a lifetime measured by 300
unbinned decay times and, sharing the lifetime, a straight-line calibration
by least squares; e.visualize() draws a panel per part at the fitted
values, each with its pulls."""

import numpy as np

import veldan

rng = np.random.default_rng(4)
t = rng.exponential(1.5, 300)
t = t[t < 8]
x = np.linspace(0, 4, 12)
y = 0.5 + 1.5 * x + rng.normal(0, 0.3, x.size)

decays = veldan.ExtendedUnbinnedNLL(t, lambda t, n, tau: (n, n * np.exp(-t / tau) / tau),
                                    range=(0, 8))
calibration = veldan.LeastSquares(x, y, 0.3, lambda x, a, tau: a + tau * x)
e = veldan.Engine(decays + calibration, n=250.0, tau=1.0, a=0.0)
print(e.migrad())
print(e)
e.visualize(file="visualize.png")
