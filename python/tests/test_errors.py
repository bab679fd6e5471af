"""Exceptions from the user function and bad input: clear Python errors, an
engine that stays usable, never a crash."""

import math
import traceback

import numpy as np
import pytest

import veldan


class Boom(Exception):
    pass


def bowl(x):
    return float((x[0] - 1) ** 2 + 4 * (x[1] + 2) ** 2)


def two(fcn=bowl, **kw):
    e = veldan.Engine(fcn, **kw)
    e.define("a", 0.0, 0.1)
    e.define("b", 0.0, 0.1)
    return e


def test_exception_in_the_user_function_is_raised_with_its_traceback():
    calls = 0

    def failing(x):
        nonlocal calls
        calls += 1
        if calls == 30:
            raise Boom("call 30")
        return bowl(x)

    e = two(failing)
    e.migrad(maxcalls=20)  # part of the way, so there is a state to keep
    before = (e.status(), e.params())
    with pytest.raises(Boom, match="call 30") as info:
        e.migrad()
    frames = [f.name for f in traceback.extract_tb(info.tb)]
    assert "failing" in frames and "migrad" in frames
    # The command left the engine as it found it, its calls counted.
    after = e.status()
    assert e.params() == before[1]
    assert after.minimum == before[0].minimum and after.covstat == before[0].covstat
    assert after.ncalls == calls - 1
    # And the engine goes on.
    assert e.migrad().valid
    assert e["a"] == pytest.approx(1.0, abs=1e-4)


@pytest.mark.parametrize(
    "step",
    [
        lambda e: e.migrad(),
        lambda e: e.hesse(),
        lambda e: e.minos(),
        lambda e: e.simplex(),
        lambda e: e.seek(),
        lambda e: e.scan("a"),
        lambda e: e.contour("a", "b", 6),
        lambda e: e.run("CALL FCN", 1),
    ],
)
def test_every_command_passes_the_exception_on(step):
    e = two()
    e.migrad()
    e.fcn = lambda x: 1 / 0
    with pytest.raises(ZeroDivisionError):
        step(e)
    e.fcn = bowl
    assert e.migrad().valid


@pytest.mark.parametrize(
    "value, exc",
    [
        ("1.0", TypeError),  # a number as text
        (None, TypeError),
        (np.array([1.0, 2.0]), TypeError),
    ],
)
def test_a_function_value_that_is_not_a_float_raises(value, exc):
    e = two(lambda x: value)
    with pytest.raises(exc):
        e.migrad()
    e.fcn = bowl
    assert e.migrad().valid


def test_numpy_scalars_and_ints_are_values():
    e = two(lambda x: np.float32(bowl(x)))
    assert e.migrad().status in (0, 4)
    e = two(lambda x: int(round(bowl(x) * 1e6)))
    assert e.migrad().minimum >= 0


BAD_DEFINITIONS = [
    # (args, kwargs, exception, words in the message)
    (("abcdefghijk", 1.0), {}, ValueError, "longer than 10"),
    ((5, 1.0), {}, TypeError, "must be a str"),
    (("", 1.0), {}, ValueError, "blank"),
    (("a ", 1.0), {}, ValueError, "ends in blanks"),
    (("a\x01", 1.0), {}, ValueError, "cannot be printed"),
    (("a", math.nan), {}, ValueError, "finite"),
    (("a", "1.0"), {}, TypeError, "real number"),
    (("a", True), {}, TypeError, "real number"),
    (("a", 1.0, math.inf), {}, ValueError, "finite"),
    (("a", 1.0, -0.1), {}, ValueError, "negative"),
    (("a", 1.0, 0.1), {"limits": (2.0, 2.0)}, ValueError, "lower < upper"),
    (("a", 1.0, 0.1), {"limits": (0.0, math.nan)}, ValueError, "finite"),
    (("a", 1.0, 0.1), {"limits": 3.0}, TypeError, "pair"),
]


@pytest.mark.parametrize("args, kwargs, exc, words", BAD_DEFINITIONS)
def test_bad_definitions_raise(args, kwargs, exc, words):
    e = veldan.Engine(bowl)
    with pytest.raises(exc, match=words):
        e.define(*args, **kwargs)
    assert e.names == ()


def test_ten_characters_are_a_name():
    e = veldan.Engine(bowl)
    e.define("abcdefghij", 1.0)
    assert e.param("abcdefghij").value == 1.0


def test_unknown_names_and_bad_arguments():
    e = two()
    with pytest.raises(KeyError, match="no parameter named 'z'"):
        e["z"]
    with pytest.raises(KeyError):
        e.fix("z")
    with pytest.raises(KeyError):
        e.minos("a", "zz")
    with pytest.raises(KeyError):
        e.contour("a", "z")
    with pytest.raises(TypeError):
        e.run("FIX", [1])
    with pytest.raises(TypeError):
        e.run(3)
    with pytest.raises(TypeError):
        veldan.Engine(3)
    with pytest.raises(ValueError):
        veldan.Engine(bowl, output="file")
    with pytest.raises(ValueError, match="no user function"):
        veldan.Engine().migrad()


@pytest.mark.parametrize(
    "fit",
    [
        lambda e: e.migrad(),
        lambda e: e.minimize(),
        lambda e: e.simplex(),
        lambda e: e.hesse(),
        lambda e: e.minos(),
        lambda e: e.seek(),
        lambda e: e.improve(),
    ],
)
def test_a_fit_without_parameters_is_refused_before_any_call(fit):
    # The engine itself would call the function with an empty array and
    # report "HESSE FAILED" or an empty MIGRAD without a warning.
    calls = []
    e = veldan.Engine(lambda x: calls.append(len(x)) or 0.0)
    with pytest.raises(ValueError, match="no parameter is defined"):
        fit(e)
    assert calls == [] and e.status().ncalls == 0


def test_too_many_parameters_are_refused():
    e = veldan.Engine(lambda x: float(np.sum(x**2)))
    for k in range(100):
        e.define(f"p{k}", 1.0, 0)
    with pytest.raises(ValueError, match="at most 100"):
        e.define("p100", 1.0)
    # 50 variable at most: the engine refuses the 51st.
    f = veldan.Engine(lambda x: float(np.sum(x**2)))
    for k in range(50):
        f.define(f"v{k}", 1.0, 0.1)
    with pytest.raises(ValueError, match="refused"):
        f.define("v50", 1.0, 0.1)


def test_commands_the_engine_refuses_raise_command_error():
    e = two()
    with pytest.raises(veldan.CommandError, match="NOT VARIABLE"):
        e.fix("a")
        e.scan("a")
    with pytest.raises(veldan.CommandError, match="INVALID PARAMETER"):
        e.contour("a", "a")


def test_derivatives_asked_of_an_engine_without_a_gradient_function():
    e = two()
    e.migrad()
    for words in (("GRADIENT",), ("CALL FCN", 2)):  # GRADIENT: the old SET GRAdient
        with pytest.raises(ValueError, match="no gradient function"):
            e.run(*words)
    assert e.migrad().valid
