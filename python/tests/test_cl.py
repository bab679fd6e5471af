"""Confidence levels: MINOS intervals and contours at a probability or a
number of standard deviations, checked against exact likelihood-ratio
intervals and against the chi-square(2) ellipse of a Gaussian; the engine's
UP, parabolic errors and other MINOS errors are as they were afterwards."""

import math
import statistics
import warnings

import numpy as np
import pytest

import veldan
from veldan import _cl

scipy_optimize = pytest.importorskip("scipy.optimize", reason="the reference intervals need scipy (python3-scipy)")
brentq = scipy_optimize.brentq


def normal_quantile(p):
    return statistics.NormalDist().inv_cdf(p)


@pytest.mark.parametrize(
    "cl, npar, errordef, want",
    [
        (0.9, 1, 1.0, normal_quantile(0.95) ** 2),
        (0.95, 1, 0.5, 0.5 * normal_quantile(0.975) ** 2),
        (1, 1, 1.0, 1.0),  # one standard deviation
        (2, 1, 0.5, 2.0),  # two: 4 errordef
        (0.95, 2, 1.0, -2 * math.log(0.05)),
        (1, 2, 1.0, -2 * math.log(1 - math.erf(1 / math.sqrt(2)))),  # 2.30
        (3, 2, 0.5, -math.log(1 - math.erf(3 / math.sqrt(2)))),
    ],
)
def test_up_of_a_level(cl, npar, errordef, want):
    assert _cl.up(cl, errordef, npar) == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("bad, error", [(0, ValueError), (-0.5, ValueError), (math.nan, ValueError),
                                         (math.inf, ValueError), (True, TypeError), ("0.9", TypeError)])
def test_a_level_that_is_none(bad, error):
    e = bowl_engine()
    with pytest.raises(error):
        e.minos(cl=bad)
    with pytest.raises(error):
        e.contour("a", "b", cl=bad)
    assert e.status().up == 1.0


def bowl_engine(errordef=1.0):
    def f(x):
        d = np.array([x[0] - 1.0, x[1] - 2.0])
        return errordef * float(d @ INV @ d)

    f.errordef = errordef
    e = veldan.Engine(f)
    if errordef != 1:
        e.run("SET ERRDEF", errordef)
    e.define("a", 0.0, 0.1).define("b", 0.0, 0.1)
    e.migrad()
    return e


COV = np.array([[0.25, 0.3], [0.3, 1.0]])
INV = np.linalg.inv(COV)


@pytest.mark.parametrize("errordef", [1.0, 0.5])
@pytest.mark.parametrize("cl", [0.68, 0.9, 0.95, 1, 2])
def test_a_contour_of_a_gaussian_is_its_chi2_2_ellipse(errordef, cl):
    e = bowl_engine(errordef)
    xs, ys = e.contour("a", "b", 24, cl=cl)
    p = cl if cl < 1 else math.erf(cl / math.sqrt(2))
    q = -2 * math.log(1 - p)  # the chi-square(2) quantile
    d = np.stack([xs - 1.0, ys - 2.0])
    assert len(xs) == 24
    assert np.einsum("in,ij,jn->n", d, INV, d) == pytest.approx(np.full(24, q), rel=1e-4)
    assert e.status().up == errordef


def lifetime_cost():
    t = np.random.default_rng(11).exponential(2.0, 25)
    return t, veldan.UnbinnedNLL(t, lambda t, tau: np.exp(-t / tau) / tau, limits={"tau": (0.1, 50)})


def lr_interval(nll, best, rise, lo, hi):
    f0 = nll(best)
    g = lambda v: nll(v) - f0 - rise  # noqa: E731
    return brentq(g, lo, best, xtol=1e-12) - best, brentq(g, best, hi, xtol=1e-12) - best


@pytest.mark.parametrize("cl", [0.9, 0.95, 2])
def test_minos_at_a_level_is_the_exact_likelihood_ratio_interval(cl):
    # A lifetime from 25 decays: the likelihood is far from parabolic.
    t, cost = lifetime_cost()
    e = veldan.Engine(cost, tau=1.0)
    e.migrad()
    r = e.minos(cl=cl)
    tau = t.mean()
    nll = lambda v: len(t) * math.log(v) + t.sum() / v  # noqa: E731
    p = cl if cl < 1 else math.erf(cl / math.sqrt(2))
    lo, hi = lr_interval(nll, tau, 0.5 * normal_quantile(0.5 + p / 2) ** 2, 0.1, 50)
    q = e.param("tau")
    assert q.minos_cl == cl and r.up == pytest.approx(0.5 * normal_quantile(0.5 + p / 2) ** 2)
    # The ends of the interval (MIGRAD's value is within its EDM of the mean).
    assert q.minos_interval == pytest.approx((tau + lo, tau + hi), rel=1e-5)
    assert hi > -lo  # the asymmetry of the exact interval
    assert e.status().up == 0.5


@pytest.mark.parametrize("cl", [0.9, 0.95])
def test_minos_at_a_level_profiles_the_other_parameters(cl):
    # The mean of a Gaussian of unknown width: at fixed mu the best width is
    # the root mean square about mu, so the profile is n/2 log(mean((x-mu)^2)).
    x = np.random.default_rng(4).normal(1.0, 2.0, 30)
    cost = veldan.UnbinnedNLL(
        x, lambda x, mu, s: np.exp(-0.5 * ((x - mu) / s) ** 2) / (s * math.sqrt(2 * math.pi)),
        limits={"s": (0.1, 20)},
    )
    e = veldan.Engine(cost, mu=0.0, s=1.0)
    e.migrad()
    e.minos("mu", cl=cl)
    prof = lambda mu: 0.5 * len(x) * math.log(np.mean((x - mu) ** 2))  # noqa: E731
    lo, hi = lr_interval(prof, x.mean(), 0.5 * normal_quantile(0.5 + cl / 2) ** 2, -10, 10)
    q = e.param("mu")
    m = x.mean()
    assert q.minos_interval == pytest.approx((m + lo, m + hi), abs=1e-4 * (hi - lo))
    assert e.param("s").minos_lower_status == "not run"


def test_the_engine_is_left_as_it_was():
    e = bowl_engine()
    e.minos("b")
    before = {p.name: p for p in e.params()}
    e.minos("a", cl=0.9)
    a, b = e.param("a"), e.param("b")
    assert e.status().up == 1.0
    assert (a.error, b.error) == (before["a"].error, before["b"].error)  # the same bits
    assert b == before["b"] and b.minos_cl is None  # the other errors stay, at UP
    z = normal_quantile(0.95)
    assert (a.minos_lower, a.minos_upper) == pytest.approx((-0.5 * z, 0.5 * z), rel=1e-6)
    assert "MINOS at cl 0.9" in repr(e).split("\n")[1]
    e.contour("a", "b", 8, cl=0.95)
    assert e.param("a") == a and e.param("b") == b and e.status().up == 1.0
    e.hesse()  # keeps MINOS errors, as the engine does
    assert e.param("a").minos_cl == 0.9
    e.fix("b")  # forgets them, as the engine does
    assert e.param("a").minos_lower_status == "not run" and e.param("a").minos_cl is None


@pytest.mark.parametrize("cl, z", [(0.9, normal_quantile(0.95)), (2, 2.0), (1, 1.0)])
def test_propagate_at_a_level(cl, z):
    e = bowl_engine(0.5)
    v, s = e.propagate(lambda a, b: a + b)
    v2, s2 = e.propagate(lambda a, b: a + b, cl=cl)
    assert v2 == v and s2 == pytest.approx(z * s, rel=1e-12)
    assert s == pytest.approx(math.sqrt(COV.sum()), rel=1e-5)
    with pytest.raises(ValueError, match="one value"):
        e.propagate(lambda a, b: np.array([a, b]), cl=cl)


def test_propagate_is_at_the_costs_own_errordef_whatever_up():
    e = bowl_engine()
    _, s1 = e.propagate(lambda a: a, cl=0.9)
    e.run("SET ERRDEF", 4)  # errors of two standard deviations
    _, s4 = e.propagate(lambda a: a, cl=0.9)
    assert s4 == pytest.approx(s1, rel=1e-6)


def test_pictures_at_levels():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    from veldan import plot

    e = bowl_engine()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ax = plot.profile(e, "a", 9, cl=[0.95, 0.68])
        got = ax.veldan_intervals
        assert [c for c, _, _ in got] == [0.68, 0.95]
        for c, lo, hi in got:
            z = normal_quantile(0.5 + c / 2)
            assert (lo, hi) == pytest.approx((1 - 0.5 * z, 1 + 0.5 * z), rel=1e-5)
        ax = plot.contour(e, "a", "b", 12, cl=[0.68, 0.95])
    for c, xs, ys in ax.veldan_contours:
        d = np.stack([xs - 1.0, ys - 2.0])
        q = np.einsum("in,ij,jn->n", d, INV, d)
        assert q == pytest.approx(np.full(len(xs), -2 * math.log(1 - c)), rel=1e-4)
    assert e.status().up == 1.0
