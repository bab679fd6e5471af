"""The data of the four everyday fits of python/bench/side_by_side.py (the
same generator, seed and order), written for vdsidebyside:

    /usr/bin/python3 bench/compare/sidebyside_data.py > bench/compare/sidebyside.dat

Lines: "counts" and the 50 bin counts over [0, 10]; "times" and the 500
decay times; "line1" and "line2", then x and y of each point.
"""

import numpy as np

RNG = np.random.default_rng(2024)
EDGES = np.linspace(0.0, 10.0, 51)
_u = RNG.uniform(0, 1, 1500)
_ev = np.concatenate([RNG.normal(4.0, 0.6, 500), (-1 + np.sqrt(1 + 0.2 * _u * 15)) / 0.1])
COUNTS = np.histogram(_ev, EDGES)[0].astype(float)
TIMES = RNG.exponential(2.0, 500)
X1, X2 = np.linspace(0, 5, 20), np.linspace(1, 8, 15)
Y1 = 1.0 + 0.5 * X1 + RNG.normal(0, 0.3, X1.size)
Y2 = -2.0 + 0.5 * X2 + RNG.normal(0, 0.5, X2.size)

print("counts", " ".join(f"{c:.0f}" for c in COUNTS))
print("times", " ".join(f"{t!r}" for t in TIMES))
for name, x, y in (("line1", X1, Y1), ("line2", X2, Y2)):
    print(name, " ".join(f"{v!r} {w!r}" for v, w in zip(x, y)))
