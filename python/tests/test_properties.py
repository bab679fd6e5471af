"""Random sessions of the Python API: definitions, FIX, RELease, limits,
MIGRAD, HESse, MINOs, save files, copies and engines made from costs, in any
order and with hostile values.  After every step:

- nothing crashes, and an exception is one of the module's typed errors
  (ValueError, TypeError, KeyError, CommandError, OSError) or the user
  function's own;
- a refused call changes nothing: parameters, matrix, status and the
  MINOS outcomes are what they were before it;
- an engine copied earlier is untouched by whatever its copy does;
- a save file read back gives the same parameters (to the file's five
  digits), and written again, the same file.

The sessions are reproducible: the default settings are derandomized and
short, so every run of the suite tries the same ones.  Set
VELDAN_HYPOTHESIS=long for a longer, randomized search (and a seed with
VELDAN_HYPOTHESIS_SEED).
"""

import copy
import math
import os
import pickle
import tempfile
import warnings

import numpy as np
import pytest

pytest.importorskip("hypothesis", reason="the random sessions need hypothesis (python3-hypothesis)")

from hypothesis import HealthCheck, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.stateful import (  # noqa: E402
    Bundle,
    RuleBasedStateMachine,
    initialize,
    invariant,
    precondition,
    rule,
)

import veldan  # noqa: E402

settings.register_profile(
    "suite",
    derandomize=True,
    max_examples=400,
    stateful_step_count=30,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
settings.register_profile(
    "long",
    max_examples=int(os.environ.get("VELDAN_HYPOTHESIS_EXAMPLES", "3000")),
    stateful_step_count=60,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
PROFILE = os.environ.get("VELDAN_HYPOTHESIS", "suite")

# The errors the module raises for what it refuses.
TYPED = (ValueError, TypeError, KeyError, veldan.CommandError, OSError)


class Injected(Exception):
    """Raised by the user function at a chosen call."""


# -- the user functions -------------------------------------------------

PLAIN_NAMES = ("a", "b", "c", "d", "e")


class Bowl:
    """A convex function of every entry of x (however many are defined),
    not quite quadratic, that can be made to fail at its k-th call."""

    def __init__(self):
        self.fail_at = 0
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        if self.fail_at and self.calls == self.fail_at:
            self.fail_at = 0
            raise Injected(f"call {self.calls}")
        x = np.asarray(x, dtype=float)
        c = 0.3 * np.arange(len(x))
        s = float(np.sum((x - c) ** 2) + 0.1 * x[0] ** 4)
        if len(x) > 1:
            s += 0.8 * x[0] * x[1]
        return s


def line(x, a, b):
    return a + b * x


def parabola(x, c, b):
    return c + b * x * x


def gauss(x, mu, sigma):
    return np.exp(-0.5 * ((x - mu) / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)


_X = np.linspace(0.0, 1.0, 8)
_Y1 = 1.0 + 0.5 * _X + 0.05 * np.cos(7 * _X)
_Y2 = -0.5 + 0.5 * _X**2 + 0.05 * np.sin(5 * _X)
_DATA = np.random.default_rng(7).normal(0.5, 1.5, 60)


def make_cost(kind):
    if kind == "lsq":
        return veldan.LeastSquares(_X, _Y1, 0.1, line)
    if kind == "nll":
        return veldan.UnbinnedNLL(_DATA, gauss, limits={"sigma": (0.1, 10.0)})
    if kind == "sum":
        return veldan.LeastSquares(_X, _Y1, 0.1, line) + veldan.LeastSquares(_X, _Y2, 0.1, parabola)
    # A chi-square part, a likelihood part and a constraint: three scales.
    return (
        veldan.LeastSquares(_X, _Y1, 0.1, line)
        + veldan.UnbinnedNLL(_DATA, gauss, limits={"sigma": (0.1, 10.0)})
        + veldan.NormalConstraint("mu", 0.4, 0.5)
    )


COST_KINDS = ("lsq", "nll", "sum", "mixed")

# -- values ---------------------------------------------------------------

EDGE = [0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300, math.nan, math.inf, -math.inf, 5e-324]
reals = st.one_of(
    st.floats(-10, 10, allow_nan=False),
    st.sampled_from(EDGE),
    st.floats(allow_nan=True, allow_infinity=True),
)
ordinary = st.floats(-5, 5, allow_nan=False)
steps = st.one_of(st.none(), st.just(0.0), st.floats(1e-3, 2.0), reals)
limits = st.one_of(
    st.none(),
    st.tuples(st.floats(-20, 1), st.floats(-1, 20)),
    st.tuples(reals, reals),
    st.just("not a pair"),
    st.just((1.0, 2.0, 3.0)),
)
junk = st.sampled_from([None, 1, 1.5, b"a", ("a",), True, "", " ", "a ", "toolongname_", "é", "zz"])


def names_for(machine):
    pool = list(machine.cost_names or PLAIN_NAMES)
    return st.one_of(st.sampled_from(pool + ["zz"]), junk) if pool else junk


def state(e):
    """What a refused call must leave as it is (the text aside)."""
    s = e.status()
    # The call counts are not part of it: a failing command counts the calls
    # it made before it failed.
    s = s.__class__(**dict(s.__dict__, ncalls=0, ncalls_command=0))
    return pickle.dumps((s, e.params(), e.covariance(), e.names))


def same_to_five_digits(a, b):
    return a == b or abs(a - b) <= 1e-4 * max(abs(a), abs(b)) + 1e-300


class Session(RuleBasedStateMachine):
    """One engine at a time, and the copies it left behind."""

    copies = Bundle("copies")

    def __init__(self):
        super().__init__()
        self.dir = tempfile.TemporaryDirectory()
        self.nfile = 0
        self.frozen = []  # (engine, its state when it was left alone)

    def teardown(self):
        self.dir.cleanup()

    @initialize(kind=st.sampled_from(("plain",) + COST_KINDS), data=st.data())
    def start(self, kind, data):
        self.new_engine(kind, data)

    def new_engine(self, kind, data):
        self.bowl = Bowl()
        if kind == "plain":
            self.e = veldan.Engine(self.bowl)
            self.cost_names = None
            return
        cost = make_cost(kind)
        self.cost_names = cost.names
        given = data.draw(st.lists(st.sampled_from(cost.names), unique=True), label="given")
        values = {n: data.draw(ordinary, label=n) for n in given}
        self.e = veldan.Engine(cost, **values)

    # -- calling the API ------------------------------------------------

    def attempt(self, call, *, may_fail=True):
        """Run call(); a typed refusal must leave the state as it was."""
        before = state(self.e)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            try:
                out = call()
            except TYPED as ex:
                assert may_fail, f"refused: {ex!r}"
                assert state(self.e) == before, f"{ex!r} changed the engine"
                return ex
            except Injected:
                assert state(self.e) == before, "a failing user function changed the engine"
                return None
        for w in seen:
            # numpy's own warnings from the user's models are theirs.
            ours = os.path.basename(w.filename) != os.path.basename(__file__)
            assert issubclass(w.category, veldan.FitWarning) or not ours, f"warning {w}"
        seen = [w for w in seen if issubclass(w.category, veldan.FitWarning)]
        if isinstance(out, veldan.Result):
            # A doubtful fit never goes unannounced, and only then.
            assert bool(out.problems) == bool(seen), (out, [str(w.message) for w in seen])
            if out.valid:
                assert out.covstat == 3 and out.minstat == 1
        return out

    # -- rules ----------------------------------------------------------

    @rule(kind=st.sampled_from(("plain",) + COST_KINDS), data=st.data())
    def another_engine(self, kind, data):
        self.new_engine(kind, data)

    @rule(data=st.data(), value=reals, step=steps, lim=limits)
    def define(self, data, value, step, lim):
        name = data.draw(names_for(self), label="name")
        self.attempt(lambda: self.e.define(name, value, step, lim))

    @rule(data=st.data())
    def define_every_missing_one(self, data):
        for n in self.cost_names or ():
            if n not in self.e.names:
                v = data.draw(ordinary, label=n)
                self.attempt(lambda: self.e.define(n, v), may_fail=False)

    @rule(data=st.data(), n=st.integers(0, 3))
    def fix(self, data, n):
        names = [data.draw(names_for(self), label="fix") for _ in range(n)]
        self.attempt(lambda: self.e.fix(*names))

    @rule(data=st.data(), n=st.integers(0, 3))
    def release(self, data, n):
        names = [data.draw(names_for(self), label="release") for _ in range(n)]
        self.attempt(lambda: self.e.release(*names))

    @rule(data=st.data(), lim=limits)
    def set_limits(self, data, lim):
        name = data.draw(names_for(self), label="name")
        self.attempt(lambda: self.e.set_limits(name, lim))

    @rule(data=st.data(), value=reals)
    def set_value(self, data, value):
        name = data.draw(names_for(self), label="name")
        self.attempt(lambda: self.e.set_value(name, value))

    @rule(maxcalls=st.sampled_from([0, 0, 0, 1, 7, 40]), fail=st.sampled_from([0, 0, 0, 1, 2, 5, 30]))
    def migrad(self, maxcalls, fail):
        self.bowl.fail_at = self.bowl.calls + fail if fail else 0
        self.attempt(lambda: self.e.migrad(maxcalls=maxcalls))
        self.bowl.fail_at = 0

    @rule(maxcalls=st.sampled_from([0, 0, 1, 10]), fail=st.sampled_from([0, 0, 1, 3, 12]))
    def hesse(self, maxcalls, fail):
        self.bowl.fail_at = self.bowl.calls + fail if fail else 0
        self.attempt(lambda: self.e.hesse(maxcalls=maxcalls))
        self.bowl.fail_at = 0

    @rule(data=st.data(), maxcalls=st.sampled_from([0, 0, 2, 30]), fail=st.sampled_from([0, 0, 4, 40]))
    def minos(self, data, maxcalls, fail):
        names = data.draw(st.lists(names_for(self), max_size=2), label="minos")
        self.bowl.fail_at = self.bowl.calls + fail if fail else 0
        self.attempt(lambda: self.e.minos(*names, maxcalls=maxcalls))
        self.bowl.fail_at = 0

    @rule()
    def save_and_load(self):
        """A save file read back into a new engine of the same function."""
        self.nfile += 1
        path = os.path.join(self.dir.name, f"s{self.nfile}")
        got = self.attempt(lambda: self.e.save_file(path))
        if isinstance(got, Exception):
            return
        text = self.attempt(self.e.save, may_fail=False)
        ps = self.e.params()
        # The file writes an error of 0 for a fixed parameter and a constant,
        # and for a variable one whose error is 0 (rounded away next to a
        # limit, or from a curvature that overflowed).  The order of the
        # matrix tells the variable ones apart when it can; without a matrix
        # they come back constant, and where the records of error 0 are more
        # than the matrix needs, the file cannot say which, and is refused.
        zero = [p.name for p in ps if p.error == 0]
        zerovar = [p.name for p in ps if p.variable and p.error == 0]
        matrix = "\nSET COVARIANCE" in text
        ambiguous = matrix and zerovar and len(zero) > len(zerovar)
        back = veldan.Engine(self.e.fcn)
        got = self.attempt(lambda: back.load(path), may_fail=ambiguous)
        if ambiguous:
            assert isinstance(got, ValueError) and "the matrix has order" in str(got)
            return
        assert back.names == self.e.names
        for p, q in zip(ps, back.params()):
            assert (p.number, p.name) == (q.number, q.name)
            # A fixed parameter comes back as a constant, which has no limits.
            lost = p.name in zerovar and not matrix
            assert q.constant == (p.constant or p.fixed or lost), (p, q)
            assert q.lower is None if q.constant else (p.lower is None) == (q.lower is None)
            if q.lower is not None:
                assert same_to_five_digits(p.lower, q.lower), (p, q)
                assert same_to_five_digits(p.upper, q.upper), (p, q)
            assert same_to_five_digits(p.value, q.value), (p, q)
            if q.variable:
                assert same_to_five_digits(p.error, q.error), (p, q)
        # The file written again is the same file (a matrix of order 0, over
        # no variable parameter, holds nothing to read back).
        # A fixed parameter with limits comes back as a constant without
        # them, so its record changes once; after that the file stays.
        empty = "SET COVARIANCE     0\n"
        again = self.attempt(back.save, may_fail=False)
        if not any((p.fixed or p.name in zerovar) and p.lower is not None for p in ps):
            assert again == text.removesuffix(empty)
        path2 = path + "b"
        back.save_file(path2)
        third = veldan.Engine(self.e.fcn).load(path2)
        assert third.save() == again.removesuffix(empty)
        # Loading into this engine keeps the other state it has.
        self.attempt(lambda: self.e.load(path), may_fail=False)

    @rule(garbage=st.sampled_from(["", "PARAMETERS\n     1'a' 1 1\n", "no file", "dir", "x" * 300]))
    def load_something_else(self, garbage):
        if garbage == "no file":
            path = os.path.join(self.dir.name, "missing")
        elif garbage == "dir":
            path = self.dir.name
        else:
            self.nfile += 1
            path = os.path.join(self.dir.name, f"g{self.nfile}")
            with open(path, "w") as f:
                f.write(garbage)
        self.attempt(lambda: self.e.load(path))

    @rule(target=copies, deep=st.booleans())
    def copy(self, deep):
        """Go on with a copy; the original must stay as it is."""
        old = self.e
        self.e = (copy.deepcopy if deep else copy.copy)(old)
        assert state(self.e) == state(old)
        self.frozen.append((old, state(old)))
        if deep:
            self.bowl = self.e.fcn if isinstance(self.e.fcn, Bowl) else Bowl()
        return old

    @rule(old=copies)
    def back_to_a_copy(self, old):
        """Take up an engine left behind (it may now change)."""
        self.frozen = [(e, s) for e, s in self.frozen if e is not old]
        self.e = old
        self.bowl = old.fcn if isinstance(old.fcn, Bowl) else Bowl()
        self.cost_names = old.fcn.names if isinstance(old.fcn, veldan.Cost) else None

    @rule(
        kind=st.sampled_from(("lsq", "lsq2", "nll", "binned", "extbinned", "constraint")),
        a=st.one_of(st.lists(reals, max_size=6), junk),
        b=st.one_of(st.lists(reals, max_size=6), junk),
        err=st.one_of(reals, st.lists(reals, max_size=6), junk),
        fit=st.booleans(),
    )
    def build_a_cost(self, kind, a, b, err, fit):
        """A cost of hostile data is built with finite, consistent data or
        refused with a typed error, and a fit of it fails no other way."""
        def make():
            if kind == "lsq":
                return veldan.LeastSquares(a, b, err, line)
            if kind == "lsq2":
                return veldan.LeastSquares([a, b], b, err, lambda x, a, b: a + b * x[0])
            if kind == "nll":
                return veldan.UnbinnedNLL(a, gauss)
            if kind == "binned":
                return veldan.BinnedNLL(a, b, lambda x, f: np.clip(x, 0, 1) * f)
            if kind == "extbinned":
                return veldan.ExtendedBinnedNLL(a, b, lambda x, n: n * np.clip(x, 0, 1))
            return veldan.NormalConstraint(["a", "b"][: len(a) if isinstance(a, list) else 1], a, err)

        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            try:
                c = make()
            except (ValueError, TypeError, KeyError) as ex:
                assert str(ex), "a refusal says why"
                c = None
        assert not [w for w in seen if "veldan" in w.filename], [str(w.message) for w in seen]
        if c is None:
            return
        for arr in (getattr(c, f, None) for f in ("x", "y", "yerror", "data", "counts", "edges")):
            if arr is not None:
                assert np.asarray(arr).size > 0 and np.all(np.isfinite(arr))
        if kind.startswith("lsq"):
            assert c.x.shape[-1] == len(c.y) == len(c.yerror) and np.all(c.yerror > 0)
        if kind.endswith("binned"):
            assert len(c.edges) == len(c.counts) + 1 and np.all(c.counts >= 0)
        if fit:
            e = veldan.Engine(c, **{n: 0.5 for n in c.names})
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                try:
                    e.migrad()
                except TYPED:
                    pass

    @precondition(lambda self: self.cost_names is None)
    @rule(n=st.integers(-1, 8))
    def run_a_command_of_nonsense(self, n):
        self.attempt(lambda: self.e.run("SET LIMITS", *range(n)) if n >= 0 else self.e.run(""))

    # -- invariants -------------------------------------------------------

    @invariant()
    def copies_left_behind_are_untouched(self):
        for e, s in self.frozen:
            assert state(e) == s

    @invariant()
    def errors_and_matrix_are_numbers(self):
        # Not NaN; a variance beyond the largest double (limits 1e300 apart)
        # is infinite, truly.
        for p in self.e.params():
            assert p.error >= 0, p
        assert not np.any(np.isnan(np.asarray(self.e.covariance())))

    @invariant()
    def the_table_can_always_be_shown(self):
        assert isinstance(repr(self.e), str)
        assert "veldan-engine" in self.e._repr_html_()


def _found():
    """The sessions' findings, as engines to save."""
    e1 = veldan.Engine(make_cost("lsq"), a=0.0, b=5.966672584960166e-154)
    e1.hesse()  # the curvature overflows: a variable parameter of error 0
    e2 = veldan.Engine(Bowl()).define("a", 0.0, 0.0)
    e2.hesse()  # only a constant: a matrix of order 0
    e3 = veldan.Engine(make_cost("lsq"), a=0.0, b=0.0)
    e3.set_value("a", 1.79765e308)  # rounded past the largest double in the file
    e4 = veldan.Engine(make_cost("lsq"), a=0.0, b=0.0)
    e4.set_limits("a", (0.0, 5e-324))  # limits one smallest double apart
    e4.minos()
    e5 = veldan.Engine(make_cost("sum"), c=5.966672584960166e-154, a=0.0, b=0.0)
    e5.hesse()
    e5.fix("c")  # a parameter of variance 0 fixed: the others' matrix stays finite
    assert all(math.isfinite(v) for v in e5.errors.values())
    e6 = veldan.Engine(make_cost("lsq"), b=0.0, a=5.966672584960166e-154)
    e6.hesse()
    e6.set_value("a", 1.63425e308)  # error 0 next to the largest double
    return [e1, e2, e3, e4, e5, e6]


def test_what_the_sessions_found_reads_back(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", veldan.FitWarning)
        found = _found()
    for k, e in enumerate(found):
        path = tmp_path / f"s{k}"
        e.save_file(path)
        back = veldan.Engine(e.fcn).load(path)
        assert [p.variable for p in back.params()] == [p.variable for p in e.params()], k
        assert back.save() == e.save().removesuffix("SET COVARIANCE     0\n"), k


Session.TestCase.settings = settings.get_profile(PROFILE)
if "VELDAN_HYPOTHESIS_SEED" in os.environ:
    from hypothesis import seed

    Session.TestCase = seed(int(os.environ["VELDAN_HYPOTHESIS_SEED"]))(Session.TestCase)
TestSessions = Session.TestCase
