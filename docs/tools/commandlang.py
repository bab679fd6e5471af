"""What the engine itself says about its command language, read through the
Python module: which command words it knows, which SET/SHOw options, and
its HELP text.  The command reference is made from these texts and the
tests compare the reference with them, so that the two cannot disagree.

Every probe runs on a fresh, quiet engine without a user function, so that
no command can call one and nothing is written to a file.
"""

import itertools
import string

import veldan

WORDS = ["".join(w) for w in itertools.product(string.ascii_uppercase, repeat=3)]


def _said(command):
    e = veldan.Engine()
    e.run(command)
    return e.last_text


def _known(prefix, unknown):
    e = veldan.Engine()
    found = []
    for w in WORDS:
        e.run(prefix + w)
        if unknown not in e.last_text:
            found.append(w)
    return found


def commands():
    """The three-letter keys of every command word the executor knows."""
    return _known("", "UNKNOWN COMMAND IGNORED")


def options():
    """The three-letter keys of every option SHOw knows (every SET option
    has a SHOw form)."""
    return _known("SHOW ", "IS UNKNOWN.")


def help_topics():
    """The topics HELP has a block for: three-letter keys, and MINI and MINO
    (MIN alone is neither)."""
    e = veldan.Engine()
    found = []
    for w in WORDS + ["MINI", "MINO"]:
        e.run("HELP " + w)
        if "Unknown VELDAN command" not in e.last_text:
            found.append(w)
    return [w for w in found if w != "MIN"]


def help_text(topic=None):
    """HELP's lines: the list of commands, or the block of one topic."""
    return _said("HELP" if topic is None else "HELP " + topic)


def option_list():
    """The option list that SET and SHOw print when asked for it."""
    return _said("SHOW SET")


def syntax_tokens(line):
    """The argument tokens of a syntax line, <required> and [optional], each
    once, in order."""
    seen = []
    word = ""
    depth = None
    for ch in line:
        if depth is None and ch in "<[":
            depth, word = ch, ch
        elif depth is not None:
            word += ch
            if (depth, ch) in (("<", ">"), ("[", "]")):
                if word not in seen:
                    seen.append(word)
                depth = None
    return seen
