"""Engine.minos(map=...): each parameter's analysis on a copy of the engine,
through threads or other processes.  The references are the engine's own
sequential MINOS: the whole command where one analysis remembers nothing of
another (two variable parameters) and where a lower minimum sends it back to
minimization, and otherwise MINOS run for each parameter alone."""

import copy
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import pytest

import veldan


def valley(x):
    a, b, c, d = x[0], x[1], x[2], x[3]
    return float(10 * (b - a * a) ** 2 + (1 - a) ** 2 + (c - 0.5 * a) ** 2 + 0.3 * c**4 + 4 * (d - 1) ** 2)


def deep(x):
    # A local minimum at x = 0, a deeper one near 2.3 for the positive search.
    p = x[0] ** 2 - x[0] ** 3 + 0.2 * x[0] ** 4
    return float(p + (x[1] - x[0]) ** 2 + (x[2] - 0.1 * x[0]) ** 2)


def fitted(fixed=()):
    e = veldan.Engine(valley, output="text", printlevel=1)
    e.define("a", 0.5, 0.1).define("b", 0.3, 0.1).define("c", 0.1, 0.1).define("d", 0.5, 0.1, limits=(-2, 1.2))
    if fixed:
        e.fix(*fixed)
    e.migrad()
    e.hesse()
    e.clear_text()
    return e


def state(e):
    return pickle.dumps((e.status(), e.params(), e.covariance()))


def kept(e):
    """The state an abandoned command gives back (all but its own count)."""
    st = {k: v for k, v in e._core.status().items() if k != "ncallscmd"}
    return pickle.dumps((st, e.params(), e.covariance()))


@pytest.fixture(scope="module")
def processes():
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("fork")) as ex:
        yield ex


def maps(processes):
    threads = ThreadPoolExecutor(3)
    return {"threads": threads.map, "processes": processes.map, "builtin": map}


def test_two_parameters_as_the_sequential_command(processes):
    seq = fitted(fixed=("a", "b"))
    with pytest.warns(veldan.FitWarning):  # d's interval is cut by its limit
        seq.minos()
    for name, m in maps(processes).items():
        par = fitted(fixed=("a", "b"))
        with pytest.warns(veldan.FitWarning):
            par.minos(map=m)
        assert state(par) == state(seq), name
        assert par.text == seq.text, name
        assert par.minos_errors == seq.minos_errors


def test_each_parameter_as_minos_for_it_alone(processes):
    base = fitted()
    alone = {}
    for n in ("c", "a", "d"):
        one = copy.copy(base)
        with pytest.warns(veldan.FitWarning) if n == "d" else _nowarn():
            one.minos(n)
        alone[n] = one.minos_errors[n]
    for name, m in maps(processes).items():
        par = copy.copy(base)
        with pytest.warns(veldan.FitWarning):
            par.minos("c", "a", "d", map=m)
        got = par.minos_errors
        for n in alone:
            assert got[n] == alone[n], (name, n)


class _nowarn:
    def __enter__(self):
        return self

    def __exit__(self, *a):
        return False


def test_lower_minimum_runs_the_sequential_command(processes):
    def start():
        e = veldan.Engine(deep, output="text", printlevel=1)
        e.define("x", -0.3, 0.1, limits=(-3.0, 3.1)).define("y", 0.0, 0.1).define("z", 0.0, 0.1)
        e.migrad()
        e.clear_text()
        return e

    seq = start()
    with pytest.warns(veldan.FitWarning):
        seq.minos()
    par = start()
    with pytest.warns(veldan.FitWarning):
        par.minos(map=processes.map)
    assert "NEW MINIMUM FOUND." in par.text
    assert par.text == seq.text
    assert state(par) == state(seq)


def bad_maps():
    def raises(f, xs):
        raise RuntimeError("cluster gone")

    def short(f, xs):
        return [f(x) for x in list(xs)[:-1]]

    def long(f, xs):
        r = [f(x) for x in xs]
        return r + r[:1]

    def reversed_(f, xs):
        return [f(x) for x in xs][::-1]

    def junk(f, xs):
        return [b"no" for _ in xs]

    return [
        (raises, RuntimeError, "cluster gone"),
        (short, ValueError, "2 results for 3 MINOS tasks"),
        (long, ValueError, "more results than there are MINOS tasks"),
        (reversed_, ValueError, "keep the order of its items"),
        (junk, TypeError, "not the bytes of a MINOS task's result"),
    ]


@pytest.mark.parametrize("bad,exc,text", bad_maps())
def test_bad_maps_leave_the_engine_as_it_was(bad, exc, text):
    e = fitted(fixed=("a",))
    before = kept(e)
    with pytest.raises(exc, match=text):
        e.minos(map=bad)
    assert kept(e) == before


def test_user_function_raising_in_a_task():
    calls = []

    def f(x):
        calls.append(1)
        if x[2] > 0.9:
            raise ArithmeticError("no value here")
        return valley(x)

    e = fitted(fixed=("a",))
    e.fcn = f
    before = kept(e)
    with pytest.raises(ArithmeticError, match="no value here"):
        e.minos(map=ThreadPoolExecutor(2).map)
    assert kept(e) == before


def test_foreign_task_refused():
    with pytest.raises(ValueError, match="not a MINOS task"):
        veldan._core.minos_task(valley, None, 4, b"x" * 10)
