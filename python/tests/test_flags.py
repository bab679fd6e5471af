"""Fits that end doubtfully carry flags and issue a FitWarning naming the
cause, whatever the output setting; a MINOS error cut by a limit or failed
reads back as something else than 0, "not run"."""

import math
import warnings

import numpy as np
import pytest

import veldan


@pytest.fixture(autouse=True)
def every_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        yield


def bowl(x):
    return float((x[0] - 1) ** 2 + ((x[1] + 2) / 2) ** 2)


def quantized(x):
    # A function that rounding makes flat near its minimum: MIGRAD stops on
    # machine accuracy with the EDM above its target.
    return float(1e6 + np.round(((x[0] - 1) ** 2 + (x[1] + 1) ** 2) / 1e-2) * 1e-2)


DOUBTFUL = [
    # (what the engine does, the flag it must set, words of the warning)
    (lambda: veldan.Engine(bowl, a=5.0, b=5.0).migrad(maxcalls=5), "call_limit", r"MIGRAD: the call limit was reached"),
    (lambda: veldan.Engine(lambda x: float(-x[0] ** 2 + 0 * x[1]), a=0.5, b=0.0).migrad(), "not converged", "MIGRAD: the call limit|did not converge"),
    (lambda: veldan.Engine(lambda x: float((x[0] + x[1] - 1) ** 2), a=0.0, b=0.0).migrad(), "forced_posdef", "MIGRAD: the error matrix was forced positive-definite"),
    (lambda: veldan.Engine(quantized, a=0.3, b=0.2).migrad(), "edm_above_target", r"MIGRAD: the EDM 0.00583 is above its target 0.0001"),
    (lambda: veldan.Engine(bowl, a=5.0, b=5.0).simplex(maxcalls=10), "call_limit", "SIMPLEX: the call limit"),
]


@pytest.mark.parametrize("fit, flag, words", DOUBTFUL)
def test_doubtful_fits_warn_and_say_why(fit, flag, words):
    with pytest.warns(veldan.FitWarning, match=words):
        r = fit()
    if flag == "not converged":
        assert not r.converged
    else:
        assert getattr(r, flag)
    assert r.doubtful and not (r.valid and flag != "edm_above_target")
    assert any(w for w in r.problems)


def test_a_good_fit_is_silent_and_valid():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        e = veldan.Engine(bowl, a=0.0, b=0.0)
        r = e.migrad()
        e.hesse()
        e.minos()
    assert r.valid and r.converged and r.accurate and not r.doubtful
    assert not (r.call_limit or r.forced_posdef or r.edm_above_target)
    assert r.edm_target == pytest.approx(1e-4) and r.edm < r.edm_target
    assert all(p.minos_lower_status == p.minos_upper_status == "valid" for p in e.params())


@pytest.mark.parametrize("output", [None, "stdout", "text"])
def test_warnings_whatever_the_output(output):
    e = veldan.Engine(bowl, output=output, printlevel=-1)
    e.define("a", 0.0, 0.1, limits=(2.0, 5.0)).define("b", 0.0, 0.1)
    with pytest.warns(veldan.FitWarning, match="MIGRAD: a is at a limit"):
        r = e.migrad()
    assert r.at_limit == ("a",) and e.param("a").at_limit and not e.param("b").at_limit
    assert r.converged and r.accurate and not r.valid  # at the limit: its error means nothing


def test_minos_into_a_limit_is_not_zero():
    # x in [0.5, 5] wants 1 with error 1: its negative error (to 0) is cut by
    # the limit; y is free.
    e = veldan.Engine(bowl)
    e.define("x", 1.2, 0.1, limits=(0.5, 5.0)).define("y", 0.0, 0.1)
    e.migrad()
    p = e.param("x")
    assert (p.minos_lower_status, p.minos_upper_status) == ("not run", "not run")
    assert (p.minos_lower, p.minos_upper) == (0.0, 0.0)
    with pytest.warns(veldan.FitWarning, match="MINOS: the MINOS interval of x is cut by its lower limit"):
        r = e.minos()
    p = e.param("x")
    assert p.minos_lower_status == "at limit" and math.isnan(p.minos_lower)
    assert p.minos_upper_status == "valid" and p.minos_upper == pytest.approx(1.0, rel=1e-3)
    lo, hi = p.minos_interval
    assert lo == 0.5 and hi == pytest.approx(p.value + 1.0, rel=1e-3)
    assert r.minos_at_limit == ("x",) and r.minos_failed == ()
    lo, hi = e.minos_errors["x"]
    assert math.isnan(lo) and lo != 0
    assert e.param("y").minos_lower_status == "valid"
    # The engine's own printout says the same.
    e.output = "text"
    e.printlevel = 1
    e.run("SHOW MINOS")
    assert "at limit" in e.text


def test_a_failed_minos_error_is_not_not_run():
    e = veldan.Engine(lambda x: float((x[0] - 1) ** 2 + (x[1] - 2) ** 4 + 0.5 * x[0] * x[1]), a=0.0, b=0.0)
    e.migrad()
    with pytest.warns(veldan.FitWarning, match="the lower MINOS error of a failed"):
        r = e.minos("a", maxcalls=3)
    p = e.param("a")
    assert (p.minos_lower_status, p.minos_upper_status) == ("failed", "failed")
    assert math.isnan(p.minos_lower) and math.isnan(p.minos_upper)
    assert r.minos_failed == ("a",)
    assert e.param("b").minos_lower_status == "not run"  # not asked for
    # A fit that goes on keeps what MINOS found; a new definition forgets it,
    # as the engine does.
    e.hesse()
    assert e.param("a").minos_lower_status == "failed"
    e.define("b", 0.0, 0.1)
    assert e.param("a").minos_lower_status == "not run" and e.param("a").minos_lower == 0


def test_minos_asks_for_variable_parameters_and_more_than_six():
    n = 8

    def f(x):
        return float(np.sum((x - np.arange(n)) ** 2))

    e = veldan.Engine(f, **{f"p{k}": 0.0 for k in range(n)})
    e.migrad()
    e.minos(*[f"p{k}" for k in range(n)])  # one command takes six
    assert all(p.minos_upper == pytest.approx(1.0, rel=1e-3) for p in e.params())
    e.fix("p0")
    with pytest.raises(ValueError, match="'p0' is not variable"):
        e.minos("p0")
    with pytest.raises(KeyError):
        e.minos("zz")


def test_the_status_read_back_names_the_problems():
    e = veldan.Engine(bowl, a=5.0, b=5.0)
    with pytest.warns(veldan.FitWarning):
        e.migrad(maxcalls=5)
    st = e.status()
    assert not st.converged and st.call_limit and st.problems
    assert "CALL LIMIT" in str(st)
