"""A toy study of several hundred fits, in parallel processes and on a dask
LocalCluster: the same results as one process gets, and pulls with mean 0
and width 1."""

import concurrent.futures
import pickle

import numpy as np
import pytest

from veldan import toys

TRUTH = {"mu": 1.0, "sigma": 2.0}
SEEDS = range(400)


@pytest.fixture(scope="module")
def serial():
    return toys.study(toys.gaussian_toy, SEEDS)


def check_pulls(results):
    assert sum(r.valid for r in results) >= 0.99 * len(results)
    p = toys.pulls(results, TRUTH)
    for name in TRUTH:
        n = len(p[name])
        # Three standard errors of the mean and of the width of n pulls.
        assert abs(p[name].mean()) < 3 / np.sqrt(n), name
        assert abs(p[name].std() - 1) < 3 / np.sqrt(2 * n), name


def test_serial_study_has_unit_pulls(serial):
    check_pulls(serial)
    assert pickle.loads(pickle.dumps(serial)) == serial


def test_process_pool_gives_the_serial_results(serial):
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        results = toys.study(toys.gaussian_toy, SEEDS, pool.map)
    assert results == serial


def test_thread_pool_gives_the_serial_results(serial):
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = toys.study(toys.gaussian_toy, SEEDS[:100], pool.map)
    assert results == serial[:100]


def test_minos_pulls():
    # Smaller samples, where the likelihood is less of a parabola: the MINOS
    # errors on the side of the truth make the pulls.  (A few MINOS
    # searches stop without an error; those fits count with their
    # parabolic errors.)
    results = toys.study(lambda s: toys.gaussian_toy(s, n=400, minos=True), range(300))
    both = [all(lo < 0 < hi for lo, hi in r.minos.values()) for r in results]
    assert sum(both) >= 0.98 * len(results)
    check_pulls(results)


def test_dask_local_cluster_gives_the_serial_results(serial):
    distributed = pytest.importorskip("distributed", reason="needs dask's distributed (python3-distributed)")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        results = toys.study(
            toys.gaussian_toy, SEEDS, lambda f, xs: client.gather(client.map(f, xs))
        )
    assert results == serial
    check_pulls(results)


def test_toy_fits_are_the_closed_form_estimates(serial):
    # The likelihood's estimates of a Gaussian sample are its mean and its
    # root-mean-square deviation; the pulls follow from them alone.  MIGRAD
    # stops within its tolerance, a small part of an error, of them.
    for r in serial[:100]:
        d = np.random.default_rng(r.seed).normal(TRUTH["mu"], TRUTH["sigma"], 1000)
        assert r.values["mu"] == pytest.approx(d.mean(), abs=0.02 * r.errors["mu"])
        assert r.values["sigma"] == pytest.approx(d.std(), abs=0.02 * r.errors["sigma"])


@pytest.mark.parametrize("extra", [[], ["--dask"]])
def test_the_example_runs(extra):
    import os
    import pathlib
    import subprocess
    import sys

    if extra:
        pytest.importorskip("distributed", reason="--dask needs dask's distributed (python3-distributed)")
    example = pathlib.Path(__file__).resolve().parents[1] / "examples" / "toy_study.py"
    out = subprocess.run(
        [sys.executable, str(example), "40", *extra],
        capture_output=True,
        text=True,
        check=True,
        env=dict(os.environ),
        timeout=300,
    ).stdout
    assert out.startswith("40 fits, 40 valid\n")
    assert out.count("pull of") == 2
