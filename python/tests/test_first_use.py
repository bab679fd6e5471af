"""What a new user meets first: the submodules after ``import veldan``, the
digits of the tables, a fit whose parameter is pinned at its limit, a
degenerate pair, a start where the cost is not finite, the guide's list of
what forgets MINOS errors, and a docs build free of stray warnings."""

import html.parser
import math
import os
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import veldan
from digits import four
from veldan import _html

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_submodules_load_on_first_use_without_matplotlib_at_import():
    code = (
        "import sys, veldan\n"
        # (a machine that hides matplotlib leaves None in its place: that is not loaded either)
        "assert sys.modules.get('matplotlib') is None and 'veldan.plot' not in sys.modules\n"
        "assert callable(veldan.toys.from_fit) and callable(veldan.plot.contour)\n"
        "try:\n    veldan.nosuch\nexcept AttributeError as e:\n    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    assert "has no attribute 'nosuch'" in r.stdout


@pytest.mark.parametrize(
    "value, plus, shown",
    [
        (-61.17, False, "-61.17"),
        (61.97, True, "+61.97"),
        (0.01995, True, "+0.01995"),
        (-0.01995, False, "-0.01995"),
        (0.031, True, "+0.03100"),
        (2.0, False, "2.000"),
        (1234.4, False, "1234"),
        (1.5e-7, True, "+1.500e-07"),
    ],
)
def test_errors_keep_four_significant_digits(value, plus, shown):
    assert _html.sig(value, plus) == shown


class Cells(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__()
        self.cells = {}
        self._cls = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self._cls = a.get("class", " ").split()[0] if tag == "td" and a.get("class") else None
        if self._cls:
            self.cells.setdefault(self._cls, []).append((a, ""))

    def handle_data(self, data):
        if self._cls:
            a, t = self.cells[self._cls][-1]
            self.cells[self._cls][-1] = (a, t + data)


def test_minos_errors_show_the_digits_of_the_error_column():
    # A chi-square (a - 1)^2 / 0.031^2: error and MINOS errors are 0.031.
    e = veldan.Engine(lambda x: (x[0] - 1) ** 2 / 0.031**2 + (x[1] + 60) ** 2 / 61.5**2)
    e.define("a", 0.5, 0.01).define("b", 0.0, 1.0)
    e.migrad()
    e.minos()
    text = repr(e).split("\n")[1].split()
    assert text[3:6] == ["0.03100", "-0.03100", "+0.03100"]
    cells = Cells(e._repr_html_()).cells
    assert [t for _, t in cells["veldan-error"]] == ["0.03100", "61.50"]
    assert [t for _, t in cells["veldan-minos-lower"]] == ["-0.03100", "-61.50"]
    assert [t for _, t in cells["veldan-minos-upper"]] == ["+0.03100", "+61.50"]


def decay(x, a, k):
    return a * np.exp(-k * x)


X = np.linspace(0.1, 3, 30)


def test_a_parameter_pinned_at_its_limit_makes_the_fit_not_valid():
    # k wants 0.70, the limit is 0.5.
    cost = veldan.LeastSquares(X, decay(X, 1.0, 0.7), 0.01, decay, limits={"k": (0.0, 0.5)})
    e = veldan.Engine(cost, a=1.0, k=0.3)
    with pytest.warns(veldan.FitWarning, match="k is at a limit: its parabolic error means nothing"):
        r = e.migrad()
    assert r.converged and r.accurate and r.at_limit == ("k",)
    assert not r.valid
    cells = Cells(e._repr_html_()).cells
    (flag, word), = cells["veldan-valid"]
    assert word == "not valid" and flag["data-ok"] == "no"
    errors = cells["veldan-error"]
    assert "meaningless" not in errors[0][0]["class"]
    assert "meaningless" in errors[1][0]["class"] and "at a limit" in errors[1][0]["title"]
    assert "at limit: error meaningless" in repr(e)


@pytest.mark.parametrize(
    "model, names, degenerate",
    [
        (lambda x, a, b, c: a + b * x + c * x, ("a", "b", "c"), ("b", "c")),
        (lambda x, a, b, c: a + b + c * x, ("a", "b", "c"), ("a", "b")),
        (lambda x, a, b, c, d: a * x * x + (b + 2 * c) * x + d, ("a", "b", "c", "d"), ("b", "c")),
    ],
)
def test_degenerate_parameters_are_named(model, names, degenerate):
    rng = np.random.default_rng(3)
    y = 1 + 2 * X + rng.normal(0, 0.1, X.size)
    e = veldan.Engine(veldan.LeastSquares(X, y, 0.1, model, names=names), **{n: 1.0 for n in names})
    with pytest.warns(veldan.FitWarning) as got:
        r = e.migrad()
    assert r.forced_posdef and r.degenerate == degenerate
    words = str(got[0].message)
    assert f"{', '.join(degenerate)} are degenerate" in words
    assert "mean nothing" in words
    rest = [n for n in names if n not in degenerate]
    assert not any(re.search(rf"\b{n}\b", words.split("degenerate", 1)[1]) for n in rest)
    state = {line.split()[1]: line for line in repr(e).split("\n")[1:]}
    for n in names:
        assert ("degenerate: error meaningless" in state[n]) == (n in degenerate)


def log_line(x, a, k):
    return a * np.log(k) + 0 * x


@pytest.mark.parametrize(
    "method, k, named",
    [
        ("migrad", 0.0, True),  # log(0): an infinite cost
        ("migrad", -0.05, True),  # the log of a negative number: NaN
        ("minimize", -0.05, True),
        ("simplex", -0.05, True),
        ("migrad", -3.0, False),  # no step of k alone reaches a finite cost
    ],
)
def test_a_start_where_the_cost_is_not_finite_says_so(method, k, named):
    cost = veldan.LeastSquares(X, np.zeros_like(X), 1.0, log_line)
    e = veldan.Engine(cost)
    e.define("a", 1.0, 0.1)
    e.define("k", k, 0.1)
    with np.errstate(all="ignore"), pytest.warns(veldan.FitWarning) as got:
        r = getattr(e, method)()
    words = f"the cost is not finite at the start values (a = 1, k = {k:g})"
    assert words in r.problems[0] and words in str(got[0].message)
    assert "did not converge" not in str(got[0].message)
    assert ("finite when k alone moves by its step" in r.problems[0]) == named


def test_an_infinite_start_that_simplex_leaves_is_no_problem():
    # An infinite cost is above every finite one, so SIMPLEX moves away.
    e = veldan.Engine(veldan.LeastSquares(X, np.zeros_like(X), 1.0, log_line))
    e.define("a", 1.0, 0.1).define("k", 0.0, 0.1)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("error", veldan.FitWarning)
        r = e.minimize()
    assert r.valid and math.isfinite(r.minimum)


FORGETTING = {
    "definition": lambda e: e.define("b", 0.0, 0.1),
    "FIX": lambda e: e.fix("b"),
    "RELease": lambda e: (e.fix("b"), e.minos("a"), e.release("b")),
    "SET LIMits": lambda e: e.set_limits("b", (-5.0, 5.0)),
    "SET PARameter": lambda e: e.set_value("b", 0.5),
    "SET ERRordef": lambda e: e.run("SET ERRDEF", 4),
}


def forgetting_list():
    text = " ".join((ROOT / "docs" / "python" / "guide.md").read_text().split())
    m = re.search(r"forgets every MINOS error, after (.*?)\.", text)
    return [re.sub(r" \(`\w+`\)", "", w).strip() for w in re.split(r", (?:or )?| or ", m.group(1))]


def test_the_guide_lists_what_forgets_minos_errors():
    assert forgetting_list() == [
        "a definition", "FIX", "RELease", "SET LIMits", "SET PARameter", "SET ERRordef"
    ]
    assert "`set_value`" in (ROOT / "docs" / "python" / "guide.md").read_text()


@pytest.mark.parametrize("what", list(FORGETTING))
def test_what_the_guide_lists_forgets_minos_errors(what):
    e = veldan.Engine(lambda x: (x[0] - 1) ** 2 + (x[1] - 2) ** 2)
    e.define("a", 0.0, 0.1).define("b", 0.0, 0.1)
    e.migrad()
    e.minos("a")
    assert e.param("a").minos_upper_status == "valid"
    FORGETTING[what](e)
    assert e.param("a").minos_upper_status == "not run"


def test_the_docs_own_fits_warn_of_nothing():
    sys.path.insert(0, str(ROOT / "docs" / "tools"))
    try:
        import concepts
    finally:
        sys.path.pop(0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert "| 0 |" in concepts.strategy_table()
