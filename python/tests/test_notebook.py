"""The notebook of the docs, executed by a real kernel (nbclient and
ipykernel), exported by nbconvert and rendered by a real headless browser
(Debian's chromium): the rendered tables show the fit's values, the doubtful
fit is marked, and no script of the page raised or failed to load."""

import pathlib

import pytest

WHY = "the notebook is run with python3-nbclient, python3-nbconvert and python3-ipykernel"
nbformat = pytest.importorskip("nbformat", reason=WHY)
nbclient = pytest.importorskip("nbclient", reason=WHY)
nbconvert = pytest.importorskip("nbconvert", reason=WHY)
pytest.importorskip("ipykernel", reason=WHY)
pytest.importorskip("scipy", reason="the notebook's model needs scipy (python3-scipy)")

import browser  # noqa: E402
from digits import four  # noqa: E402

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "docs" / "examples" / "fit_in_a_notebook.ipynb"

needs_chromium = pytest.mark.skipif(not browser.available(), reason="needs /usr/bin/chromium")


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    import os

    import veldan

    nb = nbformat.read(NOTEBOOK, as_version=4)
    cwd = tmp_path_factory.mktemp("nb")
    # The kernel imports the veldan this test imports, from any directory.
    here = str(pathlib.Path(veldan.__file__).resolve().parents[1])
    old = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = here + (os.pathsep + old if old else "")
    try:
        client = nbclient.NotebookClient(
            nb, timeout=300, kernel_name="python3", resources={"metadata": {"path": str(cwd)}}
        )
        client.execute()
    finally:
        if old is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = old
    return nb


@pytest.fixture(scope="module")
def reference():
    # The notebook's own code run here, for the numbers it must show.
    import warnings

    ns = {}
    nb = nbformat.read(NOTEBOOK, as_version=4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for c in nb.cells:
            if c.cell_type == "code":
                exec(compile(c.source, "cell", "exec"), ns)
    return ns


def html_outputs(nb):
    return [o["data"]["text/html"] for c in nb.cells if c.cell_type == "code" for o in c.outputs if "text/html" in o.get("data", {})]


def test_the_notebook_runs_and_shows_tables(executed, reference):
    errors = [o for c in executed.cells if c.cell_type == "code" for o in c.outputs if o.output_type == "error"]
    assert errors == []
    html = html_outputs(executed)
    assert len(html) == 4
    assert 'class="veldan-params"' in html[0] and 'class="veldan-matrix"' in html[1]
    assert 'class="veldan-result' in html[2] and "veldan-doubtful" in html[3]
    printed = "".join(o.get("text", "") for c in executed.cells if c.cell_type == "code" for o in c.outputs)
    assert "FitWarning MINOS: the MINOS interval of f is cut by its lower limit" in printed
    # The fit found what the events were drawn with: 600 of 2000 in a peak
    # at 1.0 of width 0.3.
    e = reference["e"]
    for name, truth in (("f", 0.3), ("mu", 1.0), ("sigma", 0.3)):
        assert abs(e[name] - truth) < 3 * e.param(name).error


@needs_chromium
def test_the_browser_renders_the_values_and_runs_every_script(executed, reference, tmp_path):
    body, _ = nbconvert.HTMLExporter().from_notebook_node(executed)
    page = tmp_path / "notebook.html"
    page.write_text(body)
    with browser.Page(page) as p:
        p.settle(2.0)  # MathJax and the notebook's own scripts run on
        rows = p.evaluate(
            "Array.from(document.querySelectorAll('table.veldan-params')).map(t => "
            "Array.from(t.querySelectorAll('tr.veldan-param')).map(r => "
            "Array.from(r.cells).map(c => c.innerText.trim())))"
        )
        doubtful = p.evaluate(
            "Array.from(document.querySelectorAll('.veldan-doubtful')).length + ' ' + "
            "Array.from(document.querySelectorAll('.veldan-problems')).map(d => d.innerText).join('|')"
        )
        diag = p.evaluate(
            "(() => { const t = document.querySelector('table.veldan-matrix');"
            " const r = t.tBodies[0].rows;"
            " return [getComputedStyle(r[0].cells[1]).backgroundColor,"
            " r[0].cells[1].innerText, r.length]; })()"
        )
        mathjax = p.evaluate("typeof MathJax + ' ' + typeof require")
        exceptions, errors = list(p.exceptions), list(p.errors)
    assert exceptions == [] and errors == []
    assert mathjax == "object function"  # the page's scripts did load
    e, g = reference["e"], reference["g"]
    for table, engine in zip(rows[:2], (e, g)):
        assert [r[1] for r in table] == list(engine.names)
        for r, p_ in zip(table, engine.params()):
            assert r[2] == format(p_.value, ".7g")
            if p_.variable:
                assert r[3] == four(p_.error)
    # MINOS errors, and the cut one in words.
    f_row = rows[1][0]
    assert f_row[4] == "at limit" and f_row[5] == four(g.param("f").minos_upper, plus=True)
    assert f_row[8] == "at limit" and rows[1][1][8] == "fixed"
    assert rows[0][1][4] == four(e.param("mu").minos_lower)
    count, words = doubtful.split(" ", 1)
    assert int(count) >= 1 and "the MINOS interval of f is cut by its lower limit" in words
    # The correlation matrix: the diagonal is 1 and shaded at full strength.
    assert diag == ["rgba(40, 90, 200, 0.6)", "1", 3]


@needs_chromium
def test_the_browser_check_sees_script_errors(tmp_path):
    page = tmp_path / "broken.html"
    page.write_text(
        "<html><body><table class='veldan-params'></table>"
        "<script>throw new Error('boom');</script>"
        "<script src='file:///nonexistent/script.js'></script></body></html>"
    )
    with browser.Page(page) as p:
        p.settle(0.5)
        assert any("boom" in x["exception"]["description"] for x in p.exceptions)
        assert any("nonexistent" in x.get("url", "") or "ERR_FILE_NOT_FOUND" in x.get("text", "") for x in p.errors)
        assert p.evaluate("document.querySelectorAll('table.veldan-params').length") == 1
