"""A signal peak over a flat background, both shapes known only from
simulated samples of 400 and 600 events, fitted to 1500 data events: the
template fit with the samples' uncertainties by Barlow-Beeston-lite, and
the same fit taking the templates as exact, whose errors are too small.
The picture is the fitted cost's own: the stacked components, the data and
the pulls."""

import numpy as np

import veldan

rng = np.random.default_rng(9)
edges = np.linspace(0, 10, 21)
sig_mc = np.histogram(rng.normal(5, 1, 400), edges)[0]
bkg_mc = np.histogram(rng.uniform(0, 10, 600), edges)[0]
data = np.histogram(np.concatenate([rng.normal(5, 1, 300), rng.uniform(0, 10, 1200)]), edges)[0]

for method in ("blite", "poisson"):
    cost = veldan.Template(data, edges, {"sig": sig_mc, "bkg": bkg_mc}, method=method)
    e = veldan.Engine(cost, sig=200.0, bkg=1000.0)
    e.migrad()
    e.hesse()
    print(f"{method:8s}", ", ".join(f"{p.name} = {p.value:.1f} +- {p.error:.1f}" for p in e.params()))
    if method == "blite":
        e.visualize(file="template.png")
