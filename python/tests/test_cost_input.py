"""Bad input to the cost classes gets the class's own clear exception, naming
the offending array, index or parameter; nothing reaches numpy's broadcast
messages or a fit."""

import math
import warnings

import numpy as np
import pytest

import veldan
from veldan import cost as vc


def line(x, a, b):
    return a + b * x


def dens(x, mu):
    return np.exp(-0.5 * (x - mu) ** 2) / math.sqrt(2 * math.pi)


def cdf(x, f):
    return np.clip(x, 0, 1) * f


LSQ = veldan.LeastSquares
CASES = [
    # (constructor, exception, words in the message)
    (lambda: LSQ([0, 1, math.nan], [1, 2, 3], 1, line), ValueError, r"x\[2\] is nan"),
    (lambda: LSQ([0, math.inf, 2], [1, 2, 3], 1, line), ValueError, r"x\[1\] is inf"),
    (lambda: LSQ([[0, 1, 2], [0, 1, -math.inf]], [1, 2, 3], 1, line), ValueError, r"x\[1, 2\] is -inf"),
    (lambda: LSQ([], [], 1, line), ValueError, "x is empty"),
    (lambda: LSQ([0, 1, 2], [1, 2], 1, line), ValueError, "x has 3 values and y 2"),
    (lambda: LSQ([[0, 1], [2, 3]], [1, 2, 3], 1, line), ValueError, "x has 2 values and y 3"),
    (lambda: LSQ([0, 1], [1, 2], [1, 1, 1], line), ValueError, "yerror has 3 values and y 2"),
    (lambda: LSQ([0, 1], [1, math.nan], 1, line), ValueError, r"y\[1\] is nan"),
    (lambda: LSQ([0, 1], [1, 2], [1, 0], line), ValueError, r"yerror\[1\] is 0.0"),
    (lambda: LSQ([0, 1], [1, 2], [1, math.nan], line), ValueError, r"yerror\[1\] is nan"),
    (lambda: LSQ([0, 1], [1, 2], [1, 5e-324], line), ValueError, r"yerror\[1\] is 5e-324: too small"),
    (lambda: LSQ([0, 1], [1, 2], 1, line, loss="l2"), ValueError, "unknown loss 'l2'"),
    (lambda: LSQ([0, 1], [1, 2], 1, "model"), TypeError, "must be callable"),
    (lambda: LSQ([0, 1], [1, 2], 1, line, limits={"c": (0, 1)}), ValueError, "limits name 'c'"),
    (lambda: LSQ([0, 1], [1, 2], 1, line, limits={"a": (1, 0)}), ValueError, "lower < upper"),
    (lambda: veldan.UnbinnedNLL([], dens), ValueError, "the data is empty"),
    (lambda: veldan.UnbinnedNLL([1.0, math.nan], dens), ValueError, r"the data\[1\] is nan"),
    (lambda: veldan.UnbinnedNLL([1.0, 5.0], dens, range=(0, 2)), ValueError, "outside the range"),
    (lambda: veldan.BinnedNLL([1, -2], [0, 1, 2], cdf), ValueError, r"counts\[1\] is -2.0"),
    (lambda: veldan.BinnedNLL([1, 2], [0, 1], cdf), ValueError, "2 bins, 2 edges"),
    (lambda: veldan.BinnedNLL([1, 2], [0, 2, 1], cdf), ValueError, r"edges\[2\] does not"),
    (lambda: veldan.BinnedNLL([1, math.inf], [0, 1, 2], cdf), ValueError, r"counts\[1\] is inf"),
    (lambda: veldan.ExtendedBinnedNLL([1, -1], [0, 1, 2], cdf), ValueError, r"counts\[1\]"),
    (lambda: veldan.NormalConstraint("a", 1.0, 0.0), ValueError, r"error\[0\] is 0.0"),
    (lambda: veldan.NormalConstraint(["a", "b"], 1.0, [1, 1e200]), ValueError, r"error\[1\] is 1e\+200: its square"),
    (lambda: veldan.NormalConstraint("a", 1.0, 1e-200), ValueError, r"error\[0\] is 1e-200: its square"),
    (lambda: veldan.NormalConstraint(["a", "b"], [1, 2], covariance=[[1, 2], [2, 1]]), ValueError, "not positive-definite"),
    (lambda: veldan.NormalConstraint(["a", "b"], [1, 2], covariance=[[1, 0.1], [0, 1]]), ValueError, "symmetric"),
    (lambda: veldan.NormalConstraint(["a", "a"], [1, 2], 1.0), ValueError, "each parameter once"),
    (lambda: veldan.NormalConstraint([], [], 1.0), ValueError, "at least one parameter"),
    (lambda: veldan.NormalConstraint("a", 1.0), TypeError, "either error or covariance"),
]


@pytest.mark.parametrize("make, exc, words", CASES)
def test_bad_data_is_refused_with_the_offending_index(make, exc, words):
    with pytest.raises(exc, match=words):
        make()


def test_model_signatures_that_cannot_be_read():
    with pytest.raises(TypeError, match=r"cannot read the parameter names.*\*args.*names="):
        LSQ([0, 1], [1, 2], 1, lambda x, *p: p[0] + p[1] * x)
    with pytest.raises(TypeError, match="cannot read the parameter names.*names="):
        LSQ([0, 1], [1, 2], 1, np.frompyfunc(lambda x, a: a, 2, 1))
    with pytest.raises(ValueError, match="takes no parameter after the data"):
        LSQ([0, 1], [1, 2], 1, lambda x: x)
    with pytest.raises(ValueError, match="names gives 3 parameters, but the model takes 2"):
        LSQ([0, 1], [1, 2], 1, line, names=("a", "b", "c"))
    # With names given, a model of *args is fine.
    c = LSQ([0, 1], [1, 2], 1, lambda x, *p: p[0] + p[1] * x, names=("a", "b"))
    assert c.names == ("a", "b") and c(np.array([1.0, 1.0])) == 0.0


def test_a_model_of_the_wrong_shape_is_named_at_its_call():
    c = LSQ([0, 1, 2], [1, 2, 3], 1, lambda x, a: np.array([[a, a, a]]).T)
    with pytest.raises(ValueError, match=r"model gave values of shape \(3, 1\) for 3 points"):
        c(np.array([1.0]))
    short = LSQ([0, 1, 2], [1, 2, 3], 1, lambda x, a: np.array([a, a]))
    with pytest.raises(ValueError, match=r"model gave values of shape \(2,\) for 3 points"):
        short(np.array([1.0]))
    u = veldan.UnbinnedNLL([0.0, 1.0], lambda x, mu: np.ones(3))
    with pytest.raises(ValueError, match=r"shape \(3,\) for 2 data"):
        u(np.array([0.0]))
    ext = veldan.ExtendedUnbinnedNLL([0.0, 1.0], lambda x, mu: np.ones(2))
    with pytest.raises(ValueError, match=r"must return \(expected count, density\)"):
        ext(np.array([0.0]))


def test_a_cost_that_overflows_is_infinite_without_numpy_warnings():
    # The engine sees the infinite value and reports it; a RuntimeWarning
    # from inside the module would point the user at the wrong code.
    c = LSQ([0.0, 1.0], [1.0, 2.0], 1e-300, line, loss="soft_l1")
    k = veldan.NormalConstraint("a", 0.0, 1e-150)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert c(np.array([1e300, 0.0])) == math.inf
        assert np.all(np.isinf(c.residuals(np.array([1e300, 0.0]))))
        assert LSQ([0.0], [1.0], 1e-300, line)(np.array([1e300, 0.0])) == math.inf
        assert k(np.array([1e300])) == math.inf


def test_sums_that_cannot_be_made():
    a = LSQ([0, 1], [1, 2], 1, line, limits={"b": (0, 1)})
    b = LSQ([0, 1], [1, 2], 1, line, limits={"b": (0, 2)})
    with pytest.raises(ValueError, match=r"disagree on the limits of 'b': \(0.0, 1.0\) and \(0.0, 2.0\)"):
        a + b
    with pytest.raises(ValueError, match="at least one parameter"):
        veldan.CostSum([])
    with pytest.raises(TypeError, match="only costs add up"):
        veldan.CostSum([a, lambda x: 0.0])
    with pytest.raises(TypeError):
        a + (lambda x: 0.0)
    same = LSQ([0, 1], [1, 2], 1, line, limits={"b": (0, 1)})
    assert (a + same).limits == {"b": (0.0, 1.0)}


def test_the_limits_of_a_cost_reach_the_engine():
    c = LSQ([0, 1, 2], [1, 2, 3.5], 1, line, limits={"b": (0, 1)})
    e = veldan.Engine(c, a=0.0, b=0.5)
    assert (e.param("b").lower, e.param("b").upper) == (0.0, 1.0)


def test_values_for_toys_name_what_is_missing():
    with pytest.raises(KeyError, match="no value for 'b'"):
        vc._ordered({"a": 1.0}, ("a", "b"))
