"""The first derivatives of the cost classes, from the derivatives of their
models.

A model's gradient ``model_grad(x, *p)`` gives the derivatives of the model
by each parameter at each point: an array of shape (k, n) for k parameters
and n points (one row per parameter), or the transposed (n, k), and for one
parameter its n derivatives alone.  Anything
else is refused with the shape that was expected, and a derivative that is
NaN or infinite is refused naming the parameter, so that a fault in the
gradient shows where it is rather than as a minimizer that goes astray.
"""

import math
from typing import Any, Callable, Dict, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]
Params = Union[FloatArray, Sequence[float]]


def check_callable(grad: Any) -> Any:
    """grad itself, when it is None or callable; a TypeError otherwise."""
    if grad is not None and not callable(grad):
        raise TypeError("grad must be callable: grad(x, *params) -> derivatives by parameter")
    return grad


def model_derivatives(
    grad: Callable[..., Any], x: Any, p: Params, names: Sequence[str], n: int, what: str
) -> FloatArray:
    """The derivatives of a model at n points by its k parameters, as a
    (k, n) array; a (n, k) answer is transposed, a single point's k values
    taken as (k, 1)."""
    k = len(names)
    try:
        d = np.asarray(grad(x, *p), dtype=float)
    except (TypeError, ValueError) as e:
        if "could not convert" in str(e) or "setting an array element" in str(e):
            raise TypeError(f"the {what} gradient must give numbers: {e}") from None
        raise
    if d.ndim == 1 and n == 1 and d.shape == (k,):
        d = d.reshape(k, 1)
    elif d.ndim == 1 and k == 1 and d.shape == (n,):
        d = d.reshape(1, n)  # one parameter: its n derivatives
    if d.ndim == 2 and d.shape == (k, n):
        pass
    elif d.ndim == 2 and d.shape == (n, k):
        d = d.T
    else:
        raise ValueError(
            f"the {what} gradient gave shape {d.shape}: it must be ({k}, {n}), one row of "
            f"{n} derivatives for each parameter ({', '.join(names)}), or ({n}, {k})"
        )
    finite = np.isfinite(d)
    if not finite.all():
        row, col = np.argwhere(~finite)[0]
        raise ValueError(
            f"the {what} gradient by {names[row]!r} is {d[row, col]} at point {col}: "
            "derivatives must be finite"
        )
    return d


def scalar_and_derivatives(
    grad: Callable[..., Any], x: Any, p: Params, names: Sequence[str], n: int, what: str
) -> Tuple[FloatArray, FloatArray]:
    """For an extended model (mu, density): the k derivatives of mu and the
    (k, n) derivatives of the density."""
    out: Any = grad(x, *p)
    try:
        if isinstance(out, np.ndarray):
            raise TypeError  # one array, not the pair
        dmu, dd = out
    except (TypeError, ValueError):
        raise ValueError(
            f"the {what} gradient must return (derivatives of the expected count, derivatives "
            "of the density), as the model returns (count, density)"
        ) from None
    k = len(names)
    g = np.asarray(dmu, dtype=float).reshape(-1)
    if g.shape != (k,):
        raise ValueError(
            f"the {what} gradient gave {g.size} derivatives of the expected count: it must give "
            f"{k}, one for each parameter ({', '.join(names)})"
        )
    bad = np.flatnonzero(~np.isfinite(g))
    if len(bad):
        raise ValueError(
            f"the {what} gradient of the expected count by {names[bad[0]]!r} is {g[bad[0]]}: "
            "derivatives must be finite"
        )
    d = model_derivatives(lambda *a: dd, x, p, names, n, what)
    return g, d


def finite_gradient(g: FloatArray, names: Sequence[str], what: str) -> FloatArray:
    """g, when all of it is finite; a ValueError naming the parameter
    otherwise."""
    bad = np.flatnonzero(~np.isfinite(g))
    if len(bad):
        raise ValueError(
            f"the gradient of the {what} by {names[bad[0]]!r} is {g[bad[0]]} at these "
            "parameter values"
        )
    return g


# The derivatives rho'(z) of scipy's robust losses of z = r^2.
_LOSS_DERIVATIVES = {
    "soft_l1": lambda z: 1.0 / np.sqrt(1.0 + z),
    "huber": lambda z: np.where(z <= 1.0, 1.0, 1.0 / np.sqrt(np.maximum(z, 1.0))),
    "cauchy": lambda z: 1.0 / (1.0 + z),
    "arctan": lambda z: 1.0 / (1.0 + z * z),
}


def loss_derivative(loss: Any) -> Callable[[FloatArray], FloatArray]:
    """rho'(z) of a named robust loss; a NotImplementedError for a loss
    given as a function, whose derivative is not known."""
    if not isinstance(loss, str):
        raise NotImplementedError(
            "the derivatives of a cost with a loss given as a function are not known: use a "
            "named loss, or leave out grad"
        )
    return _LOSS_DERIVATIVES[loss]


def least_squares_jacobian(
    r: FloatArray, w: FloatArray, dm: FloatArray, loss: Any, rho: Any
) -> FloatArray:
    """The (n, k) Jacobian of the residuals (y - m) w, or of
    sign(r) sqrt(rho(r^2)) with a robust loss, from the model's (k, n)
    derivatives dm."""
    dr = -(dm * w).T  # (n, k)
    if rho is None:
        return np.ascontiguousarray(dr)
    z = r * r
    with np.errstate(all="ignore"):
        s = np.sqrt(rho(z))
        # d/dr sign(r) sqrt(rho(r^2)) = rho'(z) |r| / sqrt(rho(z)), which
        # goes to sqrt(rho'(0)) = 1 at r = 0.
        f = np.where(s > 0, loss_derivative(loss)(z) * np.abs(r) / np.where(s > 0, s, 1.0), 1.0)
    return np.ascontiguousarray(dr * f[:, None])


def least_squares_gradient(
    r: FloatArray, w: FloatArray, dm: FloatArray, loss: Any, rho: Any
) -> FloatArray:
    """The k derivatives of sum(rho(r^2)) (plain: sum(r^2)) with
    r = (y - m) w."""
    if rho is None:
        return np.asarray(-2.0 * (dm @ (r * w)))
    return np.asarray(-2.0 * (dm @ (loss_derivative(loss)(r * r) * r * w)))


def nll_gradient(d: FloatArray, dd: FloatArray, tiny: float) -> FloatArray:
    """The k derivatives of -sum(log(max(d, tiny))): where the density is
    held at tiny the cost does not move with it."""
    live = d > tiny
    with np.errstate(all="ignore"):
        inv = np.where(live, 1.0 / np.where(live, d, 1.0), 0.0)
    return np.asarray(-(dd @ inv))


def binned_gradient(
    counts: FloatArray, nz: Any, c: FloatArray, dc: FloatArray, tiny: float
) -> FloatArray:
    """The k derivatives of sum(n log(n / mu)), mu = N prob / total with
    prob = diff(c) and total = c[-1] - c[0]."""
    prob = np.diff(c)
    dprob = np.diff(dc, axis=1)
    total = c[-1] - c[0]
    live = (prob > tiny) & nz
    with np.errstate(all="ignore"):
        inv = np.where(live, counts / np.where(live, prob, 1.0), 0.0)
    g = -(dprob @ inv)
    if total > tiny:
        g = g + float(np.sum(counts[nz])) * (dc[:, -1] - dc[:, 0]) / total
    return np.asarray(g)


def extended_binned_gradient(
    counts: FloatArray, nz: Any, c: FloatArray, dc: FloatArray, tiny: float
) -> FloatArray:
    """The k derivatives of sum(mu - n + n log(n / mu)), mu = diff(c)."""
    mu = np.diff(c)
    dmu = np.diff(dc, axis=1)
    live = mu > tiny
    with np.errstate(all="ignore"):
        inv = np.where(live & nz, counts / np.where(live, mu, 1.0), 0.0)
    return np.asarray((dmu * live) @ np.ones(len(mu)) - dmu @ inv)


def sum_gradient(parts: Sequence[Any], index: Sequence[Any], scales: Sequence[float], a: FloatArray) -> FloatArray:
    """The gradient of a sum of costs: each part's by name, scaled."""
    g = np.zeros(len(a))
    for c, idx, s in zip(parts, index, scales):
        g[idx] += s * np.asarray(c.grad(a[idx]), dtype=float)
    return g


def sum_jacobian(parts: Sequence[Any], index: Sequence[Any], scales: Sequence[float], a: FloatArray) -> FloatArray:
    """The Jacobian of the concatenated residuals of a sum: each part's rows,
    its columns placed by name, scaled by the square root of its factor."""
    blocks = []
    for c, idx, s in zip(parts, index, scales):
        j = np.asarray(c.jacobian(a[idx]), dtype=float)
        full = np.zeros((j.shape[0], len(a)))
        full[:, idx] = j if s == 1.0 else j * math.sqrt(s)
        blocks.append(full)
    return np.vstack(blocks)


def cost_gradient(fcn: Any) -> Any:
    """The gradient a cost brings (``fcn.grad``), or None for a plain
    function or a cost without one."""
    if getattr(fcn, "names", None) is None:
        return None
    g = getattr(fcn, "grad", None)
    return g if callable(g) else None


def refused_components(text: str, names: Dict[int, str]) -> str:
    """What the engine's table of the gradient check refused, as one
    message naming each parameter; empty when every component agreed."""
    lines = text.splitlines()
    try:
        start = next(i for i, ln in enumerate(lines) if ln.strip() == "CHECK OF GRADIENT CALCULATION IN FCN")
    except StopIteration:
        return ""
    bad = []
    for ln in lines[start + 2 :]:
        verdict = ln[-4:]
        if verdict not in ("GOOD", " BAD", "NONE"):
            break
        if verdict == "GOOD":
            continue
        f = ln.split()
        try:
            k = int(f[0])
            gu, ge, de = float(f[-4]), float(f[-3]), float(f[-2])
        except (IndexError, ValueError):
            break
        name = names.get(k, str(k))
        if verdict == "NONE":
            bad.append(f"{name!r}: no derivative given")
        else:
            bad.append(f"{name!r}: {gu:.6g} from the gradient, {ge:.6g} +- {de:.2g} from the engine's differences")
    if not bad:
        return ""
    return (
        "the cost's gradient disagrees with its values for "
        + "; ".join(bad)
        + " (the engine goes on with its own derivatives; set_gradient(check=False) takes the"
        " gradient unchecked, engine.grad = None leaves it alone)"
    )
