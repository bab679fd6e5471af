"""Sphinx extension: Jupyter notebooks (.ipynb) as pages, shown as they were
saved, without running them.

Markdown cells are MyST Markdown, code cells become Python code blocks, and
the outputs stored in the notebook follow them: text as a literal block,
PNG and SVG pictures inline.  Nothing is executed and nothing is fetched.
"""

import base64
import json

from myst_parser.parsers.sphinx_ import MystParser


def _text(v):
    return "".join(v) if isinstance(v, list) else (v or "")


def _fence(body, info=""):
    ticks = "```"
    while ticks in body:
        ticks += "`"
    return f"{ticks}{info}\n{body.rstrip()}\n{ticks}\n"


def notebook_to_markdown(source):
    nb = json.loads(source)
    parts = []
    for cell in nb.get("cells", []):
        kind = cell.get("cell_type")
        src = _text(cell.get("source"))
        if kind == "markdown":
            parts.append(src.rstrip() + "\n")
        elif kind == "code":
            if src.strip():
                parts.append(_fence(src, "python"))
            for out in cell.get("outputs", []):
                parts.extend(_output(out))
        elif kind == "raw":
            parts.append(_fence(src))
    return "\n".join(parts)


def _output(out):
    kind = out.get("output_type")
    if kind == "stream":
        return [_fence(_text(out.get("text")), "text")]
    if kind == "error":
        return [_fence("\n".join(out.get("traceback", [])), "text")]
    data = out.get("data", {})
    if "image/png" in data:
        png = _text(data["image/png"]).replace("\n", "")
        return [f"![output](data:image/png;base64,{png})\n"]
    if "image/svg+xml" in data:
        svg = _text(data["image/svg+xml"]).encode()
        return [f"![output](data:image/svg+xml;base64,{base64.b64encode(svg).decode()})\n"]
    if "text/plain" in data:
        return [_fence(_text(data["text/plain"]), "text")]
    return []


class NotebookParser(MystParser):
    supported = ("ipynb",)

    def parse(self, inputstring, document):
        super().parse(notebook_to_markdown(inputstring), document)


def setup(app):
    app.add_source_suffix(".ipynb", "ipynb")
    app.add_source_parser(NotebookParser)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
