"""Types and help: the package passes mypy --strict (Debian's python3-mypy),
its public API types a user's code well enough to catch misuse, every
public name has a numpydoc docstring, and __version__ is the project's."""

import inspect
import os
import pathlib
import re
import site
import subprocess
import sys
import venv

import pytest

import veldan
from veldan import cost, engine, plot, template, toys, visualize

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
PACKAGE = pathlib.Path(veldan.__file__).resolve().parent

pytest.importorskip("mypy", reason="the type check needs mypy (python3-mypy)")


def mypy(*args, cwd, python=None):
    env = dict(os.environ)
    # A package in a build tree is found through MYPYPATH; an installed one
    # (a wheel in site-packages, which mypy refuses in MYPYPATH) through the
    # interpreter's own paths, as a user's mypy finds it.
    if PACKAGE.parent.name not in ("site-packages", "dist-packages"):
        env["MYPYPATH"] = str(PACKAGE.parent)
    return subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--config-file",
            str(SOURCE / "python" / "mypy.ini"),
            "--no-incremental",
            "--python-executable",
            python or sys.executable,
            *args,
        ],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_the_package_passes_mypy_strict():
    r = mypy("-p", "veldan", cwd=PACKAGE.parent)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Warning" not in r.stderr, r.stderr  # e.g. a section of mypy.ini that matches nothing
    assert (PACKAGE / "py.typed").exists()


def site_entries():
    """Name -> path of what this interpreter can import from its site
    folders, the first folder winning as on sys.path."""
    seen = {}
    for folder in site.getsitepackages() + [site.getusersitepackages()]:
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                seen.setdefault(name, os.path.join(folder, name))
    return seen


def typeshed_stubs():
    """Name -> path of the stub-only packages: those installed (Debian's
    python3-typeshed), else those of its .deb unpacked where VELDAN_TYPESHED
    says (tests/run unpacks it into the build folder)."""
    installed = {n: p for n, p in site_entries().items() if n.endswith("-stubs")}
    if "tqdm-stubs" in installed:
        return installed
    folder = os.environ.get("VELDAN_TYPESHED", "")
    if not os.path.isdir(os.path.join(folder, "tqdm-stubs")):
        pytest.skip(
            "no stubs of python3-typeshed: neither installed nor unpacked into "
            f"VELDAN_TYPESHED={folder!r} (tests/run unpacks them)"
        )
    return {n: os.path.join(folder, n) for n in os.listdir(folder) if n.endswith("-stubs")}


# The environments a user's machine may have: the optional packages (tqdm,
# uncertainties, matplotlib, dask, IPython) installed or not, their stubs
# installed or not (typeshed's stubs type tqdm whether tqdm is there or not).
# The package must pass in each; a type: ignore that one of them makes
# unneeded fails the strict check.
ENVIRONMENTS = [
    ("optional packages, no stubs", True, False),
    ("only numpy, no stubs", False, False),
    ("optional packages and typeshed's stubs", True, True),
]


@pytest.mark.parametrize("optional, stubs", [e[1:] for e in ENVIRONMENTS], ids=[e[0] for e in ENVIRONMENTS])
def test_the_package_passes_mypy_strict_whichever_optional_packages_and_stubs(tmp_path, optional, stubs):
    # A virtual environment of links into this interpreter's site folders,
    # which mypy searches for installed packages as it would a user's.
    venv.create(tmp_path / "env", with_pip=False, symlinks=True)
    python = str(tmp_path / "env" / "bin" / "python")
    target = subprocess.run(
        [python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    entries = {n: p for n, p in site_entries().items() if not n.endswith("-stubs")}
    if not optional:
        entries = {n: p for n, p in entries.items() if n in ("numpy", PACKAGE.name)}
    if stubs:
        entries.update(typeshed_stubs())
    os.makedirs(target, exist_ok=True)
    for name, path in entries.items():
        os.symlink(path, os.path.join(target, name))
    r = mypy("-p", "veldan", cwd=PACKAGE.parent, python=python)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Warning" not in r.stderr, r.stderr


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
