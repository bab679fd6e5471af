"""Least squares of correlated values: the fit of a linear model with a
covariance matrix of y is the generalised least-squares closed form, by
MIGRAD and by least_squares() alike, and its residuals are decorrelated."""

import numpy as np
import pytest

import veldan

N = 12
X = np.linspace(0.0, 2.0, N)


def covariance(kind):
    sd = 0.1 + 0.05 * X
    if kind == "diagonal":
        return np.diag(sd**2)
    if kind == "exponential":  # neighbours correlated, far ones less
        rho = np.exp(-np.abs(X[:, None] - X[None, :]) / 0.5)
    else:  # a common systematic shift on top of the statistical errors
        rho = np.full((N, N), 0.6) + 0.4 * np.eye(N)
    return rho * np.outer(sd, sd)


def quadratic(x, a, b, c):
    return a + b * x + c * x * x


def gls(c, y):
    design = np.stack([np.ones(N), X, X * X], axis=1)
    ci = np.linalg.inv(c)
    cov = np.linalg.inv(design.T @ ci @ design)
    beta = cov @ design.T @ ci @ y
    r = y - design @ beta
    return beta, cov, float(r @ ci @ r)


@pytest.mark.parametrize("kind", ["diagonal", "exponential", "common"])
@pytest.mark.parametrize("method", ["migrad", "least_squares"])
def test_a_linear_model_is_the_generalised_least_squares_solution(kind, method):
    c = covariance(kind)
    y = quadratic(X, 1.0, -0.5, 0.3) + np.linalg.cholesky(c) @ np.random.default_rng(2).normal(size=N)
    cost = veldan.LeastSquares(X, y, c, quadratic)
    beta, cov, chi2 = gls(c, y)
    e = veldan.Engine(cost, a=0.0, b=0.0, c=0.0)
    r = getattr(e, method)()
    e.hesse()
    assert r.valid
    assert list(e.values.values()) == pytest.approx(beta, abs=1e-5 * np.sqrt(np.diag(cov)).max())
    assert np.asarray(e.covariance()) == pytest.approx(cov, rel=1e-4, abs=1e-9)
    assert e.status().minimum == pytest.approx(chi2, rel=1e-8)
    res = cost.residuals(beta)
    assert float(res @ res) == pytest.approx(chi2, rel=1e-12) and cost(beta) == pytest.approx(chi2, rel=1e-12)


def test_the_diagonal_covariance_is_the_errors():
    c = covariance("diagonal")
    y = quadratic(X, 1.0, -0.5, 0.3) + 0.01 * np.sin(7 * X)
    full = veldan.LeastSquares(X, y, c, quadratic)
    plain = veldan.LeastSquares(X, y, np.sqrt(np.diag(c)), quadratic)
    p = [0.9, -0.4, 0.2]
    assert full.residuals(p) == pytest.approx(plain.residuals(p), rel=1e-12)
    assert full.yerror == pytest.approx(plain.yerror, rel=1e-15)


def test_toys_of_correlated_values_have_their_covariance():
    c = covariance("common")
    cost = veldan.LeastSquares(X, np.zeros(N), c, quadratic)
    rng = np.random.default_rng(8)
    ys = np.array([cost.toy([0.0, 0.0, 0.0], rng).y for _ in range(4000)])
    assert np.cov(ys.T) == pytest.approx(c, abs=0.08 * c.max())
    assert cost.toy([0, 0, 0], 1).covariance is not None


@pytest.mark.parametrize(
    "bad, words",
    [
        (np.eye(N - 1), "12 x 12"),
        (np.eye(N) + np.triu(np.full((N, N), 0.1), 1), "symmetric"),
        (np.ones((N, N)), "positive-definite"),
        (np.where(np.eye(N) > 0, np.nan, 0.0), "finite"),
    ],
)
def test_a_covariance_that_is_none(bad, words):
    with pytest.raises(ValueError, match=words):
        veldan.LeastSquares(X, np.zeros(N), bad, quadratic)
