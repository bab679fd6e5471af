"""The points of a SCAN, of a contour map and of plot.profile through a map
(threads, other processes): the same values, lines and calls as point after
point, and clear errors for a map that miscounts or reorders."""

import multiprocessing
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest

import veldan
from veldan import plot


def valley(x):
    return float(10 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2 + (x[2] - 0.5 * x[0]) ** 2 + 0.3 * x[2] ** 4)


@pytest.fixture(scope="module")
def processes():
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("fork")) as ex:
        yield ex


def fitted(map=None):
    e = veldan.Engine(valley, output="text", printlevel=1, map=map)
    e.define("a", 0.5, 0.1).define("b", 0.3, 0.1, limits=(-1, 2)).define("c", 0.1, 0.1)
    e.migrad()
    e.clear_text()
    return e


def test_scan_and_contour_map_through_the_engines_map(processes):
    seq = fitted()
    ref = [seq.scan("a", 150, -2, 3), seq.scan("b"), seq.run("CONTOUR", "a", "c"), seq.status()]
    for m in (ThreadPoolExecutor(3).map, processes.map):
        par = fitted(map=m)
        got = [par.scan("a", 150, -2, 3), par.scan("b"), par.run("CONTOUR", "a", "c"), par.status()]
        for (x1, f1), (x2, f2) in zip(got[:2], ref[:2]):
            assert np.array_equal(x1, x2) and np.array_equal(f1, f2)
        assert got[2:] == ref[2:]
        assert par.text == seq.text
        assert "SCAN OF PARAMETER NO.  1" in par.text


def test_profile_through_a_map(processes):
    e = fitted()
    x0, f0 = plot.profile_points(e, "a", 9)
    for m in (ThreadPoolExecutor(3).map, processes.map):
        x, f = plot.profile_points(e, "a", 9, map=m)
        assert np.array_equal(x, x0) and np.array_equal(f, f0)


@pytest.mark.parametrize(
    "bad,text",
    [
        (lambda f, xs: [f(x) for x in xs][:-1], "8 results for 9 points"),
        (lambda f, xs: [f(x) for x in xs][::-1], "is not the profile at"),
    ],
)
def test_profile_bad_maps(bad, text):
    with pytest.raises(ValueError, match=text):
        plot.profile_points(fitted(), "a", 9, map=bad)
