"""Pictures, rendered to PNG with Agg, and the numbers they are drawn from."""

import pytest

matplotlib = pytest.importorskip("matplotlib", reason="the pictures need matplotlib (python3-matplotlib)")
matplotlib.use("Agg")

import numpy as np  # noqa: E402

import veldan  # noqa: E402
from veldan import plot  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"


def line(x, a, b):
    return a + b * x


@pytest.fixture
def fitted():
    rng = np.random.default_rng(5)
    x = np.linspace(0, 1, 30)
    y = 1 + 2 * x + rng.normal(0, 0.1, x.size)
    e = veldan.Engine(veldan.LeastSquares(x, y, 0.1, line))
    e.define("a", 0.0, 0.1)
    e.define("b", 0.0, 0.1)
    e.migrad()
    return e


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == PNG


def test_scan_picture(fitted, tmp_path):
    a, err = fitted["a"], fitted.param("a").error
    ax = plot.scan(fitted, "a", 21, file=tmp_path / "scan.png")
    assert is_png(tmp_path / "scan.png")
    x, f = ax.lines[0].get_data()
    # Without a range the engine bins the value plus and minus its error.
    assert np.all(np.diff(x) > 0) and x[0] <= a - 0.9 * err and x[-1] >= a + 0.9 * err
    # The scan of a least-squares parabola: lowest at the fitted value.
    assert x[np.argmin(f)] == pytest.approx(a, abs=x[1] - x[0])
    x, f = plot.scan(fitted, "a", 21, a - 3 * err, a + 3 * err).lines[0].get_data()
    assert len(x) == 21 and x[0] == pytest.approx(a - 3 * err)
    # b held at its value: the curvature is the conditional one.
    cond = 1 / np.sqrt(np.linalg.inv(np.asarray(fitted.covariance()))[0, 0])
    assert np.allclose(f - f.min(), ((x - a) / cond) ** 2 - ((x[10] - a) / cond) ** 2, atol=1e-3)


def test_profile_picture_marks_the_minos_interval(fitted, tmp_path):
    ax = plot.profile(fitted, "b", 11, file=tmp_path / "profile.png")
    assert is_png(tmp_path / "profile.png")
    lo, hi = fitted.minos_errors["b"]
    assert lo < 0 < hi
    x, f = ax.veldan_profile
    st = fitted.status()
    # A linear model: the profile is the parabola min + ((x - b) / err)^2.
    err = fitted.param("b").error
    expect = st.minimum + ((x - fitted["b"]) / err) ** 2
    assert np.allclose(f, expect, rtol=1e-3, atol=1e-6)
    # Profiling used engines of its own: this one is where it was.
    assert fitted.status() == st


def test_contour_picture_is_a_closed_curve_around_the_minimum(fitted, tmp_path):
    ax = plot.contour(fitted, "a", "b", 16, file=tmp_path / "contour.png")
    assert is_png(tmp_path / "contour.png")
    xs, ys = ax.veldan_contour
    assert len(xs) == 16
    cx, cy = ax.lines[0].get_data()
    assert (cx[0], cy[0]) == (cx[-1], cy[-1]) and len(cx) == 17
    mx, my = ax.lines[-1].get_data()
    assert (mx[0], my[0]) == (fitted["a"], fitted["b"])
    # Around the minimum: the points' angles about it cover the circle.
    ang = np.sort(np.arctan2(ys - fitted["b"], xs - fitted["a"]))
    assert np.max(np.diff(np.append(ang, ang[0] + 2 * np.pi))) < np.pi / 2


def test_profile_crosses_minimum_plus_up_at_the_minos_ends():
    # A small sample: the width's likelihood is lopsided, UP is 0.5, and the
    # profile minimizes over the mean.
    rng = np.random.default_rng(6)
    data = rng.normal(0.0, 1.0, 20)

    def gauss(x, mu, sigma):
        return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (np.sqrt(2 * np.pi) * sigma)

    e = veldan.Engine(veldan.UnbinnedNLL(data, gauss))
    e.define("mu", 0.0, 0.1)
    e.define("sigma", 1.0, 0.1, limits=(0.1, 5.0))
    e.migrad()
    e.minos("sigma")
    lo, hi = e.minos_errors["sigma"]
    assert hi > -lo * 1.1  # lopsided
    x, f = plot.profile_points(e, "sigma", 61, 1.5)
    level = e.status().minimum + 0.5
    s0 = e["sigma"]
    left = np.interp(level, f[x < s0][::-1], x[x < s0][::-1])
    right = np.interp(level, f[x > s0], x[x > s0])
    step = x[1] - x[0]
    assert left == pytest.approx(s0 + lo, abs=0.2 * step)
    assert right == pytest.approx(s0 + hi, abs=0.2 * step)
