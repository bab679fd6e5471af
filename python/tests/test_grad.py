"""The cost classes' gradients from their models' derivatives: each against
central differences of the cost itself (and a closed form for a linear
model), the shapes a model's gradient may have and the faults it may show,
and an Engine that takes a cost's gradient by itself, checked."""

import copy

import numpy as np
import pytest

import veldan

special = pytest.importorskip("scipy.special", reason="the Gaussian models need scipy (python3-scipy)")

RNG = np.random.default_rng(7)


def expo(x, a, b):
    return a * np.exp(-b * x)


def expo_grad(x, a, b):
    e = np.exp(-b * x)
    return np.array([e, -a * x * e])


def gauss_pdf(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (np.sqrt(2 * np.pi) * sigma)


def gauss_pdf_grad(x, mu, sigma):
    f = gauss_pdf(x, mu, sigma)
    z = (x - mu) / sigma
    return np.array([f * z / sigma, f * (z * z - 1) / sigma])


def gauss_cdf(x, mu, sigma):
    return 0.5 * (1 + special.erf((x - mu) / (np.sqrt(2) * sigma)))


def gauss_cdf_grad(x, mu, sigma):
    f = gauss_pdf(x, mu, sigma)
    return np.array([-f, -f * (x - mu) / sigma])


def scaled_pdf(x, n, mu, sigma):
    return n, n * gauss_pdf(x, mu, sigma)


def scaled_pdf_grad(x, n, mu, sigma):
    f = gauss_pdf(x, mu, sigma)
    d = gauss_pdf_grad(x, mu, sigma)
    return np.array([1.0, 0.0, 0.0]), np.vstack([f, n * d])


def scaled_cdf(x, n, mu, sigma):
    return n * gauss_cdf(x, mu, sigma)


def scaled_cdf_grad(x, n, mu, sigma):
    return np.vstack([gauss_cdf(x, mu, sigma), n * gauss_cdf_grad(x, mu, sigma)])


X = np.linspace(0, 4, 40)
Y = expo(X, 2.0, 0.8) + RNG.normal(0, 0.05, len(X))
DATA = RNG.normal(0.3, 1.2, 500)
EDGES = np.linspace(-4, 4, 21)
COUNTS = np.histogram(DATA, EDGES)[0]
# Correlated y values: neighbours correlated, as from a shared calibration.
YCOV = 0.05**2 * (np.eye(len(X)) + 0.4 * (np.eye(len(X), k=1) + np.eye(len(X), k=-1)))

COSTS = {
    "least squares": (veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad), [1.7, 0.6]),
    "least squares, soft_l1": (
        veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad, loss="soft_l1"),
        [1.7, 0.6],
    ),
    "least squares, huber": (
        veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad, loss="huber"),
        [1.95, 0.79],
    ),
    "least squares, correlated": (veldan.LeastSquares(X, Y, YCOV, expo, grad=expo_grad), [1.7, 0.6]),
    "unbinned": (veldan.UnbinnedNLL(DATA, gauss_pdf, grad=gauss_pdf_grad), [0.1, 1.5]),
    "extended unbinned": (
        veldan.ExtendedUnbinnedNLL(DATA, scaled_pdf, grad=scaled_pdf_grad),
        [450.0, 0.1, 1.5],
    ),
    "binned": (veldan.BinnedNLL(COUNTS, EDGES, gauss_cdf, grad=gauss_cdf_grad), [0.1, 1.5]),
    "extended binned": (
        veldan.ExtendedBinnedNLL(COUNTS, EDGES, scaled_cdf, grad=scaled_cdf_grad),
        [450.0, 0.1, 1.5],
    ),
    "constraint": (
        veldan.NormalConstraint(["a", "b"], [1.0, 2.0], covariance=[[1.0, 0.3], [0.3, 0.5]]),
        [1.4, 1.7],
    ),
    # A chi-square part and a likelihood part: the sum on the chi-square scale.
    "sum": (
        veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad)
        + veldan.UnbinnedNLL(DATA, lambda x, b, s: gauss_pdf(x, b, s), grad=lambda x, b, s: gauss_pdf_grad(x, b, s))
        + veldan.NormalConstraint("a", 2.0, 0.1),
        [1.7, 0.6, 1.3],
    ),
    "sum of residuals": (
        veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad) + veldan.NormalConstraint(["b", "a"], [0.7, 2.0], [0.1, 0.2]),
        [1.7, 0.6],
    ),
}


def central(f, p, h=1e-6):
    p = np.asarray(p, dtype=float)
    out = []
    for k in range(len(p)):
        step = h * max(1.0, abs(p[k]))
        up, dn = p.copy(), p.copy()
        up[k] += step
        dn[k] -= step
        out.append((np.asarray(f(up)) - np.asarray(f(dn))) / (2 * step))
    return np.array(out)


@pytest.mark.parametrize("which", list(COSTS))
def test_gradient_against_differences_of_the_cost(which):
    cost, p = COSTS[which]
    g = cost.grad(p)
    assert g.shape == (len(cost.names),)
    assert np.allclose(g, central(cost, p), rtol=1e-6, atol=1e-6 * (1 + np.abs(g).max()))


@pytest.mark.parametrize(
    "which", ["least squares", "least squares, soft_l1", "least squares, correlated", "constraint", "sum of residuals"]
)
def test_jacobian_against_differences_of_the_residuals(which):
    cost, p = COSTS[which]
    j = cost.jacobian(p)
    assert j.shape == (len(cost.residuals(p)), len(cost.names))
    assert np.allclose(j, central(cost.residuals, p).T, rtol=1e-6, atol=1e-6)


def test_linear_model_gradient_is_the_normal_equations():
    s = 0.1 + 0.02 * X
    cost = veldan.LeastSquares(X, Y, s, lambda x, a, b: a + b * x, grad=lambda x, a, b: np.vstack([np.ones_like(x), x]))
    A = np.stack([np.ones_like(X), X], axis=1)
    W = np.diag(1 / s**2)
    p = np.array([0.3, -0.2])
    assert np.allclose(cost.grad(p), -2 * A.T @ W @ (Y - A @ p), rtol=1e-12)
    assert np.allclose(cost.jacobian(p), -A / s[:, None], rtol=0, atol=1e-12)


def test_the_transposed_shape_is_taken_and_others_are_refused():
    plain = veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad)
    turned = veldan.LeastSquares(X, Y, 0.05, expo, grad=lambda x, a, b: expo_grad(x, a, b).T)
    assert np.array_equal(plain.grad([1.7, 0.6]), turned.grad([1.7, 0.6]))
    # One parameter: its derivatives alone will do.
    life = veldan.UnbinnedNLL(DATA[DATA > 0], lambda t, tau: np.exp(-t / tau) / tau, grad=lambda t, tau: np.exp(-t / tau) * (t / tau - 1) / tau**2)
    assert life.grad([1.3]) == pytest.approx(central(life, [1.3])[:, None].ravel(), rel=1e-6)
    wrong = veldan.LeastSquares(X, Y, 0.05, expo, grad=lambda x, a, b: expo_grad(x, a, b)[:, :-1])
    with pytest.raises(ValueError, match=r"shape \(2, 39\).*must be \(2, 40\).*\(a, b\)"):
        wrong.grad([1.7, 0.6])
    flat = veldan.UnbinnedNLL(DATA, gauss_pdf, grad=lambda x, m, s: gauss_pdf_grad(x, m, s).ravel())
    with pytest.raises(ValueError, match=r"must be \(2, 500\)"):
        flat.grad([0.1, 1.5])
    pair = veldan.ExtendedUnbinnedNLL(DATA, scaled_pdf, grad=lambda x, n, m, s: gauss_pdf_grad(x, m, s))
    with pytest.raises(ValueError, match="must return .derivatives of the expected count"):
        pair.grad([450.0, 0.1, 1.5])


def test_faults_of_a_gradient_are_named():
    def nan_in_b(x, a, b):
        g = expo_grad(x, a, b)
        g[1, 3] = np.nan
        return g

    with pytest.raises(ValueError, match=r"gradient by 'b' is nan at point 3"):
        veldan.LeastSquares(X, Y, 0.05, expo, grad=nan_in_b).grad([1.7, 0.6])
    with pytest.raises(TypeError, match="grad must be callable"):
        veldan.LeastSquares(X, Y, 0.05, expo, grad=3)
    with pytest.raises(NotImplementedError, match="loss given as a function"):
        veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad, loss=np.log1p).grad([1.7, 0.6])
    # Without grad= a cost has no gradient, and a sum has one only when every
    # part has.
    plain = veldan.LeastSquares(X, Y, 0.05, expo)
    assert not hasattr(plain, "grad") and not hasattr(plain, "jacobian")
    assert not hasattr(plain + veldan.NormalConstraint("a", 2.0, 0.1), "grad")
    with pytest.raises(AttributeError, match="grad=model_grad"):
        plain.grad


class Counted:
    def __init__(self, f):
        self.f, self.calls = f, 0

    def __call__(self, *a):
        self.calls += 1
        return self.f(*a)


def test_an_engine_takes_the_gradient_of_its_cost():
    g = Counted(expo_grad)
    exact = veldan.Engine(veldan.LeastSquares(X, Y, 0.05, expo, grad=g), a=1.5, b=0.5)
    fd = veldan.Engine(veldan.LeastSquares(X, Y, 0.05, expo), a=1.5, b=0.5)
    r, rf = exact.migrad(), fd.migrad()
    assert r.valid and rf.valid and g.calls > 1
    # least_squares() takes the Jacobian, and converges far tighter than
    # MIGRAD's EDM: the reference for both.
    g.calls = 0
    ls = veldan.Engine(veldan.LeastSquares(X, Y, 0.05, expo, grad=g), a=1.5, b=0.5)
    assert ls.least_squares().valid and g.calls > 0
    for name in ("a", "b"):
        assert exact[name] == pytest.approx(ls[name], abs=0.01 * ls.errors[name])
        assert fd[name] == pytest.approx(ls[name], abs=0.01 * ls.errors[name])
        assert exact.errors[name] == pytest.approx(ls.errors[name], rel=0.01)


def test_a_gradient_that_disagrees_is_refused_by_name_and_nothing_is_lost():
    wrong = veldan.LeastSquares(X, Y, 0.05, expo, grad=lambda x, a, b: expo_grad(x, a, b) * [[1], [-1]])
    e = veldan.Engine(wrong, a=1.5, b=0.5)
    with pytest.raises(veldan.GradientError, match=r"for 'b': .* from the gradient") as err:
        e.migrad()
    assert "'a'" not in str(err.value)
    assert e.values == {"a": 1.5, "b": 0.5}
    # The engine goes on with its own derivatives.
    assert e.migrad().valid
    assert e["b"] == pytest.approx(0.8, abs=0.05)
    # Without the gradient from the start: no check, no error.
    e2 = veldan.Engine(wrong, a=1.5, b=0.5)
    e2.grad = None
    assert e2.migrad().valid
    # Taken unchecked by request: the engine uses it as given.
    e3 = veldan.Engine(wrong, a=1.5, b=0.5)
    e3.set_gradient(check=False)
    e3.migrad()
    assert e3.values != e.values


def test_hesse_from_gradients_against_the_closed_form_and_hesse():
    s = 0.1 + 0.02 * X
    lin = veldan.LeastSquares(
        X, Y, s, lambda x, a, b: a + b * x, grad=lambda x, a, b: np.vstack([np.ones_like(x), x])
    )
    A = np.stack([np.ones_like(X), X], axis=1)
    cov = np.linalg.inv(A.T @ np.diag(1 / s**2) @ A)
    e = veldan.Engine(lin, a=0.0, b=0.0)
    e.migrad()
    r = e.hesse(from_gradient=True)
    assert r.valid and r.fromop == "HESSE"
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-8)
    # Off the quadratic: the exponential's matrix as HESSE finds it.
    ex = veldan.Engine(veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad), a=1.5, b=0.5)
    ex.migrad()
    ex.hesse()
    by_values = np.asarray(ex.covariance())
    calls = ex.hesse(from_gradient=True).ncalls
    assert np.allclose(np.asarray(ex.covariance()), by_values, rtol=1e-4)
    # 2 n + 1 gradients, the check not made again.
    assert ex.hesse(from_gradient=True).ncalls - calls == 5


def test_hesse_from_gradients_needs_a_good_gradient():
    e = veldan.Engine(lambda x: (x[0] - 1) ** 2 + 2 * x[1] ** 2, a=0.5, b=0.5)
    e.migrad()
    with pytest.raises(ValueError, match="needs a gradient"):
        e.hesse(from_gradient=True)
    e.grad = lambda x: [2 * (x[0] - 1), np.nan]
    before = np.asarray(e.covariance())
    with pytest.raises(veldan.CommandError, match="PARAMETER 2 IS NOT FINITE"):
        e.hesse(from_gradient=True)
    assert np.array_equal(np.asarray(e.covariance()), before)
    e.grad = lambda x: [2 * (x[0] - 1), 4 * x[1]]
    assert e.hesse(from_gradient=True).valid
    assert np.allclose(np.asarray(e.covariance()), [[1.0, 0.0], [0.0, 0.5]], atol=1e-9)


def test_a_deep_copy_takes_the_gradient_of_its_own_cost():
    e = veldan.Engine(veldan.LeastSquares(X, Y, 0.05, expo, grad=expo_grad), a=1.5, b=0.5)
    e.migrad()
    d = copy.deepcopy(e)
    assert d.grad.__closure__ is not None
    assert any(c.cell_contents is d.fcn for c in d.grad.__closure__ if hasattr(c.cell_contents, "names"))
    d.define("a", 1.0)
    assert d.migrad().valid and d["a"] == pytest.approx(e["a"], abs=0.01 * e.errors["a"])
