"""The Engine: one fit, with its own parameters, minimum, settings and reports."""

import copy as _copy
import inspect
import math
import numbers
import os
import sys
import warnings
from dataclasses import dataclass, replace
from typing import (
    Any,
    Callable,
    Dict,
    Iterable,
    List,
    Mapping,
    Optional,
    Sequence,
    Set,
    Tuple,
    Union,
    overload,
)

import numpy as np
import numpy.typing as npt

from . import _cl, _core, _grad, _html

__all__ = ["Engine", "Param", "Result", "Matrix", "CommandError", "FitWarning", "GradientError"]

FloatArray = npt.NDArray[np.float64]
PathLike = Union[str, "os.PathLike[str]"]
MapFunction = Callable[[Callable[[FloatArray], float], List[FloatArray]], Iterable[float]]

_NAMELEN = 10
_F32_01 = float(np.float32(0.1))  # the engine's default tolerance factor
_F32_0001 = float(np.float32(0.001))  # MIGRAD's EDM target per unit tolerance

_COVSTAT_WORDS = {
    0: "not calculated",
    1: "approximation only",
    2: "forced positive-definite",
    3: "accurate",
}

# Commands whose first three letters say that they call the user function.
_CALLS_FCN = {
    "MIN", "SEE", "SIM", "MIG", "SCA", "CON", "HES", "IMP", "CAL", "END", "EXI", "RET",
    "STO", "VDC", "JUM",
}  # fmt: skip
# Commands that leave the MINOS errors as they are (or only recompute them):
# after any other command a MINOS error that failed is no longer known to
# have failed, since the engine may have reset it to 0, "not computed".
_KEEPS_MINOS = {"MIG", "MINI", "HES", "SIM", "SEE", "SCA", "SHO", "SAV", "HEL", "TOP"}
_KEEPS_MINOS_SET = {"PRI", "STR", "WAR", "NOW", "TIT", "WID", "LIN", "EPS", "OUT", "PAG"}


class CommandError(RuntimeError):
    """A command the engine refused (status 3), with the engine's own words."""


class GradientError(ValueError):
    """A cost's gradient that disagrees with its values: the engine's check
    of the first gradient found the parameters named in the message.  The
    engine goes on with its own derivatives; nothing else of it changed."""


class FitWarning(UserWarning):
    """A fit that ended doubtfully: not converged, a call limit, an error
    matrix that is not accurate, an EDM above its target, a parameter at a
    limit, a MINOS error that failed or ran into a limit.

    Issued through the warnings module whatever the engine's output setting;
    the message names the command and the causes.  Silence it with
    ``warnings.simplefilter("ignore", veldan.FitWarning)``, or make it an
    error with ``"error"``.
    """


@dataclass(frozen=True)
class Param:
    """One parameter as the engine holds it now (plain, picklable data).

    Attributes
    ----------
    number : int
        The external number (1 for the first parameter).
    name : str
        The name.
    value : float
        The value.
    error : float
        The parabolic error (0 for a fixed parameter or a constant).
    lower, upper : float or None
        The limits, None when the parameter has none.
    fixed : bool
        Fixed for now (FIX); it can be released.
    constant : bool
        Defined with step 0: never variable.
    minos_lower, minos_upper : float
        The MINOS errors (<= 0 and >= 0).  0 while MINOS has not run for the
        parameter; NaN when it ran and the error could not be found: the
        interval is cut by a limit or the search failed (the statuses say
        which).
    global_cc : float
        The global correlation coefficient.
    at_limit : bool
        The value sits at one of its limits.
    minos_lower_status, minos_upper_status : str
        "not run", "valid", "at limit" (the interval is cut by the limit on
        that side) or "failed" (no crossing found within the calls).
    minos_cl : float or None
        The confidence level the MINOS errors were asked for with
        ``minos(..., cl=...)``; None for errors at the engine's UP.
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
    at_limit: bool = False
    minos_lower_status: str = "not run"
    minos_upper_status: str = "not run"
    minos_cl: Optional[float] = None

    @property
    def variable(self) -> bool:
        """Neither fixed nor a constant."""
        return not (self.fixed or self.constant)

    @property
    def minos_interval(self) -> Tuple[float, float]:
        """The MINOS interval (value + minos_lower, value + minos_upper);
        a side cut by a limit ends at the limit, a side not run or failed is
        NaN."""

        def end(status: str, err: float, limit: Optional[float]) -> float:
            if status == "valid":
                return self.value + err
            if status == "at limit" and limit is not None:
                return limit
            return math.nan

        return (
            end(self.minos_lower_status, self.minos_lower, self.lower),
            end(self.minos_upper_status, self.minos_upper, self.upper),
        )


@dataclass(frozen=True)
class Result:
    """The engine's status after a command (plain, picklable data).

    Attributes
    ----------
    status : int
        The command's status: 0 done, 4 goal missed, ...
    minimum : float
        The lowest function value found (NaN while there is none).
    edm : float
        The estimated distance to the minimum (NaN while there is none).
    up : float
        The error definition UP.
    nvar, ndef : int
        The variable and the defined parameters.
    covstat : int
        The error matrix: 0 none, 1 approximate, 2 forced positive-definite,
        3 accurate.
    minstat : int
        The last minimization: 1 converged, -1 failed, 0 undetermined.
    ncalls : int
        Every call of the user function so far.
    ncalls_command : int
        Those of the last command.
    cstatus, fromop : str
        The outcome and the operation that last changed the fit
        ("CONVERGED", "MIGRAD", ...).
    values, errors, names : tuple
        The parameters' values, parabolic errors and names.
    edm_target : float or None
        The EDM the last MIGRAD aimed below (None when no MIGRAD ran).
    call_limit : bool
        The command stopped at its call limit.
    at_limit : tuple of str
        The variable parameters at one of their limits.
    minos_at_limit, minos_failed : tuple of str
        The parameters whose MINOS interval is cut by a limit, or whose
        MINOS search failed.
    degenerate : tuple of str
        When the error matrix had to be forced positive-definite: the
        parameters of the combination along which the function hardly
        changes (their parabolic errors mean nothing).
    problems : tuple of str
        What makes the fit doubtful, in words; the FitWarning says the same.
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
    edm_target: Optional[float] = None
    call_limit: bool = False
    at_limit: Tuple[str, ...] = ()
    minos_at_limit: Tuple[str, ...] = ()
    minos_failed: Tuple[str, ...] = ()
    problems: Tuple[str, ...] = ()
    degenerate: Tuple[str, ...] = ()

    @property
    def valid(self) -> bool:
        """A converged minimum with an accurate error matrix and no variable
        parameter at a limit (where its parabolic error means nothing)."""
        return self.minstat == 1 and self.covstat == 3 and not self.at_limit

    @property
    def converged(self) -> bool:
        """The last minimization converged."""
        return self.minstat == 1

    @property
    def accurate(self) -> bool:
        """The error matrix is accurate."""
        return self.covstat == 3

    @property
    def forced_posdef(self) -> bool:
        """The error matrix had to be forced positive-definite."""
        return self.covstat == 2

    @property
    def edm_above_target(self) -> bool:
        """The EDM is above what the last MIGRAD aimed for (a minimum that
        machine accuracy, not convergence, ended)."""
        return self.edm_target is not None and self.edm > self.edm_target

    @property
    def doubtful(self) -> bool:
        """Anything in problems."""
        return bool(self.problems)

    @property
    def matrix(self) -> str:
        """The state of the error matrix in words."""
        return _COVSTAT_WORDS.get(self.covstat, str(self.covstat))

    def __str__(self) -> str:
        return (
            f"{self.fromop or '-'} {self.cstatus or ''}: minimum {self.minimum:.10g}, "
            f"EDM {self.edm:.3g}, UP {self.up:g}, matrix {self.matrix}, "
            f"{self.ncalls} calls ({'valid' if self.valid else 'not valid'})"
            + "".join(f"\n  {p}" for p in self.problems)
        )

    def _repr_html_(self) -> str:
        return _html.result(self)

    def _repr_pretty_(self, p: Any, cycle: bool) -> None:
        p.text(str(self))


class Matrix:
    """A square matrix of the variable parameters with their names.

    Rows and columns follow the parameters' numbers.  Index it with two
    names, two positions or anything numpy takes; ``np.asarray(m)`` is the
    array itself.

    Parameters
    ----------
    values : array_like
        The square matrix.
    names : sequence of str
        The name of each row (and column).
    """

    def __init__(self, values: npt.ArrayLike, names: Sequence[str]):
        self.values = np.asarray(values, dtype=float)
        self.names = tuple(names)

    def __array__(self, dtype: Any = None) -> FloatArray:
        return self.values if dtype is None else self.values.astype(dtype)

    def _pos(self, key: Any) -> Any:
        if isinstance(key, str):
            try:
                return self.names.index(key)
            except ValueError:
                raise KeyError(f"no variable parameter named {key!r} in the matrix") from None
        return key

    def __getitem__(self, key: Any) -> Any:
        if isinstance(key, tuple):
            return self.values[tuple(self._pos(k) for k in key)]
        return self.values[self._pos(key)]

    @property
    def shape(self) -> Tuple[int, ...]:
        """The shape of the matrix."""
        return tuple(self.values.shape)

    def __len__(self) -> int:
        return len(self.names)

    def __eq__(self, other: object) -> bool:
        return (
            isinstance(other, Matrix)
            and self.names == other.names
            and np.array_equal(self.values, other.values)
        )

    __hash__ = None  # type: ignore[assignment]

    def correlation(self) -> "Matrix":
        """The correlation matrix of this (covariance) matrix.

        Returns
        -------
        Matrix
            values[i, j] / sqrt(values[i, i] values[j, j]); 0 where a
            diagonal element is 0.
        """
        d = np.sqrt(np.abs(np.diag(self.values)))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = self.values / np.outer(d, d)
        r[~np.isfinite(r)] = 0.0
        return Matrix(r, self.names)

    def __repr__(self) -> str:
        w = max([10] + [len(n) for n in self.names])
        lines = [" " * w + "".join(f"{n:>13}" for n in self.names)]
        for n, row in zip(self.names, self.values):
            lines.append(f"{n:>{w}}" + "".join(f"{v:13.5g}" for v in row))
        return "\n".join(lines)

    def _repr_html_(self) -> str:
        return _html.matrix(self)

    def _repr_pretty_(self, p: Any, cycle: bool) -> None:
        p.text(repr(self))


def _real(what: str, v: Any) -> float:
    if isinstance(v, bool) or not isinstance(v, numbers.Real):
        raise TypeError(f"{what} must be a real number, not {type(v).__name__}")
    x = float(v)
    if not math.isfinite(x):
        raise ValueError(f"{what} must be finite, not {x}")
    return x


def _check_name(name: Any, what: str = "a parameter name") -> str:
    if not isinstance(name, str):
        raise TypeError(f"{what} must be a str, not {type(name).__name__}")
    if not name.strip():
        raise ValueError(f"{what} must not be blank")
    if name != name.rstrip():
        # The engine pads names with blanks: "a " would be "a".
        raise ValueError(f"parameter name {name!r} ends in blanks")
    if len(name) > _NAMELEN:
        raise ValueError(f"parameter name {name!r} is longer than {_NAMELEN} characters")
    if not name.isprintable() or not name.isascii():
        raise ValueError(f"parameter name {name!r} holds characters that cannot be printed")
    return name


def _fcn_names(fcn: Any) -> Optional[Tuple[str, ...]]:
    """The parameter names a function declares (the cost classes' names),
    checked as engine names; None for a plain fcn(x)."""
    given = getattr(fcn, "names", None)
    if given is None or isinstance(given, str):
        return None
    try:
        names: Tuple[str, ...] = tuple(given)
    except TypeError:
        return None
    if not names:
        return None
    for n in names:
        _check_name(n, "a name of the cost's parameters")
    if len(set(names)) != len(names):
        raise ValueError("the cost names a parameter twice")
    if len(names) > _core.maxpar:
        raise ValueError(f"an engine holds at most {_core.maxpar} parameters, the cost has {len(names)}")
    return names


def _word(command: str) -> Tuple[str, str]:
    w = command.strip().upper().split()
    return (w[0] if w else ""), (w[1] if len(w) > 1 else "")


class Engine:
    """One fit of a user function or cost over named parameters.

    Parameters
    ----------
    fcn : callable, optional
        The function to minimize: ``fcn(x) -> float`` with x a numpy array
        of the parameter values (fixed ones and constants included).  The
        array is the engine's own, read-only and reused from call to call:
        copy it to keep it.  A cost of this package (or any function with a
        ``names`` attribute) is called with its parameters in the order of
        its names, whatever order they are defined in; a plain function gets
        them in the order of definition.
    grad : callable, optional
        ``grad(x)`` -> the first derivatives; makes :meth:`set_gradient`
        possible.  A cost that has a gradient (its model's derivatives were
        given with ``grad=``) brings its own: MIGRAD and MINImize then take
        it, once the engine's check of the first one at the start point
        has passed (a :class:`GradientError` naming the parameters when it
        does not).
    title : str, optional
        The title of the problem.
    output : {None, "stdout", "text"}
        None (quiet: nothing is printed, print level -1), "stdout" (the
        engine's reports go to sys.stdout) or "text" (they are kept; read
        them with :attr:`text`).
    printlevel : int, optional
        The engine's print level (-1 to 3); by default -1 when quiet and the
        engine's own default 1 otherwise.
    map : callable, optional
        See :meth:`set_map`.
    **values : float
        Start values by name: ``Engine(cost, a=1.0, b=0.5)`` defines a and b
        with default steps (see :meth:`define`) and the cost's limits.  The
        names of the other arguments (fcn, grad, title, output, printlevel,
        map) are the Engine's own: define parameters of those names with
        :meth:`define`.

    Raises
    ------
    ValueError
        For a value of a parameter the cost does not have.

    Notes
    -----
    A cost carrying an errordef (1 for least squares, 0.5 for a negative
    log-likelihood) sets the error definition UP.  With a cost that names
    its parameters every one of them must be defined before a command
    calls it; a name the cost does not have is refused at once.

    A fit that ends doubtfully issues a :class:`FitWarning`.  Every Engine
    is independent of every other; ``copy.copy(engine)`` is a new engine
    with a copy of this one's whole state.  An engine's user function may
    fit with another engine, not with its own.
    """

    def __init__(
        self,
        fcn: Optional[Callable[..., Any]] = None,
        grad: Optional[Callable[..., Any]] = None,
        *,
        title: Optional[str] = None,
        output: Optional[str] = None,
        printlevel: Optional[int] = None,
        map: Optional[MapFunction] = None,
        **values: float,
    ):
        if fcn is not None and not callable(fcn):
            raise TypeError("fcn must be callable")
        if grad is not None and not callable(grad):
            raise TypeError("grad must be callable")
        if output not in (None, "stdout", "text"):
            raise ValueError('output must be None, "stdout" or "text"')
        self._cost_names = _fcn_names(fcn)
        if self._cost_names is not None:
            unknown = [n for n in values if n not in self._cost_names]
            if unknown:
                raise ValueError(
                    f"the cost has no parameter {', '.join(_reprs(unknown))}; its parameters "
                    f"are {', '.join(self._cost_names)}"
                )
        self._core = _core.Core()
        self._fcn = fcn
        # A cost's own gradient, taken after the check of its first value.
        self._cost_grad = grad is None and _grad.cost_gradient(fcn) is not None
        self.grad = grad if grad is not None else _grad.cost_gradient(fcn)
        self._grad_checked = False
        self._output = output
        self._text: List[str] = []
        self._last = ""
        self._names: Dict[str, int] = {}  # name -> external number
        self._constants: Set[str] = set()
        # name -> (error+, error-, flags) as the last MINOS left them
        self._minos_ran: Dict[str, Tuple[float, float, int]] = {}
        # name -> (the record in _minos_ran it holds with, the Param of its
        # MINOS errors): MINOS errors kept across a change of UP and back,
        # valid as long as that record is (see _at_up).
        self._minos_kept: Dict[str, Tuple[Tuple[float, float, int], Param]] = {}
        self._edm_target: Optional[float] = None
        self._minos_call_limit = False
        self._fitwarnings = True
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
        self._map: Optional[MapFunction] = None
        if map is not None:
            self.set_map(map)
        order = self._cost_names if self._cost_names is not None else tuple(values)
        for name in order:
            if name in values:
                self.define(name, values[name])

    @property
    def fcn(self) -> Optional[Callable[..., Any]]:
        """The user function.  Another one may be set; with a cost that
        names its parameters, it must name the same ones."""
        return self._fcn

    @fcn.setter
    def fcn(self, f: Optional[Callable[..., Any]]) -> None:
        if f is not None and not callable(f):
            raise TypeError("fcn must be callable")
        names = _fcn_names(f)
        if self._cost_names is not None and names is not None and names != self._cost_names:
            raise ValueError(
                f"the new function's parameters ({', '.join(names)}) are not this engine's "
                f"({', '.join(self._cost_names)})"
            )
        self._fcn = f
        if self._cost_grad or self.grad is None:
            self.grad = _grad.cost_gradient(f)
            self._cost_grad = self.grad is not None
            self._grad_checked = False

    def _take_cost_gradient(self) -> None:
        """SET GRAdient once for a cost's own gradient, checked against the
        engine's at the current point; a GradientError when they disagree
        (the engine goes on with its own derivatives)."""
        if not self._cost_grad or self._grad_checked or self.grad is None:
            return
        self.run("SET GRADIENT", 0)
        self._grad_checked = True
        bad = _grad.refused_components(self._last, self._numbers_to_names())
        if bad:
            raise GradientError(bad)

    def _numbers_to_names(self) -> Dict[int, str]:
        return {k: n for n, k in self._names.items()}

    def set_map(self, map: Optional[MapFunction]) -> None:
        """Evaluate the engine's independent points through map, or one by
        one again with None.

        Parameters
        ----------
        map : callable or None
            ``map(fcn, points)`` must return the values of fcn at the
            points, in their order: an Executor's map, or for a dask cluster
            ``lambda f, xs: client.gather(client.map(f, xs))``.

        Raises
        ------
        NotImplementedError
            When this build of the engine has no batch evaluator.

        Notes
        -----
        The points are those of a gradient's steps and of the
        second-derivative matrix; every result, printed line and call count
        stays what it is one by one.  fcn is then called side by side (and,
        in other processes, must be picklable), each point an array of its
        own.
        """
        if map is not None and not callable(map):
            raise TypeError("map must be callable: map(fcn, points) -> values")
        if not self._core.set_map(map):
            raise NotImplementedError("this build of the engine has no batch evaluator")
        self._map = map

    @property
    def map(self) -> Optional[MapFunction]:
        """The map that evaluates the engine's batches, or None."""
        return self._map

    # -- output ---------------------------------------------------------

    def _flush(self) -> None:
        t = self._core.take_text()
        self._last = t
        if not t:
            return
        if self._output == "stdout":
            sys.stdout.write(t)
        elif self._output == "text":
            self._text.append(t)

    @property
    def output(self) -> Optional[str]:
        """None (quiet), "stdout" or "text"; the print level stays as it is."""
        return self._output

    @output.setter
    def output(self, where: Optional[str]) -> None:
        if where not in (None, "stdout", "text"):
            raise ValueError('output must be None, "stdout" or "text"')
        self._output = where

    @property
    def text(self) -> str:
        """Everything the engine reported while output was "text"."""
        return "".join(self._text)

    def clear_text(self) -> None:
        """Forget the kept reports (see :attr:`text`)."""
        self._text = []

    @property
    def last_text(self) -> str:
        """What the last call made the engine write, whatever output is."""
        return self._last

    @property
    def printlevel(self) -> int:
        """The engine's print level, -1 (nothing) to 3 (everything)."""
        return self._printlevel

    @printlevel.setter
    def printlevel(self, level: int) -> None:
        level = int(level)
        if not -1 <= level <= 3:
            raise ValueError("the print level runs from -1 to 3")
        self._printlevel = level
        self.run("SET PRINTOUT", level)

    def title(self, text: str) -> None:
        """Set the title of the problem (at most 50 characters are kept).

        Parameters
        ----------
        text : str
            The title.
        """
        if not isinstance(text, str):
            raise TypeError("the title must be a str")
        try:
            self._core.title(text)
        finally:
            self._flush()

    # -- parameters -----------------------------------------------------

    def define(
        self,
        name: str,
        value: float,
        step: Optional[float] = None,
        limits: Optional[Tuple[float, float]] = None,
    ) -> "Engine":
        """Define (or redefine) a parameter.

        Parameters
        ----------
        name : str
            At most 10 printable characters.  With a cost that names its
            parameters, one of those names: it takes the cost's place for
            it, whatever order the definitions come in.
        value : float
            The start value.
        step : float, optional
            The first step: default 10% of the value, or 0.1 for 0
            (and for a value whose 10% rounds to 0); a step of
            0 makes a constant.
        limits : (float, float), optional
            (lower, upper), or None for the cost's limits of the parameter
            (none when it has none).

        Returns
        -------
        Engine
            This engine, so that definitions chain.

        Raises
        ------
        ValueError
            For a name the cost does not have, a bad value, step or limits,
            or a definition the engine refuses.
        TypeError
            For a name that is not a str, a value that is not a number.
        """
        _check_name(name)
        if self._cost_names is not None and name not in self._cost_names:
            raise ValueError(
                f"the cost has no parameter {name!r}; its parameters are "
                f"{', '.join(self._cost_names)}"
            )
        value = _real(f"the start value of {name!r}", value)
        if step is None:
            # 10% of a value so small that it rounds to 0 would make a
            # constant of it.
            step = 0.1 * abs(value) or 0.1
        step = _real(f"the step of {name!r}", step)
        if step < 0:
            raise ValueError(f"the step of {name!r} must not be negative")
        if limits is None:
            limits = getattr(self._fcn, "limits", {}).get(name) if self._cost_names else None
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
            if self._cost_names is not None:
                number = self._cost_names.index(name) + 1
            else:
                number = len(self._names) + 1
            if number > _core.maxpar:
                raise ValueError(f"an engine holds at most {_core.maxpar} parameters")
        try:
            err = self._core.define(number, name, value, step, lo, hi)
        finally:
            self._flush()
        if err != 0:
            raise ValueError(f"the engine refused parameter {name!r}: {self._last.strip()}")
        self._minos_ran = {}  # a definition resets every MINOS error
        self._names[name] = number
        if step == 0:
            self._constants.add(name)
        else:
            self._constants.discard(name)
        return self

    def number(self, name: Union[str, int]) -> int:
        """The external number of a parameter (1 for the first).

        Parameters
        ----------
        name : str or int
            The parameter's name (or its number, which is checked).

        Returns
        -------
        int
            Its number.

        Raises
        ------
        KeyError
            When there is no such parameter.
        """
        if isinstance(name, str):
            try:
                return self._names[name]
            except KeyError:
                raise KeyError(f"no parameter named {name!r}") from None
        if isinstance(name, numbers.Integral) and not isinstance(name, bool):
            if int(name) in self._names.values():
                return int(name)
            raise KeyError(f"no parameter number {name}")
        raise TypeError(f"a parameter is named by a str, not {type(name).__name__}")

    @property
    def names(self) -> Tuple[str, ...]:
        """The defined parameters' names, in the order of their numbers."""
        return tuple(sorted(self._names, key=self._names.__getitem__))

    def _check_complete(self) -> None:
        if self._cost_names is None:
            return
        missing = [n for n in self._cost_names if n not in self._names]
        if missing:
            raise ValueError(
                f"the cost's parameter{'s' if len(missing) > 1 else ''} "
                f"{', '.join(_reprs(missing))} {'are' if len(missing) > 1 else 'is'} not "
                "defined: define every parameter of the cost before a command calls it"
            )

    def _minos_state(self, name: str, ep: float, em: float, flags: int) -> Tuple[str, str]:
        rec = self._minos_ran.get(name)
        if rec is not None and rec != (ep, em, flags & 6):
            del self._minos_ran[name]  # the engine has computed or reset them since
            rec = None

        def side(err: float, bit: int) -> str:
            if flags & bit:
                return "at limit"
            if err != 0:
                return "valid"
            return "failed" if rec is not None else "not run"

        return side(em, 4), side(ep, 2)

    def params(self) -> List[Param]:
        """Every parameter, in the order of the numbers.

        Returns
        -------
        list of Param
            One Param per defined parameter.
        """
        out = []
        flags = self._core.pflags()
        for t in self._core.params():
            number, name, value, error, lo, hi, internal, ep, em, gcc = t
            if internal == -1:
                continue
            constant = name in self._constants
            limited = not (lo == 0 and hi == 0)
            f = flags[number - 1] if internal > 0 else 0
            if not limited and f & 6:
                # Beyond the 100 errors MINOS searches within, not a limit.
                sl, su = self._minos_state(name, ep, em, f)
                sl = "failed" if f & 4 else sl
                su = "failed" if f & 2 else su
            else:
                sl, su = self._minos_state(name, ep, em, f)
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
                    minos_lower=em if sl in ("valid", "not run") else math.nan,
                    minos_upper=ep if su in ("valid", "not run") else math.nan,
                    global_cc=gcc,
                    at_limit=bool(f & 1),
                    minos_lower_status=sl,
                    minos_upper_status=su,
                )
            )
            kept = self._minos_kept.get(name)
            if kept is not None and self._minos_ran.get(name) is kept[0]:
                k = kept[1]
                out[-1] = replace(
                    out[-1],
                    minos_lower=k.minos_lower,
                    minos_upper=k.minos_upper,
                    minos_lower_status=k.minos_lower_status,
                    minos_upper_status=k.minos_upper_status,
                    minos_cl=k.minos_cl,
                )
        return out

    def _errordef(self) -> float:
        """The rise of one standard deviation: the cost's errordef, or the
        engine's UP for a function without one."""
        d = getattr(self._fcn, "errordef", None)
        return float(d) if d is not None else float(self._core.status()["up"])

    def _at_up(
        self, up: float, action: Callable[[], Any], cl: Optional[float] = None, new: bool = True
    ) -> Any:
        """action() with UP set to up, then UP back as it was.

        SET ERRordef clears every MINOS error, both times; the errors known
        before (and with new those action computes, at the level cl) are
        kept here and shown until the engine would forget them anyway.
        """
        old = float(self._core.status()["up"])
        if up == old:
            return action()
        before = {p.name: p for p in self.params()}
        self.run("SET ERRDEF", up)
        after: Dict[str, Param] = {}
        try:
            return action()
        finally:
            after = {p.name: replace(p, minos_cl=cl) for p in self.params()}
            self.run("SET ERRDEF", old)
            flags = self._core.pflags()
            engine_now = {t[1]: (t[7], t[8], flags[t[0] - 1] & 6) for t in self._core.params()}
            kept: Dict[str, Tuple[Tuple[float, float, int], Param]] = {}
            for name, p in before.items():
                q = after.get(name, p) if new else p
                if (q.minos_lower_status, q.minos_upper_status) == ("not run", "not run"):
                    q = p
                if (q.minos_lower_status, q.minos_upper_status) == ("not run", "not run"):
                    continue
                rec = engine_now.get(name)
                if rec is None:
                    continue
                rec = (rec[0], rec[1], rec[2])  # a record of its own, known by identity
                self._minos_ran[name] = rec
                kept[name] = (rec, q)
            self._minos_kept = kept

    def param(self, name: Union[str, int]) -> Param:
        """One parameter.

        Parameters
        ----------
        name : str or int
            Its name (or number).

        Returns
        -------
        Param
            The parameter as the engine holds it now.
        """
        k = self.number(name)
        for p in self.params():
            if p.number == k:
                return p
        raise KeyError(f"no parameter {name!r}")

    def __getitem__(self, name: Union[str, int]) -> float:
        """The value of a parameter."""
        return self.param(name).value

    @property
    def values(self) -> Dict[str, float]:
        """name -> value."""
        return {p.name: p.value for p in self.params()}

    @property
    def errors(self) -> Dict[str, float]:
        """name -> the parabolic error."""
        return {p.name: p.error for p in self.params()}

    @property
    def minos_errors(self) -> Dict[str, Tuple[float, float]]:
        """name -> (lower, upper): the MINOS errors; (0, 0) until MINOS ran,
        NaN for a side cut by a limit or failed (see :class:`Param`)."""
        return {p.name: (p.minos_lower, p.minos_upper) for p in self.params()}

    def fix(self, *names: Union[str, int]) -> int:
        """FIX parameters: held at their values until released.

        Parameters
        ----------
        *names : str
            The parameters.

        Returns
        -------
        int
            The command's status.
        """
        return self._status(self.run("FIX", *names))

    def release(self, *names: Union[str, int]) -> int:
        """RELease fixed parameters.

        Parameters
        ----------
        *names : str
            The parameters.

        Returns
        -------
        int
            The command's status.
        """
        return self._status(self.run("RELEASE", *names))

    def set_value(self, name: Union[str, int], value: float) -> int:
        """SET PARameter: a new value for a parameter.

        Parameters
        ----------
        name : str
            The parameter.
        value : float
            Its new value.

        Returns
        -------
        int
            The command's status.
        """
        return self._status(self.run("SET PARAMETER", name, _real("the value", value)))

    def set_limits(self, name: Union[str, int], limits: Optional[Tuple[float, float]] = None) -> int:
        """SET LIMits: new limits, or none.

        Parameters
        ----------
        name : str
            The parameter.
        limits : (float, float) or None
            (lower, upper), or None to remove them.

        Returns
        -------
        int
            The command's status.
        """
        if limits is None:
            return self._status(self.run("SET LIMITS", name))
        lo, hi = (_real("a limit", v) for v in limits)
        return self._status(self.run("SET LIMITS", name, lo, hi))

    def set_gradient(self, check: bool = True) -> int:
        """SET GRAdient: take first derivatives from grad.

        Parameters
        ----------
        check : bool
            Only when they agree with the engine's own at the current point.

        Returns
        -------
        int
            The command's status.
        """
        code = self._status(self.run("SET GRADIENT", 0 if check else 1))
        self._grad_checked = True  # a cost's gradient is not checked again
        return code

    # -- commands -------------------------------------------------------

    def run(self, command: str, *args: Union[str, float]) -> int:
        """Run one command of the command language.

        Parameters
        ----------
        command : str
            The command ("MIGRAD", "SET STRATEGY", ...).
        *args : float or str
            Its numeric arguments; a parameter's name stands for its number.

        Returns
        -------
        int
            Its status: 0 done, 1 blank, 3 refused, 4 goal missed, 10 END,
            11 EXIT/STOP, 12 RETURN.

        Notes
        -----
        An exception raised by the user function ends the command and is
        raised again here.  run issues no FitWarning: the fitting methods
        (:meth:`migrad`, ...) do.
        """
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
        first, second = _word(command)
        if first[:3] == "SET" and second[:3] == "GRA" and self.grad is None:
            raise ValueError("SET GRADIENT needs a gradient function: Engine(fcn, grad=...)")
        if first[:3] in _CALLS_FCN:
            self._check_complete()
        keeps = (first[:4] if first[:3] == "MIN" else first[:3]) in _KEEPS_MINOS or (
            first[:3] in ("SET", "SHO") and second[:3] in _KEEPS_MINOS_SET
        )
        if first[:3] == "SHO":
            keeps = True
        try:
            return int(self._core.command(command, vals, self._fcn, self.grad))
        finally:
            if not keeps and first[:4] != "MINO":
                self._minos_ran = {}
            self._flush()

    def _need_fcn(self) -> None:
        if self._fcn is None:
            raise ValueError("this engine has no user function")
        self._check_complete()
        if not self._names:
            # The engine would call the function with no parameter at all
            # and report an empty fit as if it had been tried.
            raise ValueError("no parameter is defined: define one before fitting")

    def _status(self, code: int) -> int:
        if code == 3:
            raise CommandError(self._last.strip() or "the engine refused the command")
        return code

    def _result(self, code: int, what: str) -> Result:
        self._status(code)
        r = self._read(code, what)
        if r.problems and self._fitwarnings:
            warnings.warn(f"{what}: {'; '.join(r.problems)}", FitWarning, stacklevel=3)
        return r

    def migrad(self, maxcalls: int = 0, tolerance: float = 0) -> Result:
        """MIGRAD: the variable-metric minimization.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default, 200 + 100 n + 5 n^2).
        tolerance : float
            The tolerance (0: 0.1 UP); MIGRAD converges when the EDM is below
            0.001 of it.

        Returns
        -------
        Result
            The status after the command.

        Warns
        -----
        FitWarning
            When the fit is doubtful (see :attr:`Result.problems`).
        """
        self._need_fcn()
        self._take_cost_gradient()
        code = self.run("MIGRAD", maxcalls, tolerance)
        self._set_edm_target(tolerance)
        return self._result(code, "MIGRAD")

    def _set_edm_target(self, tolerance: float) -> None:
        if self._core.status()["fromop"] != "MIGRAD":
            return
        tol = float(tolerance) if tolerance > 0 else _F32_01 * self._core.status()["up"]
        self._edm_target = _F32_0001 * tol

    def least_squares(self, maxcalls: int = 0, tolerance: float = 0) -> Result:
        """Fit by least squares: the Levenberg-Marquardt minimizer on the
        cost's residuals.

        The cost's ``residuals(p)`` (:class:`veldan.LeastSquares`,
        :class:`veldan.NormalConstraint` and sums of them have it) is
        minimized as a sum of squares, with the cost's ``jacobian(p)`` (one
        row per residual, one column per parameter) when it has one, finite
        differences otherwise.  Afterwards the engine holds the values, the
        minimum and an error matrix, and :meth:`hesse`, :meth:`minos`,
        :meth:`scan` and :meth:`contour` work on the cost itself, starting
        from the derivative steps a MIGRAD would leave there.

        The errors are the Gauss-Newton ones, from (J^T J)^-1 with J the
        Jacobian of the residuals at the minimum: exact for a model linear
        in its parameters; for a nonlinear one they leave out the residuals'
        second derivatives, and :meth:`hesse` afterwards gives the errors of
        the full second-derivative matrix, as after :meth:`migrad`.  A
        jacobian that disagrees with differences of the residuals ends the
        fit as failed.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default, 500 (n + 1)).
        tolerance : float
            0: the default; the fit has converged when EDM is below
            tolerance (1e-12) times the residual variance.  A looser one
            saves calls (from 1e-8 on, forward differences to the end).

        Returns
        -------
        Result
            The status after the fit.

        Raises
        ------
        TypeError
            When the cost has no residuals (a likelihood), its jacobian is
            not callable, or either gives complex values.

        Warns
        -----
        FitWarning
            When the fit is doubtful, or failed (the call limit, or a
            Gauss-Newton model that the residuals do not follow, as with a
            wrong jacobian).
        """
        self._need_fcn()
        cost = self._fcn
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
            # A cost that does not give its number of residuals is asked once.
            x = np.array([p.value for p in self.params()], dtype=float)
            nres = len(np.atleast_1d(resid(x)))
        try:
            code = self._core.least_squares(resid, jac, int(nres), int(maxcalls), float(tolerance))
        finally:
            self._minos_ran = {}
            self._flush()
        return self._result(code, "LEASTSQ")

    def minimize(self, maxcalls: int = 0, tolerance: float = 0) -> Result:
        """MINImize: MIGRAD, falling back to SIMPLEX when it fails.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default).
        tolerance : float
            The tolerance (0: 0.1 UP).

        Returns
        -------
        Result
            The status after the command.

        Warns
        -----
        FitWarning
            When the fit is doubtful.
        """
        self._need_fcn()
        self._take_cost_gradient()
        code = self.run("MINIMIZE", maxcalls, tolerance)
        self._set_edm_target(tolerance)
        return self._result(code, "MINIMIZE")

    def simplex(self, maxcalls: int = 0, tolerance: float = 0) -> Result:
        """SIMplex: the Nelder-Mead minimization (no error matrix).

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default).
        tolerance : float
            The tolerance on the spread of the simplex (0: 0.1 UP).

        Returns
        -------
        Result
            The status after the command.

        Warns
        -----
        FitWarning
            When it stopped at its call limit, or a parameter is at a limit.
        """
        self._need_fcn()
        return self._result(self.run("SIMPLEX", maxcalls, tolerance), "SIMPLEX")

    def hesse(self, maxcalls: int = 0, *, from_gradient: bool = False) -> Result:
        """HESse: the error matrix from the second derivatives.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default).
        from_gradient : bool
            Take the second derivatives from differences of the gradient
            (the Engine's grad, or its cost's): 2 n + 1 gradients in place of
            HESse's O(n^2) function values, with the same status and report.
            A cost's gradient is first checked as for :meth:`migrad`.

        Returns
        -------
        Result
            The status after the command.

        Warns
        -----
        FitWarning
            When the matrix is not accurate, or the fit is doubtful.
        """
        self._need_fcn()
        if from_gradient:
            return self._result(self._hesse_from_gradient(), "HESSE")
        return self._result(self.run("HESSE", maxcalls), "HESSE")

    def _hesse_from_gradient(self) -> int:
        if self.grad is None:
            raise ValueError(
                "hesse(from_gradient=True) needs a gradient: Engine(fcn, grad=...), or a cost "
                "given its model's derivatives (grad=)"
            )
        self._take_cost_gradient()
        try:
            code = int(self._core.hesse_gradient(self._fcn, self.grad))
        finally:
            self._flush()
        if code == 4:
            # A derivative that is not finite: the engine is as it was.
            raise CommandError(self._last.strip())
        return code

    def minos(
        self,
        *names: str,
        maxcalls: int = 0,
        cl: Optional[float] = None,
        map: Optional[Callable[..., Any]] = None,
    ) -> Result:
        """MINOs: the asymmetric errors of the named parameters, or of all
        variable ones.

        Parameters
        ----------
        *names : str
            The parameters (variable ones); none for all.
        maxcalls : int
            The call limit of each inner minimization (0: the default).
        cl : float, optional
            The confidence level of the intervals: a probability below 1
            (0.9), or a number of standard deviations when 1 or more (2:
            95.45 %).  MINOS then runs at UP = errordef times the chi-square
            quantile of one degree of freedom (2.706 errordef for 0.9), the
            errordef of the cost (the engine's UP for a function without
            one), and UP is set back afterwards.  None: at the engine's UP.
        map : callable, optional
            Run each parameter's analysis on a copy of the engine through
            ``map(run, items)``, which must return ``run(item)`` for every
            item in their order: an Executor's map (threads or processes),
            or for a dask cluster ``lambda f, xs: client.gather(client.map(f,
            xs))``.  In other processes the user function must be picklable.
            Each parameter's errors are then those of MINOS for it alone;
            see :mod:`veldan.parallel`.

        Returns
        -------
        Result
            The status after the command (with cl: as MINOS left it, its up
            the UP MINOS ran at).

        Raises
        ------
        KeyError
            For a name that is not a parameter.
        ValueError
            For a parameter that is not variable, or a cl that is no level.

        Warns
        -----
        FitWarning
            When an error failed, an interval is cut by a limit, or MINOS
            gave up at its call limit.
        """
        self._need_fcn()
        for n in names:
            self.number(n)
        variable = [p.name for p in self.params() if p.variable]
        for n in names:
            if isinstance(n, str) and n not in variable:
                raise ValueError(f"parameter {n!r} is not variable: MINOS has nothing to do for it")
        asked = [self.param(n).name for n in names] if names else variable
        if cl is not None:
            level = _cl.up(cl, self._errordef(), 1)
            return self._at_up(level, lambda: self.minos(*names, maxcalls=maxcalls, map=map), float(cl))  # type: ignore[no-any-return]
        run: Callable[..., int] = self.run
        if map is not None:
            from . import parallel

            run = parallel._minos_runner(self, map)
        if names:
            # One command takes six parameters.
            code = 0
            for i in range(0, len(names), 6):
                c = run("MINOS", maxcalls, *names[i : i + 6])
                code = c if c != 0 else code
        else:
            code = run("MINOS", maxcalls)
        self._minos_call_limit = code == 4
        flags = self._core.pflags()
        for t in self._core.params():
            number, name, *_rest, internal, ep, em, _gcc = t
            if name in asked and internal > 0:
                self._minos_ran[name] = (ep, em, flags[number - 1] & 6)
        try:
            return self._result(code, "MINOS")
        finally:
            self._minos_call_limit = False

    def seek(self, maxcalls: int = 0, devs: float = 0) -> Result:
        """SEEk: a Monte Carlo search for a lower minimum.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default).
        devs : float
            The width of the search in parabolic errors (0: 3).

        Returns
        -------
        Result
            The status after the command.
        """
        self._need_fcn()
        return self._result(self.run("SEEK", maxcalls, devs), "SEEK")

    def improve(self, maxcalls: int = 0) -> Result:
        """IMProve: a search for another, lower minimum.

        Parameters
        ----------
        maxcalls : int
            The call limit (0: the engine's default).

        Returns
        -------
        Result
            The status after the command (4 when no lower minimum was found).
        """
        self._need_fcn()
        return self._result(self.run("IMPROVE", maxcalls), "IMPROVE")

    def scan(
        self, name: Union[str, int], npts: int = 41, lower: float = 0, upper: float = 0
    ) -> Tuple[FloatArray, FloatArray]:
        """SCAn of one parameter, the others held where they are.

        Parameters
        ----------
        name : str
            The parameter (variable).
        npts : int
            The number of points.
        lower, upper : float
            The range; both 0 for the value plus and minus its error (or its
            limits).

        Returns
        -------
        x, f : numpy.ndarray
            The grid values and function values the engine evaluated, in
            increasing order of the parameter.
        """
        self._need_fcn()
        k = self.number(name)
        npts = int(npts)
        lower, upper = _real("a scan limit", lower), _real("a scan limit", upper)
        try:
            code, x, f = self._core.scan(k, npts, lower, upper, self._fcn, self.grad)
        finally:
            self._minos_ran = {}
            self._flush()
        self._status(code)
        order = np.argsort(x, kind="stable")
        return x[order], f[order]

    def contour(
        self, x: Union[str, int], y: Union[str, int], npts: int = 20, cl: Optional[float] = None
    ) -> Tuple[FloatArray, FloatArray]:
        """VDContour: points of the contour where the function, minimized
        over the other parameters, is the minimum plus UP.

        Parameters
        ----------
        x, y : str
            The two parameters.
        npts : int
            The points wanted, 4 to 101.
        cl : float, optional
            The probability the region inside holds, below 1 (0.68, 0.95),
            or a number of standard deviations when 1 or more (the
            probability of that many of one Gaussian, 1: 68.27 %): the
            contour is then at UP = errordef times the chi-square quantile
            of two degrees of freedom (2.30 errordef for 1, 5.99 for 0.95),
            and UP is set back afterwards.  None: at the engine's UP.

        Returns
        -------
        xs, ys : numpy.ndarray
            The points in order around the closed curve; fewer when the
            engine found fewer.
        """
        self._need_fcn()
        kx, ky = self.number(x), self.number(y)
        if cl is not None:
            level = _cl.up(cl, self._errordef(), 2)
            # The contour's own MINOS errors at that UP are no interval of
            # one parameter: the errors known before are kept instead.
            return self._at_up(level, lambda: self.contour(x, y, npts), new=False)  # type: ignore[no-any-return]
        try:
            code, n, xs, ys = self._core.contour(kx, ky, int(npts), self._fcn, self.grad)
        finally:
            self._minos_ran = {}
            self._flush()
        if n < 0 or code == 3:
            raise CommandError(self._last.strip() or "VDContour refused its arguments")
        return xs, ys

    def save(self) -> str:
        """SAVe: the engine's save file as text.

        Returns
        -------
        str
            The parameter definitions and the commands that restore the fit.
        """
        self._status(self.run("SAVE"))
        return str(self._core.take_saved())

    def save_file(self, path: PathLike) -> None:
        """Save the fit (title, parameters, error matrix) to a new file, as
        SAVe writes it; an existing file is never overwritten.

        Parameters
        ----------
        path : str or os.PathLike
            The new file.

        Raises
        ------
        OSError
            When the file cannot be written.
        """
        try:
            code, msg = self._core.save_file(os.fspath(path))
        finally:
            self._flush()
        if code != 0:
            raise OSError(f"cannot save to {os.fspath(path)!r}: {msg}")

    def load(self, path: PathLike) -> "Engine":
        """Read a save file back: its parameters replace this engine's.

        Parameters
        ----------
        path : str or os.PathLike
            The file.

        Returns
        -------
        Engine
            This engine.

        Raises
        ------
        OSError
            When the file cannot be read.
        ValueError
            When it is not a save file, or (with a cost that names its
            parameters) its parameters are not the cost's at their numbers.

        Notes
        -----
        A parameter fixed when saved comes back as a constant; the matrix
        becomes the error matrix.  The file holds no function value and no
        setting: UP and the others stay as this engine has them.
        """
        p = os.fspath(path)
        if self._cost_names is not None:
            scratch = _core.Core()
            code, msg = scratch.load(p)
            if code == 0:
                for number, name, *_rest, internal, _ep, _em, _gcc in scratch.params():
                    if internal == -1:
                        continue
                    want = self._cost_names[number - 1] if number <= len(self._cost_names) else None
                    if want != name:
                        raise ValueError(
                            f"{p!r} defines parameter {number} as {name!r}, but the cost's "
                            f"parameter {number} is {want!r}"
                        )
        try:
            code, msg = self._core.load(p)
        finally:
            self._flush()
        if code == 1:
            raise OSError(f"cannot read {p!r}: {msg}")
        if code != 0:
            raise ValueError(f"{p!r} is not a save file: {msg}")
        self._names = {}
        self._constants = set()
        self._minos_ran = {}
        for number, name, *_, internal, _ep, _em, _gcc in self._core.params():
            if internal == -1:
                continue
            self._names[name] = number
            if internal == 0:
                self._constants.add(name)
        return self

    # -- matrices and status ----------------------------------------------

    def covariance(self) -> Matrix:
        """The covariance matrix of the variable parameters.

        Returns
        -------
        Matrix
            In the order of the parameters' numbers.
        """
        m = self._core.covariance()
        names = [p.name for p in self.params() if p.variable]
        return Matrix(m, names[: m.shape[0]])

    def correlation(self) -> Matrix:
        """The correlation matrix of the variable parameters.

        Returns
        -------
        Matrix
            The covariance divided by the outer product of the errors.
        """
        return self.covariance().correlation()

    def status(self, code: int = 0) -> Result:
        """The status read back as a Result, without a command.

        Parameters
        ----------
        code : int
            The status to put in the Result.

        Returns
        -------
        Result
            What the engine knows of the fit now.
        """
        return self._read(code, None)

    def _read(self, code: int, what: Optional[str]) -> Result:
        s = self._core.status()
        ps = self.params()
        at_limit = tuple(p.name for p in ps if p.variable and p.at_limit)
        m_lim = tuple(
            p.name for p in ps if "at limit" in (p.minos_lower_status, p.minos_upper_status)
        )
        m_fail = tuple(p.name for p in ps if "failed" in (p.minos_lower_status, p.minos_upper_status))
        # SIMPLEX fails only at its call limit, whatever its status word says.
        call_limit = (
            s["cstatus"] == "CALL LIMIT"
            or self._minos_call_limit
            or (what == "SIMPLEX" and s["minstat"] == -1)
        )
        edm_target = self._edm_target
        r = Result(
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
            edm_target=edm_target,
            call_limit=call_limit,
            at_limit=at_limit,
            minos_at_limit=m_lim,
            minos_failed=m_fail,
        )
        combination = ""
        if s["covstat"] == 2:
            degen, combination = _degenerate(self.covariance())
            r = _with(r, (), degenerate=degen)
        probs = _problems(r, ps, what, combination, self._nonfinite_start)
        if probs:
            r = _with(r, probs)
        return r

    def _nonfinite_start(self) -> str:
        """Why the cost is not finite at the start values: the values, and
        the parameter whose move by its step alone makes the cost finite
        (the user function is called here, outside the engine's count)."""
        ps = self.params()
        where = ", ".join(f"{p.name} = {p.value:.6g}" for p in ps)
        msg = f"the cost is not finite at the start values ({where})"
        if self._fcn is None or not ps:
            return msg
        x0 = np.zeros(max(p.number for p in ps))
        for p in ps:
            x0[p.number - 1] = p.value
        culprits = []
        for p in ps:
            if not p.variable or p.error <= 0:
                continue
            for sign in (1.0, -1.0):
                x = x0.copy()
                x[p.number - 1] += sign * p.error
                if p.lower is not None and p.upper is not None and not p.lower <= x[p.number - 1] <= p.upper:
                    continue
                try:
                    with np.errstate(all="ignore"), warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        finite = math.isfinite(float(self._fcn(x)))
                except Exception:  # noqa: BLE001 - a probe, the fit has failed already
                    finite = False
                if finite:
                    culprits.append(p.name)
                    break
        if culprits:
            msg += f": it is finite when {' or '.join(culprits)} alone moves by its step"
        return msg

    # -- error propagation --------------------------------------------------

    @overload
    def propagate(
        self, f: Callable[..., float], *, step: float = ..., cl: Optional[float] = ...
    ) -> Tuple[float, float]: ...

    @overload
    def propagate(
        self, f: Callable[..., Any], *, step: float = ..., cl: Optional[float] = ...
    ) -> Tuple[Any, Any]: ...

    def propagate(
        self, f: Callable[..., Any], *, step: float = 1e-3, cl: Optional[float] = None
    ) -> Tuple[Any, Any]:
        """The value and error of a function of the parameters, from the
        error matrix (linear propagation).

        Parameters
        ----------
        f : callable
            A function whose arguments are named after parameters:
            ``lambda a, b: a / b``.  It may return one number or a vector.
        step : float
            The numerical derivative's step, in parabolic errors of each
            parameter (extrapolated from two steps, so it is accurate to the
            fourth order).
        cl : float, optional
            For a function with one value: the error is the half-width of
            the interval of this confidence level (a probability below 1, or
            a number of standard deviations when 1 or more), for a Gaussian
            of the error matrix at the cost's errordef: 1.645 standard
            deviations for 0.9.  Not for a vector function.

        Returns
        -------
        value, error : float, float
            For a function with one value: the value and its error.
        values, covariance : numpy.ndarray, numpy.ndarray
            For a vector function: its values and their covariance matrix.

        Raises
        ------
        KeyError
            For an argument that is not a parameter.
        ValueError
            When there is no error matrix yet.
        """
        names = _arg_names(f)
        for n in names:
            self.number(n)
        scale = 1.0
        if cl is not None:
            # The matrix is at the engine's UP; the level at the cost's own.
            scale = math.sqrt(_cl.up(cl, self._errordef(), 1) / float(self._core.status()["up"]))
        if self._core.status()["covstat"] == 0:
            raise ValueError("there is no error matrix yet: run migrad or hesse first")
        ps = {p.name: p for p in self.params()}
        x0 = {n: ps[n].value for n in names}
        cov = self.covariance()
        var = [n for n in names if n in cov.names]
        f0 = np.asarray(f(**x0), dtype=float)
        jac = np.zeros((f0.size, len(var)))
        for j, n in enumerate(var):
            s = math.sqrt(max(float(cov[n, n]), 0.0))
            if s == 0:
                continue

            def diff(h: float, n: str = n) -> FloatArray:
                up = dict(x0, **{n: x0[n] + h})
                dn = dict(x0, **{n: x0[n] - h})
                fu = np.asarray(f(**up), dtype=float)
                fd = np.asarray(f(**dn), dtype=float)
                return np.ravel((fu - fd) / (2 * h))

            h = step * s
            jac[:, j] = (4 * diff(h / 2) - diff(h)) / 3
        sub = np.array([[cov[a, b] for b in var] for a in var]).reshape(len(var), len(var))
        c = jac @ sub @ jac.T
        if f0.ndim == 0:
            return float(f0), scale * math.sqrt(max(float(c[0, 0]), 0.0))
        if cl is not None:
            raise ValueError("cl is for a function of one value: a vector's covariance has none")
        return f0, c.reshape(f0.shape + f0.shape)

    def visualize(self, axes: Any = None, file: Optional[PathLike] = None) -> Any:
        """Draw what the cost fits at the fitted values: the data, the model
        and the pulls (see :meth:`veldan.cost.Cost.visualize`).

        Parameters
        ----------
        axes : (matplotlib.axes.Axes, matplotlib.axes.Axes), optional
            (main, pulls) to draw into; a new figure when None.
        file : str or os.PathLike, optional
            A file to save the picture to.

        Returns
        -------
        matplotlib.figure.Figure
            The figure.

        Raises
        ------
        TypeError
            When the function is no cost of this package.
        """
        draw = getattr(self._fcn, "visualize", None)
        if not callable(draw) or self._cost_names is None:
            raise TypeError("visualize needs a cost of veldan (LeastSquares, BinnedNLL, ...)")
        values = self.values
        return draw({n: values[n] for n in self._cost_names}, axes, file)

    def ufloats(self) -> Dict[str, Any]:
        """The values as correlated numbers of the package uncertainties.

        Returns
        -------
        dict
            name -> uncertainties.ufloat; the variable parameters carry the
            error matrix's correlations, fixed ones and constants have no
            error.  ``f(**e.ufloats())`` propagates errors through f.

        Raises
        ------
        ImportError
            Without the package uncertainties (Debian: python3-uncertainties).
        """
        try:
            import uncertainties
        except ImportError:
            raise ImportError(
                "ufloats needs the package uncertainties (Debian: python3-uncertainties)"
            ) from None
        cov = self.covariance()
        ps = self.params()
        vals = [p.value for p in ps if p.name in cov.names]
        corr = uncertainties.correlated_values(vals, cov.values, tags=list(cov.names))
        byname = dict(zip(cov.names, corr))
        return {
            p.name: byname[p.name] if p.name in byname else uncertainties.ufloat(p.value, 0.0, p.name)
            for p in ps
        }

    # -- copies -------------------------------------------------------------

    def __copy__(self) -> "Engine":
        return self._clone(None)

    def __deepcopy__(self, memo: Dict[int, Any]) -> "Engine":
        return self._clone(memo)

    def _clone(self, memo: Optional[Dict[int, Any]]) -> "Engine":
        new = Engine.__new__(Engine)
        new.__dict__.update(self.__dict__)
        new._core = self._core.clone()
        new._names = dict(self._names)
        new._constants = set(self._constants)
        new._minos_ran = dict(self._minos_ran)
        new._text = list(self._text)
        if memo is not None:
            memo[id(self)] = new
            new._fcn = _copy.deepcopy(self._fcn, memo)
            # A cost's own gradient is the copied cost's.
            new.grad = (
                _grad.cost_gradient(new._fcn) if self._cost_grad else _copy.deepcopy(self.grad, memo)
            )
            new._map = _copy.deepcopy(self._map, memo)
        if new._map is not None:
            new._core.set_map(new._map)
        return new

    # -- text -------------------------------------------------------------

    def __repr__(self) -> str:
        ps = self.params()
        if not ps:
            return "<veldan.Engine: no parameters>"
        w = max(10, max(len(p.name) for p in ps))
        head = (
            f"  no  {'name':<{w}}  {'value':>13}  {'error':>11}  {'minos-':>11}"
            f"  {'minos+':>11}  {'limits':<25}  state"
        )
        lines = [head]
        r = self.status()
        meaningless = set(r.degenerate)

        def mcol(status: str, v: float, sign: str) -> str:
            if status == "valid":
                return f"{_html.sig(v, plus=sign == '+'):>11}"
            if status in ("at limit", "failed"):
                return f"{status:>11}"
            return " " * 11

        for p in ps:
            lim = "" if p.lower is None else f"[{p.lower:.6g}, {p.upper:.6g}]"
            state = "constant" if p.constant else "fixed" if p.fixed else ""
            if p.at_limit and p.variable:
                state = "at limit: error meaningless"
            elif p.name in meaningless:
                state = "degenerate: error meaningless"
            if p.minos_cl is not None and "valid" in (p.minos_lower_status, p.minos_upper_status):
                state = ", ".join(w for w in (state, f"MINOS at cl {p.minos_cl:g}") if w)
            mn = mcol(p.minos_lower_status, p.minos_lower, "")
            mp = mcol(p.minos_upper_status, p.minos_upper, "+")
            err = f"{_html.sig(p.error):>11}" if p.variable else " " * 11
            lines.append(
                f"{p.number:4d}  {p.name:<{w}}  {p.value:13.7g}  {err}  {mn}  {mp}  {lim:<25}  {state}"
            )
        return "\n".join(line.rstrip() for line in lines)

    __str__ = __repr__

    def _repr_html_(self) -> str:
        return _html.engine(self.status(), self.params())

    def _repr_pretty_(self, p: Any, cycle: bool) -> None:
        p.text(repr(self))


def _reprs(names: Iterable[str]) -> List[str]:
    return [repr(n) for n in names]


def _with(r: Result, probs: Tuple[str, ...], **changes: Any) -> Result:
    d = dict(r.__dict__)
    d["problems"] = probs
    d.update(changes)
    return Result(**d)


def _degenerate(cov: Matrix) -> Tuple[Tuple[str, ...], str]:
    """The parameters that a forced positive-definite matrix leaves
    undetermined, and their combination in words.

    The forcing adds one amount to every diagonal element of the scaled
    second-derivative matrix (scaled to a unit diagonal), which leaves its
    eigenvectors as they were: the eigenvector of its smallest eigenvalue,
    read back from the inverse of the covariance scaled the same way, is
    the direction along which the function does not change.
    """
    v = np.asarray(cov, dtype=float)
    if v.shape[0] < 2 or not np.all(np.isfinite(v)):
        return (), ""
    try:
        h = np.linalg.inv(v)
    except np.linalg.LinAlgError:
        return (), ""
    d = np.sqrt(np.abs(np.diag(h)))
    if not np.all(d > 0):
        return (), ""
    _, vecs = np.linalg.eigh(h / np.outer(d, d))
    scaled = vecs[:, 0]
    big = int(np.argmax(np.abs(scaled)))
    keep = [i for i in range(len(scaled)) if abs(scaled[i]) >= 0.1 * abs(scaled[big])]
    if len(keep) < 2:
        return (), ""
    # The step of each parameter along the direction, the largest one 1.
    step = scaled / d
    step = step / step[big]
    terms = " ".join(
        f"{'-' if step[i] < 0 else '+'} {'' if i == big else f'{abs(step[i]):.3g} '}{cov.names[i]}"
        for i in keep
    )
    return tuple(cov.names[i] for i in keep), terms.lstrip("+ ")


def _arg_names(f: Callable[..., Any]) -> Tuple[str, ...]:
    if not callable(f):
        raise TypeError("propagate needs a function of the parameters")
    try:
        sig = inspect.signature(f)
    except (TypeError, ValueError):
        raise TypeError(f"cannot read the arguments of {f!r}: name them after parameters") from None
    ps = list(sig.parameters.values())
    if any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD, p.POSITIONAL_ONLY) for p in ps):
        raise TypeError(f"the arguments of {f!r} must be parameters by name (no *args or **kw)")
    return tuple(p.name for p in ps)


_MINIMIZERS = ("MIGRAD", "MINIMIZE")


def _problems(
    r: Result,
    ps: Sequence[Param],
    what: Optional[str],
    combination: str = "",
    nonfinite: Optional[Callable[[], str]] = None,
) -> Tuple[str, ...]:
    """What makes a fit doubtful, in words, for a Result after the command
    what (None: a read-back).  combination is the degenerate one of a forced
    positive-definite matrix; nonfinite says why the cost is not finite at
    the start values."""
    out: List[str] = []
    if what in ("SEEK", "IMPROVE"):
        return ()
    if what in _MINIMIZERS + ("SIMPLEX", None) or r.minstat == -1:
        if r.minstat == -1 and not math.isfinite(r.minimum) and nonfinite is not None:
            # The minimizers start from the value at the start point: when
            # that is NaN or infinite no comparison ever finds a lower one.
            out.append(nonfinite())
        elif r.minstat == -1:
            if r.call_limit:
                out.append(f"the call limit was reached before convergence ({r.cstatus})")
            else:
                out.append(f"the minimization did not converge ({r.cstatus or 'FAILED'})")
    matrix_cmd = what in _MINIMIZERS + ("HESSE", "MINOS") or (what is None and r.minstat == 1)
    if matrix_cmd and r.minstat != -1 and r.nvar > 0:
        if r.covstat == 2 and r.degenerate:
            out.append(
                f"the error matrix was forced positive-definite: {', '.join(r.degenerate)} are "
                f"degenerate (the function hardly changes along the direction {combination}), so their "
                "parabolic errors mean nothing"
            )
        elif r.covstat == 2:
            out.append("the error matrix was forced positive-definite")
        elif r.covstat == 1:
            out.append("the error matrix is only an approximation")
        elif r.covstat == 0 and what != "MINOS":
            out.append("there is no error matrix")
    if r.minstat == 1 and r.fromop == "MIGRAD" and r.edm_above_target:
        out.append(f"the EDM {r.edm:.3g} is above its target {r.edm_target:.3g}")
    if r.at_limit and what != "MINOS":
        one = len(r.at_limit) == 1
        out.append(
            f"{', '.join(r.at_limit)} {'is' if one else 'are'} at a limit: "
            f"{'its' if one else 'their'} parabolic error{'' if one else 's'} mean{'s' if one else ''} "
            "nothing"
        )
    if what == "MINOS" and r.call_limit:
        out.append("MINOS gave up: too many function calls")
    for p in ps if what in ("MINOS", None) else ():
        for side, st in (("lower", p.minos_lower_status), ("upper", p.minos_upper_status)):
            if st == "at limit":
                out.append(f"the MINOS interval of {p.name} is cut by its {side} limit")
            elif st == "failed":
                out.append(f"the {side} MINOS error of {p.name} failed")
    return tuple(out)
