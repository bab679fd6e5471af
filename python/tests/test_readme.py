"""The README's Python fit runs and prints what the README shows."""

import os
import pathlib
import re
import runpy

import pytest

# The README's fit draws its contour.
matplotlib = pytest.importorskip("matplotlib", reason="the README's fit needs matplotlib (python3-matplotlib)")
matplotlib.use("Agg")

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def block(after):
    text = README.read_text()
    start = text.index(after)
    m = re.compile(r"```python\n(.*?)```", re.S).search(text, start)
    return m.group(1)


def test_readme_fit(tmp_path, capsys):
    script = tmp_path / "readme_fit.py"
    script.write_text(block("<!-- ci: readme_fit.py -->"))
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        runpy.run_path(str(script), run_name="__main__")
    finally:
        os.chdir(cwd)
    out = capsys.readouterr().out
    # The table the README shows after the code.
    shown = README.read_text().split("curve with the fitted point:\n\n```\n")[1]
    shown = shown.split("```")[0]
    assert out == shown
    assert (tmp_path / "contour.png").read_bytes()[:4] == b"\x89PNG"
