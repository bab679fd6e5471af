"""A binned fit of yields with templates from finite simulated samples.

The expected content of bin i is mu_i = sum_j y_j t_ij / T_j: the yield y_j
of each component spread over the bins as its template t_j (T_j its sum).
With templates of finite samples the shapes are themselves uncertain; the
Barlow-Beeston-lite method (J. S. Conway, "Incorporating Nuisance Parameters
in Likelihoods for Multisource Spectra", PHYSTAT 2011, arXiv:1103.0354)
gives each bin one factor beta_i of its total expectation, constrained by a
Gaussian of the bin's relative template uncertainty, and profiles it in
closed form: the likelihood keeps one parameter per yield.
"""

from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from .cost import Cost, Limits, Values, _ordered, _rng, _vector

__all__ = ["Template"]

FloatArray = npt.NDArray[np.float64]
# A template: its counts, or (values, variances) for a weighted sample.
TemplateLike = Union[npt.ArrayLike, Tuple[npt.ArrayLike, npt.ArrayLike]]

_TINY = 1e-300
_METHODS = ("blite", "poisson")


class Template(Cost):
    """The Poisson likelihood of binned counts fitted with templates,
    errordef 0.5; the parameters are the yields, by name.

    Parameters
    ----------
    counts : array_like
        The data: n bin contents, not negative.
    edges : array_like
        The n + 1 bin edges, increasing (for pictures and the record).
    templates : mapping or sequence
        name -> template, or a sequence of templates with ``names``.  A
        template is n counts of a simulated sample (their variances are the
        counts), or a pair (values, variances) for a weighted sample.
    names : sequence of str, optional
        The names of the yields, when templates is a sequence (default
        "y0", "y1", ...).
    method : {"blite", "poisson"}
        "blite": the templates' uncertainties enter by the
        Barlow-Beeston-lite method (Conway 2011); "poisson": the templates
        are taken as exact shapes, a plain Poisson likelihood.
    limits : mapping, optional
        name -> (lower, upper) for yields that have limits.

    Raises
    ------
    ValueError
        For bins that disagree in number, negative counts or variances, a
        template of sum 0, an unknown method.

    Notes
    -----
    The cost is half the Poisson deviance, sum(beta mu - n + n log(n / (beta
    mu))), plus sum((beta - 1)^2 / (2 s)) with s the relative variance of
    the bin's expectation, sum_j (y_j / T_j)^2 var_ij / mu_i^2; each beta
    is the root of the quadratic its derivative is 0 at.  Without template
    uncertainty (s = 0) beta is 1 and the cost is the plain one.
    ``prediction(values)`` gives the expected contents, ``toy`` draws new
    data and new templates.

    The method takes each bin's simulated count as independent, their sum
    included, which a free yield absorbs: where a component's yield in the
    data is many times its simulated sample, its error is conservative.
    """

    errordef = 0.5

    def __init__(
        self,
        counts: npt.ArrayLike,
        edges: npt.ArrayLike,
        templates: Union[Mapping[str, TemplateLike], Sequence[TemplateLike]],
        *,
        names: Optional[Sequence[str]] = None,
        method: str = "blite",
        limits: Optional[Mapping[str, Limits]] = None,
    ):
        if isinstance(templates, Mapping):
            if names is not None:
                raise TypeError("give the names by the templates' mapping or by names=, not both")
            names = tuple(templates)
            items: List[Any] = list(templates.values())
        else:
            items = list(templates)
            if names is None:
                names = tuple(f"y{j}" for j in range(len(items)))
            names = (names,) if isinstance(names, str) else tuple(names)
            if len(names) != len(items):
                raise ValueError(f"{len(names)} names for {len(items)} templates")
        if not items:
            raise ValueError("a template fit needs at least one template")
        for n in names:
            if not isinstance(n, str):
                raise TypeError(f"a yield's name must be a str, not {type(n).__name__}")
        if len(set(names)) != len(names):
            raise ValueError("each template needs a name of its own")
        if method not in _METHODS:
            raise ValueError(f"unknown method {method!r}: one of {', '.join(_METHODS)}")
        super().__init__(names, limits)
        self.method = method
        self.counts = _vector("counts", counts)
        self.edges = _vector("edges", edges)
        nb = len(self.counts)
        if len(self.edges) != nb + 1:
            raise ValueError(
                f"there must be one edge more than there are bins: {nb} bins, {len(self.edges)} edges"
            )
        if np.any(np.diff(self.edges) <= 0):
            raise ValueError("the edges must increase")
        if np.any(self.counts < 0):
            raise ValueError("counts must not be negative")
        values, variances = [], []
        for name, t in zip(names, items):
            v, var = _template(name, t, nb)
            values.append(v)
            variances.append(var)
        self.templates: FloatArray = np.array(values)
        self.variances: FloatArray = np.array(variances)
        self._unweighted = [not isinstance(t, tuple) for t in items]
        sums = self.templates.sum(axis=1)
        self._shape = self.templates / sums[:, None]  # t_ij / T_j
        self._rel = self.variances / (sums[:, None] ** 2)  # var_ij / T_j^2
        self._nz = self.counts > 0
        self._nlogn = self.counts[self._nz] * np.log(self.counts[self._nz])

    @property
    def ndata(self) -> int:
        """The number of bins."""
        return len(self.counts)

    def prediction(self, values: Values) -> FloatArray:
        """The expected bin contents sum_j y_j t_j / T_j (before the
        per-bin factors of the template uncertainties).

        Parameters
        ----------
        values : mapping or sequence
            The yields (name -> value, or one per name).

        Returns
        -------
        numpy.ndarray
            n expected contents.
        """
        y = _ordered(values, self.names)
        return np.asarray(y @ self._shape)

    def prediction_variance(self, values: Values) -> FloatArray:
        """The variance of the expected bin contents from the templates'
        finite samples: sum_j (y_j / T_j)^2 var_ij.

        Parameters
        ----------
        values : mapping or sequence
            The yields.

        Returns
        -------
        numpy.ndarray
            n variances (0 with method "poisson").
        """
        y = _ordered(values, self.names)
        if self.method == "poisson":
            return np.zeros(self.ndata)
        return np.asarray((y * y) @ self._rel)

    def _beta(self, mu: FloatArray, var: FloatArray) -> FloatArray:
        """The factor of each bin's expectation that minimizes the cost: the
        positive root of beta^2 + (mu s - 1) beta - n s = 0, s = var / mu^2."""
        beta = np.ones_like(mu)
        use = (var > 0) & (mu > 0)
        if not np.any(use):
            return beta
        m, s, n = mu[use], var[use] / (mu[use] * mu[use]), self.counts[use]
        p = m * s - 1.0
        root = np.sqrt(p * p + 4.0 * n * s)
        # The form without cancellation on each side of p = 0.
        beta[use] = np.where(p <= 0, (root - p) / 2.0, 2.0 * n * s / np.maximum(p + root, _TINY))
        return beta

    def __call__(self, p: Any) -> float:
        """The negative log-likelihood ratio at the yields p.

        Parameters
        ----------
        p : array_like
            One yield per name.

        Returns
        -------
        float
            Half the Poisson deviance, with the template terms of
            Barlow-Beeston-lite.
        """
        y = np.asarray(p, dtype=float)
        mu = y @ self._shape
        with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
            if self.method == "blite":
                var = (y * y) @ self._rel
                beta = self._beta(mu, var)
                use = (var > 0) & (mu > 0)
                s = var[use] / (mu[use] * mu[use])
                penalty = float(np.sum((beta[use] - 1.0) ** 2 / (2.0 * s)))
                mu = beta * mu
            else:
                penalty = 0.0
            mu = np.maximum(mu, _TINY)
            return float(
                np.sum(mu)
                - np.sum(self.counts)
                + np.sum(self._nlogn - self.counts[self._nz] * np.log(mu[self._nz]))
                + penalty
            )

    def toy(self, values: Values, seed: Union[None, int, np.random.Generator] = None) -> "Template":
        """New data and new templates: the counts Poisson around the
        prediction at values, each simulated template's counts Poisson
        around its own (a weighted template Gaussian with its variances).

        Parameters
        ----------
        values : mapping or sequence
            The yields.
        seed : None, int or numpy.random.Generator
            The random generator, or the seed of a new one.

        Returns
        -------
        Template
            The same fit of the new data, with the new templates.
        """
        rng = _rng(seed)
        counts = rng.poisson(self.prediction(values))
        templates: Dict[str, TemplateLike] = {}
        for name, t, var, plain in zip(self.names, self.templates, self.variances, self._unweighted):
            if self.method == "poisson":
                templates[name] = (t, var)
            elif plain:
                templates[name] = rng.poisson(t).astype(float)
            else:
                templates[name] = (np.maximum(rng.normal(t, np.sqrt(var)), 0.0), var)
        return Template(counts, self.edges, templates, method=self.method, limits=self.limits)


def _template(name: str, t: Any, nb: int) -> Tuple[FloatArray, FloatArray]:
    if isinstance(t, tuple):
        if len(t) != 2:
            raise ValueError(f"template {name!r}: a pair (values, variances) or counts")
        v = _vector(f"template {name!r}", t[0])
        var = _vector(f"the variances of template {name!r}", t[1])
    else:
        v = _vector(f"template {name!r}", t)
        var = v.copy()
    for what, a in (("", v), ("the variances of ", var)):
        if len(a) != nb:
            raise ValueError(f"{what}template {name!r} has {len(a)} bins, the data {nb}")
        if np.any(a < 0):
            raise ValueError(f"{what}template {name!r} holds negative values")
    if not np.sum(v) > 0:
        raise ValueError(f"template {name!r} is empty: its sum is 0")
    return v, var
