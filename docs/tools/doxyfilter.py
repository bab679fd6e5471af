"""Doxygen input filter for engine/vdlib.h and engine/veldan.hpp.

The headers are documented in plain comments, as the rest of the engine is.
This filter shows doxygen which comments document what, without changing the
headers: a comment block that ends on the line right before a declaration
becomes that declaration's documentation, and a comment after a member on
the same line becomes the member's.  Comments followed by a blank line
(a file's or a section's introduction) or by a preprocessor line stay plain
comments.  Line numbers are kept.

    doxyfilter.py FILE   -> the filtered text on standard output
"""

import re
import sys


def declaration(line):
    s = line.strip()
    return bool(s) and not s.startswith(("#", "//", "/*", "*", "}"))


def c_blocks(lines):
    """/* ... */ blocks that begin a line and end right before a declaration."""
    out = list(lines)
    i = 0
    while i < len(out):
        s = out[i].lstrip()
        if s.startswith("/*") and not s.startswith("/**"):
            j = i
            while "*/" not in out[j]:
                j += 1
            if j + 1 < len(out) and declaration(out[j + 1]):
                out[i] = out[i].replace("/*", "/**", 1)
            i = j + 1
            continue
        i += 1
    return out


def cxx_blocks(lines):
    """Runs of // lines that end right before a declaration."""
    out = list(lines)
    i = 0
    while i < len(out):
        if out[i].lstrip().startswith("//") and not out[i].lstrip().startswith("///"):
            j = i
            while j + 1 < len(out) and out[j + 1].lstrip().startswith("//"):
                j += 1
            if j + 1 < len(out) and declaration(out[j + 1]):
                for k in range(i, j + 1):
                    out[k] = out[k].replace("//", "///", 1)
            i = j + 1
            continue
        i += 1
    return out


TRAIL_C = re.compile(r"^(\s*[^/\s].*?;\s*)/\*(?!\*)")
TRAIL_CXX = re.compile(r"^(\s*[^/\s][^\"]*?[;,{]\s*)//(?!/)")


def trailing(lines):
    out = []
    for line in lines:
        line = TRAIL_C.sub(r"\1/**<", line)
        line = TRAIL_CXX.sub(r"\1///<", line)
        out.append(line)
    return out


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    lines = trailing(cxx_blocks(c_blocks(lines)))
    sys.stdout.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
