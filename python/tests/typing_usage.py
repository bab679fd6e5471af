# What a user writes, checked by mypy --strict in test_typing.py: the public
# API is typed well enough that this passes and that misuse fails.
import copy
from typing import Dict, List, Tuple

import numpy as np
import numpy.typing as npt

import veldan
from veldan import toys

Arr = npt.NDArray[np.float64]


def line(x: Arr, a: float, b: float) -> Arr:
    return a + b * x


cost: veldan.Cost = veldan.LeastSquares([0.0, 1.0, 2.0], [1.0, 2.0, 3.1], 0.1, line)
both: veldan.CostSum = cost + veldan.NormalConstraint("a", 1.0, 0.5)
e = veldan.Engine(both, a=0.0, b=1.0)
r: veldan.Result = e.migrad()
ok: bool = r.valid and not r.doubtful and r.converged
problems: Tuple[str, ...] = r.problems
e.minos("a", maxcalls=100)
p: veldan.Param = e.param("a")
interval: Tuple[float, float] = p.minos_interval
status: str = p.minos_lower_status
values: Dict[str, float] = e.values
m: veldan.Matrix = e.covariance().correlation()


def product(a: float, b: float) -> float:
    return a * b


v, err = e.propagate(product)
c: veldan.Engine = copy.copy(e)
results: List[toys.Toy] = toys.from_fit(e, 2, seed=1)
pulls: Dict[str, Arr] = toys.pulls(results, e.values)
version: str = veldan.__version__

# Lambdas, as the README and the guide write them: their arguments are Any.
ratio, ratio_err = e.propagate(lambda a, b: a / b)
quick = veldan.LeastSquares([0.0, 1.0], [1.0, 2.0], 0.1, lambda x, a, b: a + b * x)
lazy_pulls = veldan.toys.pulls
dens = veldan.UnbinnedNLL([0.1, 0.5], lambda x, k: k * np.exp(-k * x))

# Confidence levels, correlated data, template fits and pictures.
at90: veldan.Result = e.minos("a", cl=0.9)
level: float = e.param("a").minos_cl or 0.0
cx, cy = e.contour("a", "b", 8, cl=0.95)
half90, width90 = e.propagate(product, cl=0.9)
corr = veldan.LeastSquares([0.0, 1.0], [1.0, 2.0], [[0.01, 0.002], [0.002, 0.01]], line)
tmpl = veldan.Template([5.0, 7.0], [0.0, 1.0, 2.0], {"s": [3.0, 1.0], "b": [1.0, 3.0]})
expected: Arr = tmpl.prediction({"s": 5.0, "b": 7.0})
degenerate: Tuple[str, ...] = r.degenerate
