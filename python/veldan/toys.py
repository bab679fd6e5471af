"""Toy studies: many fits of simulated samples, on as many cores or machines
as there are.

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

Each fit makes its own Engine, so fits in threads of one process are
independent too; processes are what make them run side by side.
"""

import math
from dataclasses import dataclass
from typing import Dict, Tuple

import numpy as np

from .cost import UnbinnedNLL
from .engine import Engine

__all__ = ["Toy", "gaussian_toy", "study", "pulls"]


@dataclass(frozen=True)
class Toy:
    """The outcome of one toy fit: plain, picklable data."""

    seed: int
    valid: bool
    minimum: float
    ncalls: int
    values: Dict[str, float]
    errors: Dict[str, float]
    minos: Dict[str, Tuple[float, float]]


def _gauss(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)


def gaussian_toy(seed, n=1000, mu=1.0, sigma=2.0, minos=False):
    """Fit the mean and width of n values drawn from a Gaussian with the
    generator seeded by seed (an unbinned likelihood fit)."""
    rng = np.random.default_rng(seed)
    data = rng.normal(mu, sigma, n)
    e = Engine(UnbinnedNLL(data, _gauss))
    e.define("mu", float(np.median(data)), 0.1 * sigma)
    e.define("sigma", float(np.std(data)) * 1.1, 0.1 * sigma, limits=(1e-3 * sigma, 10 * sigma))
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
    )


def study(fit, seeds, map=map):
    """fit(seed) for every seed, through map (the builtin, an
    Executor.map, or a function that maps and gathers on a cluster)."""
    return list(map(fit, list(seeds)))


def pulls(results, truth):
    """name -> (fitted - true) / error over the valid fits; the error is the
    MINOS error on the side of the truth when MINOS ran, else the parabolic
    one."""
    out = {}
    for name, t in truth.items():
        p = []
        for r in results:
            if not r.valid:
                continue
            v = r.values[name]
            lo, hi = r.minos.get(name, (0.0, 0.0))
            err = (hi if v < t else -lo) if lo < 0 < hi else r.errors[name]
            p.append((v - t) / err)
        out[name] = np.array(p)
    return out
