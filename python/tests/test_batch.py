"""The engine's independent points evaluated through a map: threads,
processes and a dask LocalCluster give every bit of the one-by-one fit."""

import concurrent.futures
import os
import pathlib
import sys

import numpy as np
import pytest

import veldan

needs_batch = pytest.mark.skipif(
    not veldan._core.has_batch, reason="the library has no batch evaluator"
)

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import batchfns  # noqa: E402


def fit(fcn, map=None, n=6):
    e = veldan.Engine(fcn, map=map, output="text")
    for k in range(n):
        e.define(f"x{k}", -1.2 if k % 2 == 0 else 1.0, 0.1)
    e.migrad()
    e.hesse()
    e.minos("x0", "x3")
    return e.status(), e.params(), np.asarray(e.covariance()), e.text


@pytest.mark.skipif(veldan._core.has_batch, reason="the library has the batch evaluator")
def test_set_map_without_the_evaluator_says_so():
    with pytest.raises(NotImplementedError, match="no batch evaluator"):
        veldan.Engine(batchfns.rosen, map=map)


@pytest.fixture(scope="module")
def serial():
    return fit(batchfns.rosen)


def same(a, b):
    assert a[0] == b[0] and a[1] == b[1]
    assert np.array_equal(a[2], b[2])
    assert a[3] == b[3]


@needs_batch
def test_builtin_map_and_threads_give_every_bit(serial):
    same(fit(batchfns.rosen, lambda f, xs: list(map(f, xs))), serial)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        same(fit(batchfns.rosen, pool.map), serial)


@needs_batch
def test_processes_give_every_bit(serial):
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        same(fit(batchfns.rosen, pool.map), serial)


@needs_batch
def test_dask_local_cluster_gives_every_bit(serial):
    distributed = pytest.importorskip("distributed", reason="needs dask's distributed (python3-distributed)")
    here = str(pathlib.Path(__file__).parent)
    os.environ["PYTHONPATH"] = os.pathsep.join([here, os.environ.get("PYTHONPATH", "")])
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        same(fit(batchfns.rosen, lambda f, xs: client.gather(client.map(f, xs))), serial)


@needs_batch
def test_an_exception_in_a_batch_is_raised_and_the_engine_goes_on():
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        e = veldan.Engine(batchfns.Fails(0.5), map=pool.map)
        e.define("x0", 0.0, 0.1)
        e.define("x1", 0.0, 0.1)
        with pytest.raises(ArithmeticError, match="beyond 0.5"):
            e.migrad()
        e.fcn = batchfns.rosen
        assert e.migrad().valid


@needs_batch
def test_a_map_with_the_wrong_count_raises():
    e = veldan.Engine(batchfns.rosen, map=lambda f, xs: [f(x) for x in xs][:-1])
    e.define("x0", 0.0, 0.1)
    e.define("x1", 0.0, 0.1)
    with pytest.raises(ValueError, match="fewer values"):
        e.migrad()
    e.set_map(None)
    assert e.migrad().valid
    with pytest.raises(TypeError):
        e.set_map(3)
