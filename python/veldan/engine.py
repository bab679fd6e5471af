"""The Engine: one fit, with its own parameters, minimum, settings and reports."""

import math
import numbers
import os
import sys
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _core

__all__ = ["Engine", "Param", "Result", "Matrix", "CommandError"]

_NAMELEN = 10
_STATUS_WORDS = {
    0: "done",
    1: "blank command",
    3: "refused: unknown command or unusable argument",
    4: "goal missed",
    5: "abandoned: the user function raised",
    10: "END",
    11: "EXIT or STOP",
    12: "RETURN",
}
_COVSTAT_WORDS = {
    0: "not calculated",
    1: "approximation only",
    2: "forced positive-definite",
    3: "accurate",
}


class CommandError(RuntimeError):
    """A command the engine refused (status 3), with the engine's own words."""


@dataclass(frozen=True)
class Param:
    """One parameter as the engine holds it now (plain, picklable data).

    error is the parabolic error; minos_lower (<= 0) and minos_upper (>= 0)
    are the MINOS errors, 0 until MINOS has run for the parameter; lower and
    upper are None when the parameter has no limits.
    """

    number: int
    name: str
    value: float
    error: float
    lower: Optional[float]
    upper: Optional[float]
    fixed: bool
    constant: bool
    minos_lower: float
    minos_upper: float
    global_cc: float

    @property
    def variable(self):
        return not (self.fixed or self.constant)


@dataclass(frozen=True)
class Result:
    """The engine's status after a command (plain, picklable data).

    minimum is the lowest function value found, edm the estimated distance
    to the minimum (both NaN while the engine has none), up the error
    definition; nvar and ndef count the variable and the defined parameters; covstat 0 no matrix, 1
    approximate, 2 forced positive-definite, 3 accurate; minstat 1
    converged, -1 failed, 0 undetermined.  ncalls counts every call of the
    user function so far, ncalls_command those of the last command.  valid
    is true only for a converged minimum with an accurate matrix.
    """

    status: int
    minimum: float
    edm: float
    up: float
    nvar: int
    ndef: int
    covstat: int
    minstat: int
    ncalls: int
    ncalls_command: int
    cstatus: str
    fromop: str
    values: Tuple[float, ...] = ()
    errors: Tuple[float, ...] = ()
    names: Tuple[str, ...] = ()

    @property
    def valid(self):
        return self.minstat == 1 and self.covstat == 3

    @property
    def matrix(self):
        return _COVSTAT_WORDS.get(self.covstat, str(self.covstat))

    def __str__(self):
        return (
            f"{self.fromop or '-'} {self.cstatus or ''}: minimum {self.minimum:.10g}, "
            f"EDM {self.edm:.3g}, UP {self.up:g}, matrix {self.matrix}, "
            f"{self.ncalls} calls ({'valid' if self.valid else 'not valid'})"
        )


class Matrix:
    """A square matrix of the variable parameters with their names.

    Rows and columns follow the parameters' numbers.  Index it with two
    names, two positions or anything numpy takes; np.asarray(m) is the
    array itself.
    """

    def __init__(self, values, names):
        self.values = np.asarray(values, dtype=float)
        self.names = tuple(names)

    def __array__(self, dtype=None):
        return self.values if dtype is None else self.values.astype(dtype)

    def _pos(self, key):
        if isinstance(key, str):
            try:
                return self.names.index(key)
            except ValueError:
                raise KeyError(f"no variable parameter named {key!r} in the matrix") from None
        return key

    def __getitem__(self, key):
        if isinstance(key, tuple):
            return self.values[tuple(self._pos(k) for k in key)]
        return self.values[self._pos(key)]

    @property
    def shape(self):
        return self.values.shape

    def __len__(self):
        return len(self.names)

    def __eq__(self, other):
        return (
            isinstance(other, Matrix)
            and self.names == other.names
            and np.array_equal(self.values, other.values)
        )

    def __repr__(self):
        w = max([10] + [len(n) for n in self.names])
        lines = [" " * w + "".join(f"{n:>13}" for n in self.names)]
        for n, row in zip(self.names, self.values):
            lines.append(f"{n:>{w}}" + "".join(f"{v:13.5g}" for v in row))
        return "\n".join(lines)


def _real(what, v):
    if isinstance(v, bool) or not isinstance(v, numbers.Real):
        raise TypeError(f"{what} must be a real number, not {type(v).__name__}")
    v = float(v)
    if not math.isfinite(v):
        raise ValueError(f"{what} must be finite, not {v}")
    return v


class Engine:
    """One fit of the user function fcn over named parameters.

    fcn takes a numpy array of the parameter values, in the order they were
    defined (fixed ones and constants included), and returns a float.  The
    array is the engine's own, read-only and reused from call to call: copy
    it to keep it.  grad, when given, takes the same array and returns the
    first derivatives; it makes SET GRAdient possible (set_gradient()).

    A cost function carrying an errordef (the cost classes of this package:
    1 for least squares, 0.5 for a negative log-likelihood) sets the error
    definition UP for you.

    output: None (quiet: nothing is printed, print level -1), "stdout" (the
    engine's reports go to sys.stdout) or "text" (they are kept; read them
    with text).  printlevel: the engine's print level (-1 to 3); by default
    -1 when quiet and the engine's own default 1 otherwise.

    map: see set_map(); the engine's independent points evaluated side by
    side.

    Every Engine is independent of every other; an engine's user function
    may fit with another engine, not with its own.
    """

    def __init__(self, fcn=None, grad=None, *, title=None, output=None, printlevel=None, map=None):
        if fcn is not None and not callable(fcn):
            raise TypeError("fcn must be callable")
        if grad is not None and not callable(grad):
            raise TypeError("grad must be callable")
        if output not in (None, "stdout", "text"):
            raise ValueError('output must be None, "stdout" or "text"')
        self._core = _core.Core()
        self.fcn = fcn
        self.grad = grad
        self._output = output
        self._text = []
        self._last = ""
        self._names = {}  # name -> external number
        self._constants = set()
        self._printlevel = 1  # the engine's own default
        self._flush()
        if title is not None:
            self.title(title)
        if printlevel is None and output is None:
            printlevel = -1
        if printlevel is not None:
            self.printlevel = printlevel
        up = getattr(fcn, "errordef", None)
        if up is not None and up != 1:
            self.run("SET ERRDEF", up)
        self._map = None
        if map is not None:
            self.set_map(map)

    def set_map(self, map):
        """Evaluate the engine's independent points through map, or one by
        one again with None.

        map(fcn, points) must return the values of fcn at the points, in
        their order: an Executor's map, or for a dask cluster
        lambda f, xs: client.gather(client.map(f, xs)).  The points are
        those of a gradient's steps and of the second-derivative matrix;
        every result, printed line and call count stays what it is one by
        one.  fcn is then called side by side (and, in other processes,
        must be picklable), each point an array of its own."""
        if map is not None and not callable(map):
            raise TypeError("map must be callable: map(fcn, points) -> values")
        if not self._core.set_map(map):
            raise NotImplementedError("this build of the engine has no batch evaluator")
        self._map = map

    @property
    def map(self):
        return self._map

    # -- output ---------------------------------------------------------

    def _flush(self):
        t = self._core.take_text()
        self._last = t
        if not t:
            return
        if self._output == "stdout":
            sys.stdout.write(t)
        elif self._output == "text":
            self._text.append(t)

    @property
    def output(self):
        """None (quiet), "stdout" or "text"; the print level stays as it is."""
        return self._output

    @output.setter
    def output(self, where):
        if where not in (None, "stdout", "text"):
            raise ValueError('output must be None, "stdout" or "text"')
        self._output = where

    @property
    def text(self):
        """Everything the engine reported while output was "text"."""
        return "".join(self._text)

    def clear_text(self):
        self._text = []

    @property
    def last_text(self):
        """What the last call made the engine write, whatever output is."""
        return self._last

    @property
    def printlevel(self):
        return self._printlevel

    @printlevel.setter
    def printlevel(self, level):
        level = int(level)
        if not -1 <= level <= 3:
            raise ValueError("the print level runs from -1 to 3")
        self._printlevel = level
        self.run("SET PRINTOUT", level)

    def title(self, text):
        if not isinstance(text, str):
            raise TypeError("the title must be a str")
        try:
            self._core.title(text)
        finally:
            self._flush()

    # -- parameters -----------------------------------------------------

    def define(self, name, value, step=None, limits=None):
        """Define (or redefine) a parameter: name (at most 10 characters),
        start value, step (default 10% of the value, or 0.1 for 0; a step
        of 0 makes a constant) and limits (lower, upper), or None for none.
        """
        if not isinstance(name, str):
            raise TypeError(f"a parameter name must be a str, not {type(name).__name__}")
        if not name.strip():
            raise ValueError("a parameter name must not be blank")
        if name != name.rstrip():
            # The engine pads names with blanks: "a " would be "a".
            raise ValueError(f"parameter name {name!r} ends in blanks")
        if len(name) > _NAMELEN:
            raise ValueError(f"parameter name {name!r} is longer than {_NAMELEN} characters")
        if not name.isprintable() or not name.isascii():
            raise ValueError(f"parameter name {name!r} holds characters that cannot be printed")
        value = _real(f"the start value of {name!r}", value)
        if step is None:
            step = 0.1 * abs(value) if value != 0 else 0.1
        step = _real(f"the step of {name!r}", step)
        if step < 0:
            raise ValueError(f"the step of {name!r} must not be negative")
        lo = hi = 0.0
        if limits is not None:
            try:
                lo, hi = limits
            except (TypeError, ValueError):
                raise TypeError("limits must be a pair (lower, upper) or None") from None
            lo = _real(f"the lower limit of {name!r}", lo)
            hi = _real(f"the upper limit of {name!r}", hi)
            if not lo < hi:
                raise ValueError(f"the limits of {name!r} must have lower < upper")
        number = self._names.get(name)
        if number is None:
            number = len(self._names) + 1
            if number > _core.maxpar:
                raise ValueError(f"an engine holds at most {_core.maxpar} parameters")
        try:
            err = self._core.define(number, name, value, step, lo, hi)
        finally:
            self._flush()
        if err != 0:
            raise ValueError(f"the engine refused parameter {name!r}: {self._last.strip()}")
        self._names[name] = number
        if step == 0:
            self._constants.add(name)
        else:
            self._constants.discard(name)
        return self

    def number(self, name):
        """The external number of a parameter (1 for the first defined)."""
        if isinstance(name, str):
            try:
                return self._names[name]
            except KeyError:
                raise KeyError(f"no parameter named {name!r}") from None
        if isinstance(name, numbers.Integral) and not isinstance(name, bool):
            if 1 <= name <= len(self._names):
                return int(name)
            raise KeyError(f"no parameter number {name}")
        raise TypeError(f"a parameter is named by a str, not {type(name).__name__}")

    @property
    def names(self):
        return tuple(self._names)

    def params(self):
        """Every parameter as a Param, in the order of definition."""
        out = []
        for t in self._core.params():
            number, name, value, error, lo, hi, internal, ep, em, gcc = t
            if internal == -1:
                continue
            constant = name in self._constants
            limited = not (lo == 0 and hi == 0)
            out.append(
                Param(
                    number=number,
                    name=name,
                    value=value,
                    error=error,
                    lower=lo if limited else None,
                    upper=hi if limited else None,
                    fixed=internal == 0 and not constant,
                    constant=constant,
                    minos_lower=em,
                    minos_upper=ep,
                    global_cc=gcc,
                )
            )
        return out

    def param(self, name):
        k = self.number(name)
        for p in self.params():
            if p.number == k:
                return p
        raise KeyError(f"no parameter {name!r}")

    def __getitem__(self, name):
        """The value of a parameter."""
        return self.param(name).value

    @property
    def values(self):
        return {p.name: p.value for p in self.params()}

    @property
    def errors(self):
        """The parabolic errors."""
        return {p.name: p.error for p in self.params()}

    @property
    def minos_errors(self):
        """name -> (lower, upper): the MINOS errors, (0, 0) until MINOS ran."""
        return {p.name: (p.minos_lower, p.minos_upper) for p in self.params()}

    def fix(self, *names):
        return self._status(self.run("FIX", *names))

    def release(self, *names):
        return self._status(self.run("RELEASE", *names))

    def set_value(self, name, value):
        """SET PARameter: a new value for a parameter."""
        return self._status(self.run("SET PARAMETER", name, _real("the value", value)))

    def set_limits(self, name, limits=None):
        """SET LIMits: new limits (lower, upper), or None to remove them."""
        if limits is None:
            return self._status(self.run("SET LIMITS", name))
        lo, hi = (_real("a limit", v) for v in limits)
        return self._status(self.run("SET LIMITS", name, lo, hi))

    def set_gradient(self, check=True):
        """SET GRAdient: take first derivatives from grad; with check, only
        when they agree with the engine's own at the current point."""
        return self._status(self.run("SET GRADIENT", 0 if check else 1))

    # -- commands -------------------------------------------------------

    def run(self, command, *args):
        """Run one command of the command language; returns its status (0
        done, 1 blank, 3 refused, 4 goal missed, 10 END, 11 EXIT/STOP, 12
        RETURN).  An argument may be a parameter name; it stands for the
        parameter's number.  An exception raised by the user function ends
        the command and is raised again here."""
        if not isinstance(command, str):
            raise TypeError("a command is a str")
        vals = []
        for a in args:
            if isinstance(a, str):
                vals.append(float(self.number(a)))
            elif isinstance(a, numbers.Real) and not isinstance(a, bool):
                vals.append(float(a))
            else:
                raise TypeError(f"a command argument must be a number, not {type(a).__name__}")
        if command.strip().upper()[:7] == "SET GRA" and self.grad is None:
            raise ValueError("SET GRADIENT needs a gradient function: Engine(fcn, grad=...)")
        try:
            return self._core.command(command, vals, self.fcn, self.grad)
        finally:
            self._flush()

    def _need_fcn(self):
        if self.fcn is None:
            raise ValueError("this engine has no user function")

    def _status(self, code):
        if code == 3:
            raise CommandError(self._last.strip() or "the engine refused the command")
        return code

    def _result(self, code):
        self._status(code)
        return self.status(code)

    def migrad(self, maxcalls=0, tolerance=0):
        self._need_fcn()
        return self._result(self.run("MIGRAD", maxcalls, tolerance))

    def least_squares(self, maxcalls=0, tolerance=0):
        """Fit by least squares: the cost's residuals(p) (veldan.LeastSquares
        has them), minimized as a sum of squares by the engine's
        Levenberg-Marquardt minimizer, with the cost's jacobian(p) (an array
        of one row per residual and one column per parameter) when it has
        one, finite differences otherwise.  Afterwards the engine holds the
        fit as after MIGRAD, and hesse(), minos(), scan() and contour() work
        on the cost itself.  maxcalls and tolerance 0 take the engine's
        defaults; the fit has converged when EDM is below tolerance (1e-12)
        times the residual variance.  A cost that does not give its number of
        residuals as ndata is called once more to learn it."""
        self._need_fcn()
        cost = self.fcn
        resid = getattr(cost, "residuals", None)
        if not callable(resid):
            raise TypeError(
                f"least_squares needs the residuals of the cost: {type(cost).__name__} has no "
                "residuals(p) method (veldan.LeastSquares has one)"
            )
        jac = getattr(cost, "jacobian", None)
        if jac is not None and not callable(jac):
            raise TypeError("the cost's jacobian must be callable: jacobian(p) -> array")
        nres = getattr(cost, "ndata", None)
        if nres is None:
            ps = self.params()
            nres = len(np.atleast_1d(resid(np.array([p.value for p in ps], dtype=float))))
        try:
            code = self._core.least_squares(resid, jac, int(nres), int(maxcalls), float(tolerance))
        finally:
            self._flush()
        return self._result(code)

    def minimize(self, maxcalls=0, tolerance=0):
        """MINImize: MIGRAD, falling back to SIMPLEX when it fails."""
        self._need_fcn()
        return self._result(self.run("MINIMIZE", maxcalls, tolerance))

    def simplex(self, maxcalls=0, tolerance=0):
        self._need_fcn()
        return self._result(self.run("SIMPLEX", maxcalls, tolerance))

    def hesse(self, maxcalls=0):
        self._need_fcn()
        return self._result(self.run("HESSE", maxcalls))

    def minos(self, *names, maxcalls=0):
        """MINOS errors of the named parameters, or of all variable ones."""
        self._need_fcn()
        return self._result(self.run("MINOS", maxcalls, *names))

    def seek(self, maxcalls=0, devs=0):
        self._need_fcn()
        return self._result(self.run("SEEK", maxcalls, devs))

    def improve(self, maxcalls=0):
        self._need_fcn()
        return self._result(self.run("IMPROVE", maxcalls))

    def scan(self, name, npts=41, lower=0, upper=0):
        """SCAn of one parameter, the others held where they are: the grid
        values and function values the engine evaluated, as numpy arrays
        in increasing order of the parameter.  Without a range the grid
        covers the value plus and minus its error (or its limits)."""
        self._need_fcn()
        k = self.number(name)
        npts = int(npts)
        lower, upper = _real("a scan limit", lower), _real("a scan limit", upper)
        try:
            code, x, f = self._core.scan(k, npts, lower, upper, self.fcn, self.grad)
        finally:
            self._flush()
        self._status(code)
        order = np.argsort(x, kind="stable")
        return x[order], f[order]

    def contour(self, x, y, npts=20):
        """VDContour: npts (4 to 101) points of the contour where the
        function, minimized over the other parameters, is the minimum plus
        UP; in order around the closed curve, as two numpy arrays of the
        values of x and y.  Fewer points when the engine found fewer."""
        self._need_fcn()
        kx, ky = self.number(x), self.number(y)
        try:
            code, n, xs, ys = self._core.contour(kx, ky, int(npts), self.fcn, self.grad)
        finally:
            self._flush()
        if n < 0 or code == 3:
            raise CommandError(self._last.strip() or "VDContour refused its arguments")
        return xs, ys

    def save(self):
        """SAVe: the engine's save file (parameter definitions and the
        commands that restore the fit) as text."""
        self._status(self.run("SAVE"))
        return self._core.take_saved()

    def save_file(self, path):
        """Save the fit (title, parameters, error matrix) to a new file at
        path, as SAVe writes it; an existing file is never overwritten."""
        try:
            code, msg = self._core.save_file(os.fspath(path))
        finally:
            self._flush()
        if code != 0:
            raise OSError(f"cannot save to {os.fspath(path)!r}: {msg}")

    def load(self, path):
        """Read a save file back: its parameters replace this engine's (a
        parameter fixed when saved comes back as a constant), its matrix
        becomes the error matrix.  The file holds no function value and no
        setting: UP and the others stay as this engine has them."""
        try:
            code, msg = self._core.load(os.fspath(path))
        finally:
            self._flush()
        if code == 1:
            raise OSError(f"cannot read {os.fspath(path)!r}: {msg}")
        if code != 0:
            raise ValueError(f"{os.fspath(path)!r} is not a save file: {msg}")
        self._names = {}
        self._constants = set()
        for number, name, *_, internal, _ep, _em, _gcc in self._core.params():
            if internal == -1:
                continue
            self._names[name] = number
            if internal == 0:
                self._constants.add(name)
        return self

    # -- matrices and status ----------------------------------------------

    def covariance(self):
        """The covariance matrix of the variable parameters (a Matrix)."""
        m = self._core.covariance()
        names = [p.name for p in self.params() if p.variable]
        return Matrix(m, names[: m.shape[0]])

    def correlation(self):
        c = self.covariance()
        d = np.sqrt(np.diag(c.values))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = c.values / np.outer(d, d)
        r[~np.isfinite(r)] = 0.0
        return Matrix(r, c.names)

    def status(self, code=0):
        """The status read-back as a Result."""
        s = self._core.status()
        ps = self.params()
        return Result(
            status=code,
            minimum=s["amin"],
            edm=s["edm"],
            up=s["up"],
            nvar=s["nvar"],
            ndef=s["ndef"],
            covstat=s["covstat"],
            minstat=s["minstat"],
            ncalls=s["ncalls"],
            ncalls_command=s["ncallscmd"],
            cstatus=s["cstatus"],
            fromop=s["fromop"],
            values=tuple(p.value for p in ps),
            errors=tuple(p.error for p in ps),
            names=tuple(p.name for p in ps),
        )

    # -- text -------------------------------------------------------------

    def __repr__(self):
        ps = self.params()
        if not ps:
            return "<veldan.Engine: no parameters>"
        w = max(10, max(len(p.name) for p in ps))
        head = (
            f"  no  {'name':<{w}}  {'value':>13}  {'error':>11}  {'minos-':>11}"
            f"  {'minos+':>11}  {'limits':<25}  state"
        )
        lines = [head]
        for p in ps:
            lim = "" if p.lower is None else f"[{p.lower:.6g}, {p.upper:.6g}]"
            state = "constant" if p.constant else "fixed" if p.fixed else ""
            mn = f"{p.minos_lower:11.4g}" if p.minos_lower else " " * 11
            mp = f"{p.minos_upper:+11.4g}" if p.minos_upper else " " * 11
            err = f"{p.error:11.4g}" if p.variable else " " * 11
            lines.append(
                f"{p.number:4d}  {p.name:<{w}}  {p.value:13.7g}  {err}  {mn}  {mp}  {lim:<25}  {state}"
            )
        return "\n".join(line.rstrip() for line in lines)

    __str__ = __repr__
