"""Functions for the batch tests, importable by worker processes."""

import time

import numpy as np


def rosen(x):
    odd, even = x[0::2], x[1::2]
    return float(np.sum(100.0 * (even - odd**2) ** 2 + (1.0 - odd) ** 2))


def slow_rosen(x):
    time.sleep(0.01)
    return rosen(x)


class Fails:
    """Raises at the points where the first parameter exceeds a bound."""

    def __init__(self, bound):
        self.bound = bound

    def __call__(self, x):
        if x[0] > self.bound:
            raise ArithmeticError(f"x0 = {x[0]} is beyond {self.bound}")
        return rosen(x)
