"""Toy studies that survive: a checkpoint file of finished toys, toys that
raise recorded as failed, and a dask.distributed cluster whose workers may
die.  Used through veldan.toys.study(..., client=..., checkpoint=...).

Every toy is a pure function of its seed, so a toy may be run again anywhere
(a worker that died, a study started anew) and gives the same result.  The
study keeps one result per seed, whatever ran it how often.

The checkpoint file is a sequence of pickles, appended one per finished toy
and read back with ``pickle.load`` in a loop: first a header (a dict with
"format", "version" and "study", the digest of the toy function and the
seeds), then one ``(seed, ok, value)`` per toy, value the toy's result when
ok and the text of its exception otherwise.  Each record is written with one
call of ``os.write`` on a file opened for appending, so a client that stops
leaves whole records behind.
"""

import hashlib
import os
import pickle
import traceback
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Dict, Iterable, Iterator, List, Optional, Tuple

FORMAT = "veldan-toys-checkpoint"
VERSION = 1


@dataclass(frozen=True)
class Failed:
    """A toy whose function raised: the seed and the exception's text.

    Attributes
    ----------
    seed : object
        The toy's seed.
    error : str
        ``"TypeName: message"`` of the exception the toy raised.
    """

    seed: Any
    error: str


Record = Tuple[Any, bool, Any]


def run_one(fit: Callable[[Any], Any], seed: Any) -> Record:
    """fit(seed) as a record: (seed, True, result) or (seed, False, text)."""
    try:
        return (seed, True, fit(seed))
    except Exception as x:  # the study goes on; the toy is recorded as failed
        text = "".join(traceback.format_exception_only(type(x), x)).strip()
        return (seed, False, text)


class _Task:
    """run_one for one toy function, picklable by reference to it."""

    def __init__(self, fit: Callable[[Any], Any]):
        self.fit = fit

    def __call__(self, seed: Any) -> Record:
        return run_one(self.fit, seed)


class _Chunk:
    """run_one for several seeds in one task of a cluster."""

    def __init__(self, fit: Callable[[Any], Any]):
        self.fit = fit

    def __call__(self, seeds: List[Any]) -> List[Record]:
        return [run_one(self.fit, s) for s in seeds]


def digest(fit: Callable[[Any], Any], seeds: List[Any]) -> str:
    """What tells one study from another: the toy function and the seeds."""
    h = hashlib.sha256()
    try:
        h.update(pickle.dumps(fit))
    except Exception:
        h.update(repr(fit).encode())
    h.update(pickle.dumps(seeds))
    return h.hexdigest()


class CheckpointError(ValueError):
    """A checkpoint file that cannot be continued: truncated, or not this study's."""


def _records(f: BinaryIO, path: str, size: int) -> Iterator[Any]:
    while f.tell() < size:
        at = f.tell()
        try:
            yield pickle.load(f)
        except Exception as x:
            raise CheckpointError(
                f"checkpoint file {path!r} is truncated or damaged at byte {at} of {size} "
                f"({type(x).__name__}: {x}); it was not written whole by a study: remove it, "
                "or give another file"
            ) from None


def read(path: str, key: str) -> Dict[Any, Record]:
    """The toys a checkpoint file holds, by seed; {} when it does not exist."""
    if not os.path.exists(path):
        return {}
    size = os.path.getsize(path)
    done: Dict[Any, Record] = {}
    with open(path, "rb") as f:
        recs = _records(f, path, size)
        head = next(recs, None)
        if not isinstance(head, dict) or head.get("format") != FORMAT:
            raise CheckpointError(f"{path!r} is not a checkpoint file of a toy study")
        if head.get("version") != VERSION:
            raise CheckpointError(f"checkpoint file {path!r} has version {head.get('version')}, not {VERSION}")
        if head.get("study") != key:
            raise CheckpointError(
                f"checkpoint file {path!r} belongs to another study (another toy function or other "
                "seeds): its toys are not mixed into this one; give another file"
            )
        for r in recs:
            if not (isinstance(r, tuple) and len(r) == 3 and isinstance(r[1], bool)):
                raise CheckpointError(f"checkpoint file {path!r} holds a record that is not a toy's")
            done.setdefault(r[0], (r[0], r[1], r[2]))
    return done


class Writer:
    """Appends records to a checkpoint file, each in one write."""

    def __init__(self, path: Optional[str], key: str):
        self.fd = -1
        if path is None:
            return
        new = not os.path.exists(path) or os.path.getsize(path) == 0
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        if new:
            self.put({"format": FORMAT, "version": VERSION, "study": key})

    def put(self, obj: Any) -> None:
        if self.fd < 0:
            return
        data = pickle.dumps(obj)
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class _Progress:
    """tqdm with the toys done, failed and invalid, if tqdm is there."""

    def __init__(self, total: int, initial: int, on: bool):
        self.bar: Any = None
        self.failed = 0
        self.invalid = 0
        if not on:
            return
        try:
            from tqdm import tqdm
        except ImportError:  # silent without it
            return
        self.bar = tqdm(total=total, initial=initial, unit="toy")

    def count(self, r: Record) -> None:
        if not r[1]:
            self.failed += 1
        elif getattr(r[2], "valid", True) is False:
            self.invalid += 1

    def step(self, r: Record) -> None:
        self.count(r)
        if self.bar is not None:
            self.bar.set_postfix(failed=self.failed, invalid=self.invalid, refresh=False)
            self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _by_map(map: Callable[..., Iterable[Any]], task: _Task, todo: List[Any]) -> Iterator[Record]:
    got = iter(map(task, todo))
    for k, seed in enumerate(todo):
        try:
            r = next(got)
        except StopIteration:
            raise ValueError(f"the map gave {k} results for {len(todo)} toys") from None
        if not (isinstance(r, tuple) and len(r) == 3) or r[0] != seed:
            raise ValueError(
                f"the map's result {k} is not the toy of seed {seed!r}: the map must return "
                "f(x) for every item, in their order"
            )
        yield (r[0], bool(r[1]), r[2])
    if next(got, None) is not None:
        raise ValueError(f"the map gave more results than there are toys ({len(todo)})")


def _by_client(client: Any, fit: Callable[[Any], Any], todo: List[Any], retries: int, chunk: int) -> Iterator[Record]:
    # Through a name of type Any: distributed is typed where it is
    # installed and absent elsewhere, and the call must check both ways.
    import distributed

    as_completed: Any = distributed.as_completed

    # One future per chunk of seeds; a future that a dying worker took down
    # with it (KilledWorker, after the scheduler's own retries) is submitted
    # again.
    task = _Chunk(fit)
    chunks = [tuple(todo[i : i + chunk]) for i in range(0, len(todo), chunk)]
    futures = {client.submit(task, list(c), pure=False): c for c in chunks}
    tries = {c: 0 for c in chunks}
    # The results come with the futures, in batches of those finished: no
    # round trip to the scheduler per task.
    ac: Any = as_completed(list(futures), with_results=True, raise_errors=False)
    for batch in ac.batches():
        for fut, rs in batch:
            c = futures.pop(fut)
            if fut.status == "error":
                x = rs if isinstance(rs, BaseException) else fut.exception()
                if type(x).__name__ != "KilledWorker" or tries[c] >= retries:
                    for f in futures:
                        f.cancel()
                    raise x
                tries[c] += 1
                again = client.submit(task, list(c), pure=False)
                futures[again] = c
                ac.add(again)
                continue
            if not isinstance(rs, list) or len(rs) != len(c):
                raise ValueError(f"the cluster gave no result for each of the seeds {list(c)!r}")
            for seed, r in zip(c, rs):
                if not (isinstance(r, tuple) and len(r) == 3) or r[0] != seed:
                    raise ValueError(f"the cluster gave a result for {r[0]!r} as the toy of seed {seed!r}")
                yield (r[0], bool(r[1]), r[2])
            fut.release()


def run(
    fit: Callable[[Any], Any],
    seeds: Iterable[Any],
    map: Callable[..., Iterable[Any]],
    progress: bool,
    client: Any,
    checkpoint: Optional[str],
    chunk: int = 1,
    retries: int = 3,
) -> List[Any]:
    """The study of toys.study with a client or a checkpoint file."""
    if int(chunk) != chunk or chunk < 1:
        raise ValueError(f"chunk must be a whole number of toys, 1 or more, not {chunk!r}")
    chunk = int(chunk)
    seeds = list(seeds)
    if len(set(seeds)) != len(seeds):
        raise ValueError("every seed must appear once in a study")
    key = digest(fit, seeds)
    path = os.fspath(checkpoint) if checkpoint is not None else None
    done = read(path, key) if path is not None else {}
    todo = [s for s in seeds if s not in done]
    task = _Task(fit)
    bar = _Progress(len(seeds), len(seeds) - len(todo), progress)
    for r in done.values():
        bar.count(r)
    out = Writer(path, key)
    try:
        source = (
            _by_client(client, fit, todo, retries, chunk) if client is not None else _by_map(map, task, todo)
        )
        for r in source:
            if r[0] in done:  # a toy run twice (a worker lost after it finished)
                continue
            done[r[0]] = r
            out.put(r)
            bar.step(r)
    finally:
        out.close()
        bar.close()
    return [done[s][2] if done[s][1] else Failed(s, done[s][2]) for s in seeds]
