"""Pictures of what a cost fits, with matplotlib (python3-matplotlib): the
data with their error bars, the model at given values, and the pulls
beneath.  ``cost.visualize(values)`` and ``engine.visualize()`` (at the
fitted values) draw them; a sum of costs draws a panel per part.

Each panel's numbers are kept on its axes, so that what is drawn can be
read back: ``ax.veldan_data`` (x, y, yerr), ``ax.veldan_model`` (x, y) and,
on the pulls' axes, ``ax.veldan_pulls`` (x, pulls).
"""

import os
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from .cost import (
    BinnedNLL,
    Cost,
    CostSum,
    ExtendedBinnedNLL,
    ExtendedUnbinnedNLL,
    LeastSquares,
    NormalConstraint,
    UnbinnedNLL,
    Values,
    _ordered,
)
from ._html import sig
from .template import Template

__all__ = ["visualize", "matrix"]

FloatArray = npt.NDArray[np.float64]
FileName = Union[None, str, "os.PathLike[str]"]

# Bins of the histogram an unbinned cost's data are shown in.
_HIST_BINS = 30
_FINE = 400


def visualize(cost: Cost, values: Values, axes: Any = None, file: FileName = None) -> Any:
    """Draw the data of a cost with its model at values and the pulls.

    Parameters
    ----------
    cost : Cost
        What to draw: a least-squares cost, a binned or unbinned likelihood,
        a template fit, a constraint, or a sum of them (a panel per part).
    values : mapping or sequence
        The parameter values of the cost (name -> value, or one per name).
    axes : (matplotlib.axes.Axes, matplotlib.axes.Axes), optional
        (main, pulls) to draw one cost into; a new figure when None.
    file : str or os.PathLike, optional
        A file to save the picture to.

    Returns
    -------
    matplotlib.figure.Figure
        The figure; ``fig.veldan_panels`` holds one (main, pulls) pair of
        axes per part.

    Raises
    ------
    NotImplementedError
        For a cost it cannot draw (a model of several variables).
    """
    a = _ordered(values, cost.names)
    if isinstance(cost, CostSum):
        parts: List[Tuple[Cost, FloatArray]] = [
            (c, a[idx]) for c, idx in zip(cost.parts, cost._index)
        ]
    else:
        parts = [(cost, a)]
    if axes is not None:
        if len(parts) != 1:
            raise ValueError("a sum of costs draws a panel per part: give no axes")
        main, pulls = axes
        fig = main.figure
        panels = [(main, pulls)]
    else:
        import matplotlib.pyplot as plt

        k = len(parts)
        fig, grid = plt.subplots(
            2, k, figsize=(4.8 * k, 4.8), squeeze=False, sharex="col",
            gridspec_kw={"height_ratios": [3, 1], "hspace": 0.05},
        )
        panels = [(grid[0, j], grid[1, j]) for j in range(k)]
    for (c, p), (main, pulls) in zip(parts, panels):
        _draw(c, p, main, pulls)
    fig.veldan_panels = panels
    if file is not None:
        fig.savefig(file, dpi=100, bbox_inches="tight")
    return fig


def _keep(main: Any, pulls: Any, data: Tuple[Any, Any, Any], model: Tuple[Any, Any],
          pull: Tuple[Any, Any]) -> None:
    main.veldan_data = tuple(np.asarray(v, dtype=float) for v in data)
    main.veldan_model = tuple(np.asarray(v, dtype=float) for v in model)
    pulls.veldan_pulls = tuple(np.asarray(v, dtype=float) for v in pull)
    pulls.axhline(0.0, color="0.5", lw=1)
    for v in (-1.0, 1.0):
        pulls.axhline(v, color="0.7", lw=0.8, ls=":")
    pulls.set_ylabel("pull")
    main.legend(loc="best", fontsize="small")


def _draw(c: Cost, p: FloatArray, main: Any, pulls: Any) -> None:
    if isinstance(c, LeastSquares):
        _least_squares(c, p, main, pulls)
    elif isinstance(c, Template):
        _template(c, p, main, pulls)
    elif isinstance(c, (BinnedNLL, ExtendedBinnedNLL)):
        _binned(c, p, main, pulls)
    elif isinstance(c, UnbinnedNLL):
        _unbinned(c, p, main, pulls)
    elif isinstance(c, NormalConstraint):
        _constraint(c, p, main, pulls)
    else:
        raise NotImplementedError(f"cannot draw a {type(c).__name__}")
    main.set_title(type(c).__name__, fontsize="medium")


def _one_variable(what: str, x: FloatArray) -> FloatArray:
    if x.ndim != 1:
        raise NotImplementedError(f"{what} of several variables cannot be drawn against one axis")
    return x


def _least_squares(c: LeastSquares, p: FloatArray, main: Any, pulls: Any) -> None:
    x = _one_variable("a model", c.x)
    m = np.broadcast_to(np.asarray(c.model(x, *p), dtype=float), c.y.shape)
    main.errorbar(x, c.y, c.yerror, fmt="o", color="k", ms=3, label="data")
    order = np.argsort(x)
    fine = np.linspace(x.min(), x.max(), _FINE)
    try:
        curve = np.broadcast_to(np.asarray(c.model(fine, *p), dtype=float), fine.shape)
        mx, my = fine, curve
    except Exception:  # noqa: BLE001 - a model of the data points only
        mx, my = x[order], m[order]
    main.plot(mx, my, "-", color="C0", label="model")
    pull = (c.y - m) / c.yerror
    pulls.errorbar(x, pull, np.ones_like(pull), fmt="o", color="k", ms=3)
    pulls.set_xlabel("x")
    _keep(main, pulls, (x, c.y, c.yerror), (mx, my), (x, pull))


def _bins(edges: FloatArray, counts: FloatArray, mu: FloatArray, var: FloatArray,
          main: Any, pulls: Any, label: str = "model") -> None:
    centre = 0.5 * (edges[1:] + edges[:-1])
    main.errorbar(centre, counts, np.sqrt(counts), fmt="o", color="k", ms=3, label="data")
    main.stairs(mu, edges, color="C0", lw=1.5, label=label, baseline=None)
    with np.errstate(divide="ignore", invalid="ignore"):
        pull = np.where(mu + var > 0, (counts - mu) / np.sqrt(mu + var), 0.0)
    pulls.stairs(pull, edges, fill=True, color="C0", alpha=0.5)
    pulls.set_xlabel("x")
    _keep(main, pulls, (centre, counts, np.sqrt(counts)), (centre, mu), (centre, pull))


def _binned(c: Union[BinnedNLL, ExtendedBinnedNLL], p: FloatArray, main: Any, pulls: Any) -> None:
    mu = np.asarray(c._mu(p), dtype=float)
    _bins(c.edges, c.counts, mu, np.zeros_like(mu), main, pulls)


def _template(c: Template, p: FloatArray, main: Any, pulls: Any) -> None:
    # The components stacked, each its yield spread as its template.
    below = np.zeros(c.ndata)
    for j, name in enumerate(c.names):
        part = p[j] * c._shape[j]
        main.stairs(below + part, c.edges, baseline=below, fill=True, alpha=0.35,
                    color=f"C{j + 1}", label=name)
        below = below + part
    _bins(c.edges, c.counts, c.prediction(p), c.prediction_variance(p), main, pulls, "total")


def _unbinned(c: UnbinnedNLL, p: FloatArray, main: Any, pulls: Any) -> None:
    data = _one_variable("a density", c.data)
    lo, hi = c.range if c.range is not None else (float(data.min()), float(data.max()))
    edges = np.linspace(lo, hi, _HIST_BINS + 1)
    counts = np.histogram(data, edges)[0].astype(float)
    fine = np.linspace(lo, hi, _FINE * 4 + 1)
    if isinstance(c, ExtendedUnbinnedNLL):
        dens = np.asarray(c.density(fine, *p)[1], dtype=float)
        scale = 1.0
    else:
        dens = np.asarray(c.density(fine, *p), dtype=float)
        scale = float(c.ndata)
    # The expected count of each bin, the density integrated over it.
    cum = np.concatenate([[0.0], np.cumsum(0.5 * (dens[1:] + dens[:-1]) * np.diff(fine))])
    mu = scale * np.diff(np.interp(edges, fine, cum))
    _bins(edges, counts, mu, np.zeros_like(mu), main, pulls)
    width = edges[1] - edges[0]
    main.plot(fine, scale * dens * width, "-", color="C1", lw=1, label="density x bin width")
    main.legend(loc="best", fontsize="small")


def _constraint(c: NormalConstraint, p: FloatArray, main: Any, pulls: Any) -> None:
    k = np.arange(len(c.names), dtype=float)
    err = np.sqrt(np.diag(c.covariance))
    main.errorbar(k, c.value, err, fmt="o", color="k", ms=4, label="constraint")
    main.plot(k, p, "D", color="C0", label="parameter")
    main.set_xticks(k)
    main.set_xticklabels(c.names)
    pull = (p - c.value) / err
    pulls.plot(k, pull, "o", color="C0")
    _keep(main, pulls, (k, c.value, err), (k, p), (k, pull))


def matrix(engine: Any, npts: int = 24, cl: Optional[float] = None, file: FileName = None,
           names: Optional[Sequence[str]] = None) -> Any:
    """A corner picture of a fit: every pair's contour below the diagonal,
    each parameter's MINOS interval on the diagonal and as bands across its
    row and column.  MINOS runs where it has not yet.

    Parameters
    ----------
    engine : Engine
        The fit.
    npts : int
        The points of each contour.
    cl : float, optional
        The confidence level of the contours and intervals (see
        :meth:`veldan.engine.Engine.minos`; the contours hold it for two parameters); None
        for the engine's UP.
    file : str or os.PathLike, optional
        A file to save the picture to.
    names : sequence of str, optional
        The parameters to show (default: the variable ones).

    Returns
    -------
    matplotlib.figure.Figure
        The figure; ``fig.veldan_contours`` maps (x, y) to the contour
        points, ``fig.veldan_intervals`` a name to its MINOS interval.
    """
    import matplotlib.pyplot as plt

    shown = list(names) if names is not None else [p.name for p in engine.params() if p.variable]
    if len(shown) < 2:
        raise ValueError("a corner picture needs two variable parameters at least")
    if cl is not None or any(engine.param(n).minos_upper_status == "not run" for n in shown):
        engine.minos(*shown, cl=cl)
    params = {n: engine.param(n) for n in shown}
    intervals = {n: params[n].minos_interval for n in shown}
    k = len(shown)
    fig, grid = plt.subplots(k, k, figsize=(2.4 * k + 0.6, 2.4 * k + 0.6), squeeze=False)
    contours = {}
    for i, yn in enumerate(shown):
        for j, xn in enumerate(shown):
            ax = grid[i, j]
            if j > i:
                ax.set_visible(False)
                continue
            lo, hi = intervals[xn]
            if i == j:
                q = params[xn]
                ax.axvspan(lo, hi, color="C1", alpha=0.25)
                ax.errorbar([q.value], [0.5], xerr=[[q.value - lo], [hi - q.value]], fmt="o",
                            color="C1", capsize=4)
                ax.set_yticks([])
                ax.set_title(f"{xn} = {q.value:.4g} {sig(q.minos_lower)} {sig(q.minos_upper, True)}",
                             fontsize="small")
            else:
                xs, ys = engine.contour(xn, yn, npts, cl=cl)
                contours[(xn, yn)] = (xs, ys)
                if len(xs):
                    ax.plot(np.append(xs, xs[0]), np.append(ys, ys[0]), "-", color="C0")
                ax.axvspan(lo, hi, color="C1", alpha=0.12)
                ylo, yhi = intervals[yn]
                ax.axhspan(ylo, yhi, color="C1", alpha=0.12)
                ax.plot([params[xn].value], [params[yn].value], "+", color="C3", ms=8)
            if i == k - 1:
                ax.set_xlabel(xn)
            if j == 0 and i > 0:
                ax.set_ylabel(yn)
    fig.tight_layout()
    fig.veldan_contours = contours
    fig.veldan_intervals = intervals
    if file is not None:
        fig.savefig(file, dpi=100)
    return fig
