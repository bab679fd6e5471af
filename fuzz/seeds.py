#!/usr/bin/env python3
"""Writes the seed corpus fuzz/corpus/ for vdfuzz, a few sensible sessions
and hostile ones, and the hand-made regression inputs fuzz/regress/issue_*
(the faults as they were reported), encoded as vdfuzz decodes its input.
The other files in fuzz/regress/ are the fuzzer's own minimized findings.
Run from anywhere: python3 fuzz/seeds.py"""
import os
import re
import struct

here = os.path.dirname(os.path.abspath(__file__))
src = open(os.path.join(here, "vdfuzz.cpp")).read()
table = src[src.index("const char *const words[] = {"):]
table = table[:table.index("};")]
words = re.findall(r'"((?:[^"\\]|\\.)*)"', table)


def val(x):
    """A value as a raw double, exactly."""
    return bytes([240]) + struct.pack(">d", x)


def num(x):
    return val(float(x))


def parm(k, value, step, limits=None, name=0):
    out = bytes([k - 1, name]) + num(value) + num(step)
    if limits is None:
        return out + bytes([0])
    return out + bytes([1]) + num(limits[0]) + num(limits[1])


def cmd(word, *args):
    op = words.index(word)
    assert op < 240
    return bytes([op, len(args)]) + b"".join(num(a) for a in args) + bytes([1])


def session(variant, parms, cmds):
    return bytes([variant, len(parms)]) + b"".join(parms) + b"".join(cmds)


three = [parm(1, 0, 0.1), parm(2, 0, 0.1, (-10, 10)), parm(3, 1, 0.5, name=2)]
seeds = {
    "migrad": session(0, three, [cmd("MIGRAD"), cmd("SHOW COV"), cmd("MINOS")]),
    "simplex_hesse": session(0, three, [cmd("SIMPLEX"), cmd("HESSE"), cmd("SHOW COR")]),
    "scan": session(0, three, [cmd("SCAN", 1, 20), cmd("SCAN")]),
    "contour": session(0, three, [cmd("MIGRAD"), cmd("CONTOUR", 1, 2)]),
    "vdcontour": session(0, three, [cmd("MIGRAD"), cmd("VDCONTOUR", 1, 2, 8)]),
    "fix_release": session(0, three, [cmd("FIX", 2), cmd("MIGRAD"), cmd("RELEASE", 2),
                                      cmd("RESTORE"), cmd("IMPROVE")]),
    "settings": session(0, three, [cmd("SET ERR", 4), cmd("SET STR", 2), cmd("SET PRI", 3),
                                   cmd("SET EPS", 1e-10), cmd("SHOW"), cmd("MIGRAD")]),
    "nan_region": session(1, three, [cmd("MIGRAD"), cmd("MINOS"), cmd("SEEK")]),
    "inf_region": session(2, three, [cmd("SIMPLEX"), cmd("MIGRAD")]),
    "flat": session(4, three, [cmd("MIGRAD"), cmd("HESSE")]),
    "wide_page": session(0, three, [cmd("SET WID", 1e10), cmd("SHOW COV"), cmd("SCAN"),
                                    cmd("MIGRAD"), cmd("VDCONTOUR", 1, 2, 100)]),
    "long_page": session(0, three, [cmd("SET LIN", 1e10), cmd("CONTOUR", 1, 2),
                                    cmd("SCAN", 1, 1e10)]),
    "huge_limits": session(0, [parm(1, 1, 1, (-1e308, 1e308)), parm(2, 1e300, 1, (-1e301, 1e301))],
                           [cmd("SET LIM", 1, -1e308, 1e308), cmd("SET PAR", 1, 1e308),
                            cmd("MIGRAD")]),
    # Batches by the caller's evaluator (first byte 243: function 0), and by
    # one that gives up at its 15th point (252).
    "batches": session(243, three, [cmd("MIGRAD"), cmd("HESSE"), cmd("MINOS"),
                                    cmd("VDCONTOUR", 1, 2, 6)]),
    "batches_failing": session(252, three, [cmd("MIGRAD"), cmd("HESSE"), cmd("MIGRAD")]),
    "help": session(0, [], [cmd("HELP"), cmd("HELP SET"), cmd("HELP SHOW"), cmd("SHOW")]),
}

regress = {
    # SET WIDTH 1e10 and SET LINES 1e10, then the reports that read them.
    "issue_page_settings": session(0, three, [cmd("MIGRAD"), cmd("SET WID", 1e10),
                                              cmd("SET LIN", 1e10), cmd("SHOW COV"),
                                              cmd("SCAN"), cmd("CONTOUR", 1, 2),
                                              cmd("VDCONTOUR", 1, 2, 8)]),
    # Limits whose span overflows, on every route, then MIGRAD.
    "issue_span_limits": session(0, [parm(1, 1, 1, (-1e308, 1e308)), parm(2, 0, 1)],
                                 [cmd("SET LIM", 2, -1e308, 1e308), cmd("SET LIM", 0, -1e308, 1e308),
                                  cmd("MIGRAD")]),
    # A midpoint that overflows, and a value beyond the limits whose
    # transform does.
    "issue_midpoint_transform": session(0, [parm(1, 1e300, 1, (1e308, 1.7e308)),
                                            parm(2, -0.75e308, 1, (-1e308, -0.5e308))],
                                        [cmd("SET PAR", 2, 1.7e308), cmd("MIGRAD")]),
    # The fuzzer's findings on print levels and page lengths at the ends of
    # the integer range, on a problem where they reach the code they broke.
    "issue_print_levels": session(0, three, [cmd("SET PRI", -2147483648.0), cmd("MIGRAD"),
                                             cmd("MINOS"), cmd("VDCONTOUR", 1, 2, 6),
                                             cmd("SET PRI", float("-inf")), cmd("FIX", 3),
                                             cmd("MINOS"), cmd("RELEASE", 3),
                                             cmd("SET PRI", 2147483647.0), cmd("MINOS")]),
    "issue_page_lengths": session(0, three, [cmd("MIGRAD"), cmd("SET LIN", float("-inf")),
                                             cmd("CONTOUR", 1, 2), cmd("SET LIN", -2147483648.0),
                                             cmd("CONTOUR", 1, 3), cmd("SET LIN", 1e10),
                                             cmd("SCAN"), cmd("CONTOUR", 1, 2)]),
    # Steps whose first internal step is not finite.
    "issue_steps": session(0, [parm(1, 40, float("inf"), (0, 40)), parm(2, -0.0, 1e308),
                               parm(3, 1e308, 1e308)], [cmd("SIMPLEX"), cmd("MIGRAD")]),
}

for folder, files in (("corpus", seeds), ("regress", regress)):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, folder, name), "wb") as f:
            f.write(data)
