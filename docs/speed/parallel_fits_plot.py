"""The picture of the page on many fits side by side: speed-up of toy
studies on a cluster of worker processes and of MINOS with its analyses on
threads, against the number of workers, from the measurements beside this
script (cluster-scaling.json, minos-parallel.json).  Run from anywhere:

    MPLBACKEND=Agg /usr/bin/python3 docs/speed/parallel_fits_plot.py [out.png]

(the documentation build writes docs/_generated/speed/parallel-fits.png)."""

import json
import pathlib
import sys

import matplotlib.pyplot as plt

here = pathlib.Path(__file__).resolve().parent
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "_generated" / "speed" / "parallel-fits.png"
toys = json.loads((here / "cluster-scaling.json").read_text())
minos = json.loads((here / "minos-parallel.json").read_text())

fig, ax = plt.subplots(figsize=(6.4, 4.2))
ws = sorted({r["workers"] for r in toys["runs"]})
ax.plot(ws, ws, ":", color="0.5", label="ideal")
for k, (ms, chunk) in enumerate(sorted({(r["ms"], r["chunk"]) for r in toys["runs"]}, reverse=True)):
    rs = sorted((r for r in toys["runs"] if r["ms"] == ms and r["chunk"] == chunk), key=lambda r: r["workers"])
    label = f"toys of {ms} ms" + (f", {chunk} per task" if chunk > 1 else "")
    ax.plot([r["workers"] for r in rs], [r["speedup"] for r in rs], "o-", color=f"C{k}", label=label)
rs = [r for r in minos["runs"] if r["workers"] > 0]
ax.plot([r["workers"] for r in rs], [r["speedup"] for r in rs], "s-", color="k",
        label="MINOS, 10 parameters, 10 ms calls")
ax.plot([r["workers"] for r in rs], [r["bound"] for r in rs], "s--", color="k", alpha=0.35,
        label="MINOS: bound of its 10 tasks")
ax.set_xlabel("workers")
ax.set_ylabel("speed-up over one worker (MINOS: over one thread)")
ax.set_xticks(ws)
ax.legend(loc="upper left", fontsize=8)
ax.grid(alpha=0.3)
out.parent.mkdir(parents=True, exist_ok=True)
fig.tight_layout()
fig.savefig(out, dpi=110)
