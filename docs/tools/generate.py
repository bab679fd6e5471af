"""Everything the pages show that the engine or the repository makes: run
by conf.py into docs/_generated/ before Sphinx reads a page."""

import contextlib
import io
import os
import pathlib
import runpy
import shutil
import sys
import subprocess
import warnings

import commandlang
import concepts


def readme_programs(root, gen):
    """The <!-- ci: NAME --> blocks of README.md, cut as .ci/run cuts them:
    from the fence after the mark to the next fence."""
    lines = (root / "README.md").read_text().split("\n")
    found = {}
    for i, line in enumerate(lines):
        mark = line.strip()
        if mark.startswith("<!-- ci: ") and mark.endswith("-->"):
            name = mark[len("<!-- ci: ") : -len("-->")].strip()
            j = i + 1
            while not lines[j].startswith("```"):
                j += 1
            k = j + 1
            while not lines[k].startswith("```"):
                k += 1
            found[name] = "\n".join(lines[j + 1 : k]) + "\n"
    for name, text in found.items():
        (gen / name).write_text(text)
    return found


def help_texts(gen):
    out = gen / "help"
    out.mkdir(parents=True, exist_ok=True)
    (out / "list.txt").write_text(commandlang.help_text())
    (out / "options.txt").write_text(commandlang.option_list())
    blocks = []
    for topic in commandlang.help_topics():
        text = commandlang.help_text(topic)
        (out / f"{topic}.txt").write_text(text)
        blocks.append(f"```{{rubric}} HELP {topic}\n```\n\n```text\n{text.rstrip()}\n```\n")
    (out / "blocks.md").write_text("\n".join(blocks))


def save_file(gen):
    """A save file as SAVe writes it: four parameters, one with limits, one
    constant, one fixed, after MIGRAD."""
    import veldan

    def fcn(x):
        a, b, c, d = x
        return (a - 1) ** 2 + 4 * (b - 2) ** 2 + (a - b) ** 2 + (c - 0.5) ** 2 / 0.04 + d

    e = veldan.Engine(fcn, title="Three variables, a constant and a fixed one")
    e.define("alpha", 0.0, 0.1)
    e.define("beta", 1.0, 0.1)
    e.define("gamma", 0.3, 0.05, limits=(0.0, 1.0))
    e.define("delta", 3.0, 0.1)
    e.fix("delta")
    e.migrad()
    (gen / "savefile.txt").write_text(e.save())


def doxygen(root, gen):
    out = gen / "doxygen"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    env = dict(os.environ, VELDAN_SRC=str(root), VELDAN_DOXY_OUT=str(out))
    r = subprocess.run(["doxygen", str(root / "docs" / "Doxyfile")], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        raise RuntimeError("doxygen failed or warned:\n" + r.stdout + r.stderr)


def gallery(root, gen):
    """Run every script of docs/gallery/ in docs/_generated/gallery/, keeping
    what it prints beside the pictures it saves there."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out = gen / "gallery"
    out.mkdir(parents=True, exist_ok=True)
    cwd = os.getcwd()
    for script in sorted((root / "docs" / "gallery").glob("*.py")):
        buf = io.StringIO()
        os.chdir(out)
        try:
            with contextlib.redirect_stdout(buf):
                runpy.run_path(str(script), run_name="__main__")
        finally:
            os.chdir(cwd)
            plt.close("all")
        (out / (script.stem + ".out")).write_text(buf.getvalue())


def example_runs(build, gen):
    """What the C, C++ and Fortran fits of example/ print (built by CMake as
    vdcfit, vdcppfit and vdffit) and the C++ fits of docs/start (docs_fit_*),
    each run in a folder of its own."""
    for prog in ("vdcfit", "vdcppfit", "vdffit", "docs_fit_lifetime", "docs_fit_lines",
                 "docs_fit_decay"):
        exe = build / prog
        if not exe.exists():
            raise RuntimeError(f"{exe} is missing: build it first (docs/build.sh does)")
        where = gen / "runs" / prog
        where.mkdir(parents=True, exist_ok=True)
        r = subprocess.run([str(exe)], cwd=where, capture_output=True, text=True, check=True)
        (gen / f"{prog}.out").write_text(r.stdout)


def readme_python(gen):
    """Run the README's Python fit as a user would, in a folder of its own:
    what it prints and the contour.png it draws."""
    import matplotlib.pyplot as plt

    where = gen / "readme_py"
    where.mkdir(parents=True, exist_ok=True)
    buf = io.StringIO()
    cwd = os.getcwd()
    os.chdir(where)
    try:
        with contextlib.redirect_stdout(buf):
            runpy.run_path(str(gen / "readme_fit.py"), run_name="__main__")
    finally:
        os.chdir(cwd)
        plt.close("all")
    (gen / "readme_fit.py.out").write_text(buf.getvalue())


def rooms(root, gen):
    """Each folder of engine/: what its header says it owns and may call,
    and the routines it holds (one per source file)."""
    out = []
    for room in sorted(p for p in (root / "engine").iterdir() if p.is_dir()):
        header = room / f"{room.name}.h"
        routines = sorted(f.stem for f in room.glob("*.cpp"))
        out.append(f"```{{rubric}} engine/{room.name}/\n```\n")
        if header.exists():
            lines = []
            for line in header.read_text().split("\n"):
                if not line.startswith("//"):
                    break
                lines.append(line[2:].strip())
            text = " ".join(lines).split("  ")
            out.append(f"`{room.name}/{header.name}`: " + " ".join(t.strip() for t in text) + "\n")
        out.append(f"{len(routines)} routines: " + ", ".join(f"`{r}`" for r in routines) + "\n")
    (gen / "rooms.md").write_text("\n".join(out))


def speed_figures(root, gen):
    """The pictures of the speed pages: every docs/speed/*_plot.py draws its
    picture from the measurements committed beside it, in
    docs/_generated/speed/."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out = gen / "speed"
    out.mkdir(parents=True, exist_ok=True)
    argv = sys.argv
    for script in sorted((root / "docs" / "speed").glob("*_plot.py")):
        picture = out / (script.stem[: -len("_plot")].replace("_", "-") + ".png")
        sys.argv = [str(script), str(picture)]
        try:
            runpy.run_path(str(script), run_name="__main__")
        finally:
            sys.argv = argv
            plt.close("all")


def all(root, gen, build=None):
    # A FitWarning of a page's fit is a stray line in the build's output, or
    # a fit the page shows wrongly: either way it stops the build, as Sphinx's
    # own warnings do.
    import veldan

    with warnings.catch_warnings():
        warnings.simplefilter("error", veldan.FitWarning)
        _all(root, gen, build)


def _all(root, gen, build=None):
    root = pathlib.Path(root)
    gen = pathlib.Path(gen)
    gen.mkdir(parents=True, exist_ok=True)
    build = pathlib.Path(build) if build else root / "build"
    readme_programs(root, gen)
    rooms(root, gen)
    readme_python(gen)
    example_runs(build, gen)
    help_texts(gen)
    save_file(gen)
    concepts.write(gen)
    doxygen(root, gen)
    gallery(root, gen)
    speed_figures(root, gen)
