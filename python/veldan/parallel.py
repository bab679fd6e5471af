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
