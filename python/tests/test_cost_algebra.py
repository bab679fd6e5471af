"""Costs that add up, and the new cost classes, against closed forms and
scipy: a simultaneous line fit sharing a slope, likelihoods of different
error definitions, extended likelihoods, Gaussian constraints, a fit of
several x columns and robust losses."""

import math

import numpy as np
import pytest

import veldan


def fit(cost, **start):
    e = veldan.Engine(cost, **start)
    r = e.migrad()
    e.hesse()
    assert r.valid, r
    return e


def gls(design, y, s):
    """Weighted least squares: the estimate and its covariance."""
    w = np.diag(1 / np.asarray(s) ** 2)
    cov = np.linalg.inv(design.T @ w @ design)
    return cov @ design.T @ w @ y, cov


def test_two_lines_sharing_a_slope_is_one_line_of_code():
    rng = np.random.default_rng(1)
    x1, x2 = np.linspace(0, 5, 20), np.linspace(1, 8, 15)
    y1 = 1.0 + 0.5 * x1 + rng.normal(0, 0.3, x1.size)
    y2 = -2.0 + 0.5 * x2 + rng.normal(0, 0.5, x2.size)
    c1 = veldan.LeastSquares(x1, y1, 0.3, lambda x, a1, s: a1 + s * x)
    c2 = veldan.LeastSquares(x2, y2, 0.5, lambda x, a2, s: a2 + s * x)
    both = c1 + c2
    assert both.names == ("a1", "s", "a2") and both.errordef == 1 and both.ndata == 35
    e = fit(both, a1=0.0, s=1.0, a2=0.0)
    # The same fit as one design matrix (a1, s, a2).
    d = np.zeros((35, 3))
    d[:20, 0], d[:20, 1] = 1, x1
    d[20:, 2], d[20:, 1] = 1, x2
    best, cov = gls(d, np.concatenate([y1, y2]), np.r_[np.full(20, 0.3), np.full(15, 0.5)])
    got = np.array([e["a1"], e["s"], e["a2"]])
    assert np.allclose(got, best, atol=1e-4 * np.sqrt(np.diag(cov)).min())
    order = [e.covariance().names.index(n) for n in ("a1", "s", "a2")]
    assert np.allclose(np.asarray(e.covariance())[np.ix_(order, order)], cov, rtol=1e-4)
    # sum() adds up too, and sums of sums are flat.
    assert isinstance(sum([c1, c2]), veldan.CostSum)
    assert sum([c1, c2])(np.array([1.0, 0.5, -2.0])) == both(np.array([1.0, 0.5, -2.0]))
    assert len((c1 + (c2 + c1)).parts) == 3


def gauss(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)


def test_two_likelihoods_keep_their_error_definition():
    rng = np.random.default_rng(2)
    d1, d2 = rng.normal(1.0, 2.0, 400), rng.normal(1.0, 2.0, 600)
    both = veldan.UnbinnedNLL(d1, gauss) + veldan.UnbinnedNLL(d2, gauss)
    assert both.errordef == 0.5
    e = veldan.Engine(both, mu=0.0, sigma=1.5)
    assert e.status().up == 0.5
    e.migrad()
    e.hesse()
    d = np.concatenate([d1, d2])
    s = d.std()
    assert e["mu"] == pytest.approx(d.mean(), abs=1e-4 * s)
    # The errors of one sample of 1000: not sqrt(2) larger, as UP = 1 gives.
    assert e.param("mu").error == pytest.approx(s / math.sqrt(1000), rel=2e-3)
    assert e.param("sigma").error == pytest.approx(s / math.sqrt(2000), rel=2e-3)


def test_a_chi_square_and_a_likelihood_are_put_on_one_scale():
    # The mean of Gaussian data of known width 2 (a likelihood, quadratic in
    # mu) and an outside measurement of it, 1.4 +- 0.1 (a chi-square): the
    # weighted mean of the two, in closed form.
    rng = np.random.default_rng(3)
    data = rng.normal(1.0, 2.0, 500)
    nll = veldan.UnbinnedNLL(data, lambda x, mu: gauss(x, mu, 2.0))
    meas = veldan.LeastSquares([0.0], [1.4], 0.1, lambda x, mu: mu + 0 * x)
    for both in (nll + meas, meas + nll):
        assert both.errordef == 1 and sorted(both.scales) == [1.0, 2.0]
        e = fit(both, mu=0.0)
        w1, w2 = 500 / 4.0, 1 / 0.01
        assert e["mu"] == pytest.approx((w1 * data.mean() + w2 * 1.4) / (w1 + w2), abs=1e-6)
        assert e.param("mu").error == pytest.approx(1 / math.sqrt(w1 + w2), rel=1e-4)
        p = np.array([1.2])
        assert both(p) == pytest.approx(2 * nll(p) + meas(p), rel=1e-12)


def test_gaussian_constraints_alone_and_added():
    cov = np.array([[0.04, 0.018], [0.018, 0.09]])
    c = veldan.NormalConstraint(["a", "b"], [1.0, 2.0], covariance=cov)
    e = fit(c, a=0.0, b=0.0)
    assert (e["a"], e["b"]) == pytest.approx((1.0, 2.0), abs=1e-6)
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-5)
    # A constraint on the slope of a line: the stacked least squares.
    rng = np.random.default_rng(4)
    x = np.linspace(0, 4, 12)
    y = 0.3 + 0.8 * x + rng.normal(0, 0.4, x.size)
    lsq = veldan.LeastSquares(x, y, 0.4, lambda x, a, b: a + b * x)
    e = fit(lsq + veldan.NormalConstraint("b", 0.75, 0.05), a=0.0, b=1.0)
    design = np.vstack([np.stack([np.ones_like(x), x], 1), [[0.0, 1.0]]])
    best, cov = gls(design, np.r_[y, 0.75], np.r_[np.full(12, 0.4), 0.05])
    assert np.allclose([e["a"], e["b"]], best, atol=1e-6)
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-4)


def test_extended_unbinned_lifetime_and_count():
    rng = np.random.default_rng(5)
    t = rng.exponential(2.0, 500)

    def model(t, n, tau):
        return n, n * np.exp(-t / tau) / tau

    e = fit(veldan.ExtendedUnbinnedNLL(t, model, range=(0, np.inf)), n=400.0, tau=1.0)
    # n-hat = the number of events, tau-hat = their mean; errors sqrt(n) and
    # tau/sqrt(n), uncorrelated.
    assert e["n"] == pytest.approx(500, rel=1e-5)
    assert e["tau"] == pytest.approx(t.mean(), rel=1e-5)
    assert e.param("n").error == pytest.approx(math.sqrt(500), rel=2e-3)
    assert e.param("tau").error == pytest.approx(t.mean() / math.sqrt(500), rel=2e-3)
    assert abs(e.correlation()["n", "tau"]) < 1e-3


def test_extended_binned_expected_counts():
    edges = np.array([0.0, 1.0, 3.0, 4.0, 7.0])
    counts = np.array([12.0, 30.0, 0.0, 41.0])

    def scaled_cdf(x, s, b):
        # s: a flat signal over [0, 4), b: a flat background over [4, 7).
        return s * np.clip(x, 0, 4) / 4 + b * np.clip(x - 4, 0, 3) / 3

    cost = veldan.ExtendedBinnedNLL(counts, edges, scaled_cdf)
    e = fit(cost, s=10.0, b=10.0)
    # Poisson: each expected total is its bins' count, error sqrt of it.
    # (MIGRAD stops within a small part of an error of the estimate.)
    assert e["s"] == pytest.approx(42, abs=1e-3 * math.sqrt(42))
    assert e["b"] == pytest.approx(41, abs=1e-3 * math.sqrt(41))
    assert e.param("s").error == pytest.approx(math.sqrt(42), rel=2e-3)
    # At the estimate the cost is half the deviance of the shape alone.
    mu = np.diff(scaled_cdf(edges, 42.0, 41.0))
    nz = counts > 0
    dev = np.sum(mu - counts) + np.sum(counts[nz] * np.log(counts[nz] / mu[nz]))
    assert e.status().minimum == pytest.approx(dev, rel=1e-6)


def test_several_x_columns():
    rng = np.random.default_rng(6)
    x = rng.uniform(-1, 1, (2, 40))
    z = 0.5 + 1.5 * x[0] - 0.7 * x[1] + rng.normal(0, 0.1, 40)
    cost = veldan.LeastSquares(x, z, 0.1, lambda x, c, u, v: c + u * x[0] + v * x[1])
    assert cost.ndata == 40
    e = fit(cost, c=0.0, u=0.0, v=0.0)
    best, cov = gls(np.stack([np.ones(40), x[0], x[1]], 1), z, np.full(40, 0.1))
    assert np.allclose([e["c"], e["u"], e["v"]], best, atol=1e-5)
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-4)


@pytest.mark.parametrize("loss", ["soft_l1", "huber", "cauchy"])
def test_robust_losses_agree_with_scipy(loss):
    rng = np.random.default_rng(7)
    x = np.linspace(0, 10, 50)
    y = 2.0 + 0.3 * x + rng.normal(0, 0.2, x.size)
    y[[40, 45, 48]] += 5.0  # outliers at large x, pulling the slope up
    cost = veldan.LeastSquares(x, y, 0.2, lambda x, a, b: a + b * x, loss=loss)
    e = fit(cost, a=0.0, b=0.0)
    optimize = pytest.importorskip("scipy.optimize", reason="the reference needs scipy (python3-scipy)")
    ref = optimize.least_squares(
        lambda p: (y - p[0] - p[1] * x) / 0.2, [0.0, 0.0], loss=loss, xtol=1e-14, ftol=1e-14, gtol=1e-14
    )
    assert np.allclose([e["a"], e["b"]], ref.x, atol=2e-5)
    # scipy's cost is half the sum of rho.
    assert e.status().minimum == pytest.approx(2 * ref.cost, rel=1e-7)
    # The outliers pull far less than in the plain chi-square.
    plain = fit(veldan.LeastSquares(x, y, 0.2, lambda x, a, b: a + b * x), a=0.0, b=0.0)
    assert abs(e["b"] - 0.3) < abs(plain["b"] - 0.3)


def test_residuals_square_to_the_cost():
    rng = np.random.default_rng(8)
    x = np.linspace(0, 1, 9)
    y = x + rng.normal(0, 0.1, 9)
    p = np.array([0.1, 0.9])
    for loss in ("linear", "soft_l1", "huber"):
        c = veldan.LeastSquares(x, y, 0.1, lambda x, a, b: a + b * x, loss=loss)
        r = c.residuals(p)
        assert r.shape == (9,) and np.dot(r, r) == pytest.approx(c(p), rel=1e-12)
    plain = veldan.LeastSquares(x, y, 0.1, lambda x, a, b: a + b * x)
    assert np.allclose(plain.residuals(p), (y - (0.1 + 0.9 * x)) / 0.1, rtol=1e-14, atol=0)
    con = veldan.NormalConstraint(["b", "a"], [1.0, 0.0], covariance=[[0.04, 0.01], [0.01, 0.09]])
    both = plain + con
    q = np.array([0.1, 0.9])
    r = both.residuals(q)
    assert r.shape == (11,) and np.dot(r, r) == pytest.approx(both(q), rel=1e-12)
    # A sum with a likelihood part has none.
    nll = veldan.UnbinnedNLL(y, lambda x, a: gauss(x, a, 1.0))
    assert not hasattr(plain + nll, "residuals")
    assert hasattr(both, "residuals")
