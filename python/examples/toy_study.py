"""A toy study: fit the mean and width of many simulated Gaussian samples in
parallel and check that the pulls have mean 0 and width 1.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/toy_study.py [fits] [--dask]

Without --dask the fits run in a concurrent.futures process pool on this
machine; with it on a dask.distributed LocalCluster (python3-distributed).
For a real cluster, give Client the scheduler's address instead: the code
that maps the fits does not change.
"""

import concurrent.futures
import sys

from veldan import toys

TRUTH = {"mu": 1.0, "sigma": 2.0}


def main(argv):
    nfits = int(next((a for a in argv if a.isdigit()), 400))
    if "--dask" in argv:
        from dask.distributed import Client, LocalCluster

        with LocalCluster(n_workers=4, threads_per_worker=1, dashboard_address=None) as cluster:
            with Client(cluster) as client:
                results = toys.study(
                    toys.gaussian_toy,
                    range(nfits),
                    lambda f, xs: client.gather(client.map(f, xs)),
                )
    else:
        with concurrent.futures.ProcessPoolExecutor() as pool:
            results = toys.study(toys.gaussian_toy, range(nfits), pool.map)
    valid = sum(r.valid for r in results)
    print(f"{nfits} fits, {valid} valid")
    for name, p in toys.pulls(results, TRUTH).items():
        print(f"pull of {name:5}: mean {p.mean():+.3f} +- {1 / len(p) ** 0.5:.3f}, "
              f"width {p.std():.3f} +- {1 / (2 * len(p)) ** 0.5:.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
