"""Error propagation from the error matrix, against closed forms: a linear
function (exact), a product and a ratio (first order), a vector function
(its covariance), and the same through correlated ufloats."""

import math
import sys

import numpy as np
import pytest

import veldan

# A quadratic form whose covariance (UP = 1) is C exactly.
C = np.array([[0.04, 0.03, 0.0], [0.03, 0.09, -0.02], [0.0, -0.02, 0.25]])
M = np.array([2.0, 3.0, -1.0])
CI = np.linalg.inv(C)


def quad(x):
    d = x[:3] - M
    return float(d @ CI @ d)


@pytest.fixture(scope="module")
def fitted():
    e = veldan.Engine(quad, a=0.0, b=0.0, c=0.0)
    e.define("k", 7.0, 0)  # a constant: no error
    e.migrad()
    e.hesse()
    assert np.allclose(np.asarray(e.covariance()), C, rtol=1e-5)
    return e


def test_linear_function_is_exact(fitted):
    g = np.array([1.5, -2.0, 0.5])
    v, err = fitted.propagate(lambda a, b, c: 1.5 * a - 2.0 * b + 0.5 * c)
    assert v == pytest.approx(g @ [fitted["a"], fitted["b"], fitted["c"]], rel=1e-12)
    assert err == pytest.approx(math.sqrt(g @ C @ g), rel=1e-5)


@pytest.mark.parametrize(
    "f, grad",
    [
        (lambda a, b: a * b, lambda a, b: [b, a]),
        (lambda a, b: a / b, lambda a, b: [1 / b, -a / b**2]),
        (lambda a, b: math.exp(0.3 * a) * b, lambda a, b: [0.3 * math.exp(0.3 * a) * b, math.exp(0.3 * a)]),
    ],
)
def test_first_order_propagation(fitted, f, grad):
    a, b = fitted["a"], fitted["b"]
    g = np.array(grad(a, b))
    v, err = fitted.propagate(f)
    assert v == f(a, b)
    assert err == pytest.approx(math.sqrt(g @ C[:2, :2] @ g), rel=1e-6)


def test_vector_function_gives_its_covariance(fitted):
    vals, cov = fitted.propagate(lambda a, c, k: np.array([a + c, a * k, c**2]))
    a, c = fitted["a"], fitted["c"]
    j = np.array([[1.0, 1.0], [7.0, 0.0], [0.0, 2 * c]])
    sub = C[np.ix_([0, 2], [0, 2])]
    assert np.allclose(vals, [a + c, 7 * a, c**2])
    assert cov.shape == (3, 3)
    assert np.allclose(cov, j @ sub @ j.T, rtol=1e-6, atol=1e-12)


def test_a_constant_carries_no_error(fitted):
    assert fitted.propagate(lambda k: 2 * k) == (14.0, 0.0)


def test_ufloats_are_correlated_as_the_matrix(fitted):
    pytest.importorskip("uncertainties", reason="needs uncertainties (python3-uncertainties)")
    u = fitted.ufloats()
    assert set(u) == {"a", "b", "c", "k"}
    assert u["k"].std_dev == 0
    r = u["a"] * u["b"] - u["c"]
    v, err = fitted.propagate(lambda a, b, c: a * b - c)
    assert r.nominal_value == pytest.approx(v, rel=1e-12)
    assert r.std_dev == pytest.approx(err, rel=1e-5)
    # A difference of correlated values is smaller than without correlation.
    assert (u["a"] - u["b"]).std_dev == pytest.approx(math.sqrt(0.04 + 0.09 - 0.06), rel=1e-5)


def test_bad_requests():
    e = veldan.Engine(quad, a=0.0, b=0.0, c=0.0)
    with pytest.raises(ValueError, match="no error matrix yet"):
        e.propagate(lambda a: a)
    e.migrad()
    with pytest.raises(KeyError, match="no parameter named 'z'"):
        e.propagate(lambda a, z: a + z)
    with pytest.raises(TypeError, match="by name"):
        e.propagate(lambda *p: p[0])


def test_ufloats_without_uncertainties_name_the_package(fitted, monkeypatch):
    monkeypatch.setitem(sys.modules, "uncertainties", None)  # as if not installed
    with pytest.raises(ImportError, match=r"\(Debian: python3-uncertainties\)"):
        fitted.ufloats()
