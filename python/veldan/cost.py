"""Cost functions that know their parameters and their error definition.

Each cost is a callable of the parameter array with

- ``names``: its parameters, read from the model's signature (the data come
  first, then the parameters one by one: ``model(x, a, b, ...)``), or given
  with ``names=`` when the signature cannot be read;
- ``errordef``: 1 for a least-squares sum, 0.5 for a negative
  log-likelihood, so that an :class:`~veldan.Engine` made with the cost sets
  UP for you;
- ``limits``: limits of some parameters, used by the Engine when a
  definition gives none.

Costs add up: ``c1 + c2`` (or ``sum([c1, c2, c3])``) is one cost over the
union of the parts' parameters, each part given its own by name, so a
simultaneous fit is one line.  Parts with different error definitions are
put on one scale (see :class:`CostSum`).

An Engine made from a cost maps its parameters by name, whatever order they
are defined in.
"""

import inspect
import math
import numbers
from typing import (
    Any,
    Callable,
    Dict,
    Iterable,
    List,
    Mapping,
    Optional,
    Sequence,
    Tuple,
    Union,
)

import numpy as np
import numpy.typing as npt

from . import _grad

__all__ = [
    "Cost",
    "CostSum",
    "LeastSquares",
    "UnbinnedNLL",
    "BinnedNLL",
    "ExtendedUnbinnedNLL",
    "ExtendedBinnedNLL",
    "NormalConstraint",
]

ArrayLike = npt.ArrayLike
FloatArray = npt.NDArray[np.float64]
Limits = Tuple[float, float]
Values = Union[Mapping[str, float], Sequence[float], FloatArray]
# The parameter values a cost is called with: the engine's array, or any
# sequence of numbers.
Params = Union[FloatArray, Sequence[float]]
Loss = Union[str, Callable[[FloatArray], FloatArray]]
# A model's derivatives by its parameters: model_grad(x, *p) -> (k, n).
ModelGrad = Callable[..., Any]

# The smallest probability a log is taken of: keeps a model that is 0 where
# data lie from giving an infinite cost, so a minimizer is pushed back
# instead of stopped.
_TINY = 1e-300

# Points of the grid on which a density is integrated to draw toys from it.
_TOY_GRID = 4097


def _quiet() -> Any:
    """numpy's floating-point warnings off, for the costs' own arithmetic: a
    residual or a square that overflows makes the cost infinite, which the
    engine sees and reports; a warning pointing into this module would only
    confuse.  The user's model is called outside it."""
    return np.errstate(over="ignore", invalid="ignore")


def _model_names(fn: Any, names: Optional[Iterable[str]], what: str) -> Tuple[str, ...]:
    """The parameter names of a model: given, or read from its signature
    (all but the first argument, which takes the data)."""
    if not callable(fn):
        raise TypeError(f"the {what} must be callable, not {type(fn).__name__}")
    given = None
    if names is not None:
        if isinstance(names, str):
            names = (names,)
        given = tuple(names)
        for n in given:
            if not isinstance(n, str):
                raise TypeError(f"a parameter name must be a str, not {type(n).__name__}")
        if len(set(given)) != len(given):
            dup = sorted({n for n in given if given.count(n) > 1})
            raise ValueError(f"the parameter names repeat {', '.join(map(repr, dup))}")
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError) as ex:
        if given is not None:
            return given
        raise TypeError(
            f"cannot read the parameter names of the {what} {fn!r} ({ex}): give them "
            "with names=(...)"
        ) from None
    ps = list(sig.parameters.values())
    pos = [p for p in ps if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    star = any(p.kind == p.VAR_POSITIONAL for p in ps)
    if not pos and not star:
        raise TypeError(f"the {what} {fn!r} takes no argument: it must take the data first")
    read = tuple(p.name for p in pos[1:])
    if given is not None:
        if not star and len(given) != len(read):
            raise ValueError(
                f"names gives {len(given)} parameters, but the {what} takes {len(read)} "
                f"after the data: {', '.join(read) or 'none'}"
            )
        return given
    if star:
        raise TypeError(
            f"cannot read the parameter names of the {what} {fn!r}: it takes *args; give "
            "them with names=(...)"
        )
    if not read:
        raise ValueError(f"the {what} {fn!r} takes no parameter after the data")
    return read


def _first_bad(a: FloatArray) -> str:
    bad = np.argwhere(~np.isfinite(a))[0]
    idx = ", ".join(str(int(i)) for i in bad)
    return f"[{idx}] is {a[tuple(bad)]}"


def _vector(what: str, v: ArrayLike, *, empty_ok: bool = False) -> FloatArray:
    """A one-dimensional array of finite floats, or a clear error."""
    try:
        a = np.asarray(v, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be an array of numbers") from None
    if a.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {a.shape}")
    if len(a) == 0 and not empty_ok:
        raise ValueError(f"{what} is empty")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{what}{_first_bad(a)}: the values must be finite numbers")
    return a


def _columns(what: str, v: ArrayLike) -> FloatArray:
    """Data of one variable (n values) or of k variables (k columns of n
    values, shape (k, n)); finite."""
    try:
        a = np.asarray(v, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be an array of numbers") from None
    if a.ndim not in (1, 2):
        raise ValueError(
            f"{what} must hold n values or k columns of n values, not shape {a.shape}"
        )
    if a.shape[-1] == 0 or a.size == 0:
        raise ValueError(f"{what} is empty")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{what}{_first_bad(a)}: the values must be finite numbers")
    return a


def _same_length(what: str, n: int, other: str, m: int) -> None:
    if n != m:
        raise ValueError(f"{what} has {n} values and {other} {m}: they must have the same length")


def _limits(arg: Optional[Mapping[str, Limits]], names: Sequence[str]) -> Dict[str, Limits]:
    out: Dict[str, Limits] = {}
    if arg is None:
        return out
    if not isinstance(arg, Mapping):
        raise TypeError("limits must be a mapping name -> (lower, upper)")
    for name, lim in arg.items():
        if name not in names:
            raise ValueError(
                f"limits name {name!r}, which is not a parameter of the cost "
                f"({', '.join(names)})"
            )
        try:
            lo, hi = lim
        except (TypeError, ValueError):
            raise TypeError(f"the limits of {name!r} must be a pair (lower, upper)") from None
        lo, hi = float(lo), float(hi)
        if not (math.isfinite(lo) and math.isfinite(hi)):
            raise ValueError(f"the limits of {name!r} must be finite")
        if not lo < hi:
            raise ValueError(f"the limits of {name!r} must have lower < upper")
        out[name] = (lo, hi)
    return out


def _ordered(values: Values, names: Sequence[str]) -> FloatArray:
    """Parameter values in the order of names, from a mapping or a sequence."""
    if isinstance(values, Mapping):
        missing = [n for n in names if n not in values]
        if missing:
            raise KeyError(f"no value for {', '.join(map(repr, missing))}")
        return np.array([float(values[n]) for n in names])
    a = np.asarray(values, dtype=float)
    if a.shape != (len(names),):
        raise ValueError(f"{len(names)} values are needed ({', '.join(names)}), not {a.shape}")
    return a


def _rng(seed: Union[None, int, np.random.Generator]) -> np.random.Generator:
    if isinstance(seed, np.random.Generator):
        return seed
    return np.random.default_rng(seed)


class Cost:
    """What every cost has: a value of the parameter array, the names of the
    parameters, the error definition and limits; costs add up.

    Subclasses define ``__call__``; the attributes below are set by
    their constructors.

    Attributes
    ----------
    names : tuple of str
        The parameters, in the order the cost takes them.
    errordef : float
        The rise of the cost that makes one standard deviation: 1 for a
        chi-square, 0.5 for a negative log-likelihood.
    limits : dict
        name -> (lower, upper) for the parameters that have limits.
    """

    errordef: float = 1.0
    names: Tuple[str, ...] = ()
    limits: Dict[str, Limits]

    def __init__(self, names: Sequence[str], limits: Optional[Mapping[str, Limits]] = None):
        self.names = tuple(names)
        self.limits = _limits(limits, self.names)

    def __call__(self, p: Params) -> float:  # pragma: no cover - every cost has its own
        """The cost at the parameter values p (in the order of names).

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            The cost.
        """
        raise NotImplementedError

    @property
    def ndata(self) -> int:
        """The number of data points (bins, events, points, constraints)."""
        raise NotImplementedError

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "Cost":
        """The same cost on data drawn from its model at the given values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values (name -> value, or one value per name).
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        Cost
            A cost of the same kind, model and settings on the new data.
        """
        raise NotImplementedError(f"{type(self).__name__} cannot draw toys")

    def visualize(self, values: Values, axes: Any = None, file: Any = None) -> Any:
        """Draw the data with the model at values and the pulls beneath (a
        panel per part for a sum); needs matplotlib.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values (name -> value, or one value per name).
        axes : (matplotlib.axes.Axes, matplotlib.axes.Axes), optional
            (main, pulls) to draw into; a new figure when None.
        file : str or os.PathLike, optional
            A file to save the picture to.

        Returns
        -------
        matplotlib.figure.Figure
            The figure (see :func:`veldan.visualize.visualize`).
        """
        from .visualize import visualize

        return visualize(self, values, axes, file)

    def __add__(self, other: "Cost") -> "CostSum":
        if not isinstance(other, Cost):
            return NotImplemented
        return CostSum([self, other])

    def __radd__(self, other: Any) -> "Cost":
        # sum() starts from 0.
        if isinstance(other, (int, float)) and other == 0:
            return self
        if isinstance(other, Cost):
            return CostSum([other, self])
        return NotImplemented

    def __repr__(self) -> str:
        return f"<veldan.{type(self).__name__}({', '.join(self.names)}), errordef {self.errordef:g}>"

    # The model's derivatives, when given (grad=); see the grad property of
    # the classes that take them.
    model_grad: Optional[ModelGrad] = None

    def _memo(self, p: Params, compute: Callable[[Params], Any]) -> Any:
        # With a gradient the engine asks for the value and then the
        # gradient at the same point: the model is evaluated once for both.
        if self.model_grad is None:
            return compute(p)
        key = tuple(float(v) for v in p)
        last = getattr(self, "_last", None)
        if last is not None and last[0] == key:
            return last[1]
        out = compute(p)
        # Read-only, so that no caller can change what the next one reads.
        for a in out if isinstance(out, tuple) else (out,):
            if isinstance(a, np.ndarray):
                a.flags.writeable = False
        self._last = (key, out)
        return out

    def _no_grad(self) -> AttributeError:
        return AttributeError(
            f"this {type(self).__name__} has no gradient: give the model's derivatives with "
            "grad=model_grad"
        )

    def _grad_of(self, gradient: Callable[[Params], FloatArray]) -> Callable[[Params], FloatArray]:
        # The grad property of a cost built from the model's derivatives:
        # gradient(p) checked finite, or an AttributeError without them, so
        # that hasattr tells.
        if self.model_grad is None:
            raise self._no_grad()

        def grad(p: Params) -> FloatArray:
            return _grad.finite_gradient(gradient(p), self.names, "cost")

        return grad


class CostSum(Cost):
    """The sum of several costs: one cost over the union of their parameters.

    Each part is given its own parameters by name; the union keeps the order
    in which the names first appear.  Sums of sums are flattened.

    The error definition: when all parts have the same errordef, the sum has
    it too.  When they differ (a chi-square part and a likelihood part), the
    sum is put on the chi-square scale: errordef 1, and each part is
    multiplied by 1 / its errordef (a negative log-likelihood counts twice,
    as -2 log L).  ``scales`` holds these factors.

    Parameters
    ----------
    parts : iterable of Cost
        The costs to add; at least one parameter among them.

    Raises
    ------
    ValueError
        When the parts have no parameter at all, or when two parts give one
        parameter different limits.

    Notes
    -----
    ``residuals`` exists when every part has residuals (least squares and
    constraints): the concatenation of the parts' residuals, each scaled by
    the square root of its part's factor, so that their squares add up to
    the sum.
    """

    def __init__(self, parts: Iterable[Cost]):
        flat: List[Cost] = []
        for c in parts:
            if isinstance(c, CostSum):
                flat.extend(c.parts)
            elif isinstance(c, Cost):
                flat.append(c)
            else:
                raise TypeError(
                    f"only costs add up, not {type(c).__name__}: a plain function has no "
                    "parameter names"
                )
        names: List[str] = []
        for c in flat:
            for n in c.names:
                if n not in names:
                    names.append(n)
        if not names:
            raise ValueError("a sum of costs needs at least one parameter")
        limits: Dict[str, Limits] = {}
        for c in flat:
            for n, lim in c.limits.items():
                if n in limits and limits[n] != lim:
                    raise ValueError(
                        f"the parts disagree on the limits of {n!r}: {limits[n]} and {lim}"
                    )
                limits[n] = lim
        super().__init__(names)
        self.limits = limits
        self.parts: Tuple[Cost, ...] = tuple(flat)
        defs = {float(c.errordef) for c in flat}
        if len(defs) == 1:
            self.errordef = defs.pop()
            self.scales: Tuple[float, ...] = tuple(1.0 for _ in flat)
        else:
            self.errordef = 1.0
            self.scales = tuple(1.0 / float(c.errordef) for c in flat)
        self._index = [np.array([names.index(n) for n in c.names], dtype=np.intp) for c in flat]

    def _every_part(self, attr: str, what: str, why: str = "") -> None:
        # A derived attribute of the sum exists when every part has it.
        for c in self.parts:
            if not hasattr(c, attr):
                raise AttributeError(f"this sum has no {what}: its part {c!r} has none{why}")

    def __call__(self, p: Params) -> float:
        """The sum of the parts at p (in the order of names), each part
        multiplied by its scale.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            The sum.
        """
        a = np.asarray(p, dtype=float)
        total = 0.0
        for c, idx, s in zip(self.parts, self._index, self.scales):
            v = c(a[idx])
            total += v if s == 1.0 else s * v
        return float(total)

    @property
    def residuals(self) -> Callable[[Params], FloatArray]:
        """The concatenated residuals of the parts, when every part has
        residuals (an AttributeError otherwise, so ``hasattr`` tells)."""
        self._every_part("residuals", "residuals", " (a likelihood)")

        def residuals(p: Params) -> FloatArray:
            a = np.asarray(p, dtype=float)
            out = []
            for c, idx, s in zip(self.parts, self._index, self.scales):
                r: FloatArray = np.asarray(c.residuals(a[idx]), dtype=np.float64)  # type: ignore[attr-defined]
                out.append(r if s == 1.0 else r * math.sqrt(s))
            return np.concatenate(out)

        return residuals

    @property
    def grad(self) -> Callable[[Params], FloatArray]:
        """The gradient of the sum, ``grad(p)`` -> one derivative per name:
        each part's added by name with its scale.  Exists when every part
        has a gradient (an AttributeError otherwise, so ``hasattr`` tells)."""
        self._every_part("grad", "gradient")

        def grad(p: Params) -> FloatArray:
            return _grad.sum_gradient(self.parts, self._index, self.scales, np.asarray(p, dtype=float))

        return grad

    @property
    def jacobian(self) -> Callable[[Params], FloatArray]:
        """The Jacobian of :attr:`residuals`, ``jacobian(p)`` -> one row per
        residual, one column per name.  Exists when every part has one."""
        self._every_part("jacobian", "Jacobian")

        def jacobian(p: Params) -> FloatArray:
            return _grad.sum_jacobian(self.parts, self._index, self.scales, np.asarray(p, dtype=float))

        return jacobian

    @property
    def ndata(self) -> int:
        """The data points of all parts together."""
        return sum(c.ndata for c in self.parts)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "CostSum":
        """The sum of the parts' toys (see :meth:`Cost.toy`).

        Parameters
        ----------
        values : mapping or sequence
            The parameter values of the sum.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        CostSum
            The sum of the parts, each on data drawn from its model.
        """
        a = _ordered(values, self.names)
        rng = _rng(seed)
        return CostSum([c.toy(a[idx], rng) for c, idx in zip(self.parts, self._index)])

    def __repr__(self) -> str:
        return " + ".join(repr(c) for c in self.parts)


# scipy.optimize.least_squares' losses rho(z) of z = r^2 (with f_scale 1).
def _soft_l1(z: FloatArray) -> FloatArray:
    return np.asarray(2.0 * (np.sqrt(1.0 + z) - 1.0))


def _huber(z: FloatArray) -> FloatArray:
    return np.asarray(np.where(z <= 1.0, z, 2.0 * np.sqrt(z) - 1.0))


def _cauchy(z: FloatArray) -> FloatArray:
    return np.asarray(np.log1p(z))


def _arctan(z: FloatArray) -> FloatArray:
    return np.asarray(np.arctan(z))


_LOSSES: Dict[str, Optional[Callable[[FloatArray], FloatArray]]] = {
    "linear": None,
    "soft_l1": _soft_l1,
    "huber": _huber,
    "cauchy": _cauchy,
    "arctan": _arctan,
}


def _whitening(cov: FloatArray, n: int) -> Tuple[FloatArray, FloatArray]:
    """A covariance matrix of n values, checked, and the inverse of its
    Cholesky factor, which decorrelates residuals."""
    if cov.shape != (n, n):
        raise ValueError(f"the covariance of y must be {n} x {n}, not {cov.shape}")
    if not np.all(np.isfinite(cov)):
        raise ValueError("the covariance of y must be finite")
    if not np.allclose(cov, cov.T, rtol=1e-12, atol=0.0):
        raise ValueError("the covariance of y must be symmetric")
    try:
        chol = np.linalg.cholesky(cov)
    except np.linalg.LinAlgError:
        raise ValueError("the covariance of y is not positive-definite") from None
    linv = np.linalg.inv(chol)
    if not np.all(np.isfinite(linv)):
        raise ValueError("the covariance of y is too near singular to decorrelate")
    return np.array(cov, dtype=float), np.asarray(linv)


class LeastSquares(Cost):
    """The least-squares sum of a model, errordef 1.

    ``sum(rho(((y - model(x, *p)) / yerror)**2))`` with rho(z) = z for the
    plain chi-square (loss "linear") or one of scipy's robust losses.

    Parameters
    ----------
    x : array_like
        The points: n values, or k columns of n values each (shape (k, n)),
        handed to the model as they are.
    y : array_like
        n measured values.
    yerror : float or array_like
        Their errors: one for all points or one per point, all positive; or
        the n x n covariance matrix of correlated values (symmetric,
        positive-definite), and the residuals are decorrelated with its
        Cholesky factor C = L L^T: r = L^-1 (y - model), whose squares add
        up to the generalised chi-square (y - model)^T C^-1 (y - model).
    model : callable
        ``model(x, a, b, ...)`` -> n values.
    grad : callable, optional
        ``grad(x, a, b, ...)`` -> the model's derivatives by each parameter
        at each point, shape (k, n) for k parameters (or (n, k), or n values
        for one parameter).  Gives the
        cost :attr:`grad` and :attr:`jacobian`, which an Engine then uses.
    loss : str or callable, optional
        "linear" (default), "soft_l1", "huber", "cauchy" or "arctan", as in
        scipy.optimize.least_squares with f_scale 1, or a function rho(z)
        of the squared normalised residuals z.
    names : sequence of str, optional
        The parameter names, when the model's signature does not tell them.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.

    Raises
    ------
    ValueError
        For NaN or infinite data, empty data, lengths that disagree, errors
        that are not positive, an unknown loss.
    TypeError
        When the model is not callable or its signature cannot be read.

    Notes
    -----
    ``residuals(p)`` gives the n normalised residuals whose squares add up to
    the cost, for a least-squares minimizer.  With a robust loss they are
    ``sign(r) * sqrt(rho(r**2))``: a minimizer of their squares minimizes the
    robust cost itself (and with loss "linear" they are plainly r).
    """

    errordef = 1.0

    def __init__(
        self,
        x: ArrayLike,
        y: ArrayLike,
        yerror: Union[float, ArrayLike],
        model: Callable[..., Any],
        *,
        grad: Optional[ModelGrad] = None,
        loss: Loss = "linear",
        names: Optional[Sequence[str]] = None,
        limits: Optional[Mapping[str, Limits]] = None,
    ):
        super().__init__(_model_names(model, names, "model"), limits)
        self.model_grad = _grad.check_callable(grad)
        self.x = _columns("x", x)
        self.y = _vector("y", y)
        _same_length("x", self.x.shape[-1], "y", len(self.y))
        try:
            e = np.asarray(yerror, dtype=float)
        except (TypeError, ValueError):
            raise TypeError("yerror must be a number or an array of numbers") from None
        self.covariance: Optional[FloatArray] = None
        self._linv: Optional[FloatArray] = None
        if e.ndim == 2:
            self.covariance, self._linv = _whitening(e, len(self.y))
            e = np.sqrt(np.diag(self.covariance))
        if e.ndim > 1:
            raise ValueError(f"yerror must be one value or one per point, not shape {e.shape}")
        if e.ndim == 1:
            _same_length("yerror", len(e), "y", len(self.y))
        e = np.broadcast_to(e, self.y.shape)
        bad = np.flatnonzero(~(np.isfinite(e) & (e > 0)))
        if len(bad):
            raise ValueError(f"yerror[{bad[0]}] is {e[bad[0]]}: the y errors must be positive")
        if isinstance(loss, str):
            if loss not in _LOSSES:
                raise ValueError(f"unknown loss {loss!r}: one of {', '.join(_LOSSES)}, or rho(z)")
            self._rho = _LOSSES[loss]
        elif callable(loss):
            self._rho = loss
        else:
            raise TypeError("loss must be a name or a function rho(z)")
        self.loss = loss
        self.model = model
        with _quiet():
            w = 1.0 / e
        bad = np.flatnonzero(~np.isfinite(w))
        if len(bad):
            raise ValueError(f"yerror[{bad[0]}] is {e[bad[0]]}: too small to divide by")
        self.yerror = np.array(e)
        self._w = w

    def _r(self, p: Params) -> FloatArray:
        return self._memo(p, self._r_at)  # type: ignore[no-any-return]

    def _r_at(self, p: Params) -> FloatArray:
        m = np.asarray(self.model(self.x, *p), dtype=float)
        if m.shape not in ((), self.y.shape):
            raise ValueError(f"the model gave values of shape {m.shape} for {len(self.y)} points")
        with _quiet():
            if self._linv is not None:
                return np.asarray(self._linv @ (self.y - m))
            r: FloatArray = (self.y - m) * self._w
        return r

    def __call__(self, p: Params) -> float:
        """The least-squares sum at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            The sum of the (robust) squared normalised residuals.
        """
        r = self._r(p)
        with _quiet():
            if self._rho is None:
                return float(np.dot(r, r))
            return float(np.sum(self._rho(r * r)))

    def residuals(self, p: Params) -> FloatArray:
        """The n normalised residuals at p; their squares add up to the cost.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        numpy.ndarray
            (y - model) / yerror, or with a robust loss
            sign(r) * sqrt(rho(r**2)).
        """
        r = self._r(p)
        if self._rho is None:
            return r
        with _quiet():
            return np.asarray(np.sign(r) * np.sqrt(self._rho(r * r)))

    def _dm(self, p: Params) -> FloatArray:
        assert self.model_grad is not None
        return _grad.model_derivatives(self.model_grad, self.x, p, self.names, len(self.y), "model")

    def _dm_w(self, p: Params) -> Tuple[FloatArray, FloatArray]:
        # The model's derivatives and the weights that make them the
        # residuals' own: for correlated values the residuals are
        # L^-1 (y - m), so the derivatives are decorrelated the same way.
        dm = self._dm(p)
        if self._linv is not None:
            return np.asarray(dm @ self._linv.T), np.ones(len(self.y))
        return dm, self._w

    def _gradient(self, p: Params) -> FloatArray:
        dm, w = self._dm_w(p)
        return _grad.least_squares_gradient(self._r(p), w, dm, self.loss, self._rho)

    @property
    def grad(self) -> Callable[[Params], FloatArray]:
        """``grad(p)`` -> the derivatives of the cost by each parameter, from
        the model's (given with grad=; an AttributeError otherwise)."""
        return self._grad_of(self._gradient)

    @property
    def jacobian(self) -> Callable[[Params], FloatArray]:
        """``jacobian(p)`` -> the derivatives of :meth:`residuals`, one row per
        point and one column per parameter (with grad= only)."""
        if self.model_grad is None:
            raise self._no_grad()

        def jacobian(p: Params) -> FloatArray:
            dm, w = self._dm_w(p)
            return _grad.least_squares_jacobian(self._r(p), w, dm, self.loss, self._rho)

        return jacobian

    @property
    def ndata(self) -> int:
        """The number of points."""
        return len(self.y)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "LeastSquares":
        """The model at values plus Gaussian noise of the errors.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        LeastSquares
            The same fit of new y values.
        """
        a = _ordered(values, self.names)
        mu = np.broadcast_to(np.asarray(self.model(self.x, *a), dtype=float), self.y.shape)
        if self.covariance is not None:
            chol = np.linalg.cholesky(self.covariance)
            y = mu + chol @ _rng(seed).normal(0.0, 1.0, len(mu))
            err: ArrayLike = self.covariance
        else:
            y = mu + _rng(seed).normal(0.0, self.yerror)
            err = self.yerror
        return LeastSquares(
            self.x,
            y,
            err,
            self.model,
            grad=self.model_grad,
            loss=self.loss,
            names=self.names,
            limits=self.limits,
        )


def _range(what: str, r: Optional[Tuple[float, float]], data: FloatArray) -> Tuple[float, float]:
    if r is None:
        return float(np.min(data)), float(np.max(data))
    try:
        lo, hi = (float(v) for v in r)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a pair (lower, upper)") from None
    if not lo < hi:
        raise ValueError(f"{what} must have lower < upper")
    if np.min(data) < lo or np.max(data) > hi:
        raise ValueError(f"data lie outside the {what} ({lo:g}, {hi:g})")
    return lo, hi


def _draw(density: Callable[..., ArrayLike], p: FloatArray, lo: float, hi: float, n: int, rng: np.random.Generator) -> FloatArray:
    """n values drawn from a density over [lo, hi], by the inverse of its
    distribution function on a fine grid."""
    if not (math.isfinite(lo) and math.isfinite(hi)) or lo == hi:
        raise ValueError("toys need a finite range: give the cost range=(lower, upper)")
    x = np.linspace(lo, hi, _TOY_GRID)
    d = np.maximum(np.asarray(density(x, *p), dtype=float), 0.0)
    c = np.concatenate([[0.0], np.cumsum(0.5 * (d[1:] + d[:-1]) * np.diff(x))])
    if not c[-1] > 0:
        raise ValueError("the density is 0 over the whole range: no toy can be drawn")
    return np.asarray(np.interp(rng.random(n), c / c[-1], x))


class UnbinnedNLL(Cost):
    """The negative log-likelihood of single measurements, errordef 0.5.

    ``-sum(log(density(data, *p)))``.  The density must be normalised over
    the range of the data for every value of the parameters.

    Parameters
    ----------
    data : array_like
        The measurements: n values (or k columns of n values, shape (k, n),
        for a density of several variables).
    density : callable
        ``density(data, a, b, ...)`` -> n values.
    grad : callable, optional
        ``grad(data, a, b, ...)`` -> the density's derivatives by each
        parameter at each measurement, shape (k, n) (or (n, k)).
    names : sequence of str, optional
        The parameter names, when the signature does not tell them.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.
    range : (float, float), optional
        Where the density is normalised; toys are drawn there.  By default
        the range of the data.
    """

    errordef = 0.5

    def __init__(
        self,
        data: ArrayLike,
        density: Callable[..., Any],
        *,
        grad: Optional[ModelGrad] = None,
        names: Optional[Sequence[str]] = None,
        limits: Optional[Mapping[str, Limits]] = None,
        range: Optional[Tuple[float, float]] = None,
    ):
        super().__init__(_model_names(density, names, "density"), limits)
        self.model_grad = _grad.check_callable(grad)
        self.data = _columns("the data", data)
        self.density = density
        self.range = None if range is None else _range("range", range, self.data)

    def _d(self, p: Params) -> FloatArray:
        return self._memo(p, self._d_at)  # type: ignore[no-any-return]

    def _d_at(self, p: Params) -> FloatArray:
        d = np.asarray(self.density(self.data, *p), dtype=float)
        if d.shape != (self.ndata,):
            raise ValueError(f"the density gave values of shape {d.shape} for {self.ndata} data")
        return d

    def __call__(self, p: Params) -> float:
        """The negative log-likelihood at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            -sum(log(density)).
        """
        d = self._d(p)
        return float(-np.sum(np.log(np.maximum(d, _TINY))))

    def _gradient(self, p: Params) -> FloatArray:
        assert self.model_grad is not None
        dd = _grad.model_derivatives(self.model_grad, self.data, p, self.names, self.ndata, "density")
        return _grad.nll_gradient(self._d(p), dd, _TINY)

    @property
    def grad(self) -> Callable[[Params], FloatArray]:
        """``grad(p)`` -> the derivatives of the cost by each parameter, from
        the density's (given with grad=; an AttributeError otherwise)."""
        return self._grad_of(self._gradient)

    @property
    def ndata(self) -> int:
        """The number of measurements."""
        return int(self.data.shape[-1])

    def _sample(self, a: FloatArray, n: int, rng: np.random.Generator) -> FloatArray:
        if self.data.ndim != 1:
            raise NotImplementedError("toys are drawn for a density of one variable only")
        lo, hi = self.range if self.range is not None else _range("range", None, self.data)
        return _draw(self.density, a, lo, hi, n, rng)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "UnbinnedNLL":
        """As many measurements as now, drawn from the density at values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        UnbinnedNLL
            The same fit of the new sample.
        """
        a = _ordered(values, self.names)
        data = self._sample(a, self.ndata, _rng(seed))
        r = self.range if self.range is not None else _range("range", None, self.data)
        return UnbinnedNLL(
            data, self.density, grad=self.model_grad, names=self.names, limits=self.limits, range=r
        )


class ExtendedUnbinnedNLL(UnbinnedNLL):
    """The extended negative log-likelihood of single measurements, errordef 0.5.

    The model gives the expected number of measurements and their expected
    density: ``model(data, *p)`` -> (mu, dn/dx at the data), and the cost is
    ``mu - sum(log(dn/dx))``: the number of measurements is itself Poisson
    distributed with mean mu.

    Parameters
    ----------
    data : array_like
        The measurements (n values, or k columns of n values).
    scaled_density : callable
        ``scaled_density(data, a, b, ...)`` -> (mu, n values of the density
        of expected counts), whose integral over the range is mu.
    grad : callable, optional
        ``grad(data, a, b, ...)`` -> (the k derivatives of mu, the (k, n)
        derivatives of the density of expected counts), as the model
        returns (mu, density).
    names : sequence of str, optional
        The parameter names, when the signature does not tell them.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.
    range : (float, float), optional
        Where the counts are expected; toys are drawn there.
    """

    def _pair(self, p: Params) -> Tuple[float, FloatArray]:
        return self._memo(p, self._pair_at)  # type: ignore[no-any-return]

    def _pair_at(self, p: Params) -> Tuple[float, FloatArray]:
        out: Any = self.density(self.data, *p)
        try:
            if isinstance(out, np.ndarray):
                raise TypeError  # a density alone, not the pair
            mu, d = out
        except (TypeError, ValueError):
            raise ValueError(
                "the model of an extended likelihood must return (expected count, density)"
            ) from None
        d = np.asarray(d, dtype=float)
        if d.shape != (self.ndata,):
            raise ValueError(f"the density gave values of shape {d.shape} for {self.ndata} data")
        return float(mu), d

    def __call__(self, p: Params) -> float:
        """The extended negative log-likelihood at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            mu - sum(log(dn/dx)).
        """
        mu, d = self._pair(p)
        return float(mu - np.sum(np.log(np.maximum(d, _TINY))))

    def _gradient(self, p: Params) -> FloatArray:
        assert self.model_grad is not None
        _, d = self._pair(p)
        dmu, dd = _grad.scalar_and_derivatives(
            self.model_grad, self.data, p, self.names, self.ndata, "model"
        )
        return np.asarray(dmu + _grad.nll_gradient(d, dd, _TINY))

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "ExtendedUnbinnedNLL":
        """A Poisson number of measurements with the expected mean, drawn
        from the density at values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        ExtendedUnbinnedNLL
            The same fit of the new sample.
        """
        a = _ordered(values, self.names)
        rng = _rng(seed)
        mu, _ = self._pair(a)
        n = int(rng.poisson(max(mu, 0.0)))
        if n == 0:
            raise ValueError("the toy drew no measurement at all")

        def dens(x: FloatArray, *q: float) -> ArrayLike:
            pair: Any = self.density(x, *q)
            return pair[1]  # type: ignore[no-any-return]

        r = self.range if self.range is not None else _range("range", None, self.data)
        data = _draw(dens, a, r[0], r[1], n, rng)
        return ExtendedUnbinnedNLL(
            data, self.density, grad=self.model_grad, names=self.names, limits=self.limits, range=r
        )


class _Binned(Cost):
    errordef = 0.5

    def __init__(
        self,
        counts: ArrayLike,
        edges: ArrayLike,
        cdf: Callable[..., ArrayLike],
        names: Optional[Sequence[str]],
        limits: Optional[Mapping[str, Limits]],
        what: str,
        grad: Optional[ModelGrad] = None,
    ):
        super().__init__(_model_names(cdf, names, what), limits)
        self.model_grad = _grad.check_callable(grad)
        self.counts = _vector("counts", counts)
        self.edges = _vector("edges", edges)
        if len(self.edges) != len(self.counts) + 1:
            raise ValueError(
                f"there must be one edge more than there are bins: {len(self.counts)} bins, "
                f"{len(self.edges)} edges"
            )
        steps = np.flatnonzero(np.diff(self.edges) <= 0)
        if len(steps):
            raise ValueError(f"the edges must increase: edges[{steps[0] + 1}] does not")
        neg = np.flatnonzero(self.counts < 0)
        if len(neg):
            raise ValueError(f"counts[{neg[0]}] is {self.counts[neg[0]]}: counts must not be negative")
        self.cdf = cdf
        nz = self.counts > 0
        self._nz = nz
        self._nlogn = self.counts[nz] * np.log(self.counts[nz])

    def _c(self, p: Params) -> FloatArray:
        return self._memo(p, self._c_at)  # type: ignore[no-any-return]

    def _c_at(self, p: Params) -> FloatArray:
        c = np.asarray(self.cdf(self.edges, *p), dtype=float)
        if c.shape != self.edges.shape:
            raise ValueError(f"the model gave values of shape {c.shape} for {len(self.edges)} edges")
        return c

    @property
    def ndata(self) -> int:
        """The number of bins."""
        return len(self.counts)

    def _dc(self, p: Params) -> FloatArray:
        assert self.model_grad is not None
        return _grad.model_derivatives(
            self.model_grad, self.edges, p, self.names, len(self.edges), "cumulative model"
        )

    def _gradient(self, p: Params) -> FloatArray:  # pragma: no cover - each kind has its own
        raise NotImplementedError

    @property
    def grad(self) -> Callable[[Params], FloatArray]:
        """``grad(p)`` -> the derivatives of the cost by each parameter, from
        those of the cumulative model at the edges (given with grad=; an
        AttributeError otherwise)."""
        return self._grad_of(self._gradient)


class BinnedNLL(_Binned):
    """The multinomial negative log-likelihood of counts in bins, errordef 0.5.

    counts[i] are the entries between edges[i] and edges[i + 1]; the
    expected contents are N times the bin probabilities (normalised over the
    bins), and the cost is sum(n log(n / mu)): a likelihood ratio that is 0
    for a perfect fit and, doubled, a goodness-of-fit chi-square.

    Parameters
    ----------
    counts : array_like
        The entries of the bins, not negative.
    edges : array_like
        The bin edges, increasing, one more than there are bins.
    cdf : callable
        ``cdf(edges, a, b, ...)``: the cumulative distribution at the edges.
    grad : callable, optional
        ``grad(edges, a, b, ...)`` -> the derivatives of cdf by each
        parameter at each edge, shape (k, len(edges)) (or transposed).
    names : sequence of str, optional
        The parameter names, when the signature does not tell them.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.
    """

    def __init__(
        self,
        counts: ArrayLike,
        edges: ArrayLike,
        cdf: Callable[..., Any],
        *,
        grad: Optional[ModelGrad] = None,
        names: Optional[Sequence[str]] = None,
        limits: Optional[Mapping[str, Limits]] = None,
    ):
        super().__init__(counts, edges, cdf, names, limits, "distribution function", grad)
        self._n = float(np.sum(self.counts))

    def _mu(self, p: Params) -> FloatArray:
        c = self._c(p)
        prob = np.diff(c)
        total = c[-1] - c[0]
        return np.asarray(self._n * np.maximum(prob, _TINY) / max(total, _TINY))

    def __call__(self, p: Params) -> float:
        """The likelihood ratio at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            sum(n log(n / mu)).
        """
        mu = self._mu(p)
        return float(np.sum(self._nlogn - self.counts[self._nz] * np.log(mu[self._nz])))

    def _gradient(self, p: Params) -> FloatArray:
        return _grad.binned_gradient(self.counts, self._nz, self._c(p), self._dc(p), _TINY)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "BinnedNLL":
        """As many entries as now, distributed over the bins with the
        model's probabilities at values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        BinnedNLL
            The same fit of the new counts.
        """
        a = _ordered(values, self.names)
        mu = self._mu(a)
        counts = _rng(seed).multinomial(int(round(self._n)), mu / np.sum(mu))
        return BinnedNLL(
            counts, self.edges, self.cdf, grad=self.model_grad, names=self.names, limits=self.limits
        )


class ExtendedBinnedNLL(_Binned):
    """The Poisson negative log-likelihood of counts in bins, errordef 0.5.

    The model gives the expected counts: ``scaled_cdf(edges, *p)`` is the
    cumulative number expected at the edges, so that bin i expects
    mu_i = scaled_cdf(edges[i + 1]) - scaled_cdf(edges[i]).  The cost is
    sum(mu - n + n log(n / mu)): 0 for a perfect fit and, doubled, the
    Poisson deviance.

    Parameters
    ----------
    counts : array_like
        The entries of the bins, not negative.
    edges : array_like
        The bin edges, increasing, one more than there are bins.
    scaled_cdf : callable
        ``scaled_cdf(edges, a, b, ...)``: the expected cumulative counts.
    grad : callable, optional
        ``grad(edges, a, b, ...)`` -> the derivatives of scaled_cdf by each
        parameter at each edge, shape (k, len(edges)) (or transposed).
    names : sequence of str, optional
        The parameter names, when the signature does not tell them.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.
    """

    def __init__(
        self,
        counts: ArrayLike,
        edges: ArrayLike,
        scaled_cdf: Callable[..., Any],
        *,
        grad: Optional[ModelGrad] = None,
        names: Optional[Sequence[str]] = None,
        limits: Optional[Mapping[str, Limits]] = None,
    ):
        super().__init__(counts, edges, scaled_cdf, names, limits, "cumulative model", grad)
        self._n = float(np.sum(self.counts))

    def _mu(self, p: Params) -> FloatArray:
        return np.maximum(np.diff(self._c(p)), _TINY)

    def __call__(self, p: Params) -> float:
        """Half the Poisson deviance at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            sum(mu - n + n log(n / mu)).
        """
        mu = self._mu(p)
        return float(
            np.sum(mu)
            - self._n
            + np.sum(self._nlogn - self.counts[self._nz] * np.log(mu[self._nz]))
        )

    def _gradient(self, p: Params) -> FloatArray:
        return _grad.extended_binned_gradient(self.counts, self._nz, self._c(p), self._dc(p), _TINY)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "ExtendedBinnedNLL":
        """Poisson counts with the model's expected contents at values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        ExtendedBinnedNLL
            The same fit of the new counts.
        """
        a = _ordered(values, self.names)
        counts = _rng(seed).poisson(self._mu(a))
        return ExtendedBinnedNLL(
            counts, self.edges, self.cdf, grad=self.model_grad, names=self.names, limits=self.limits
        )


class NormalConstraint(Cost):
    """A Gaussian constraint on named parameters: an outside measurement.

    ``(p - value)^T C^-1 (p - value)``, a chi-square of errordef 1, with C
    the diagonal of error**2 or the given covariance.  Added to a
    likelihood, the sum is put on one scale (see :class:`CostSum`).

    Parameters
    ----------
    names : str or sequence of str
        The constrained parameters.
    value : float or array_like
        Their measured values.
    error : float or array_like, optional
        Their errors (positive), when they are uncorrelated.
    covariance : array_like, optional
        Their covariance matrix (symmetric, positive-definite), instead of
        error.
    limits : mapping, optional
        name -> (lower, upper) for parameters that have limits.
    """

    errordef = 1.0

    def __init__(
        self,
        names: Union[str, Sequence[str]],
        value: Union[float, ArrayLike],
        error: Union[None, float, ArrayLike] = None,
        *,
        covariance: Optional[ArrayLike] = None,
        limits: Optional[Mapping[str, Limits]] = None,
    ):
        if isinstance(names, str):
            names = (names,)
        names = tuple(names)
        if not names:
            raise ValueError("a constraint needs at least one parameter")
        for n in names:
            if not isinstance(n, str):
                raise TypeError(f"a parameter name must be a str, not {type(n).__name__}")
        if len(set(names)) != len(names):
            raise ValueError("a constraint names each parameter once")
        super().__init__(names, limits)
        k = len(names)
        self.value = _vector("value", np.broadcast_to(np.asarray(value, dtype=float), (k,)))
        if (error is None) == (covariance is None):
            raise TypeError("give either error or covariance")
        if covariance is None:
            e = np.asarray(error, dtype=float)
            if e.ndim > 1 or (e.ndim == 1 and len(e) != k):
                raise ValueError(f"error must be one value or one per parameter ({k})")
            e = np.broadcast_to(e, (k,))
            bad = np.flatnonzero(~(np.isfinite(e) & (e > 0)))
            if len(bad):
                raise ValueError(f"error[{bad[0]}] is {e[bad[0]]}: errors must be positive")
            with _quiet():
                var = e * e
            bad = np.flatnonzero(~(np.isfinite(var) & (var > 0)))
            if len(bad):
                raise ValueError(
                    f"error[{bad[0]}] is {e[bad[0]]}: its square is no usable variance"
                )
            cov = np.diag(var)
        else:
            cov = np.array(covariance, dtype=float)
            if cov.shape != (k, k):
                raise ValueError(f"the covariance must be {k} x {k}, not {cov.shape}")
            if not np.all(np.isfinite(cov)):
                raise ValueError("the covariance must be finite")
            if not np.array_equal(cov, cov.T):
                raise ValueError("the covariance must be symmetric")
        try:
            chol = np.linalg.cholesky(cov)
        except np.linalg.LinAlgError:
            raise ValueError("the covariance is not positive-definite") from None
        self.covariance = cov
        self._linv = np.linalg.inv(chol)

    def residuals(self, p: Params) -> FloatArray:
        """The decorrelated residuals L^-1 (p - value), C = L L^T: their
        squares add up to the cost.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        numpy.ndarray
            One residual per constrained parameter.
        """
        with _quiet():
            return np.asarray(self._linv @ (np.asarray(p, dtype=float) - self.value))

    def __call__(self, p: Params) -> float:
        """The chi-square of the constraint at p.

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        float
            (p - value)^T C^-1 (p - value).
        """
        r = self.residuals(p)
        with _quiet():
            return float(np.dot(r, r))

    def grad(self, p: Params) -> FloatArray:
        """The derivatives of the chi-square by each parameter,
        2 C^-1 (p - value).

        Parameters
        ----------
        p : array_like
            One value per name.

        Returns
        -------
        numpy.ndarray
            One derivative per name.
        """
        with _quiet():
            g = np.asarray(2.0 * (self._linv.T @ self.residuals(p)))
        return _grad.finite_gradient(g, self.names, "constraint")

    def jacobian(self, p: Params) -> FloatArray:
        """The derivatives of :meth:`residuals`: L^-1, one row per residual.

        Parameters
        ----------
        p : array_like
            One value per name (the Jacobian does not depend on them).

        Returns
        -------
        numpy.ndarray
            The k x k matrix L^-1.
        """
        return np.array(self._linv)

    @property
    def ndata(self) -> int:
        """The number of constrained parameters."""
        return len(self.names)

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "NormalConstraint":
        """The outside measurement drawn anew around values.

        Parameters
        ----------
        values : mapping or sequence
            The parameter values.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        NormalConstraint
            The constraint with a value drawn from the Gaussian around
            values.
        """
        a = _ordered(values, self.names)
        v = _rng(seed).multivariate_normal(a, self.covariance)
        return NormalConstraint(self.names, v, covariance=self.covariance, limits=self.limits)
