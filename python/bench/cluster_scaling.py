"""Toy studies on a dask.distributed cluster of worker processes: the wall
time of a study of toys of a fixed length on 1, 2, 4, 8 and 14 workers
(LocalCluster(processes=True), one thread each), the speed-up over one
worker, the efficiency, and what the cluster costs per toy.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/cluster_scaling.py [out.json]

Each toy is a real fit (toys.gaussian_toy of 100 values, about 2 ms) padded
with a busy wait to its length, so that it holds a core for that long as a
longer fit would.  The results are checked against the same toys run in
this process.  Written to out.json (default docs/speed/cluster-scaling.json),
which docs/speed/cluster_scaling_plot.py draws.

Environment: VELDAN_BENCH_SCALE (default 1) multiplies the number of toys;
VELDAN_BENCH_RUNS ("ms:toys:per task,...") replaces the runs below, and then
the rows are added to out.json in place of the same runs' rows.
"""

import json
import os
import pathlib
import sys
import time

from veldan import toys

WORKERS = [1, 2, 4, 8, 14]
# (ms per toy, toys, toys per task)
RUNS = [(50, 1000, 1), (50, 1000, 5), (5, 10000, 1), (5, 10000, 20)]


class Padded:
    """gaussian_toy of the seed, padded with a busy wait to ms in all."""

    def __init__(self, ms):
        self.ms = ms

    def __call__(self, seed):
        until = time.perf_counter() + self.ms / 1000
        r = toys.gaussian_toy(seed, n=100)
        while time.perf_counter() < until:
            pass
        return r


def noop(seed):
    return seed


def main():
    from dask.distributed import Client, LocalCluster

    global RUNS
    scale = float(os.environ.get("VELDAN_BENCH_SCALE", "1"))
    only = os.environ.get("VELDAN_BENCH_RUNS")
    if only:
        RUNS = [tuple(int(v) for v in r.split(":")) for r in only.split(",")]
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parents[2] / "docs" / "speed" / "cluster-scaling.json"
    )
    # The same toys in this process: the reference, and the time of one.
    ref = {}
    for ms, n, _ in RUNS:
        k = min(200, n)
        t0 = time.perf_counter()
        ref[ms] = toys.study(Padded(ms), range(k))
        ref[(ms, "t")] = (time.perf_counter() - t0) / k
    rows = []
    print("| ms per toy | toys | per task | workers | s | speed-up | efficiency | overhead per toy ms |")
    print("|---|---|---|---|---|---|---|---|")
    for ms, n, chunk in RUNS:
        n = int(n * scale)
        t1 = None
        for w in WORKERS:
            with LocalCluster(n_workers=w, threads_per_worker=1, processes=True, dashboard_address=None) as cl, Client(cl) as c:
                c.run(lambda: __import__("veldan"))  # warm: imports done
                t0 = time.perf_counter()
                got = toys.study(Padded(ms), range(n), client=c, chunk=chunk)
                t = time.perf_counter() - t0
            k = min(len(got), len(ref[ms]))
            assert got[:k] == ref[ms][:k], "the cluster's toys differ from the serial ones"
            t1 = t if w == 1 else t1
            # Worker time not spent in toys, per toy.
            over = (t * w - n * ref[(ms, "t")]) / n * 1000
            row = dict(ms=ms, toys=n, chunk=chunk, workers=w, seconds=t, speedup=t1 / t,
                       efficiency=t1 / t / w, overhead_ms=over, toy_ms=ref[(ms, "t")] * 1000)
            rows.append(row)
            print(f"| {ms} | {n} | {chunk} | {w} | {t:.2f} | {t1 / t:.2f} | {t1 / t / w:.2f} | {over:.2f} |",
                  flush=True)
    if only and out.exists():
        old = json.loads(out.read_text())
        keep = [r for r in old["runs"] if (r["ms"], r["chunk"]) not in {(m, c) for m, _, c in RUNS}]
        old["runs"] = keep + rows
        out.write_text(json.dumps(old, indent=1) + "\n")
        print(f"added to {out}")
        return
    # What the scheduler costs per task, with toys that cost nothing.
    sched = []
    for w in (1, 14):
        n = int(5000 * scale)
        with LocalCluster(n_workers=w, threads_per_worker=1, processes=True, dashboard_address=None) as cl, Client(cl) as c:
            c.run(lambda: __import__("veldan"))
            t0 = time.perf_counter()
            toys.study(noop, range(n), client=c)
            t = time.perf_counter() - t0
        sched.append(dict(workers=w, tasks=n, seconds=t, per_task_ms=t / n * 1000))
        print(f"empty tasks on {w} workers: {t / n * 1000:.3f} ms per task", flush=True)
    out.write_text(json.dumps(dict(runs=rows, scheduler=sched, cpus=os.cpu_count(),
                                   load=os.getloadavg()), indent=1) + "\n")
    print(f"written to {out}")


if __name__ == "__main__":
    main()
