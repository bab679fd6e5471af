"""Template fits: yields by name, the template uncertainties by the
Barlow-Beeston-lite method, checked against closed forms (one bin, the
limit of large templates), against a brute-force minimization of each
bin's factor, and by the coverage of a small toy study."""

import math
import warnings

import numpy as np
import pytest

import veldan

EDGES1 = [0.0, 1.0]


@pytest.mark.parametrize(
    "template, method, rel_var",
    [
        ([50.0], "blite", 1 / 50),  # a sample of 50 events
        (([50.0], [200.0]), "blite", 200 / 50**2),  # weighted: variance 200
        ([50.0], "poisson", 0.0),  # the template taken as exact
    ],
)
def test_one_bin_adds_the_relative_variances(template, method, rel_var):
    # In one bin the yield is n, and its relative variance that of the data
    # (1/n) plus that of the template.
    n = 100.0
    cost = veldan.Template([n], EDGES1, {"s": template}, method=method)
    e = veldan.Engine(cost, s=80.0)
    e.migrad()
    e.hesse()
    err = n * math.sqrt(1 / n + rel_var)
    assert e["s"] == pytest.approx(n, abs=1e-3 * err)  # within MIGRAD's EDM
    assert e.param("s").error == pytest.approx(err, rel=5e-4)


SHAPES = np.array([[0.6, 0.3, 0.1], [0.2, 0.5, 0.3], [0.1, 0.2, 0.7]])
DATA = np.array([130.0, 170.0, 150.0])


@pytest.mark.parametrize("method", ["blite", "poisson"])
def test_large_templates_give_the_exact_shape_solution(method):
    # As many bins as components: the fit makes mu = n, so y = n P^-1, and
    # the covariance is (P diag(1/n) P^T)^-1.
    cost = veldan.Template(DATA, [0, 1, 2, 3], {"a": 1e9 * SHAPES[0], "b": 1e9 * SHAPES[1], "c": 1e9 * SHAPES[2]},
                           method=method)
    e = veldan.Engine(cost, a=100.0, b=100.0, c=100.0)
    r = e.migrad()
    e.hesse()
    want = DATA @ np.linalg.inv(SHAPES)
    cov = np.linalg.inv(SHAPES @ np.diag(1 / DATA) @ SHAPES.T)
    assert r.valid
    assert np.array(list(e.values.values())) == pytest.approx(want, abs=1e-3 * np.sqrt(np.diag(cov)).min())
    assert np.asarray(e.covariance()) == pytest.approx(cov, rel=2e-4)
    assert cost.prediction(want) == pytest.approx(DATA, rel=1e-12)


def test_each_bins_factor_is_the_minimum_of_its_terms():
    minimize_scalar = pytest.importorskip("scipy.optimize").minimize_scalar
    rng = np.random.default_rng(3)
    t1, t2 = rng.poisson(20, 8).astype(float), rng.poisson(5, 8).astype(float) + 1
    counts = rng.poisson(30, 8).astype(float)
    counts[2] = 0.0
    cost = veldan.Template(counts, np.arange(9.0), {"a": t1, "b": (t2, 3 * t2)})
    y = np.array([150.0, 90.0])
    mu = cost.prediction(y)
    var = cost.prediction_variance(y)
    total = 0.0
    for n, m, v in zip(counts, mu, var):
        s = v / m**2

        def term(b, n=n, m=m, s=s):
            return b * m - n + (n * math.log(n / (b * m)) if n > 0 else 0.0) + (b - 1) ** 2 / (2 * s)

        assert term(1.0) > 0

        if n > 0:
            best = minimize_scalar(term, bracket=(0.5, 1.0), method="brent", tol=1e-12).fun
        else:  # the factor stays positive: its minimum may be at 0
            best = min(term(0.0), minimize_scalar(term, bounds=(0, 10), method="bounded").fun)
        total += best
    assert cost(y) == pytest.approx(total, rel=1e-9)
    plain = veldan.ExtendedBinnedNLL(counts, np.arange(9.0), lambda e, a, b: np.concatenate([[0], np.cumsum(a * t1 / t1.sum() + b * t2 / t2.sum())]))
    assert veldan.Template(counts, np.arange(9.0), {"a": t1, "b": t2}, method="poisson")(y) == pytest.approx(plain(y), rel=1e-12)
    assert cost(y) < plain(y)  # the template terms can only lower the profiled cost


def coverage(method, ntoys=300):
    rng = np.random.default_rng(12)
    bins = np.arange(7.0)
    sig = np.array([2.0, 6.0, 10.0, 6.0, 2.0, 1.0])
    bkg = np.array([6.0, 5.0, 4.0, 4.0, 5.0, 6.0])
    truth = {"s": 200.0, "b": 300.0}
    # The truth: data and simulated samples both drawn from the true shapes.
    base = veldan.Template(np.zeros(6), bins, {"s": 4 * sig, "b": 4 * bkg})
    inside = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", veldan.FitWarning)
        for _ in range(ntoys):
            cost = base.toy(truth, rng)
            if method == "poisson":  # the same fluctuated templates, taken as exact
                cost = veldan.Template(cost.counts, bins, {"s": cost.templates[0], "b": cost.templates[1]},
                                       method="poisson")
            e = veldan.Engine(cost, s=200.0, b=300.0)
            e.migrad()
            p = e.param("s")
            inside += abs(p.value - truth["s"]) < p.error
    return inside / ntoys


def test_toys_cover_with_the_template_uncertainty_and_not_without():
    # Templates of ~100 events against 500 data: their fluctuations matter.
    # One standard deviation holds 68 %, within 3 binomial deviations (8 %).
    assert coverage("blite") == pytest.approx(0.683, abs=0.08)
    assert coverage("poisson") < 0.55


def test_yields_by_name_and_in_sums():
    cost = veldan.Template([10.0, 20.0], [0, 1, 2], [[5.0, 1.0], [1.0, 5.0]], names=("sig", "bkg"))
    assert cost.names == ("sig", "bkg") and cost.errordef == 0.5 and cost.ndata == 2
    both = cost + veldan.NormalConstraint("bkg", 20.0, 2.0)
    e = veldan.Engine(both, sig=10.0, bkg=20.0)
    e.migrad()
    assert both.errordef == 1.0 and e.status().valid
    assert veldan.Template([1.0], EDGES1, [[3.0]]).names == ("y0",)


@pytest.mark.parametrize(
    "args, kw, words",
    [
        (([1.0, 2.0], [0, 1, 2], {"a": [1.0]}), {}, "1 bins, the data 2"),
        (([1.0], EDGES1, {"a": [-1.0]}), {}, "negative"),
        (([1.0], EDGES1, {"a": [0.0]}), {}, "empty"),
        (([1.0], EDGES1, {"a": ([1.0], [-1.0])}), {}, "negative"),
        (([-1.0], EDGES1, {"a": [1.0]}), {}, "negative"),
        (([1.0], [0, 1, 2], {"a": [1.0]}), {}, "one edge more"),
        (([1.0], EDGES1, {"a": [1.0]}), {"method": "full"}, "unknown method"),
        (([1.0], EDGES1, [[1.0], [2.0]]), {"names": ("a",)}, "1 names for 2"),
        (([1.0], EDGES1, [[1.0], [2.0]]), {"names": ("a", "a")}, "name of its own"),
    ],
)
def test_bad_input(args, kw, words):
    with pytest.raises(ValueError, match=words):
        veldan.Template(*args, **kw)
