"""Parameters by name: an Engine made from a cost maps its definitions to the
cost's parameters by name, in any order, and refuses unknown or missing
names before any call of the function."""

import numpy as np
import pytest

import veldan

RNG = np.random.default_rng(11)
X = np.linspace(0.0, 10.0, 25)
S = 0.2 + 0.05 * X
Y = 1.5 + 0.507 * X + RNG.normal(0, S)


def normal_equations():
    a = np.stack([np.ones_like(X), X], axis=1)
    w = np.diag(1 / S**2)
    cov = np.linalg.inv(a.T @ w @ a)
    return cov @ a.T @ w @ Y, cov


class Counted:
    """The model a, s -> a + s x, counting its calls."""

    def __init__(self):
        self.calls = 0

    def __call__(self, x, a, s):
        self.calls += 1
        return a + s * x


@pytest.mark.parametrize(
    "value, step", [(2.5, 0.25), (-40.0, 4.0), (0.0, 0.1), (5e-324, 0.1), (-1e-323, 0.1)]
)
def test_the_default_step_never_makes_a_constant(value, step):
    # 10% of the smallest doubles rounds to 0, a step that means "constant".
    e = veldan.Engine(lambda x: 0.0).define("a", value)
    p = e.param("a")
    assert p.variable and not p.constant
    assert p.error == pytest.approx(step)  # the first step, until a fit


@pytest.mark.parametrize("order", [("a", "s"), ("s", "a")])
def test_definitions_in_any_order_map_by_name(order):
    best, cov = normal_equations()
    e = veldan.Engine(veldan.LeastSquares(X, Y, S, Counted()))
    start = {"a": 0.0, "s": 1.0}
    for n in order:
        e.define(n, start[n], 0.1)
    assert e.names == ("a", "s")  # the cost's order, whatever the definitions'
    assert e.migrad().valid
    assert e["a"] == pytest.approx(best[0], abs=1e-4 * np.sqrt(cov[0, 0]))
    assert e["s"] == pytest.approx(best[1], abs=1e-4 * np.sqrt(cov[1, 1]))
    assert np.allclose(np.asarray(e.covariance()), cov, rtol=1e-4)


def test_engine_defines_from_keywords_with_the_costs_limits():
    cost = veldan.LeastSquares(X, Y, S, Counted(), limits={"s": (0.0, 2.0)})
    e = veldan.Engine(cost, s=1.0, a=0.0)
    p = e.params()
    assert [q.name for q in p] == ["a", "s"]
    assert (p[1].lower, p[1].upper) == (0.0, 2.0) and p[0].lower is None
    r = e.migrad()
    assert r.valid
    best, _ = normal_equations()
    assert e["s"] == pytest.approx(best[1], rel=1e-4)
    # An explicit definition overrides the cost's limits.
    e.define("s", 1.0, 0.1, limits=(-5.0, 5.0))
    assert e.param("s").upper == 5.0


def test_unknown_and_missing_names_are_refused_before_any_call():
    model = Counted()
    cost = veldan.LeastSquares(X, Y, S, model)
    with pytest.raises(ValueError, match=r"no parameter 'b'.*a, s"):
        veldan.Engine(cost, a=1.0, b=0.5)
    e = veldan.Engine(cost)
    with pytest.raises(ValueError, match=r"no parameter 'slope'"):
        e.define("slope", 1.0)
    e.define("s", 1.0)
    for step in (e.migrad, e.hesse, e.minos, e.simplex, lambda: e.scan("s"), lambda: e.run("CALL FCN", 4)):
        with pytest.raises(ValueError, match=r"parameter 'a' is not defined"):
            step()
    assert model.calls == 0
    e.define("a", 0.0)
    assert e.migrad().valid and model.calls > 0


def test_a_plain_function_keeps_the_order_of_definition():
    seen = []

    def f(x):
        seen.append(tuple(x))
        return float((x[0] - 3) ** 2 + (x[1] + 1) ** 2)

    e = veldan.Engine(f, b=0.0, a=0.0)  # keyword order is definition order
    assert e.names == ("b", "a")
    e.migrad()
    assert e["b"] == pytest.approx(3.0, abs=1e-4) and e["a"] == pytest.approx(-1.0, abs=1e-4)
    assert seen[0] == (0.0, 0.0)


def test_a_function_with_names_is_mapped_like_a_cost():
    def f(p):
        a, b = p
        return float((a - 1) ** 2 + (b - 2) ** 2)

    f.names = ("a", "b")
    e = veldan.Engine(f)
    e.define("b", 0.0).define("a", 0.0)
    e.migrad()
    assert (round(e["a"], 4), round(e["b"], 4)) == (1.0, 2.0)


def test_another_function_must_have_the_same_names():
    e = veldan.Engine(veldan.LeastSquares(X, Y, S, Counted()), a=0, s=1)
    with pytest.raises(ValueError, match="not this engine's"):
        e.fcn = veldan.LeastSquares(X, Y, S, lambda x, s, a: a + s * x)
    e.fcn = veldan.LeastSquares(X, Y, S, lambda x, a, s: a + s * x)  # same names
    assert e.migrad().valid


def test_load_into_a_named_engine_checks_the_names(tmp_path):
    def swapped(x, s, a):
        return a + s * x

    src = veldan.Engine(veldan.LeastSquares(X, Y, S, swapped), s=1.0, a=0.0)
    src.migrad()
    path = tmp_path / "fit.sav"
    src.save_file(path)
    e = veldan.Engine(veldan.LeastSquares(X, Y, S, Counted()), a=0.0, s=1.0)
    before = e.params()
    with pytest.raises(ValueError, match=r"parameter 1 as 's', but the cost's parameter 1 is 'a'"):
        e.load(path)
    assert e.params() == before
    # A file of the same parameters loads.
    ok = veldan.Engine(veldan.LeastSquares(X, Y, S, swapped)).load(path)
    assert ok.names == ("s", "a")


def test_cost_names_that_the_engine_cannot_hold():
    with pytest.raises(ValueError, match="longer than 10"):
        veldan.Engine(veldan.LeastSquares(X, Y, S, lambda x, amplitude_1: amplitude_1 * x))
