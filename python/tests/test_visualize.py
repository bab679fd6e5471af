"""Pictures from the cost: each kind of cost draws its data, its model at
the values given and the pulls, numbers checked against closed forms; a sum
draws a panel per part; the corner picture holds every pair's contour and
the MINOS intervals."""

import math

import pytest

matplotlib = pytest.importorskip("matplotlib", reason="the pictures need matplotlib (python3-matplotlib)")
matplotlib.use("Agg")

import numpy as np  # noqa: E402

import veldan  # noqa: E402
from veldan import plot  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
RNG = np.random.default_rng(21)
X = np.linspace(0, 1, 15)
Y = 1 + 2 * X + RNG.normal(0, 0.1, X.size)
T = RNG.exponential(1.0, 400)
T = T[T < 6]
COUNTS, EDGES = np.histogram(T, 12, range=(0, 6))


def expo_cdf(e, tau):
    return 1 - np.exp(-e / tau)


def expected_bins(n, tau, edges):
    return n * (np.exp(-edges[:-1] / tau) - np.exp(-edges[1:] / tau))


CASES = {
    "least squares": (
        veldan.LeastSquares(X, Y, 0.1, lambda x, a, b: a + b * x), [1.1, 1.8],
        (Y - (1.1 + 1.8 * X)) / 0.1,
    ),
    "binned": (
        veldan.BinnedNLL(COUNTS, EDGES, expo_cdf), [1.2],
        None,  # filled below: multinomial expectation
    ),
    "extended binned": (
        veldan.ExtendedBinnedNLL(COUNTS, EDGES, lambda e, n, tau: n * expo_cdf(e, tau)), [380.0, 0.9],
        (COUNTS - expected_bins(380.0, 0.9, EDGES)) / np.sqrt(expected_bins(380.0, 0.9, EDGES)),
    ),
    "template": (
        veldan.Template(COUNTS, EDGES, {"s": np.exp(-EDGES[:-1]) * 100 + 1, "b": np.full(12, 10.0)}),
        [300.0, 80.0], None,
    ),
}
mu = len(T) * np.diff(expo_cdf(EDGES, 1.2)) / (expo_cdf(6, 1.2) - expo_cdf(0, 1.2))
CASES["binned"] = CASES["binned"][:2] + ((COUNTS - mu) / np.sqrt(mu),)


@pytest.mark.parametrize("kind", list(CASES))
def test_a_cost_draws_its_data_model_and_pulls(kind, tmp_path):
    cost, values, want = CASES[kind]
    fig = cost.visualize(values, file=tmp_path / "v.png")
    assert (tmp_path / "v.png").read_bytes()[:8] == PNG
    (main, pulls), = fig.veldan_panels
    if want is None:  # the template: counts against prediction and its variance
        m = cost.prediction(values)
        want = (COUNTS - m) / np.sqrt(m + cost.prediction_variance(values))
        assert main.veldan_model[1] == pytest.approx(m, rel=1e-12)
    assert pulls.veldan_pulls[1] == pytest.approx(want, rel=1e-9)
    data = main.veldan_data
    assert data[1] == pytest.approx(Y if kind == "least squares" else COUNTS)


@pytest.mark.parametrize("extended", [False, True])
def test_an_unbinned_cost_draws_a_histogram_and_the_scaled_density(extended):
    if extended:
        cost = veldan.ExtendedUnbinnedNLL(T, lambda t, n, tau: (n, n * np.exp(-t / tau) / tau), range=(0, 6))
        values, n = [350.0, 1.1], 350.0
    else:
        cost = veldan.UnbinnedNLL(T, lambda t, tau: np.exp(-t / tau) / tau, range=(0, 6))
        values, n = [1.1], len(T)
    fig = cost.visualize(values)
    (main, pulls), = fig.veldan_panels
    x, counts, _ = main.veldan_data
    edges = np.linspace(0, 6, 31)
    assert counts == pytest.approx(np.histogram(T, edges)[0]) and counts.sum() == len(T)
    assert main.veldan_model[1] == pytest.approx(expected_bins(n, 1.1, edges), rel=1e-5)


def test_a_sum_draws_a_panel_per_part_with_its_own_parameters():
    ls = CASES["least squares"][0]
    both = ls + veldan.NormalConstraint("b", 2.0, 0.1)
    fig = both.visualize({"a": 1.1, "b": 1.8})
    assert len(fig.veldan_panels) == 2
    (m0, p0), (m1, p1) = fig.veldan_panels
    assert p0.veldan_pulls[1] == pytest.approx(CASES["least squares"][2])
    assert p1.veldan_pulls[1] == pytest.approx([-2.0])
    with pytest.raises(ValueError, match="panel per part"):
        both.visualize({"a": 1.1, "b": 1.8}, axes=(m0, p0))


def test_the_engine_draws_at_the_fitted_values():
    cost = CASES["least squares"][0]
    e = veldan.Engine(cost, a=0.0, b=0.0)
    e.migrad()
    (main, pulls), = e.visualize().veldan_panels
    assert pulls.veldan_pulls[1] == pytest.approx(cost.residuals([e["a"], e["b"]]), rel=1e-12)
    with pytest.raises(TypeError, match="cost of veldan"):
        veldan.Engine(lambda x: x[0] ** 2).visualize()


def test_a_model_of_several_variables_is_not_drawn():
    cost = veldan.LeastSquares(np.stack([X, X]), Y, 0.1, lambda xy, a: a * xy[0] + xy[1])
    with pytest.raises(NotImplementedError, match="several variables"):
        cost.visualize([1.0])


def test_the_corner_picture_holds_every_pair_and_the_minos_intervals(tmp_path):
    cost = veldan.LeastSquares(X, Y, 0.1, lambda x, a, b, c: a + b * x + c * x * x)
    e = veldan.Engine(cost, a=1.0, b=2.0, c=0.0)
    e.migrad()
    fig = plot.matrix(e, 16, file=tmp_path / "m.png")
    assert (tmp_path / "m.png").read_bytes()[:8] == PNG
    assert set(fig.veldan_contours) == {("a", "b"), ("a", "c"), ("b", "c")}
    for n, (lo, hi) in fig.veldan_intervals.items():
        p = e.param(n)
        assert (lo, hi) == pytest.approx(p.minos_interval, rel=1e-9) and p.minos_lower_status == "valid"
        # For a chi-square linear in its parameters MINOS is the parabolic error.
        assert hi - p.value == pytest.approx(p.error, rel=1e-3)
    xs, ys = fig.veldan_contours[("a", "b")]
    # The contour at UP touches each parameter's interval at its ends.
    assert xs.max() == pytest.approx(fig.veldan_intervals["a"][1], abs=1e-3 * e.param("a").error)
    assert ys.min() == pytest.approx(fig.veldan_intervals["b"][0], abs=1e-3 * e.param("b").error)
    fig = plot.matrix(e, 8, cl=0.9, names=["a", "b"])
    z = 1.6448536269514722
    assert fig.veldan_intervals["a"][1] - e["a"] == pytest.approx(z * e.param("a").error, rel=1e-3)
    assert not math.isnan(fig.veldan_contours[("a", "b")][0][0])
