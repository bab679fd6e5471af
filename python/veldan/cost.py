"""Cost functions that know their error definition.

Each is a callable of the parameter array, vectorised with numpy, with an
errordef attribute: 1 for a least-squares sum, 0.5 for a negative
log-likelihood.  An Engine made with one sets UP from it, so MINOS and the
parabolic errors mean one standard deviation without further thought.

The model (or density, or distribution function) takes the data first and
then the parameters one by one: model(x, a, b, ...).  Its parameter names,
read from its signature, are in names; the engine's parameters are passed
in the order they were defined, so define them in that order.
"""

import inspect

import numpy as np

__all__ = ["LeastSquares", "UnbinnedNLL", "BinnedNLL"]

# The smallest probability a log is taken of: keeps a model that is 0 where
# data lie from giving an infinite cost, so a minimizer is pushed back
# instead of stopped.
_TINY = 1e-300


def _names(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return ()
    ps = list(sig.parameters.values())[1:]
    if any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in ps):
        return ()
    return tuple(p.name for p in ps)


def _vector(what, v):
    a = np.asarray(v, dtype=float)
    if a.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{what} must be finite")
    return a


class _Cost:
    errordef = 1.0

    def __init__(self, fn):
        if not callable(fn):
            raise TypeError("the model must be callable")
        self.names = _names(fn)



class LeastSquares(_Cost):
    """sum(((y - model(x, *p)) / yerror)**2), errordef 1.

    yerror is one value for every point or one per point."""

    errordef = 1.0

    def __init__(self, x, y, yerror, model):
        super().__init__(model)
        self.x = np.asarray(x, dtype=float)
        self.y = _vector("y", y)
        e = np.broadcast_to(np.asarray(yerror, dtype=float), self.y.shape)
        if not np.all(e > 0):
            raise ValueError("the y errors must be positive")
        if len(self.x) != len(self.y):
            raise ValueError("x and y must have the same length")
        self.model = model
        self._w = 1.0 / e

    def __call__(self, p):
        r = (self.y - self.model(self.x, *p)) * self._w
        return float(np.dot(r, r))

    def residuals(self, p):
        """The residuals (y - model(x, *p)) / yerror, whose sum of squares
        the cost is: what Engine.least_squares fits."""
        return (self.y - self.model(self.x, *p)) * self._w

    @property
    def ndata(self):
        return len(self.y)


class UnbinnedNLL(_Cost):
    """-sum(log(density(data, *p))), errordef 0.5.

    The density must be normalised over the data's range for every value
    of the parameters."""

    errordef = 0.5

    def __init__(self, data, density):
        super().__init__(density)
        self.data = np.asarray(data, dtype=float)
        if self.data.ndim == 0 or len(self.data) == 0:
            raise ValueError("the data must not be empty")
        self.density = density

    def __call__(self, p):
        d = np.asarray(self.density(self.data, *p), dtype=float)
        return float(-np.sum(np.log(np.maximum(d, _TINY))))


class BinnedNLL(_Cost):
    """The multinomial negative log-likelihood of counts in bins, errordef 0.5.

    counts[i] are the entries between edges[i] and edges[i + 1];
    cdf(edges, *p) is the cumulative distribution at the edges.  The
    expected contents are N times the bin probabilities (normalised over
    the bins), and the cost is sum(n log(n / mu)): a likelihood ratio that
    is 0 for a perfect fit and, doubled, a goodness-of-fit chi-square."""

    errordef = 0.5

    def __init__(self, counts, edges, cdf):
        super().__init__(cdf)
        self.counts = _vector("counts", counts)
        self.edges = _vector("edges", edges)
        if len(self.edges) != len(self.counts) + 1:
            raise ValueError("there must be one edge more than there are bins")
        if np.any(np.diff(self.edges) <= 0):
            raise ValueError("the edges must increase")
        if np.any(self.counts < 0):
            raise ValueError("counts must not be negative")
        self.cdf = cdf
        self._n = float(np.sum(self.counts))
        nz = self.counts > 0
        self._nz = nz
        self._nlogn = self.counts[nz] * np.log(self.counts[nz])

    def __call__(self, p):
        c = np.asarray(self.cdf(self.edges, *p), dtype=float)
        prob = np.diff(c)
        total = c[-1] - c[0]
        mu = self._n * np.maximum(prob, _TINY) / max(total, _TINY)
        return float(np.sum(self._nlogn - self.counts[self._nz] * np.log(mu[self._nz])))
