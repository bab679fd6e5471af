"""One expensive fit: MIGRAD and HESSE of a function that takes 10 ms a
call, one by one and with the engine's independent points (gradient steps,
second-derivative points) evaluated through a map: threads, processes and a
dask LocalCluster.  The results are the same to the last bit; the wall time
is what changes.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/batch.py

(A thread pool helps here because the function sleeps, releasing the
interpreter lock, as a function that waits on I/O or a numpy kernel does.)
"""

import concurrent.futures
import os
import pathlib
import sys
import time

import numpy as np

import veldan

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import batchfns  # noqa: E402

N = 10
WORKERS = 8


def fit(map=None):
    e = veldan.Engine(batchfns.slow_rosen, map=map)
    for k in range(N):
        e.define(f"x{k}", -1.2 if k % 2 == 0 else 1.0, 0.1)
    t0 = time.perf_counter()
    e.migrad()
    e.hesse()
    t = time.perf_counter() - t0
    return t, e.status(), np.asarray(e.covariance())


def main():
    if not veldan._core.has_batch:
        print("this build of the engine has no batch evaluator")
        return
    rows = []
    base_t, base, base_cov = fit()
    rows.append(("one by one", base_t, base))

    def check(label, t, st, cov):
        assert st == base and np.array_equal(cov, base_cov), label
        rows.append((label, t, st))

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        check(f"{WORKERS} threads", *fit(pool.map))
    with concurrent.futures.ProcessPoolExecutor(WORKERS) as pool:
        check(f"{WORKERS} processes", *fit(pool.map))
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        pass
    else:
        here = str(pathlib.Path(batchfns.__file__).parent)
        os.environ["PYTHONPATH"] = os.pathsep.join([here, os.environ.get("PYTHONPATH", "")])
        with LocalCluster(
            n_workers=WORKERS, threads_per_worker=1, dashboard_address=None
        ) as cluster, Client(cluster) as client:
            check(
                f"dask LocalCluster, {WORKERS} workers",
                *fit(lambda f, xs: client.gather(client.map(f, xs))),
            )
    print(f"MIGRAD + HESSE, extended Rosenbrock n = {N}, 10 ms a call")
    print()
    print("| evaluation | calls | wall s | speed-up | minimum |")
    print("|---|---|---|---|---|")
    for label, t, st in rows:
        print(f"| {label} | {st.ncalls} | {t:.2f} | {base_t / t:.1f} | {st.minimum:.6g} |")


if __name__ == "__main__":
    main()
