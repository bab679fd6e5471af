"""Toys drawn from the fitted model of a cost, so that a pull study is three
lines: for binned, unbinned, extended and least-squares fits the pulls have
mean 0 and width 1; the toys do not depend on how they are mapped; the
progress bar shows with tqdm and is silent without it."""

import concurrent.futures
import math
import sys

import numpy as np
import pytest

# The models of the toys and the test of their distribution.
special = pytest.importorskip("scipy.special", reason="the models need scipy (python3-scipy)")
stats = pytest.importorskip("scipy.stats", reason="the models need scipy (python3-scipy)")

import veldan  # noqa: E402
from veldan import toys  # noqa: E402

N = 300


def check_pulls(results, truth, names):
    assert sum(r.valid for r in results) >= 0.98 * len(results)
    p = toys.pulls(results, truth)
    for name in names:
        n = len(p[name])
        assert abs(p[name].mean()) < 3 / math.sqrt(n), name
        assert abs(p[name].std() - 1) < 3 / math.sqrt(2 * n), name


def cdf(x, mu, sigma):
    return 0.5 * (1 + special.erf((x - mu) / (math.sqrt(2) * sigma)))


def trunc_exp(t, tau):
    return np.exp(-t / tau) / (tau * (1 - np.exp(-10 / tau)))


def binned_fit():
    rng = np.random.default_rng(1)
    edges = np.linspace(-4, 6, 30)
    counts, _ = np.histogram(rng.normal(1.0, 1.5, 800), edges)
    return veldan.Engine(veldan.BinnedNLL(counts, edges, cdf, limits={"sigma": (0.1, 10)}), mu=0.0, sigma=1.0)


def unbinned_fit():
    rng = np.random.default_rng(2)
    t = rng.exponential(2.0, 2000)
    t = t[t < 10][:400]
    return veldan.Engine(veldan.UnbinnedNLL(t, trunc_exp, range=(0, 10), limits={"tau": (0.1, 20)}), tau=1.0)


def extended_binned_fit():
    edges = np.linspace(0, 5, 11)
    counts = np.random.default_rng(3).poisson(20 + 8 * np.arange(10))

    def scaled_cdf(x, a, b):
        return a * x + b * x**2

    return veldan.Engine(veldan.ExtendedBinnedNLL(counts, edges, scaled_cdf), a=10.0, b=1.0)


def lsq_fit():
    rng = np.random.default_rng(4)
    x = np.linspace(0, 1, 15)
    y = 0.5 + 2.0 * x + rng.normal(0, 0.2, x.size)
    con = veldan.NormalConstraint("a", 0.4, 0.3)
    return veldan.Engine(veldan.LeastSquares(x, y, 0.2, lambda x, a, b: a + b * x) + con, a=0.0, b=1.0)


@pytest.mark.parametrize("make", [binned_fit, unbinned_fit, extended_binned_fit, lsq_fit])
def test_pull_study_in_three_lines(make):
    e = make()
    assert e.migrad().valid
    results = toys.from_fit(e, N, seed=7)
    check_pulls(results, e.values, [p.name for p in e.params() if p.variable])
    assert [r.seed for r in results] == list(range(N))


def test_toys_are_drawn_from_the_model():
    e = unbinned_fit()
    e.migrad()
    tau = e["tau"]
    sample = e.fcn.toy(e.values, 11).data
    # Kolmogorov-Smirnov against the truncated exponential at the fit.
    c = lambda t: (1 - np.exp(-t / tau)) / (1 - np.exp(-10 / tau))  # noqa: E731
    assert stats.kstest(sample, c).pvalue > 1e-3
    b = binned_fit()
    b.migrad()
    t = b.fcn.toy(b.values, 5)
    assert t.counts.sum() == b.fcn.counts.sum() and np.array_equal(t.edges, b.fcn.edges)
    with pytest.raises(TypeError, match="cost of veldan.cost"):
        toys.from_fit(veldan.Engine(lambda x: float(x[0] ** 2), a=1.0), 3)


def test_the_map_does_not_change_the_toys():
    e = binned_fit()
    e.migrad()
    serial = toys.from_fit(e, 40, seed=3)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        threaded = toys.from_fit(e, 40, seed=3, map=pool.map)
    assert threaded == serial
    assert toys.from_fit(e, 40, seed=4) != serial


def test_progress_bar_with_tqdm_and_silent_without(capsys, monkeypatch):
    pytest.importorskip("tqdm", reason="the progress bar needs tqdm (python3-tqdm)")
    e = binned_fit()
    e.migrad()
    toys.from_fit(e, 12, progress=True)
    err = capsys.readouterr().err
    assert "12/12" in err and "100%" in err
    toys.from_fit(e, 12)
    assert capsys.readouterr().err == ""
    monkeypatch.setitem(sys.modules, "tqdm", None)  # as if not installed
    out = toys.study(toys.gaussian_toy, range(3), progress=True)
    assert len(out) == 3 and capsys.readouterr().err == ""
