"""Sphinx configuration of Veldan's documentation.

Build it with `bash docs/build.sh` (which installs what is missing, builds
the Python module and runs sphinx-build with warnings as errors).  Before
reading the pages, this file makes what they show from the engine itself,
into docs/_generated/ (never committed):

- the programs of README.md that CI compiles and runs (its `<!-- ci: NAME -->`
  blocks), so that the getting-started pages show exactly those;
- the engine's own HELP text and option list, for the command reference;
- a save file written by SAVe, for the save-file format;
- doxygen's XML of engine/vdlib.h and engine/veldan.hpp, for breathe;
- the gallery's pictures and printed lines, by running its scripts.

VELDAN_BUILD (default: build/ of the repository) is the CMake build tree
that holds the Python module (python/) and the example programs.
"""

import os
import pathlib

import docutils.nodes
import re
import subprocess
import sys

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
GEN = DOCS / "_generated"
sys.path.insert(0, str(DOCS / "tools"))

BUILD = pathlib.Path(os.environ.get("VELDAN_BUILD", str(ROOT / "build"))).resolve()
sys.path.insert(0, str(BUILD / "python"))
os.environ.setdefault("MPLBACKEND", "Agg")

import veldan  # noqa: E402  (the module the reference documents)

import generate  # noqa: E402  (docs/tools/generate.py)

generate.all(ROOT, GEN, BUILD)

# -- project -----------------------------------------------------------------

project = "Veldan"
author = "the Veldan developers"
copyright = "the Veldan developers"
version = release = re.search(
    r"project\(\s*veldan\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()
).group(1)

extensions = [
    "myst_parser",
    "breathe",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "ipynb_pages",  # docs/tools/ipynb_pages.py: notebooks shown as they were saved
]

source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = [
    "_build",
    "_generated/doxygen",
    "tools",
    "browser",
    "**/.ipynb_checkpoints",
]
templates_path = []

myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

# -- C and C++ reference (doxygen XML of the public headers) -----------------

breathe_projects = {"veldan": str(GEN / "doxygen" / "xml")}
breathe_default_project = "veldan"
breathe_domain_by_extension = {"h": "c", "hpp": "cpp"}
breathe_show_include = False

# Names the signatures mention that no page of ours defines: the standard
# library's, and the C types of vdlib.h as the C++ domain sees them.
nitpick_ignore_regex = [
    (r"(c|cpp):identifier", r"(std(::.*)?|size_t|FILE|uint\d+_t|int\d+_t)"),
    (r"cpp:identifier", r"(vd_\w+|F|Fn|T|J|Jn|R|Function|Residuals)"),
    # The concepts and template parameters of the fitting layer.
    (r"cpp:identifier", r"(Cost|ResidualCost|JacobianCost|GradientCost|Fittable|NameLike|M|N|D|E|G|P|S|X)"),
    # The compile-time tests a member's initializer names, which the
    # reference leaves out with the rest of the namespaces detail.
    (r"cpp:identifier", r"detail(::.*)?"),
    # Python's own types and those of numpy and matplotlib, as docstrings and
    # type hints name them.
    (r"py:(class|obj|data)", r"(numpy|np|typing|collections\.abc|matplotlib|concurrent\.futures)(\..*)?"),
    (r"py:(class|obj|data)", r"(optional|callable|Callable|array[_ -]like|ndarray|ArrayLike|"
     r"float|int|str|bool|bytes|dict|list|tuple|set|object|None|type|Any|Optional|Union|"
     r"Sequence|Iterable|Iterator|Mapping|Tuple|Dict|List|Path|os\.PathLike|pathlib\.Path|"
     r"Axes|Figure|Executor|default|scalar|sequence|mapping|iterable|function|number)"),
    (r"py:class", r"veldan\.\w+\._\w+"),
    # A phrase of a docstring's type ("dict of str to float") names no class.
    (r"py:class", r".*\s.*"),
    # A numpydoc set of allowed values ({None, "stdout", "text"}) names none.
    (r"py:class", r'[{"].*|.*[}"]'),
    # The package's names as users write them (veldan.Engine): documented
    # under their modules.
    (r"py:class", r"veldan\.(Engine|LeastSquares|NormalConstraint|Result|Param|Matrix|FitWarning)"),
]

# -- Python reference --------------------------------------------------------

autodoc_member_order = "bysource"
autodoc_typehints = "description"
autodoc_default_options = {"members": True}
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# -- HTML --------------------------------------------------------------------

html_theme = "sphinx_rtd_theme"
html_title = f"Veldan {release}"
html_static_path = ["_static"]
html_css_files = ["veldan.css"]
html_copy_source = False
html_show_sourcelink = False


# -- docstrings --------------------------------------------------------------

NUMPYDOC_SECTION = re.compile(r"^\s*-{3,}\s*$", re.M)


def _plain_text_docstrings(app, what, name, obj, options, lines):
    """A docstring written as plain text, not as reStructuredText (no
    numpydoc sections, and markup docutils cannot read, such as model(x, *p)),
    is shown as it was written, as a literal block."""
    if not lines:
        return
    if what in ("attribute", "property", "data"):
        _ORIGINAL[name] = list(lines)
        return
    text = "\n".join(lines)
    if NUMPYDOC_SECTION.search(text):
        return
    import docutils.core
    import docutils.utils

    settings = {"report_level": 5, "halt_level": 5, "warning_stream": False}
    try:
        tree = docutils.core.publish_doctree(text, settings_overrides=settings)
    except Exception:
        # Sphinx's own roles (:meth:, :class:) need Sphinx's environment,
        # which a bare docutils parse lacks: such a docstring is
        # reStructuredText, and Sphinx reads it as such.
        return
    bad = [m for m in tree.traverse(docutils.nodes.system_message) if m["level"] >= 2]
    if bad:
        lines[:] = ["::", ""] + ["    " + line for line in lines] + [""]


_ORIGINAL = {}
TYPE_LINE = re.compile(r"^:type: (.*)$")


def _sentence_not_type(app, what, name, obj, options, lines):
    """Napoleon reads a property's first line "x: text" as its type x; when
    x is a phrase ("name -> (lower, upper)"), the docstring was a sentence
    and is given back as written."""
    if what not in ("attribute", "property", "data") or name not in _ORIGINAL:
        return
    for line in lines:
        m = TYPE_LINE.match(line)
        if m and not re.fullmatch(r"[\w.\[\], |]+", m.group(1)):
            lines[:] = _ORIGINAL[name]
            return


def setup(app):
    app.connect("autodoc-process-docstring", _plain_text_docstrings, priority=100)
    app.connect("autodoc-process-docstring", _sentence_not_type, priority=900)
