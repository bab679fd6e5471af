"""The cost functions against closed forms: a weighted straight line, a
Gaussian's mean and width, a Poisson mean, a binomial fraction."""

import math

import numpy as np
import pytest

import veldan


def line(x, a, b):
    return a + b * x


def test_least_squares_straight_line_against_the_normal_equations():
    rng = np.random.default_rng(1)
    x = np.linspace(0.0, 10.0, 25)
    s = 0.2 + 0.05 * x
    y = 1.5 + 0.7 * x + rng.normal(0, s)
    cost = veldan.LeastSquares(x, y, s, line)
    assert cost.errordef == 1 and cost.names == ("a", "b") and cost.ndata == 25
    e = veldan.Engine(cost)
    e.define("a", 0.0, 0.1)
    e.define("b", 0.0, 0.1)
    r = e.migrad()
    assert r.valid and r.up == 1

    X = np.stack([np.ones_like(x), x], axis=1)
    W = np.diag(1 / s**2)
    cov = np.linalg.inv(X.T @ W @ X)
    best = cov @ X.T @ W @ y
    chi2 = float(((y - X @ best) / s) @ ((y - X @ best) / s))
    assert np.allclose([e["a"], e["b"]], best, rtol=0, atol=1e-4 * np.sqrt(np.diag(cov)).max())
    assert r.minimum == pytest.approx(chi2, rel=1e-8)
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-4)
    # A linear model: the profile is a parabola, so MINOS errors are the
    # parabolic ones.
    e.minos()
    for name, err in zip(("a", "b"), np.sqrt(np.diag(cov))):
        lo, hi = e.minos_errors[name]
        assert -lo == pytest.approx(err, rel=1e-3) and hi == pytest.approx(err, rel=1e-3)


def test_least_squares_input_checks():
    with pytest.raises(ValueError, match="positive"):
        veldan.LeastSquares([1, 2], [1, 2], [1, 0], line)
    with pytest.raises(ValueError, match="same length"):
        veldan.LeastSquares([1, 2, 3], [1, 2], 1, line)
    with pytest.raises(ValueError, match="finite"):
        veldan.LeastSquares([1, 2], [1, math.nan], 1, line)
    with pytest.raises(TypeError):
        veldan.LeastSquares([1, 2], [1, 2], 1, "model")


def gauss(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)


def test_unbinned_gaussian_mean_and_width():
    rng = np.random.default_rng(2)
    data = rng.normal(3.0, 2.0, 2000)
    cost = veldan.UnbinnedNLL(data, gauss)
    assert cost.errordef == 0.5 and cost.names == ("mu", "sigma")
    e = veldan.Engine(cost)
    e.define("mu", 2.0, 0.1)
    e.define("sigma", 1.0, 0.1, limits=(0.1, 10.0))
    r = e.migrad()
    e.hesse()
    assert r.valid and r.up == 0.5
    n = len(data)
    m = data.mean()
    s = math.sqrt(np.mean((data - m) ** 2))  # the likelihood's estimate
    assert e["mu"] == pytest.approx(m, abs=1e-4 * s)
    assert e["sigma"] == pytest.approx(s, rel=1e-4)
    # At the estimate the second derivatives are n/s^2 and 2n/s^2, the
    # cross term 0: errors s/sqrt(n) and s/sqrt(2n), uncorrelated.
    assert e.param("mu").error == pytest.approx(s / math.sqrt(n), rel=2e-3)
    assert e.param("sigma").error == pytest.approx(s / math.sqrt(2 * n), rel=2e-3)
    assert abs(e.correlation()["mu", "sigma"]) < 1e-2


def test_unbinned_poisson_mean_with_minos_against_the_likelihood_ratio():
    rng = np.random.default_rng(3)
    k = rng.poisson(2.5, 40).astype(float)

    special = pytest.importorskip("scipy.special", reason="the reference needs scipy (python3-scipy)")
    optimize = pytest.importorskip("scipy.optimize", reason="the reference needs scipy (python3-scipy)")

    def pmf(k, mu):
        return np.exp(k * np.log(mu) - mu - special.gammaln(k + 1))

    e = veldan.Engine(veldan.UnbinnedNLL(k, pmf))
    e.define("mu", 1.0, 0.1, limits=(0.01, 20.0))
    e.migrad()
    n, kbar = len(k), k.mean()
    assert e["mu"] == pytest.approx(kbar, rel=1e-5)
    e.hesse()
    assert e.param("mu").error == pytest.approx(math.sqrt(kbar / n), rel=5e-3)
    e.minos()
    lo, hi = e.minos_errors["mu"]

    # The interval where n (mu - kbar log mu) rises by 1/2 above its minimum.
    def rise(mu):
        return n * (mu - kbar * math.log(mu)) - n * (kbar - kbar * math.log(kbar)) - 0.5

    mlo = optimize.brentq(rise, 1e-3, kbar)
    mhi = optimize.brentq(rise, kbar, 10 * kbar)
    assert kbar + lo == pytest.approx(mlo, rel=1e-4)
    assert kbar + hi == pytest.approx(mhi, rel=1e-4)
    assert -lo < hi  # a Poisson interval leans upward


def test_binned_fraction_is_the_binomial_estimate():
    counts = np.array([37.0, 63.0])
    edges = np.array([0.0, 1.0, 2.0])

    def cdf(x, f):
        return np.interp(x, [0.0, 1.0, 2.0], [0.0, f, 1.0])

    cost = veldan.BinnedNLL(counts, edges, cdf)
    assert cost.errordef == 0.5 and cost.names == ("f",)
    e = veldan.Engine(cost)
    e.define("f", 0.5, 0.05)
    r = e.migrad()
    e.hesse()
    f = 37 / 100
    assert e["f"] == pytest.approx(f, rel=1e-5)
    assert e.param("f").error == pytest.approx(math.sqrt(f * (1 - f) / 100), rel=2e-3)
    assert r.minimum == pytest.approx(0.0, abs=1e-8)  # the model fits exactly


def test_binned_gaussian_agrees_with_the_unbinned_fit():
    rng = np.random.default_rng(4)
    data = rng.normal(0.5, 1.2, 5000)
    edges = np.linspace(-6, 7, 400)
    counts, _ = np.histogram(data, edges)

    special = pytest.importorskip("scipy.special", reason="the reference needs scipy (python3-scipy)")

    def cdf(x, mu, sigma):
        return 0.5 * (1 + special.erf((x - mu) / (math.sqrt(2) * sigma)))

    b = veldan.Engine(veldan.BinnedNLL(counts, edges, cdf))
    u = veldan.Engine(veldan.UnbinnedNLL(data, gauss))
    for e in (b, u):
        e.define("mu", 0.0, 0.1)
        e.define("sigma", 1.0, 0.1, limits=(0.1, 5))
        assert e.migrad().valid
    # Bins much narrower than the width lose almost nothing.
    for name in ("mu", "sigma"):
        assert b[name] == pytest.approx(u[name], abs=0.05 * u.param(name).error)
        assert b.param(name).error == pytest.approx(u.param(name).error, rel=0.02)


def test_binned_input_checks():
    cdf = lambda x, a: x  # noqa: E731
    with pytest.raises(ValueError, match="one edge more"):
        veldan.BinnedNLL([1, 2], [0, 1], cdf)
    with pytest.raises(ValueError, match="increase"):
        veldan.BinnedNLL([1, 2], [0, 2, 1], cdf)
    with pytest.raises(ValueError, match="negative"):
        veldan.BinnedNLL([1, -2], [0, 1, 2], cdf)
    with pytest.raises(ValueError, match="empty"):
        veldan.UnbinnedNLL([], gauss)
