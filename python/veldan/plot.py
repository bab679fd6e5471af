"""Pictures of a fit with matplotlib (python3-matplotlib), imported only here.

Each function draws into ax (a new figure's axes when None), returns the
axes, and takes its numbers from the engine's own results: the SCAn grid,
the MINOS errors, the VDContour points.  Each also takes a file name to
save the picture to.
"""

import os
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:  # pragma: no cover
    from .engine import Engine

__all__ = ["scan", "profile", "profile_points", "contour", "matrix"]

FileName = Union[None, str, "os.PathLike[str]"]
Levels = Union[None, float, Sequence[float]]


def _levels(cl: Levels) -> List[Optional[float]]:
    if cl is None:
        return [None]
    if isinstance(cl, (int, float)):
        return [float(cl)]
    out: List[Optional[float]] = [float(c) for c in cl]
    if not out:
        raise ValueError("cl must hold at least one confidence level")
    return out


def _label(c: Optional[float]) -> str:
    from . import _cl

    return "UP" if c is None else f"{100 * _cl.probability(c):.3g} %"


def _axes(ax: Any) -> Any:
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt  # without a display it draws with Agg

    _, ax = plt.subplots()
    return ax


def _finish(ax: Any, file: FileName) -> Any:
    if file is not None:
        ax.figure.savefig(file, dpi=100)
    return ax


def scan(
    engine: "Engine",
    name: str,
    npts: int = 41,
    lower: float = 0,
    upper: float = 0,
    ax: Any = None,
    file: FileName = None,
) -> Any:
    """The function along one parameter, the others held where they are
    (the engine's SCAn), with the current value marked.

    Parameters
    ----------
    engine : Engine
        The fit.
    name : str
        The parameter.
    npts : int
        The points of the scan.
    lower, upper : float
        Its range; both 0 for the value plus and minus its error.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    file : str or os.PathLike, optional
        A file to save the picture to.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn into.
    """
    x0 = engine[name]
    x, f = engine.scan(name, npts, lower, upper)
    ax = _axes(ax)
    ax.plot(x, f, "-", color="C0", label="scan")
    ax.axvline(x0, color="0.5", ls=":", lw=1)
    ax.set_xlabel(name)
    ax.set_ylabel("function value")
    return _finish(ax, file)


def profile(
    engine: "Engine",
    name: str,
    npts: int = 21,
    span: float = 2.5,
    ax: Any = None,
    file: FileName = None,
    cl: Levels = None,
    map: Any = None,
) -> Any:
    """The profile of one parameter: the function minimized over all the
    others at fixed values of it, with the minimum plus UP and the MINOS
    interval marked.  MINOS runs for the parameter when it has not yet.

    Parameters
    ----------
    engine : Engine
        The fit.
    name : str
        The parameter.
    npts : int
        The points of the profile.
    span : float
        How far it reaches, in MINOS (or parabolic) errors (of the widest
        interval).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    file : str or os.PathLike, optional
        A file to save the picture to.
    cl : float or sequence of float, optional
        Confidence levels (as :meth:`veldan.engine.Engine.minos` takes them): MINOS runs
        at each, and each interval is drawn with its level of the profile;
        the engine keeps the MINOS errors of the last.  None: at UP.
    map : callable, optional
        Fit the points through it (see :func:`profile_points`).

    Returns
    -------
    matplotlib.axes.Axes
        The axes; the points are in ``ax.veldan_profile`` as (x, f), the
        intervals in ``ax.veldan_intervals`` as (cl, lower, upper).
    """
    from . import _cl

    levels = _levels(cl)
    st = engine.status()
    intervals: List[Tuple[Optional[float], float, float, float]] = []
    if cl is None:
        p = engine.param(name)
        if p.minos_lower_status == "not run" and p.minos_upper_status == "not run":
            engine.minos(name)
            p = engine.param(name)
        intervals.append((None, st.up) + p.minos_interval)
    else:
        errordef = engine._errordef()
        # The widest last, so that the profile's span reaches past it.
        for c in sorted(levels, key=lambda c: _cl.probability(c)):
            engine.minos(name, cl=c)
            p = engine.param(name)
            intervals.append((c, _cl.up(c, errordef, 1)) + p.minos_interval)
    x, f = profile_points(engine, name, npts, span, map=map)
    st = engine.status()
    ax = _axes(ax)
    ax.plot(x, f, "-", color="C0", label="profile")
    for k, (c, rise, lo, hi) in enumerate(intervals):
        colour = f"C{k + 1}"
        ax.axhline(st.minimum + rise, color=colour if c is not None else "0.5", ls="--", lw=1,
                   label="minimum + UP" if c is None else f"minimum + {rise:.3g}")
        # A side cut by a limit ends at the limit; a failed side is not drawn.
        if not np.isnan(lo) and not np.isnan(hi):
            ax.axvspan(lo, hi, color=colour, alpha=0.2 if len(intervals) == 1 else 0.12,
                       label="MINOS interval" if c is None else f"MINOS interval {_label(c)}")
    ax.axvline(p.value, color="C1", lw=1)
    ax.veldan_intervals = [(c, lo, hi) for c, _rise, lo, hi in intervals]
    ax.set_xlabel(name)
    ax.set_ylabel("function value, minimized over the others")
    ax.legend(loc="best")
    ax.veldan_profile = (x, f)
    return _finish(ax, file)


def profile_points(
    engine: "Engine", name: str, npts: int = 21, span: float = 2.5, *, map: Any = None
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The profile of one parameter over value +- span MINOS (or parabolic)
    errors: each point a MIGRAD of a separate engine with the parameter
    fixed there, so the engine given is left as it was.

    Parameters
    ----------
    engine : Engine
        The fit.
    name : str
        The parameter.
    npts : int
        The points.
    span : float
        How far they reach, in MINOS (or parabolic) errors.
    map : callable, optional
        Fit the points side by side through ``map(f, xs)`` (an Executor's
        map, or a cluster's map and gather; see :mod:`veldan.parallel`):
        the same values as point after point.

    Returns
    -------
    x, f : numpy.ndarray
        The parameter's values and the minimized function there.
    """
    from .engine import Engine

    p = engine.param(name)
    lo_e = -p.minos_lower if p.minos_lower < 0 else p.error
    hi_e = p.minos_upper if p.minos_upper > 0 else p.error
    xs = np.linspace(p.value - span * lo_e, p.value + span * hi_e, int(npts))
    if p.lower is not None:
        xs = np.clip(xs, p.lower, p.upper)
    if map is not None:
        from .parallel import profile_values

        return xs, profile_values(engine, name, xs, map)
    up = engine.status().up
    ps = engine.params()
    fs = np.empty(len(xs))
    for i, xv in enumerate(xs):
        e = Engine(engine.fcn, engine.grad)
        e._fitwarnings = False  # a point of the picture, not a fit of the user's
        if e.status().up != up:
            e.run("SET ERRDEF", up)
        for q in ps:
            limits = None if q.lower is None or q.upper is None else (q.lower, q.upper)
            if q.name == name:
                e.define(q.name, float(xv), 0.1 * max(p.error, 1e-8), limits)
            else:
                step = 0 if q.constant else (q.error if q.error > 0 else 0.1)
                e.define(q.name, q.value, step, limits)
        fixed = [q.name for q in ps if q.fixed] + [name]
        e.fix(*fixed)
        if any(q.variable and q.name != name for q in ps):
            fs[i] = e.migrad().minimum
        else:
            e.run("CALL FCN", 4)
            fs[i] = e.status().minimum
    return xs, fs


def contour(
    engine: "Engine",
    x: str,
    y: str,
    npts: int = 20,
    ax: Any = None,
    file: FileName = None,
    cl: Levels = None,
) -> Any:
    """The VDContour points as a closed curve with the fitted point.

    Parameters
    ----------
    engine : Engine
        The fit.
    x, y : str
        The two parameters.
    npts : int
        The points of the contour, 4 to 101.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    file : str or os.PathLike, optional
        A file to save the picture to.
    cl : float or sequence of float, optional
        Confidence levels of the regions (as :meth:`veldan.engine.Engine.contour` takes
        them: 0.68, 0.95, or numbers of standard deviations), one contour
        each.  None: one contour at UP.

    Returns
    -------
    matplotlib.axes.Axes
        The axes; the points are in ``ax.veldan_contour`` as (xs, ys) (of
        the first level), all of them in ``ax.veldan_contours`` as
        (cl, xs, ys).
    """
    curves = []
    for c in _levels(cl):
        cx, cy = engine.contour(x, y, npts, cl=c)
        curves.append((c, cx, cy))
    x0, y0 = engine[x], engine[y]
    ax = _axes(ax)
    for k, (c, xs, ys) in enumerate(curves):
        colour = f"C{k}"
        if len(xs):
            ax.fill(xs, ys, facecolor=colour, alpha=0.15, edgecolor="none")
            ax.plot(np.append(xs, xs[0]), np.append(ys, ys[0]), "-", color=colour,
                    label="contour" if c is None else f"contour {_label(c)}")
            ax.plot(xs, ys, "o", color=colour, ms=3)
    ax.plot([x0], [y0], "+", color="C3", ms=12, mew=2, label="minimum")
    xs, ys = curves[0][1], curves[0][2]
    ax.veldan_contours = curves
    ax.set_xlabel(x)
    ax.set_ylabel(y)
    ax.legend(loc="best")
    ax.veldan_contour = (xs, ys)
    return _finish(ax, file)


def matrix(
    engine: "Engine",
    npts: int = 24,
    cl: Optional[float] = None,
    file: FileName = None,
    names: Optional[Sequence[str]] = None,
) -> Any:
    """A corner picture: every pair's contour with the MINOS intervals
    (see :func:`veldan.visualize.matrix`).

    Parameters
    ----------
    engine : Engine
        The fit.
    npts : int
        The points of each contour.
    cl : float, optional
        The confidence level of contours and intervals; None for UP.
    file : str or os.PathLike, optional
        A file to save the picture to.
    names : sequence of str, optional
        The parameters to show (default: the variable ones).

    Returns
    -------
    matplotlib.figure.Figure
        The figure.
    """
    from .visualize import matrix as corner

    return corner(engine, npts, cl, file, names)
