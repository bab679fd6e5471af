"""Fits side by side: the analyses of MINOS, the points of a scan or a
profile, through a map of your choice.

A map is called as ``map(f, items)`` and must return ``f(item)`` for every
item, in their order: ``concurrent.futures.ThreadPoolExecutor().map``,
``ProcessPoolExecutor().map`` or, for a dask cluster,
``lambda f, xs: client.gather(client.map(f, xs))``.  In other processes the
user function must be picklable (a cost of this package is, and so is a
function defined at the top of a module).

MINOS (``Engine.minos(..., map=...)``) runs each parameter's analysis, both
its errors, on a copy of the engine as the command prepared it.  Each
parameter's errors, lines and calls are then exactly those of MINOS run for
that parameter alone, and the engine is left as if the analyses had run one
after another, each from the same start.  The sequential command starts each
analysis from the derivative steps the one before it left, so with more than
two variable parameters its errors can differ from these in the last digits.
When an analysis meets a lower minimum, the copies' work is dropped and the
command runs as the sequential MINOS does from there (banner, new MIGRAD,
MINOS again).  At print level 2 and above, and with debug printout, the
analyses run one after another, since their printout shows running call
totals.
"""

from typing import Any, Callable, Optional, Tuple

from . import _core


def _minos_task(item: Tuple[bytes, Any, Any, int]) -> bytes:
    """One parameter's MINOS analysis, wherever the map runs it."""
    task, fcn, grad, n = item
    return _core.minos_task(fcn, grad, n, task)


def _minos_runner(e: Any, map: Callable[..., Any]) -> Callable[..., int]:
    """Engine.run for the MINOS command of e, its analyses through map."""

    def run(command: str, maxcalls: int, *names: Any) -> int:
        return _minos_command(e, map, command, maxcalls, *names)

    return run


def _minos_command(e: Any, map: Callable[..., Any], command: str, maxcalls: int, *names: Any) -> int:
    """The MINOS command on engine e with its analyses through map."""
    if not callable(map):
        raise TypeError("map must be callable: map(f, items) -> [f(item) for item in items]")
    vals = [float(maxcalls)] + [float(e.number(n)) for n in names]
    e._check_complete()
    grad: Optional[Callable[..., Any]] = e.grad
    try:
        return int(e._core.minos_map(vals, e._fcn, grad, map, _minos_task))
    finally:
        e._flush()


class _ProfilePoint:
    """One point of plot.profile_points: a MIGRAD of an engine of its own
    with the parameter fixed at x, the definitions taken from the fit.
    Picklable when the user function is."""

    def __init__(self, engine: Any, name: str):
        p = engine.param(name)
        self.fcn = engine.fcn
        self.grad = engine.grad
        self.name = name
        self.step = 0.1 * max(p.error, 1e-8)
        self.up = engine.status().up
        self.ps = engine.params()

    def __call__(self, xv: float) -> Tuple[float, float]:
        from .engine import Engine

        name, ps = self.name, self.ps
        e = Engine(self.fcn, self.grad)
        e._fitwarnings = False  # a point of the picture, not a fit of the user's
        if e.status().up != self.up:
            e.run("SET ERRDEF", self.up)
        for q in ps:
            limits = None if q.lower is None or q.upper is None else (q.lower, q.upper)
            if q.name == name:
                e.define(q.name, float(xv), self.step, limits)
            else:
                step = 0 if q.constant else (q.error if q.error > 0 else 0.1)
                e.define(q.name, q.value, step, limits)
        e.fix(*([q.name for q in ps if q.fixed] + [name]))
        if any(q.variable and q.name != name for q in ps):
            return (float(xv), float(e.migrad().minimum))
        e.run("CALL FCN", 4)
        return (float(xv), float(e.status().minimum))


def profile_values(engine: Any, name: str, xs: Any, map: Callable[..., Any]) -> Any:
    """The profile of plot.profile_points at the values xs, each point
    through map: the same values as point after point."""
    import numpy as np

    if not callable(map):
        raise TypeError("map must be callable: map(f, items) -> [f(item) for item in items]")
    xs = [float(x) for x in xs]
    got = list(map(_ProfilePoint(engine, name), xs))
    if len(got) != len(xs):
        raise ValueError(f"the map gave {len(got)} results for {len(xs)} points of the profile")
    for k, (x, r) in enumerate(zip(xs, got)):
        if not (isinstance(r, tuple) and len(r) == 2) or r[0] != x:
            raise ValueError(
                f"the map's result {k} is not the profile at {x!r}: the map must return f(x) "
                "for every item, in their order"
            )
    return np.array([r[1] for r in got])
