"""HTML tables of a fit for notebooks: plain markup with inline styles, no
scripts, so that it shows the same in a live notebook, in nbconvert's HTML
and wherever styles are stripped."""

import html
import math
from typing import TYPE_CHECKING, Any, List, Optional, Sequence

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    from .engine import Matrix, Param, Result

_TABLE = "border-collapse:collapse;font-family:monospace;font-size:90%;margin:2px 0"
_CELL = "border:1px solid #bbb;padding:2px 6px;text-align:right"
_HEAD = _CELL + ";background:#eee;text-align:center"
_GOOD = "#d8f0d8"
_BAD = "#f7d0d0"
_WARN = "#fbeec4"


def _esc(s: Any) -> str:
    return html.escape(str(s), quote=True)


def _num(v: Optional[float], fmt: str = ".6g") -> str:
    if v is None:
        return ""
    if isinstance(v, float) and math.isnan(v):
        return "nan"
    return format(v, fmt)


def sig(v: float, plus: bool = False) -> str:
    """An error with 4 significant digits, trailing zeros kept (0.03100, not
    0.031), so that the errors of a table line up digit for digit."""
    if not math.isfinite(v):
        return format(v, "+" if plus else "")
    s = format(v, ("+" if plus else "") + "#.4g")
    return s[:-1] if s.endswith(".") else s


def _td(text: str, style: str = "", cls: str = "", title: str = "") -> str:
    a = f' class="{cls}"' if cls else ""
    t = f' title="{_esc(title)}"' if title else ""
    return f'<td style="{_CELL}{";" + style if style else ""}"{a}{t}>{text}</td>'


def _th(text: str) -> str:
    return f'<th style="{_HEAD}">{text}</th>'


def _flag(label: str, good: bool, cls: str) -> str:
    colour = _GOOD if good else _BAD
    mark = "yes" if good else "no"
    return (
        f'<td style="{_CELL};text-align:center;background:{colour}" class="{cls}" '
        f'data-ok="{mark}">{_esc(label)}</td>'
    )


def result(r: "Result") -> str:
    """The status of a fit: minimum, EDM, calls and the flags, with the
    problems of a doubtful fit in red."""
    doubtful = bool(r.problems)
    rows = [
        "<tr>"
        + _th("FCN")
        + _td(_num(r.minimum, ".10g"), cls="veldan-minimum")
        + _th("EDM")
        + _td(_num(r.edm, ".3g"), cls="veldan-edm")
        + _th("UP")
        + _td(_num(r.up, "g"))
        + _th("calls")
        + _td(str(r.ncalls), cls="veldan-ncalls")
        + _th("from")
        + _td(_esc(f"{r.fromop} {r.cstatus}".strip() or "-"), style="text-align:left")
        + "</tr>",
        "<tr>"
        + _flag("valid" if r.valid else "not valid", r.valid, "veldan-valid")
        + _flag("converged", r.minstat == 1, "veldan-converged")
        + _flag(f"matrix {r.matrix}", r.covstat == 3, "veldan-matrix")
        + _flag("EDM above target" if r.edm_above_target else "EDM below target", not r.edm_above_target, "veldan-edmflag")
        + _flag("call limit" if r.call_limit else "no call limit", not r.call_limit, "veldan-calllimit")
        + _flag(
            "at limit: " + ", ".join(r.at_limit) if r.at_limit else "no parameter at a limit",
            not r.at_limit,
            "veldan-atlimit",
        )
        + "</tr>",
    ]
    box = f"{_TABLE};border:2px solid {'#c33' if doubtful else '#999'}"
    out = [f'<table class="veldan-result{" veldan-doubtful" if doubtful else ""}" style="{box}">']
    out += rows
    out.append("</table>")
    if doubtful:
        items = "".join(f"<li>{_esc(p)}</li>" for p in r.problems)
        out.append(
            f'<div class="veldan-problems" style="color:#a00;font-family:sans-serif;'
            f'font-size:90%"><b>Doubtful fit:</b><ul style="margin:0">{items}</ul></div>'
        )
    return "".join(out)


def _minos(p: "Param", side: str) -> str:
    status = p.minos_lower_status if side == "lower" else p.minos_upper_status
    v = p.minos_lower if side == "lower" else p.minos_upper
    cls = f"veldan-minos-{side}"
    if status == "valid":
        return _td(sig(v, plus=side == "upper"), cls=cls)
    if status == "not run":
        return _td("", cls=cls)
    return _td(_esc(status), style=f"background:{_BAD};text-align:center", cls=cls)


def _error(p: "Param", degenerate: bool) -> str:
    if not p.variable:
        return _td("", cls="veldan-error")
    why = "at a limit" if p.at_limit else "degenerate with others" if degenerate else ""
    if not why:
        return _td(sig(p.error), cls="veldan-error")
    return _td(
        sig(p.error),
        style=f"background:{_BAD}",
        cls="veldan-error veldan-meaningless",
        title=f"meaningless: the parameter is {why}",
    )


def params(ps: Sequence["Param"], degenerate: Sequence[str] = ()) -> str:
    """The parameter table: values, errors, MINOS errors, limits, state.
    The parabolic error of a parameter at a limit or of a degenerate one
    is marked as meaningless."""
    head = "".join(
        _th(h)
        for h in ("", "name", "value", "error", "MINOS -", "MINOS +", "lower limit", "upper limit", "state")
    )
    rows = []
    for p in ps:
        state = "constant" if p.constant else "fixed" if p.fixed else ""
        style = ""
        if p.variable and p.at_limit:
            state = "at limit"
            style = f"background:{_WARN}"
        if p.minos_cl is not None and "valid" in (p.minos_lower_status, p.minos_upper_status):
            state = ", ".join(w for w in (state, f"MINOS at cl {p.minos_cl:g}") if w)
        rows.append(
            f'<tr class="veldan-param" data-name="{_esc(p.name)}">'
            + _td(str(p.number))
            + _td(_esc(p.name), style="text-align:left", cls="veldan-name")
            + _td(_num(p.value, ".7g"), cls="veldan-value")
            + _error(p, p.name in degenerate)
            + _minos(p, "lower")
            + _minos(p, "upper")
            + _td(_num(p.lower), cls="veldan-lower")
            + _td(_num(p.upper), cls="veldan-upper")
            + _td(state, style="text-align:center" + (";" + style if style else ""), cls="veldan-state")
            + "</tr>"
        )
    return (
        f'<table class="veldan-params" style="{_TABLE}"><thead><tr>{head}</tr></thead>'
        f"<tbody>{''.join(rows)}</tbody></table>"
    )


def engine(r: "Result", ps: Sequence["Param"]) -> str:
    """An engine: its status above its parameter table."""
    if not ps:
        return '<div class="veldan-engine">veldan.Engine: no parameters</div>'
    return f'<div class="veldan-engine">{result(r)}{params(ps, r.degenerate)}</div>'


def _shade(c: float) -> str:
    # Positive correlations blue, negative red, as strong as they are.
    a = min(abs(c), 1.0)
    rgb = "40,90,200" if c >= 0 else "200,50,40"
    return f"background:rgba({rgb},{0.6 * a:.3f})"


def matrix(m: "Matrix") -> str:
    """A matrix with each cell shaded by the correlation it stands for."""
    v = np.asarray(m.values, dtype=float)
    d = np.sqrt(np.abs(np.diag(v))) if v.size else np.zeros(0)
    head = _th("") + "".join(_th(_esc(n)) for n in m.names)
    rows: List[str] = []
    for i, n in enumerate(m.names):
        cells = []
        for j in range(len(m.names)):
            c = v[i, j] / (d[i] * d[j]) if d[i] > 0 and d[j] > 0 else 0.0
            cells.append(_td(format(v[i, j], ".4g"), style=_shade(c), cls="veldan-cell", title=f"correlation {c:.3f}"))
        rows.append(f"<tr>{_th(_esc(n))}{''.join(cells)}</tr>")
    return (
        f'<table class="veldan-matrix" style="{_TABLE}"><thead><tr>{head}</tr></thead>'
        f"<tbody>{''.join(rows)}</tbody></table>"
    )
