"""copy.copy and copy.deepcopy of an Engine: a new engine with a copy of the
whole state, independent of the original from then on (fit, copy, try a
variant)."""

import copy
import math
import pickle

import numpy as np
import pytest

import veldan


def rosen(x):
    return float(100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2 + (x[2] - 0.5 * x[0]) ** 2)


def started():
    e = veldan.Engine(rosen, output="text", printlevel=0)
    e.define("a", -1.2, 0.1).define("b", 1.0, 0.1, limits=(-5, 5)).define("c", 0.0, 0.1)
    e.run("SET STRATEGY", 2)
    with pytest.warns(veldan.FitWarning):
        e.migrad(maxcalls=60)  # part of the way
    return e


def state(e):
    return pickle.dumps((e.status(), e.params(), e.covariance()))


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy])
def test_a_copy_goes_on_exactly_as_the_original_would(how):
    e = started()
    c = how(e)
    assert state(c) == state(e)
    assert c.names == e.names and c.text == e.text
    ref = started()
    for g in (ref, c):
        g.clear_text()
        g.migrad()
        g.minos()
    # Bit for bit: values, errors, MINOS errors, matrix, call counts, and
    # the printed report.
    assert state(c) == state(ref)
    assert c.text == ref.text
    # The original has not moved.
    st = e.status()
    assert st.cstatus == "CALL LIMIT" and st.ncalls < ref.status().ncalls
    assert "MINOS" not in e.text


def test_a_variant_in_the_copy_leaves_the_original_alone():
    e = started()
    e.migrad()
    before = state(e)
    c = copy.copy(e)
    c.define("c", 3.0, 0)  # a constant now, in the copy only
    c.define("d", 1.0)  # and a parameter the original does not have
    c.fix("a")
    c.migrad()
    assert state(e) == before
    assert e.names == ("a", "b", "c") and c.names == ("a", "b", "c", "d")
    assert not e.param("c").constant and c.param("c").constant
    # The original goes on by itself.
    e.define("c", -1.0)
    assert c["c"] == 3.0


def test_copies_of_a_cost_fit_and_of_minos_outcomes():
    rng = np.random.default_rng(3)
    data = rng.normal(1.0, 2.0, 300)

    def gauss(x, mu, sigma):
        return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)

    cost = veldan.UnbinnedNLL(data, gauss, limits={"sigma": (0.1, 10)})
    e = veldan.Engine(cost, mu=0.0, sigma=1.0)
    e.migrad()
    with pytest.warns(veldan.FitWarning, match="failed"):
        e.minos("mu", maxcalls=2)
    d = copy.deepcopy(e)
    assert d.fcn is not e.fcn and np.array_equal(d.fcn.data, e.fcn.data)
    assert d.status().up == 0.5
    assert [p.minos_lower_status for p in d.params()] == [p.minos_lower_status for p in e.params()]
    s = copy.copy(e)
    assert s.fcn is e.fcn
    r = s.minos("mu")
    lo, hi = s.minos_errors["mu"]
    assert r.status == 0 and lo < 0 < hi
    assert math.isnan(e.minos_errors["mu"][0])  # the original's outcome stays its own


def test_a_copy_inside_the_user_function_is_refused():
    holder = {}

    def f(x):
        copy.copy(holder["e"])
        return 0.0

    e = veldan.Engine(f, a=0.0)
    holder["e"] = e
    with pytest.raises(RuntimeError, match="running a command"):
        e.migrad()
