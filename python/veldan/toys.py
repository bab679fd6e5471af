"""Toy studies: many fits of simulated samples, on as many cores or machines
as there are.

A pull study of a fit, with toys drawn from its fitted model, is three
lines::

    e.migrad()
    results = toys.from_fit(e, 500, progress=True)
    p = toys.pulls(results, e.values)        # p["mu"].mean() near 0, std near 1

A toy fit is a plain function of a seed that returns plain data (a Toy), so
any map-like callable can run a study:

    import concurrent.futures
    from veldan import toys

    with concurrent.futures.ProcessPoolExecutor() as pool:
        results = toys.study(toys.gaussian_toy, range(500), pool.map)
    p = toys.pulls(results, {"mu": 1.0, "sigma": 2.0})
    print(p["mu"].mean(), p["mu"].std())          # near 0 and 1

and with dask.distributed (python3-distributed), on a LocalCluster or a real
cluster alike:

    from dask.distributed import Client, LocalCluster
    client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    results = toys.study(toys.gaussian_toy, range(500),
                         lambda f, xs: client.gather(client.map(f, xs)))

or, with the cluster's workers as processes of their own (on this machine
or many), a checkpoint file and a study that survives a lost worker and a
stopped client:

    results = toys.study(toys.gaussian_toy, range(10**5), client=client,
                         checkpoint="study.ck", chunk=20, progress=True)

Each fit makes its own Engine, so fits in threads of one process are
independent too; processes are what make them run side by side.  A progress
bar (progress=True) needs tqdm (python3-tqdm); without it a study is silent.
"""

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, TypeVar

import numpy as np
import numpy.typing as npt

from . import _study
from ._study import CheckpointError, Failed
from .cost import Cost, UnbinnedNLL
from .engine import Engine, Param

__all__ = ["Toy", "Failed", "CheckpointError", "gaussian_toy", "study", "from_fit", "pulls"]

T = TypeVar("T")
MapLike = Callable[[Callable[[Any], T], List[Any]], Iterable[T]]


@dataclass(frozen=True)
class Toy:
    """The outcome of one toy fit: plain, picklable data.

    Attributes
    ----------
    seed : int
        The seed (or the number) of the toy.
    valid : bool
        The fit converged with an accurate matrix.
    minimum : float
        The function's minimum.
    ncalls : int
        The calls of the function.
    values, errors : dict
        name -> value, name -> parabolic error.
    minos : dict
        name -> (lower, upper) MINOS errors; (0, 0) when MINOS did not run.
    problems : tuple of str
        What made the fit doubtful (see veldan.Result.problems); no warning
        is issued for a toy.
    """

    seed: int
    valid: bool
    minimum: float
    ncalls: int
    values: Dict[str, float]
    errors: Dict[str, float]
    minos: Dict[str, Tuple[float, float]]
    problems: Tuple[str, ...] = field(default=())


def _gauss(x: npt.NDArray[np.float64], mu: float, sigma: float) -> npt.NDArray[np.float64]:
    return np.asarray(np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma))


def _outcome(seed: int, e: Engine, minos: bool) -> Toy:
    r = e.migrad()
    if minos:
        r = e.minos()
    return Toy(
        seed=int(seed),
        valid=r.valid,
        minimum=r.minimum,
        ncalls=r.ncalls,
        values=e.values,
        errors=e.errors,
        minos=e.minos_errors,
        problems=r.problems,
    )


def gaussian_toy(seed: int, n: int = 1000, mu: float = 1.0, sigma: float = 2.0, minos: bool = False) -> Toy:
    """Fit the mean and width of n values drawn from a Gaussian with the
    generator seeded by seed (an unbinned likelihood fit).

    Parameters
    ----------
    seed : int
        The seed of the generator.
    n : int
        The sample size.
    mu, sigma : float
        The true mean and width.
    minos : bool
        Run MINOS after MIGRAD.

    Returns
    -------
    Toy
        The outcome of the fit.
    """
    rng = np.random.default_rng(seed)
    data = rng.normal(mu, sigma, n)
    e = Engine(UnbinnedNLL(data, _gauss))
    e._fitwarnings = False  # the Toy carries the problems
    e.define("mu", float(np.median(data)), 0.1 * sigma)
    e.define("sigma", float(np.std(data)) * 1.1, 0.1 * sigma, limits=(1e-3 * sigma, 10 * sigma))
    return _outcome(seed, e, minos)


def _progress(it: Iterable[T], total: int, progress: bool) -> Iterable[T]:
    if not progress:
        return it
    try:
        from tqdm import tqdm
    except ImportError:  # silent without it
        return it
    # Typed by stubs where they are installed, Any where they are not.
    bar: Iterable[T] = tqdm(it, total=total)
    return bar


def study(
    fit: Callable[[Any], T],
    seeds: Iterable[Any],
    map: MapLike[T] = map,
    progress: bool = False,
    *,
    client: Any = None,
    checkpoint: Optional[str] = None,
    chunk: int = 1,
) -> List[T]:
    """fit(seed) for every seed, through map.

    Parameters
    ----------
    fit : callable
        A function of one seed; picklable when map runs it in other
        processes.
    seeds : iterable
        The seeds.
    map : callable
        The builtin map, an Executor.map, or a function that maps and
        gathers on a cluster.
    progress : bool
        Show a progress bar (with tqdm installed; silent otherwise).
    client : optional
        A dask.distributed Client: run the toys as tasks of its cluster
        instead of through map.  A worker that dies takes its toys with it; they are run again
        elsewhere, and every seed's result is kept once.
    checkpoint : str, optional
        A file of finished toys: each toy is appended as it finishes, and a
        study started again with the same file (same fit, same seeds) runs
        only the seeds not yet in it.  A truncated file, or one of another
        study, is refused (CheckpointError).  The file is a sequence of
        pickles, read with ``pickle.load`` in a loop: a header (a dict
        with "format", "version" and "study"), then ``(seed, ok, value)``
        for each toy, value its result, or its exception's text when ok is
        False.
    chunk : int
        With a client, the toys of one task: more than one spreads the
        scheduler's cost per task over them (for toys of a few ms).

    Returns
    -------
    list
        The fits' outcomes in the order of the seeds.  With a client or a
        checkpoint, a toy whose fit raised is a :class:`Failed` (its seed
        and the exception's text) and the study goes on; a map that gives
        too many or too few results, or results out of order, raises
        ValueError.
    """
    if client is not None or checkpoint is not None:
        return _study.run(fit, seeds, map, progress, client, checkpoint, chunk)
    seeds = list(seeds)
    return list(_progress(map(fit, seeds), len(seeds), progress))


class _ModelToy:
    """One toy of a fitted cost: data drawn from the model at the fitted
    values, fitted again from there with the same definitions.  Picklable
    when the cost's model is."""

    def __init__(self, e: Engine, seed: int, minos: bool):
        cost = e.fcn
        if not isinstance(cost, Cost):
            raise TypeError("toys from a fit need an Engine made from a cost of veldan.cost")
        self.cost: Cost = cost
        self.truth: Dict[str, float] = e.values
        self.defs: List[Tuple[str, float, float, Param]] = [
            (p.name, p.value, 0.0 if p.constant else (p.error if p.error > 0 else 0.1), p)
            for p in e.params()
        ]
        self.seed: int = int(seed)
        self.minos: bool = minos

    def __call__(self, k: int) -> Toy:
        rng = np.random.default_rng([self.seed, int(k)])
        c = self.cost.toy(self.truth, rng)
        e = Engine(c)
        e._fitwarnings = False
        for name, value, step, p in self.defs:
            limits = None if p.lower is None or p.upper is None else (p.lower, p.upper)
            e.define(name, value, step, limits)
        fixed = [p.name for *_, p in self.defs if p.fixed]
        if fixed:
            e.fix(*fixed)
        return _outcome(k, e, self.minos)


def from_fit(
    engine: Engine,
    ntoys: int,
    seed: int = 0,
    *,
    minos: bool = False,
    map: MapLike[Toy] = map,
    progress: bool = False,
) -> List[Toy]:
    """Toys drawn from the fitted model of an engine's cost, each fitted
    again as the engine was.

    Parameters
    ----------
    engine : Engine
        A fit of a cost of veldan.cost (binned, unbinned, least squares, a
        sum; constraints are drawn anew around the fitted values).
    ntoys : int
        The number of toys.
    seed : int
        The seed of the study; toy k is drawn with the generator seeded by
        (seed, k), so the results do not depend on map.
    minos : bool
        Run MINOS in every toy fit.
    map : callable
        See :func:`study`.
    progress : bool
        Show a progress bar (with tqdm installed; silent otherwise).

    Returns
    -------
    list of Toy
        The toy fits, toy k at position k; the truth is ``engine.values``.
    """
    return study(_ModelToy(engine, seed, minos), range(int(ntoys)), map, progress)


def pulls(results: Sequence[Toy], truth: Mapping[str, float]) -> Dict[str, npt.NDArray[np.float64]]:
    """The pulls of the valid fits.

    Parameters
    ----------
    results : sequence of Toy
        The toy fits.
    truth : mapping
        name -> the true value.

    Returns
    -------
    dict
        name -> (fitted - true) / error over the valid fits; the error is
        the MINOS error on the side of the truth when MINOS found both, else
        the parabolic one.
    """
    out = {}
    for name, t in truth.items():
        p = []
        for r in results:
            if not r.valid:
                continue
            v = r.values[name]
            lo, hi = r.minos.get(name, (0.0, 0.0))
            err = (hi if v < t else -lo) if lo < 0 < hi else r.errors[name]
            if err > 0:
                p.append((v - t) / err)
        out[name] = np.array(p)
    return out
