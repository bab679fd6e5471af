"""A corner picture of a fit of three parameters: each pair's contour at
UP, the MINOS interval of each parameter on the diagonal and as bands
across the contours, which the contours touch at their extremes."""

import numpy as np

import veldan
from veldan import plot

rng = np.random.default_rng(2)
x = np.linspace(0, 1, 25)
y = 1.0 + 2.0 * x - 1.0 * x * x + rng.normal(0, 0.05, x.size)
e = veldan.Engine(veldan.LeastSquares(x, y, 0.05, lambda x, a, b, c: a + b * x + c * x * x),
                  a=0.0, b=0.0, c=0.0)
e.migrad()
fig = plot.matrix(e, 24, file="corner.png")
print(e)
