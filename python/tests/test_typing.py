"""Types and help: the package passes mypy --strict (Debian's python3-mypy),
its public API types a user's code well enough to catch misuse, every
public name has a numpydoc docstring, and __version__ is the project's."""

import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import veldan
from veldan import cost, engine, plot, template, toys, visualize

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
PACKAGE = pathlib.Path(veldan.__file__).resolve().parent

pytest.importorskip("mypy")


def mypy(*args, cwd):
    env = dict(os.environ)
    # A package in a build tree is found through MYPYPATH; an installed one
    # (a wheel in site-packages, which mypy refuses in MYPYPATH) through the
    # interpreter's own paths, as a user's mypy finds it.
    if PACKAGE.parent.name not in ("site-packages", "dist-packages"):
        env["MYPYPATH"] = str(PACKAGE.parent)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(SOURCE / "python" / "mypy.ini"), "--no-incremental", *args],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_the_package_passes_mypy_strict():
    r = mypy("-p", "veldan", cwd=PACKAGE.parent)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (PACKAGE / "py.typed").exists()


def test_a_users_code_type_checks_and_misuse_does_not():
    good = mypy(str(HERE / "typing_usage.py"), cwd=PACKAGE.parent)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = mypy(str(HERE / "typing_misuse.py"), cwd=PACKAGE.parent)
    lines = [ln for ln in bad.stdout.splitlines() if ": error:" in ln]
    assert sorted(int(ln.split(":")[1]) for ln in lines) == [5, 6, 7, 8], bad.stdout


def public_names():
    """Every public module, class, function, method and property of the
    package, with its object."""
    seen = {}
    for mod in (veldan, cost, engine, toys, plot, template, visualize):
        seen[mod.__name__] = mod
        for name in mod.__all__:
            if name.startswith("__"):
                continue
            obj = getattr(mod, name)
            seen[f"{mod.__name__}.{name}"] = obj
            if inspect.isclass(obj):
                for attr, member in vars(obj).items():
                    if attr.startswith("_") and attr not in ("__call__", "__init__"):
                        continue
                    if attr == "__init__":
                        continue  # the class's docstring describes its parameters
                    seen[f"{mod.__name__}.{name}.{attr}"] = member
    return seen


def doc_of(obj):
    if isinstance(obj, property):
        return obj.fget.__doc__
    if isinstance(obj, (staticmethod, classmethod)):
        return obj.__func__.__doc__
    return getattr(obj, "__doc__", None)


def test_every_public_name_has_a_numpydoc_docstring():
    missing, sections = [], []
    for qual, obj in public_names().items():
        if not callable(obj) and not isinstance(obj, property) and not inspect.ismodule(obj):
            continue  # plain attributes (names, errordef)
        doc = doc_of(obj)
        if not doc or not doc.strip():
            missing.append(qual)
            continue
        fn = obj.fget if isinstance(obj, property) else obj
        if inspect.isfunction(fn) and not isinstance(obj, property):
            sig = inspect.signature(fn)
            params = [
                p for p in sig.parameters.values() if p.name not in ("self", "cls") and p.kind != p.VAR_KEYWORD
            ]
            if params:
                m = re.search(r"\n\s*Parameters\n\s*-{10}\n(.*?)(\n\s*\n\s*[A-Z][a-z]+\n\s*-{3,}|\Z)", doc, re.S)
                if not m:
                    sections.append(f"{qual}: no Parameters section")
                else:
                    listed = set(re.findall(r"^\s*\**(\w+)", m.group(1), re.M))
                    for p in params:
                        names = {p.name}
                        if not names & listed and not any(p.name in ln for ln in m.group(1).splitlines()):
                            sections.append(f"{qual}: parameter {p.name} not described")
            ret = sig.return_annotation
            if ret not in (None, "None", inspect.Signature.empty) and fn.__name__ not in ("__call__",):
                if not re.search(r"\n\s*(Returns|Yields)\n\s*-{5,}", doc):
                    sections.append(f"{qual}: no Returns section")
    assert missing == [], f"no docstring: {missing}"
    assert sections == []


def test_version_is_the_projects():
    text = (SOURCE / "CMakeLists.txt").read_text()
    want = re.search(r"project\(veldan VERSION ([0-9.]+)", text).group(1)
    assert veldan.__version__ == want
