"""The notebook and terminal display of Engine, Result and Matrix: the HTML
tables hold the values, errors, MINOS errors, limits and states the engine
has, a doubtful fit is marked, correlations are shaded by sign and size,
and IPython's pretty printer shows the text tables."""

import html.parser
import warnings

import numpy as np
import pytest

import veldan
from digits import four


class Cells(html.parser.HTMLParser):
    """The text of every table cell, by row, with the row's attributes."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.classes, self._row, self._cell = [], [], None, None
        self.styles = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.classes.append(a.get("class", ""))
        if tag == "tr":
            self._row = []
            self.rows.append((a, self._row))
        elif tag in ("td", "th") and self._row is not None:
            self._cell = []
            self.styles.append(a.get("style", ""))

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append("".join(self._cell).strip())
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def bowl(x):
    return float((x[0] - 1) ** 2 + ((x[1] + 2) / 2) ** 2 + 0.5 * (x[0] - 1) * (x[1] + 2) + x[2] ** 2)


@pytest.fixture
def fitted():
    e = veldan.Engine(bowl)
    e.define("x", 1.2, 0.1, limits=(0.5, 5.0)).define("y<&>", 0.0, 0.1).define("k", 3.0, 0)
    e.migrad()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        e.minos()
    return e


def test_engine_table_holds_what_the_engine_has(fitted):
    h = fitted._repr_html_()
    cells = Cells(h)
    params = [r for a, r in cells.rows if a.get("class") == "veldan-param"]
    assert [r[1] for r in params] == ["x", "y<&>", "k"]  # names escaped, shown as they are
    for r, p in zip(params, fitted.params()):
        assert r[2] == format(p.value, ".7g")
    x, y, k = params
    assert x[3] == four(fitted.param("x").error)
    assert x[4] == "at limit" and x[5] == four(fitted.param("x").minos_upper, plus=True)
    assert (x[6], x[7]) == ("0.5", "5")
    assert y[4] == four(fitted.param("y<&>").minos_lower) and y[6] == ""
    assert k[8] == "constant" and k[3] == ""
    assert "veldan-doubtful" in h and "cut by its lower limit" in h
    assert "<script" not in h


def test_a_good_fit_is_not_marked():
    e = veldan.Engine(bowl, x=0.0, y=0.0, z=0.0)
    r = e.migrad()
    h = e._repr_html_()
    assert "veldan-doubtful" not in h and "Doubtful" not in h
    rh = r._repr_html_()
    cells = Cells(rh)
    flat = [c for _, row in cells.rows for c in row]
    assert "valid" in flat and "matrix accurate" in flat and "converged" in flat
    assert format(r.minimum, ".10g") in flat
    assert veldan.Engine(bowl)._repr_html_().count("no parameters") == 1


def test_doubtful_result_lists_its_problems():
    e = veldan.Engine(bowl, x=5.0, y=5.0, z=1.0)
    with pytest.warns(veldan.FitWarning):
        r = e.migrad(maxcalls=5)
    h = r._repr_html_()
    assert "veldan-doubtful" in h and "call limit was reached" in h
    assert 'data-ok="no"' in h


def test_matrix_cells_shaded_by_the_correlation():
    cov = veldan.Matrix([[4.0, -1.8, 0.0], [-1.8, 1.0, 0.2], [0.0, 0.2, 0.25]], ["a", "b", "c"])
    cells = Cells(cov._repr_html_())
    body = [r for a, r in cells.rows][1:]
    assert [r[0] for r in body] == ["a", "b", "c"]
    assert body[0][2] == "-1.8"
    styles = [s for s in cells.styles if "rgba" in s]
    # Row a: a-a correlation 1 (blue, full), a-b -0.9 (red), a-c 0 (clear).
    assert "rgba(40,90,200,0.600)" in styles[0]
    assert "rgba(200,50,40,0.540)" in styles[1]
    assert styles[2].endswith("0.000)")
    assert cov.correlation()["a", "b"] == pytest.approx(-0.9)


def test_pretty_printing_shows_the_text_tables(fitted):
    pretty = pytest.importorskip("IPython.lib.pretty", reason="needs IPython (python3-ipython)")
    assert pretty.pretty(fitted) == repr(fitted)
    assert pretty.pretty(fitted.status()) == str(fitted.status())
    assert pretty.pretty(fitted.correlation()) == repr(fitted.correlation())
    assert "at limit" in repr(fitted)
