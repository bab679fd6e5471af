"""Veldan: minimization and error analysis of a function of named parameters.

A fit of a model to data, with the parameters by name::

    import veldan
    cost = veldan.LeastSquares(x, y, yerror, model)    # model(x, a, b)
    e = veldan.Engine(cost, a=1.0, b=0.5)
    r = e.migrad()          # a Result: minimum, EDM, valid, problems, ...
    e.minos()               # asymmetric errors
    e                       # the parameter table (HTML in a notebook)

The cost classes (LeastSquares, UnbinnedNLL, BinnedNLL, ExtendedUnbinnedNLL,
ExtendedBinnedNLL, NormalConstraint, Template) know their parameters and their error
definition, and add up: ``cost1 + cost2`` is a simultaneous fit.  A fit that
ends doubtfully issues a FitWarning.  ``veldan.plot`` draws scans, profiles
and contours; ``veldan.toys`` runs toy studies.
"""

import importlib
from typing import TYPE_CHECKING, Any

from . import _core
from .cost import (
    BinnedNLL,
    Cost,
    CostSum,
    ExtendedBinnedNLL,
    ExtendedUnbinnedNLL,
    LeastSquares,
    NormalConstraint,
    UnbinnedNLL,
)
from .engine import CommandError, Engine, FitWarning, GradientError, Matrix, Param, Result
from .template import Template

if TYPE_CHECKING:  # pragma: no cover - loaded on first use, see __getattr__
    from . import plot, toys, visualize

#: The version of the engine this module was built with.
__version__: str = _core.version


def __getattr__(name: str) -> Any:
    # The submodules plot (matplotlib) and toys load on first use, so that
    # ``import veldan`` needs neither matplotlib nor the time to import it,
    # and ``veldan.plot.contour(...)`` works without its own import.
    if name in _LAZY:
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


_LAZY = ("plot", "toys", "visualize")

__all__ = [
    "__version__",
    "Engine",
    "Param",
    "Result",
    "Matrix",
    "CommandError",
    "FitWarning",
    "GradientError",
    "Cost",
    "CostSum",
    "LeastSquares",
    "UnbinnedNLL",
    "BinnedNLL",
    "ExtendedUnbinnedNLL",
    "ExtendedBinnedNLL",
    "NormalConstraint",
    "Template",
]
