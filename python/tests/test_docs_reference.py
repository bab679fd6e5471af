"""The documentation says what the engine does: its command reference lists
every command word and SET/SHOw option the engine knows, with the arguments
of the engine's own HELP text; the architecture page names every room of
engine/; what the save-file page says of a cut file holds."""

import pathlib
import re
import sys

import pytest

import veldan

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
sys.path.insert(0, str(DOCS / "tools"))

import commandlang  # noqa: E402


def table_rows(page, name):
    """The first column's code span of each row of the table after the
    comment `% table: name`."""
    text = (DOCS / page).read_text()
    start = text.index(f"% table: {name}")
    rows = []
    for line in text[start:].split("\n")[1:]:
        if not line.strip():
            if rows:
                break
            continue
        if not line.startswith("|"):
            break
        cell = line.split("|")[1].strip()
        m = re.fullmatch(r"`([^`]+)`", cell)
        if m:
            rows.append(m.group(1))
    return rows


def key(entry):
    """The engine's key of a documented command or option: its first three
    letters, or MINI and MINO, which HELP tells apart."""
    word = entry.split()[0].upper()
    return word[:4] if word[:4] in ("MINI", "MINO") else word[:3]


def help_syntax(topic):
    return commandlang.help_text(topic).split("\n")[0]


@pytest.fixture(scope="module")
def commands():
    return table_rows("reference/commands.md", "commands")


@pytest.fixture(scope="module")
def options():
    return table_rows("reference/commands.md", "options")


def test_every_command_word_the_engine_knows_is_documented(commands):
    documented = {key(c)[:3] for c in commands}
    assert documented == set(commandlang.commands())
    assert len(commands) == len({key(c) for c in commands}), "a command listed twice"


def test_every_option_the_engine_knows_is_documented(options):
    documented = {key(o)[:3] for o in options}
    assert documented == set(commandlang.options())
    assert len(options) == len(documented), "an option listed twice"


def test_command_arguments_are_those_of_help(commands):
    topics = set(commandlang.help_topics())
    compared = 0
    for c in commands:
        k = key(c)
        if k in topics:
            assert commandlang.syntax_tokens(c) == commandlang.syntax_tokens(help_syntax(k)), c
            compared += 1
    # Every HELP block but PARameters (no command: parameters are defined by
    # the calling program) belongs to a documented command.
    assert {key(c) for c in commands} >= topics - {"PAR"}
    assert compared == len(topics - {"PAR"})


@pytest.mark.parametrize("kind", ["SET", "SHO"])
def test_option_arguments_are_those_of_help(options, kind):
    rows = {key(o)[:3]: o for o in options}
    headings = [line.strip() for line in commandlang.help_text(kind).split("\n")[1:]
                if re.match(r"\s+(SET|SHOw) \w", line)]
    assert headings, f"no option headings in HELP {kind}"
    for h in headings:
        word = h.split()[1]
        assert key(word)[:3] in rows, f"HELP {kind} names {word}, the reference does not"
        assert commandlang.syntax_tokens(rows[key(word)[:3]]) == commandlang.syntax_tokens(h), h


def test_syntax_tokens():
    assert commandlang.syntax_tokens(" ***>MINOs  [maxcalls]  [parno] [parno] ...") == [
        "[maxcalls]", "[parno]"]
    assert commandlang.syntax_tokens("VDContour <par1> <par2> [npts]") == [
        "<par1>", "<par2>", "[npts]"]
    assert commandlang.syntax_tokens("CLEar") == []


def test_architecture_names_every_room():
    text = (DOCS / "architecture.md").read_text()
    rooms = sorted(p.name for p in (ROOT / "engine").iterdir() if p.is_dir())
    assert rooms
    for room in rooms:
        assert f"engine/{room}/" in text, f"architecture.md does not name engine/{room}/"


def fitted():
    def fcn(x):
        return (x[0] - 1) ** 2 + 4 * (x[1] - 2) ** 2 + (x[0] - x[1]) ** 2 + x[3] + (
            x[2] - 0.5) ** 2 / 0.04

    e = veldan.Engine(fcn, title="cut save file")
    e.define("alpha", 0.0, 0.1)
    e.define("beta", 1.0, 0.1)
    e.define("gamma", 0.3, 0.05, limits=(0.0, 1.0))
    e.define("delta", 3.0, 0.1)
    e.fix("delta")
    assert e.migrad().valid
    return e, fcn


def test_a_save_cut_before_set_covariance_is_a_complete_file_without_matrix(tmp_path):
    e, fcn = fitted()
    lines = e.save().split("\n")
    cov = [i for i, line in enumerate(lines) if line.startswith("SET COVARIANCE")]
    assert len(cov) == 1
    cut = "\n".join(lines[: cov[0]]) + "\n"
    path = tmp_path / "cut.sav"
    path.write_text(cut)
    other = veldan.Engine(fcn)
    other.load(str(path))
    st = other.status()
    assert st.covstat == 0
    assert other.values == pytest.approx(e.values, rel=1e-5)
    # It is what SAVe itself writes for that engine, which has no matrix.
    assert other.save() == cut


def test_a_save_cut_inside_the_matrix_or_the_definitions_is_refused(tmp_path):
    e, fcn = fitted()
    lines = e.save().rstrip("\n").split("\n")
    cov = next(i for i, line in enumerate(lines) if line.startswith("SET COVARIANCE"))
    for n in (cov + 1, 4):  # only SET COVARIANCE of the matrix; one definition of four
        path = tmp_path / f"cut{n}.sav"
        path.write_text("\n".join(lines[:n]) + "\n")
        other = veldan.Engine(fcn)
        with pytest.raises(Exception):
            other.load(str(path))
        assert len(other.names) == 0
