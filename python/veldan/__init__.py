"""Veldan: minimization and error analysis of a function of named parameters.

    import veldan
    e = veldan.Engine(cost)             # cost(x) -> float, x a numpy array
    e.define("slope", 1.0, 0.1)
    e.define("offset", 0.0, 0.1)
    r = e.migrad()                      # a Result: minimum, EDM, valid, ...
    e.minos()
    print(e)                            # the parameter table

The cost classes LeastSquares, UnbinnedNLL and BinnedNLL set the error
definition for you; veldan.plot draws scans, profiles and contours.
"""

from .engine import CommandError, Engine, Matrix, Param, Result
from .cost import BinnedNLL, LeastSquares, UnbinnedNLL

__all__ = [
    "Engine",
    "Param",
    "Result",
    "Matrix",
    "CommandError",
    "LeastSquares",
    "UnbinnedNLL",
    "BinnedNLL",
]
