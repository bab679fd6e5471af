"""Engine.least_squares: the residuals of a LeastSquares cost fitted by the
engine's Levenberg-Marquardt minimizer, against the normal equations; the
state it leaves for the commands after it; bad input; a map's batches bit
for bit as one by one."""

import concurrent.futures

import numpy as np
import pytest

import veldan


def line(x, a, b):
    return a + b * x


def decay(x, a, b, c):
    return a * np.exp(-b * x) + c


def line_cost():
    rng = np.random.default_rng(3)
    x = np.linspace(0.0, 10.0, 25)
    s = 0.2 + 0.05 * x
    y = 1.5 + 0.7 * x + rng.normal(0, s)
    return veldan.LeastSquares(x, y, s, line), x, y, s


ERR = 0.02


def decay_cost(kind=veldan.LeastSquares):
    x = np.linspace(0.0, 5.0, 60)
    y = 3.0 * np.exp(-1.3 * x) + 0.5 + 0.02 * np.sin(7.0 * np.arange(60))
    return kind(x, y, ERR, decay)


def decay_jacobian(x, p):
    a, b, _ = p
    ex = np.exp(-b * x)
    return np.stack([-ex, a * x * ex, -np.ones_like(ex)], axis=1) / ERR


def decay_engine(cost, **kw):
    e = veldan.Engine(cost, **kw)
    e.define("a", 1.0, 0.1)
    e.define("b", 0.5, 0.05, limits=(0.01, 10.0))
    e.define("c", 0.0, 0.1)
    return e


def test_straight_line_is_the_normal_equations_and_the_state_a_minimization():
    cost, x, y, s = line_cost()
    e = veldan.Engine(cost)
    e.define("a", 0.0, 0.1)
    e.define("b", 0.0, 0.1)
    r = e.least_squares()
    X = np.stack([np.ones_like(x), x], axis=1)
    W = np.diag(1 / s**2)
    cov = np.linalg.inv(X.T @ W @ X)
    best = cov @ X.T @ W @ y
    assert r.valid and r.fromop == "LEASTSQ" and r.cstatus == "CONVERGED" and r.covstat == 3
    assert np.allclose(r.values, best, rtol=0, atol=1e-6 * np.sqrt(np.diag(cov)).min())
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-9)
    res = cost.residuals(np.array(r.values))
    assert r.minimum == pytest.approx(float(res @ res), rel=1e-14)
    # The commands after it work on the cost: HESSE finds the same matrix
    # (F is quadratic), MINOS the parabolic errors.
    e.hesse()
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-6)
    e.minos()
    for name, err in zip(("a", "b"), np.sqrt(np.diag(cov))):
        lo, hi = e.minos_errors[name]
        assert -lo == pytest.approx(err, rel=1e-3) and hi == pytest.approx(err, rel=1e-3)


def test_jacobian_of_the_cost_gives_the_fit_of_differences():
    class WithJacobian(veldan.LeastSquares):
        def jacobian(self, p):
            return decay_jacobian(self.x, p)

    plain = decay_engine(decay_cost()).least_squares()
    withj = decay_engine(decay_cost(WithJacobian)).least_squares()
    assert withj.valid
    assert np.allclose(withj.values, plain.values, rtol=1e-8)
    assert np.allclose(withj.errors, plain.errors, rtol=1e-6)


def test_a_cost_without_residuals_is_a_type_error():
    e = veldan.Engine(lambda p: float((p[0] - 1) ** 2))
    e.define("a", 0.0, 0.1)
    with pytest.raises(TypeError, match="residuals"):
        e.least_squares()


class Bad(veldan.LeastSquares):
    """Residuals that go wrong from a given call on."""

    mode = None
    at = 5

    def __init__(self, *a):
        super().__init__(*a)
        self.calls = 0

    def residuals(self, p):
        self.calls += 1
        r = super().residuals(p)
        if self.calls >= self.at and self.mode == "raise":
            raise ArithmeticError("no residuals here")
        if self.calls >= self.at and self.mode == "short":
            return r[:-1]
        return r


class BadJacobian(Bad):
    def jacobian(self, p):
        if self.mode == "shape":
            return np.zeros((len(self.x), 2))
        return decay_jacobian(self.x, p)


@pytest.mark.parametrize(
    "kind, mode, error, match",
    [
        (Bad, "raise", ArithmeticError, "no residuals here"),
        (BadJacobian, "shape", ValueError, r"shape \(60, 3\)"),
        (Bad, "short", veldan.CommandError, "GAVE 59 RESIDUALS, NOT 60"),
    ],
)
def test_bad_residuals_raise_and_keep_the_state(kind, mode, error, match):
    cost = decay_cost(kind)
    e = decay_engine(cost)
    e.migrad(maxcalls=30)
    before = (e.status(), e.params())
    cost.mode = mode
    cost.calls = 0
    with pytest.raises(error, match=match):
        e.least_squares()
    after = e.status()
    assert e.params() == before[1]
    assert (after.minimum, after.edm, after.covstat, after.fromop) == (
        before[0].minimum,
        before[0].edm,
        before[0].covstat,
        before[0].fromop,
    )
    cost.mode = None
    assert e.least_squares().valid


@pytest.mark.skipif(not veldan._core.has_batch, reason="the library has no batch evaluator")
def test_a_map_gives_every_bit_of_the_fit():
    def fit(map=None):
        e = decay_engine(decay_cost(), map=map, output="text")
        r = e.least_squares()
        return r, np.asarray(e.covariance()), e.text

    serial = fit()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for got in (fit(lambda f, xs: list(map(f, xs))), fit(pool.map)):
            assert got[0] == serial[0]
            assert np.array_equal(got[1], serial[1])
            assert got[2] == serial[2]


class ComplexModel(veldan.LeastSquares):
    """Residuals (or a Jacobian) with imaginary parts that a cast would drop."""

    part = "residuals"

    def residuals(self, p):
        r = super().residuals(p)
        return r + 1j * r if self.part == "residuals" else r

    def jacobian(self, p):
        j = decay_jacobian(self.x, p)
        return j + 0.5j if self.part == "jacobian" else j


@pytest.mark.parametrize("part", ["residuals", "jacobian"])
def test_complex_residuals_or_jacobian_are_a_type_error_and_keep_the_state(part):
    cost = decay_cost(ComplexModel)
    cost.part = None
    e = decay_engine(cost)
    e.migrad(maxcalls=30)
    before = (e.status(), e.params())
    cost.part = part
    with pytest.raises(TypeError, match="complex"):
        e.least_squares()
    after = e.status()
    assert e.params() == before[1]
    assert (after.minimum, after.edm, after.fromop) == (
        before[0].minimum,
        before[0].edm,
        before[0].fromop,
    )


def test_a_jacobian_of_the_wrong_sign_is_a_failure_with_a_warning():
    class Flipped(veldan.LeastSquares):
        def jacobian(self, p):
            return -np.stack([-np.ones_like(self.x), -self.x], axis=1) / self.yerror[:, None]

    _, x, y, s = line_cost()
    e = veldan.Engine(Flipped(x, y, s, line))
    e.define("a", 0.0, 0.1)
    e.define("b", 0.0, 0.1)
    with pytest.warns(veldan.FitWarning, match="did not converge"):
        r = e.least_squares()
    assert not r.valid and r.cstatus == "FAILED" and r.covstat != 3
    # The same fit with the right Jacobian (finite differences) converges
    # well below the start.
    e2 = veldan.Engine(veldan.LeastSquares(x, y, s, line))
    e2.define("a", 0.0, 0.1)
    e2.define("b", 0.0, 0.1)
    assert e2.least_squares().valid


@pytest.mark.parametrize("layout", ["F", "strided", "reversed"])
def test_a_jacobian_of_any_memory_layout_gives_the_same_bits(layout):
    class Layout(veldan.LeastSquares):
        order = "C"

        def jacobian(self, p):
            j = decay_jacobian(self.x, p)
            if self.order == "F":
                return np.asfortranarray(j)
            if self.order == "strided":
                wide = np.zeros((j.shape[0], 2 * j.shape[1]))
                wide[:, ::2] = j
                return wide[:, ::2]
            if self.order == "reversed":
                return j[::-1].copy()[::-1]  # rows at a negative stride
            return j

    def fit(order):
        cost = decay_cost(Layout)
        cost.order = order
        e = decay_engine(cost)
        r = e.least_squares()
        return r.values, r.errors, r.minimum, np.asarray(e.covariance())

    want = fit("C")
    got = fit(layout)
    assert got[0] == want[0] and got[1] == want[1] and got[2] == want[2]
    assert np.array_equal(got[3], want[3])
