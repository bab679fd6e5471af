"""Confidence levels as rises of the cost: the UP whose profile interval
(one parameter) or contour (two) holds a given probability.

By Wilks' theorem twice the rise of a negative log-likelihood at its
profile, as the rise of a chi-square, follows a chi-square distribution of
as many degrees of freedom as there are parameters of interest; the rise
that holds probability p is errordef times its p-quantile (errordef 1 for a
chi-square, 0.5 for a negative log-likelihood).
"""

import math
import numbers
from typing import Any

__all__ = ["probability", "up"]


def probability(cl: Any) -> float:
    """The probability a confidence level stands for.

    Parameters
    ----------
    cl : float
        Below 1: the probability itself (0.9 for 90 %).  1 or more: a number
        of standard deviations, the probability of a Gaussian within that
        many of its mean (1: 0.6827, 2: 0.9545).

    Returns
    -------
    float
        The probability, in (0, 1).

    Raises
    ------
    ValueError
        For a level that is not a positive finite number.
    """
    if isinstance(cl, bool) or not isinstance(cl, numbers.Real):
        raise TypeError(f"cl must be a number, not {type(cl).__name__}")
    c = float(cl)
    if not (math.isfinite(c) and c > 0):
        raise ValueError(
            f"cl must be a probability below 1 or a number of standard deviations, not {cl!r}"
        )
    if c < 1:
        return c
    return math.erf(c / math.sqrt(2.0))


def up(cl: Any, errordef: float, npar: int) -> float:
    """The rise of the cost whose interval (npar 1) or contour (npar 2)
    holds the probability cl stands for.

    Parameters
    ----------
    cl : float
        A probability below 1, or a number of standard deviations (see
        :func:`probability`).
    errordef : float
        The rise that makes one standard deviation of one parameter: 1 for
        a chi-square, 0.5 for a negative log-likelihood.
    npar : int
        The parameters of interest, 1 or 2.

    Returns
    -------
    float
        errordef times the chi-square quantile of npar degrees of freedom.
    """
    try:
        from scipy.stats import chi2
    except ImportError:
        raise ImportError("a confidence level needs scipy (Debian: python3-scipy)") from None

    p = probability(cl)
    return float(errordef) * float(chi2.ppf(p, int(npar)))
