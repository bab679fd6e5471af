"""The Engine: parameters, commands, read-back, matrices, status, nesting."""

import concurrent.futures
import math
import pickle

import numpy as np
import pytest

import veldan

# A quadratic form f = (x - m)^T A (x - m) + f0: its minimum is m, and with
# UP = 1 its covariance is A^-1 (twice the inverse of the second-derivative
# matrix 2 A), the closed forms the fits are held to.
A = np.array([[2.0, 0.6, 0.0], [0.6, 1.0, -0.3], [0.0, -0.3, 0.5]])
M = np.array([1.0, -2.0, 0.5])
F0 = 3.0


def quad(x):
    d = x - M
    return float(d @ A @ d) + F0


def quad_grad(x):
    return 2.0 * A @ (x - M)


def quad_engine(**kw):
    e = veldan.Engine(quad, **kw)
    for name, v in zip(("a", "b", "c"), (0.0, 0.0, 0.0)):
        e.define(name, v, 0.1)
    return e


def test_migrad_finds_the_minimum_and_covariance_of_a_quadratic():
    e = quad_engine()
    r = e.migrad()
    assert r.status == 0 and r.valid
    assert r.fromop == "MIGRAD" and r.cstatus == "CONVERGED"
    assert r.minimum == pytest.approx(F0, abs=1e-8)
    assert np.allclose(list(e.values.values()), M, atol=1e-4)
    cov = e.covariance()
    assert cov.names == ("a", "b", "c")
    assert np.allclose(np.asarray(cov), np.linalg.inv(A), rtol=1e-3)
    assert cov["a", "b"] == cov[0, 1]
    errs = np.sqrt(np.diag(np.linalg.inv(A)))
    assert np.allclose(list(e.errors.values()), errs, rtol=1e-3)
    cor = e.correlation()
    c = np.linalg.inv(A)
    assert cor["a", "b"] == pytest.approx(c[0, 1] / math.sqrt(c[0, 0] * c[1, 1]), rel=1e-3)
    assert np.allclose(np.diag(np.asarray(cor)), 1)


def test_minos_of_a_quadratic_equals_the_parabolic_error():
    e = quad_engine()
    e.migrad()
    r = e.minos("b")
    assert r.status == 0
    errs = np.sqrt(np.diag(np.linalg.inv(A)))
    lo, hi = e.minos_errors["b"]
    assert lo == pytest.approx(-errs[1], rel=1e-3) and hi == pytest.approx(errs[1], rel=1e-3)
    assert e.minos_errors["a"] == (0, 0)  # not asked for
    e.minos()
    assert e.param("c").minos_upper == pytest.approx(errs[2], rel=1e-3)


def test_fix_release_and_matrix_in_external_order():
    e = quad_engine()
    e.fix("b")
    assert e.param("b").fixed and not e.param("b").variable
    e.migrad()
    assert e["b"] == 0.0
    cov = e.covariance()
    assert cov.names == ("a", "c") and cov.shape == (2, 2)
    # With b held at 0 the other two minimize the form in (a, c) alone.
    sub = A[np.ix_([0, 2], [0, 2])]
    assert np.allclose(np.asarray(cov), np.linalg.inv(sub), rtol=1e-3)
    e.release("b")
    assert e.param("b").variable
    e.migrad()
    assert e["b"] == pytest.approx(M[1], abs=1e-4)


def test_limits_constants_and_set_value():
    e = veldan.Engine(quad)
    e.define("a", 0.0, 0.1, limits=(-1.0, 0.5))
    e.define("b", -2.0, 0)  # a constant
    e.define("c", 0.0, 0.1)
    p = e.param("a")
    assert (p.lower, p.upper) == (-1.0, 0.5)
    assert e.param("b").constant and not e.param("b").fixed
    assert e.param("c").lower is None
    e.migrad()
    assert e["a"] == pytest.approx(0.5, abs=1e-3)  # held by the limit
    assert e["b"] == -2.0
    e.set_limits("a", None)
    e.migrad()
    assert e["a"] == pytest.approx(M[0], abs=1e-3)
    e.set_value("c", 4.0)
    assert e["c"] == 4.0


def test_run_takes_names_for_numbers_and_returns_the_status():
    e = quad_engine()
    assert e.run("SET STRATEGY", 2) == 0
    assert e.run("FIX", "c") == 0
    assert e.param("c").fixed
    assert e.run("XYZ") == 3
    assert e.run("   ") == 1
    assert e.run("MIGRAD") == 0
    assert e.run("END") == 10


def test_seek_simplex_improve_hesse():
    e = quad_engine()
    for step in (e.seek, e.simplex, e.migrad, e.improve, e.hesse):
        r = step()
        assert r.status in (0, 4)
    r = e.status()
    assert r.covstat == 3 and r.fromop == "HESSE"
    assert np.allclose(r.values, M, atol=1e-3)


def test_user_gradient_gives_the_same_minimum():
    e = quad_engine(grad=quad_grad)
    assert e.set_gradient() == 0
    r = e.migrad()
    assert r.valid and np.allclose(r.values, M, atol=1e-5)
    # A wrong gradient is refused by the check, so the engine's own is used.
    w = quad_engine(grad=lambda x: -quad_grad(x), output="text")
    w.set_gradient()
    assert "DOES NOT ACCEPT DERIVATIVE CALCULATIONS BY FCN" in w.text
    assert np.allclose(w.migrad().values, M, atol=1e-4)
    with pytest.raises(ValueError, match="gradient function"):
        quad_engine().set_gradient()
    for wrong, exc, words in (
        (lambda x: [1.0], ValueError, "one value per parameter"),
        (lambda x: "abc", (TypeError, ValueError), "the gradient must"),
        (lambda x: None, (TypeError, ValueError), "the gradient must"),
    ):
        bad = quad_engine(grad=wrong)
        with pytest.raises(exc, match=words):
            bad.set_gradient(check=False)
            bad.migrad()
        bad.grad = quad_grad
        assert bad.migrad().valid


def test_the_function_sees_one_read_only_array_that_is_not_copied():
    seen = []

    def f(x):
        seen.append(x)
        assert not x.flags.writeable
        return float((x[0] - 1) ** 2 + (x[1] + 1) ** 2)

    e = veldan.Engine(f)
    e.define("a", 0, 0.1)
    e.define("b", 0, 0.1)
    e.migrad()
    assert len(seen) > 10 and len({id(x) for x in seen}) == 1
    assert seen[0].shape == (2,) and seen[0].dtype == np.float64


def test_status_counts_calls_and_pickles():
    calls = 0

    def f(x):
        nonlocal calls
        calls += 1
        return quad(x)

    e = veldan.Engine(f)
    for n in "abc":
        e.define(n, 0, 0.1)
    r = e.migrad()
    assert r.ncalls == calls and r.ncalls_command == calls
    before = calls
    r2 = e.hesse()
    assert r2.ncalls == calls and r2.ncalls_command == calls - before
    assert r2.up == 1 and r2.nvar == 3
    back = pickle.loads(pickle.dumps(r2))
    assert back == r2 and back.valid
    p = pickle.loads(pickle.dumps(e.params()))
    assert p == e.params()
    assert pickle.loads(pickle.dumps(e.covariance())) == e.covariance()


def test_not_converged_is_not_valid():
    e = quad_engine()
    r = e.migrad(maxcalls=5)
    assert r.status == 4 and not r.valid and r.cstatus == "CALL LIMIT"


def test_scan_returns_the_engine_grid_and_the_function_on_it():
    e = quad_engine()
    e.migrad()
    x, f = e.scan("a", 11, -1.0, 3.0)
    assert np.allclose(x, np.linspace(-1.0, 3.0, 11))
    base = np.array(list(e.values.values()))
    for xv, fv in zip(x, f):
        pt = base.copy()
        pt[0] = xv
        assert fv == quad(pt)


def test_contour_points_lie_on_the_ellipse():
    # Two parameters: every point of the contour has f = fmin + UP exactly
    # on the quadratic, and with a third one minimized over it is the
    # ellipse of the marginal covariance.
    e = quad_engine()
    e.migrad()
    xs, ys = e.contour("a", "b", 12)
    assert len(xs) == 12
    c = (np.linalg.inv(A))[np.ix_([0, 1], [0, 1])]
    ci = np.linalg.inv(c)
    d = np.stack([xs - M[0], ys - M[1]])
    q = np.einsum("ik,ij,jk->k", d, ci, d)
    assert np.allclose(q, 1.0, atol=2e-3)
    # The MINOS ends are the extremes: the first point is the left one.
    sa, sb = np.sqrt(np.diag(c))
    assert xs[0] == pytest.approx(M[0] - sa, rel=1e-3) == xs.min()
    assert ys.min() == pytest.approx(M[1] - sb, rel=1e-3)
    assert xs.max() == pytest.approx(M[0] + sa, rel=1e-3)
    # The engine is back at its minimum.
    assert np.allclose(list(e.values.values()), M, atol=1e-4)
    with pytest.raises(veldan.CommandError):
        e.contour("a", "a", 10)


def test_engines_are_independent_when_interleaved():
    def serial():
        e = quad_engine()
        e.migrad()
        e.minos()
        return e.status(), e.params()

    expect = serial()
    e1, e2 = quad_engine(), quad_engine()
    e1.migrad()
    e2.migrad()
    e1.minos()
    e2.minos()
    assert (e1.status(), e1.params()) == expect
    assert (e2.status(), e2.params()) == expect


def test_a_fit_inside_the_user_function_uses_its_own_engine():
    inner_results = []

    def outer(x):
        inner = veldan.Engine(lambda y: (y[0] - x[0]) ** 2 + 1.0)
        inner.define("t", 0.0, 0.1)
        inner.migrad()
        inner_results.append(inner["t"])
        return (x[0] - 2.0) ** 2 + inner.status().minimum

    e = veldan.Engine(outer)
    e.define("s", 0.0, 0.5)
    r = e.migrad()
    assert r.valid and e["s"] == pytest.approx(2.0, abs=1e-4)
    assert inner_results[-1] == pytest.approx(e["s"], abs=1e-3)


def test_the_user_function_cannot_use_its_own_engine():
    holder = {}

    def f(x):
        holder["e"].migrad()
        return 0.0

    e = veldan.Engine(f)
    holder["e"] = e
    e.define("a", 0, 1)
    with pytest.raises(RuntimeError, match="running a command"):
        e.migrad()
    e.fcn = quad
    e.define("b", 0, 1)
    e.define("c", 0, 1)
    assert e.migrad().valid  # still usable


def test_threads_each_with_engines_agree_with_serial_runs():
    def fit(shift):
        e = veldan.Engine(lambda x: quad(x - shift))
        for n in "abc":
            e.define(n, 0, 0.1)
        e.migrad()
        e.hesse()
        return e.status()

    shifts = [0.1 * k for k in range(16)]
    serial = [fit(s) for s in shifts]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        threaded = list(pool.map(fit, shifts))
    assert threaded == serial


def test_output_quiet_stdout_and_text(capsys):
    e = quad_engine()
    e.migrad()
    assert capsys.readouterr().out == ""
    assert e.text == ""

    s = quad_engine(output="stdout")
    s.migrad()
    out = capsys.readouterr().out
    assert "INITIALIZED" in out and " **    1 **MIGRAD" in out and "MIGRAD MINIMIZATION HAS CONVERGED." in out

    t = quad_engine(output="text")
    t.migrad()
    assert capsys.readouterr().out == ""
    assert t.text.count("MIGRAD MINIMIZATION HAS CONVERGED.") == 1
    # The kept text is the report a program on standard output gets.
    assert t.text == out
    t.clear_text()
    assert t.text == ""


def test_str_shows_the_parameter_table():
    e = quad_engine()
    e.fix("c")
    e.migrad()
    e.minos("a")
    lines = str(e).splitlines()
    assert lines[0].split()[:4] == ["no", "name", "value", "error"]
    assert len(lines) == 4
    assert lines[1].split()[1] == "a" and "+" in lines[1]
    assert lines[3].endswith("fixed")
    assert repr(e) == str(e)
    assert "no parameters" in repr(veldan.Engine(quad))


def test_save_gives_the_save_file_as_text():
    e = veldan.Engine(lambda x: quad(x[:3]) + (x[3] - 1) ** 2)
    for n in "abc":
        e.define(n, 0.0, 0.1)
    e.define("lim", 0.5, 0.1, limits=(0.0, 2.0))
    e.migrad()
    text = e.save()
    lines = text.splitlines()
    assert "PARAMETERS" in lines
    assert lines[lines.index("PARAMETERS") + 1].startswith("     1'a         '")
    assert any(line.startswith("     4'lim       '") and "0.20000E+01" in line for line in lines)
    assert "SET COVARIANCE     4" in text
    assert e.save() == text  # taken away each time, written afresh


def test_an_engine_busy_in_one_thread_is_refused_in_another():
    import threading
    import time

    started = threading.Event()

    def slow(x):
        started.set()
        time.sleep(0.002)  # lets the other thread run
        return quad(x)

    e = veldan.Engine(slow)
    for n in "abc":
        e.define(n, 0.0, 0.1)
    errors = []

    def other():
        started.wait()
        try:
            e.hesse()
        except RuntimeError as ex:
            errors.append(str(ex))

    t = threading.Thread(target=other)
    t.start()
    r = e.migrad(maxcalls=40)
    t.join()
    assert errors == ["this engine is in use in another thread"]
    assert r.ncalls > 0
    e.fcn = quad
    assert e.migrad().valid


def test_print_level():
    e = quad_engine(output="text")
    assert e.printlevel == 1
    e.printlevel = -1
    e.clear_text()
    e.migrad()
    assert e.printlevel == -1 and "**MIGRAD" not in e.text and "FCN=" not in e.text
    with pytest.raises(ValueError):
        e.printlevel = 4


def test_status_before_any_fit_has_no_minimum():
    e = quad_engine()
    e.fix("c")
    r = e.status()
    assert math.isnan(r.minimum) and math.isnan(r.edm)
    assert (r.nvar, r.ndef, r.covstat, r.minstat, r.ncalls) == (2, 3, 0, 0, 0)
    assert not r.valid
    e.run("CALL FCN", 4)
    assert e.status().minimum == quad(np.zeros(3))


def test_save_file_and_load_carry_a_fit_to_another_engine(tmp_path):
    e = quad_engine(title="round trip")
    e.fix("c")
    e.migrad()
    path = tmp_path / "fit.sav"
    e.save_file(path)
    with pytest.raises(OSError, match="cannot save"):
        e.save_file(path)  # never overwritten
    g = veldan.Engine(quad).load(path)
    assert g.names == ("a", "b", "c")
    assert g.param("c").constant and g["c"] == 0.0  # fixed comes back constant
    for p, q in zip(e.params()[:2], g.params()[:2]):
        assert q.value == pytest.approx(p.value, rel=1e-4)
        assert q.error == pytest.approx(p.error, rel=1e-4)
    assert np.allclose(np.asarray(g.covariance()), np.asarray(e.covariance()), rtol=1e-3)
    st = g.status()
    # A file's matrix is approximate until the engine computes one.
    assert st.covstat == 1 and math.isnan(st.minimum)
    # The fit goes on from the loaded point and matrix, and MINOS follows.
    g.minos("a")
    assert g.minos_errors["a"][1] == pytest.approx(e.param("a").error, rel=1e-3)
    with pytest.raises(OSError, match="cannot read"):
        g.load(tmp_path / "missing.sav")
    bad = tmp_path / "bad.sav"
    bad.write_text("SET TITLE\nnot a save file\n")
    with pytest.raises(ValueError, match="not a save file: line"):
        g.load(bad)
    assert g.names == ("a", "b", "c")  # a refused file changes nothing
