"""toys.study with a checkpoint file and on a dask.distributed cluster of
worker processes: toys that raise, a client stopped part of the way, a
worker killed in the middle, bad maps and bad checkpoint files.  Every toy is
a pure function of its seed, so the reference is the plain serial study."""

import os
import pickle
import signal
import sys

import pytest

import veldan
from veldan import toys


def toy(seed):
    return toys.gaussian_toy(seed, n=200)


def raises_for_odd_tens(seed):
    if seed % 10 == 5:
        raise ZeroDivisionError(f"no toy {seed}")
    return toy(seed)


class Stop:
    """Stops the client (as Ctrl-C would) at the seed Stop.at; counts the
    toys run.  Every new one is the same study."""

    at = -1

    def __init__(self):
        self.ran = []

    def __call__(self, seed):
        if seed == Stop.at:
            raise KeyboardInterrupt
        self.ran.append(seed)
        return toy(seed)


SEEDS = list(range(30))


@pytest.fixture(scope="module")
def serial():
    return toys.study(toy, SEEDS)


def records(path):
    out = []
    with open(path, "rb") as f:
        size = os.path.getsize(path)
        while f.tell() < size:
            out.append(pickle.load(f))
    return out


def test_raising_toys_are_recorded_and_the_study_goes_on(tmp_path, serial, capsys):
    path = str(tmp_path / "ck")
    got = toys.study(raises_for_odd_tens, SEEDS, checkpoint=path, progress=True)
    bar = capsys.readouterr().err
    if "toy/s" in bar or "s/toy" in bar:  # tqdm is there: done, failed and the rate
        assert "30/30" in bar and "failed=3" in bar
    for s, r in zip(SEEDS, got):
        if s % 10 == 5:
            assert r == toys.Failed(s, f"ZeroDivisionError: no toy {s}")
        else:
            assert r == serial[s]
    head, *recs = records(path)
    assert head["format"] == "veldan-toys-checkpoint"
    assert sorted(r[0] for r in recs) == SEEDS
    # Again with the same file: nothing is run, the failures stay recorded.
    assert toys.study(raises_for_odd_tens, SEEDS, checkpoint=path) == got
    assert len(records(path)) == len(SEEDS) + 1


def test_a_stopped_client_goes_on_where_it_stopped(tmp_path, serial):
    path = str(tmp_path / "ck")
    Stop.at = 12
    first = Stop()
    with pytest.raises(KeyboardInterrupt):
        toys.study(first, SEEDS, checkpoint=path)
    assert first.ran == SEEDS[:12]
    Stop.at = -1
    second = Stop()
    assert toys.study(second, SEEDS, checkpoint=path) == serial
    assert second.ran == SEEDS[12:]  # only the seeds not yet done
    assert sorted(r[0] for r in records(path)[1:]) == SEEDS


def test_bad_checkpoint_files_are_refused(tmp_path):
    path = str(tmp_path / "ck")
    toys.study(toy, SEEDS[:5], checkpoint=path)
    data = open(path, "rb").read()
    cut = str(tmp_path / "cut")
    with open(cut, "wb") as f:
        f.write(data[:-7])
    junk = str(tmp_path / "junk")
    with open(junk, "wb") as f:
        f.write(pickle.dumps({"some": "dict"}))
    cases = [
        (cut, SEEDS[:5], "truncated or damaged at byte"),
        (path, SEEDS[:6], "belongs to another study"),
        (junk, SEEDS[:5], "not a checkpoint file"),
    ]
    for p, seeds, text in cases:
        before = open(p, "rb").read()
        with pytest.raises(toys.CheckpointError, match=text):
            toys.study(toy, seeds, checkpoint=p)
        assert open(p, "rb").read() == before  # never mixed


def bad_maps():
    def raises(f, xs):
        raise RuntimeError("cluster gone")

    def short(f, xs):
        return [f(x) for x in xs][:-1]

    def long(f, xs):
        r = [f(x) for x in xs]
        return r + r[:1]

    def reordered(f, xs):
        return [f(x) for x in xs][::-1]

    return [
        (raises, RuntimeError, "cluster gone"),
        (short, ValueError, "the map gave 4 results for 5 toys"),
        (long, ValueError, "more results than there are toys"),
        (reordered, ValueError, "is not the toy of seed 0"),
    ]


@pytest.mark.parametrize("bad,exc,text", bad_maps())
def test_bad_maps(tmp_path, bad, exc, text):
    with pytest.raises(exc, match=text):
        toys.study(toy, SEEDS[:5], bad, checkpoint=str(tmp_path / "ck"))


def test_repeated_seeds_are_refused(tmp_path):
    with pytest.raises(ValueError, match="once"):
        toys.study(toy, [1, 2, 1], checkpoint=str(tmp_path / "ck"))


class KillOnce:
    """The toy of its seed; the first time seed `at` runs, its worker process
    is killed (SIGKILL) instead."""

    def __init__(self, flag, at):
        self.flag = flag
        self.at = at

    def __call__(self, seed):
        if seed == self.at and not os.path.exists(self.flag):
            open(self.flag, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
        return toy(seed)


def valley(x):
    return float(10 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2 + (x[2] - 0.5 * x[0]) ** 2 + 0.3 * x[2] ** 4)


def test_on_a_cluster_of_processes_a_killed_worker_loses_nothing(tmp_path, serial):
    distributed = pytest.importorskip("distributed")
    import cloudpickle

    # The workers are processes of their own: they get this module's
    # functions by value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    # The scheduler gives up on a task at the first worker that dies with
    # it (KilledWorker): the study itself must submit it again.
    import dask

    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        path = str(tmp_path / "ck")
        flag = str(tmp_path / "killed")
        got = toys.study(KillOnce(flag, at=7), SEEDS, client=client, checkpoint=path, progress=True, chunk=3)
        assert os.path.exists(flag)  # a worker did die
        assert got == serial
        assert sorted(r[0] for r in records(path)[1:]) == SEEDS  # each seed once

        # MINOS through the same cluster: each parameter as MINOS for it alone.
        e = veldan.Engine(valley)
        e.define("a", 0.5, 0.1).define("b", 0.3, 0.1).define("c", 0.1, 0.1)
        e.migrad()
        alone = {}
        for n in ("a", "b", "c"):
            one = e.__copy__()
            one.minos(n)
            alone[n] = one.minos_errors[n]
        e.minos(map=lambda f, xs: client.gather(client.map(f, xs)))
        assert e.minos_errors == alone
