"""Trawl on a Dask cluster: a search of many files split into shards that
run on the cluster's workers, with the results as a Dask bag or dataframe.

    from distributed import Client
    import trawl.dask
    client = Client("scheduler-host:8786")
    results = trawl.dask.search(client, ["/srv/mirror/linux"], "kmalloc AND kfree")
    satisfied = results.pluck("path").compute()

Every worker needs the trawl package (and its engine), and sees the files
under the same paths as the client (shared storage). Needs Dask's ``bag``
(and pandas for a dataframe).
"""
import array
import collections.abc
import functools
import os
import sys
import uuid
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import dask
import dask.bag
import distributed
from dask.highlevelgraph import HighLevelGraph

import trawl
from trawl import _trawl, _tree

__all__ = ["search", "shards", "record", "RECORD_FIELDS", "PER_FILE_COST", "SHARDS_PER_THREAD",
           "SIZE_SAMPLE_EVERY"]

# The fields of a per-file record, in the dataframe's column order.
RECORD_FIELDS = ("path", "value", "hit_count", "first_hits", "bytes_searched", "error")

# What one file costs beyond its bytes, in bytes of searching: opening,
# reading and closing a small file takes about as long as searching this many
# bytes of text (fitted over the shards of the kernel tree: the walk takes
# about 7 us per file on one thread, where one thread searches text at about
# 3.4 GB/s: some 24 KB; at 48 KB the few large files, such as the GPU
# drivers' register headers, made shards that took twice the others). Shards
# are weighed by bytes plus this per file, so that a shard of many small
# files is not underweighted.
PER_FILE_COST = 24 * 1024

# Shards per worker thread when the caller names no size: enough that a slow
# shard does not leave the others idle at the end, few enough that the
# scheduler's cost per task (about a millisecond) stays small.
SHARDS_PER_THREAD = 4

# Files per size asked when a root is listed: a directory's bytes are its
# file count times the mean size of a sample of its files (every eighth,
# and every file after a large one), where asking every file's size was
# 40 % of the listing's time. Only the shards' balance depends on it, never
# what they search: on the kernel tree the heaviest of 14 shards cut to one size weighs
# 1.17 times their mean by its files' true sizes (1.16 with every size
# asked), and listing four copies at once takes 0.8 s of CPU, not 1.2 s.
SIZE_SAMPLE_EVERY = 8


class _Shard:
    """What one task searches: paths walked whole (subtrees and files) and
    directories of which only the files directly inside are searched (their
    subdirectories are other units). Opaque to Dask: a plain list in a task
    would be walked element by element by every pass over the graph."""

    __slots__ = ("whole", "own_files", "weight")

    def __init__(self, whole: List[str], own_files: List[str], weight: int) -> None:
        self.whole, self.own_files, self.weight = whole, own_files, weight

    def __getstate__(self):
        return (self.whole, self.own_files, self.weight)

    def __setstate__(self, state):
        self.whole, self.own_files, self.weight = state

    @property
    def paths(self) -> List[str]:
        return self.whole + self.own_files


def shards(paths: Sequence[str], shard_bytes: int, weights: Sequence[int]) -> List[List[str]]:
    """Cuts a list of paths into consecutive shards of about ``shard_bytes``
    of weight each; a path heavier than that is a shard of its own."""
    if shard_bytes <= 0:
        raise ValueError("shard_bytes must be positive")
    return _cut_to(paths, weights, lambda index: shard_bytes)


def _cut_to(paths: Sequence[str], weights: Sequence[int], most) -> List[List[str]]:
    # Consecutive shards, shard i of at most most(i) of weight unless it is
    # one path heavier than that.
    result: List[List[str]] = []
    current: List[str] = []
    total = 0
    for path, weight in zip(paths, weights):
        if current and total + weight > most(len(result)):
            result.append(current)
            current, total = [], 0
        current.append(path)
        total += weight
    if current:
        result.append(current)
    return result


def _graded(weight: int, count: int):
    # The most that shard i of `count` weighs in a cut of `weight` into
    # shards from 1.6 times their mean down to 0.4 times it: run heaviest
    # first, the last to start on each thread are then small, and the
    # threads finish closer together than after shards of one size, of which
    # the last round leaves threads idle for as long as a whole shard takes.
    mean, last = weight / count, max(1, count - 1)
    return lambda index: max(PER_FILE_COST, int(mean * (1.6 - 1.2 * min(index, count - 1) / last)) + 1)


def record(result: "trawl.Result") -> dict:
    """The per-file record of a result (the fields of :data:`RECORD_FIELDS`)."""
    error = result.error
    return {
        "path": result.path,
        "value": result.value,
        "hit_count": result.hit_count,
        "first_hits": tuple(tuple(hit) for hit in result.hits),
        "bytes_searched": result.bytes_searched,
        "error": None if error is None else str(error),
    }


class _Records(collections.abc.Sequence):
    """A shard's records, kept as columns until they are read: one compact
    object that a worker hands over (a path list, a few arrays and the
    errors) where a list of records would pickle each dict, list and tuple,
    and take as long again to unpickle on the client. Reading it (iterating
    or indexing) gives the records of :func:`record`, made on demand."""

    __slots__ = ("paths", "values", "hit_counts", "hit_ends", "hits", "bytes_searched", "errors")

    def __init__(self, paths: List[str], values: bytes, hit_counts: array.array, hit_ends: array.array,
                 hits: array.array, bytes_searched: array.array, errors: Dict[int, str]) -> None:
        # hit_ends[i]: where the hits of record i end in `hits`, which holds
        # (offset, length, item) triples one after the other; errors: by index.
        self.paths, self.values, self.hit_counts, self.hit_ends = paths, values, hit_counts, hit_ends
        self.hits, self.bytes_searched, self.errors = hits, bytes_searched, errors

    @classmethod
    def of(cls, results: Iterable["trawl.Result"]) -> "_Records":
        paths, values, hit_counts, hit_ends = [], bytearray(), array.array("Q"), array.array("Q")
        hits, bytes_searched, errors = array.array("Q"), array.array("Q"), {}
        for result in results:
            error = result.error
            if error is not None:
                errors[len(paths)] = str(error)
            paths.append(result.path)
            values.append(result.value)
            hit_counts.append(result.hit_count)
            for hit in result.hits:
                hits.extend(hit)
            hit_ends.append(len(hits))
            bytes_searched.append(result.bytes_searched)
        return cls(paths, bytes(values), hit_counts, hit_ends, hits, bytes_searched, errors)

    def __reduce__(self):
        return (_Records, (self.paths, self.values, self.hit_counts, self.hit_ends, self.hits, self.bytes_searched,
                           self.errors))

    def __len__(self) -> int:
        return len(self.paths)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError("record index out of range")
        return self._record(index)

    def _record(self, index: int) -> dict:
        start, end, hits = self.hit_ends[index - 1] if index else 0, self.hit_ends[index], self.hits
        return {"path": self.paths[index], "value": bool(self.values[index]), "hit_count": self.hit_counts[index],
                "first_hits": tuple((hits[i], hits[i + 1], hits[i + 2]) for i in range(start, end, 3)),
                "bytes_searched": self.bytes_searched[index], "error": self.errors.get(index)}

    def __iter__(self) -> Iterator[dict]:
        # All at once, by the extension in one pass over the columns: on the
        # client, after the last shard, this is what the caller waits for.
        # Each record's hits are a tuple of tuples, so that no record is
        # tracked by the cyclic collector: as dicts holding lists, the
        # shards' records were tens of thousands of new containers, which set
        # off the collector's passes over the client's whole heap (its
        # earlier results included) though no cycle is among them. The kernel
        # tree's 10,820 records of four copies: 3 to 4 ms, where made in
        # Python (with the collector paused) 12 to 20 ms, and 50 to 110 ms
        # with it running.
        return iter(_trawl.records(self.paths, self.values, self.hit_counts, self.hit_ends, self.hits,
                                   self.bytes_searched, self.errors))

    def __sizeof__(self) -> int:
        # What Dask's memory accounting should see: the columns, not the handle.
        return (sum(map(sys.getsizeof, self.paths)) + len(self.values) + sum(
            column.itemsize * len(column) for column in (self.hit_counts, self.hit_ends, self.hits,
                                                          self.bytes_searched)))


def _in_repository(directory: str) -> bool:
    # As the walk decides whether the ignore files above a root count.
    directory = os.path.abspath(directory)
    while True:
        if os.path.lexists(os.path.join(directory, ".git")):
            return True
        parent = os.path.dirname(directory)
        if parent == directory:
            return False
        directory = parent


class _NeedsFiles(Exception):
    """A root whose shards must name its files (see :func:`_units`)."""


def _units(root: str, directories: List[str], files: List[int], sizes: List[int], shard_bytes: int,
           ignore: bool) -> List[Tuple[str, bool, int]]:
    """What a root's shards are made of, in path order, from its files'
    totals per directory: (path, own_only, weight) for the subtrees that
    weigh at most ``shard_bytes`` (walked whole by a shard, with the root's
    rules) and, for each heavier directory, its own files (a walk of it that
    descends no further) beside its subdirectories' units. Either walk keeps
    the rules of the walk of the root when the ignore files above its path
    are read: inside a repository they are, and outside one only a .ignore
    file of a directory split here would be lost; then :class:`_NeedsFiles`
    is raised, and that root's shards name its files."""
    # String operations where os.path's would do: a cut is on the way to a
    # root's first shard, and with os.path's the kernel tree's 4,800
    # directories took 16 ms, not 4. The walk names every directory below
    # the root (which search makes absolute) without a trailing slash.
    own: Dict[str, int] = {}  # directory -> the weight of its own files
    for directory, count, size in zip(directories, files, sizes):
        key = directory if directory[:1] == "/" else os.path.join(root, directory) if directory else root
        own[key] = size + count * PER_FILE_COST
    children: Dict[str, set] = {}
    root_length = len(root)
    for directory in own:
        child = directory
        while len(child) > root_length:
            slash = child.rfind("/")
            parent = child[:slash] if slash > 0 else "/"
            siblings = children.get(parent)
            if siblings is None:
                children[parent] = {child}
            elif child in siblings:
                break  # and so are its ancestors
            else:
                siblings.add(child)
            child = parent
    # The weight of each subtree, children before parents (a child's path is the longer).
    total = dict.fromkeys(children, 0)
    total.update(own)
    for directory in sorted(children, key=len, reverse=True):
        total[directory] += sum(map(total.__getitem__, children[directory]))
    if not os.path.isdir(root):
        return [(root, False, sum(own.values()))] if own else []  # a file, or nothing the walk could reach
    keeps_rules = not ignore or _in_repository(root)

    def split(directory: str) -> List[Tuple[str, bool, int]]:
        if total.get(directory, 0) <= shard_bytes:
            return [(directory, False, total.get(directory, 0))]
        if not keeps_rules and os.path.exists(os.path.join(directory, ".ignore")):
            raise _NeedsFiles(directory)
        units = [(directory, True, own[directory])] if directory in own else []
        for child in sorted(children.get(directory, ())):
            units += split(child)
        return units

    return sorted(split(root))


def _file_units(paths: List[str], sizes: List[int]) -> List[Tuple[str, bool, int]]:
    return [(path, False, size + PER_FILE_COST) for path, size in zip(paths, sizes)]


class _Listing:
    """A root's files totalled per directory, or a list of files (a file
    list, or a root whose shards name its files) with their sizes, and the
    records of what the walk could not reach: made and kept on a worker,
    where the shards are then cut from it."""

    __slots__ = ("root", "entries", "files", "sizes", "errors")

    def __init__(self, root: Optional[str], entries: List[str], files: Optional[List[int]], sizes: List[int],
                 errors: _Records) -> None:
        # files: per directory entry, or None when the entries are files.
        self.root, self.entries, self.files, self.sizes, self.errors = root, entries, files, sizes, errors

    def __getstate__(self):
        return (self.root, self.entries, self.files, self.sizes, self.errors)

    def __setstate__(self, state):
        self.root, self.entries, self.files, self.sizes, self.errors = state

    def weight(self) -> int:
        count = len(self.sizes) if self.files is None else sum(self.files)
        return sum(self.sizes) + PER_FILE_COST * count


def _list_root(root: str, rules: dict, walk_whole: bool) -> _Listing:
    # On a worker: a root's files by the walk's rules, totalled per directory
    # (their bytes estimated from a sample) when its shards may walk subtrees.
    if walk_whole:
        directories, files, sizes, errors = _tree.list_directories(root, sample_every=SIZE_SAMPLE_EVERY, **rules)
        return _Listing(root, directories, files, sizes, _Records.of(errors))
    paths, sizes, errors = _tree.list_files(root, **rules)
    return _Listing(root, paths, None, sizes, _Records.of(errors))


def _list_named(file_list: List[str]) -> _Listing:
    # On a worker: a file list and its files' sizes.
    def size(path: str) -> int:
        try:
            return os.stat(path).st_size
        except OSError:
            return 0  # the search says why it cannot be searched
    return _Listing(None, file_list, None, [size(path) for path in file_list], _Records.of(()))


def _cut(listing: _Listing, shard_bytes: int, ignore: bool, rules: dict, most=None):
    # On the worker that holds the listing: its shards, and its errors. Units
    # weigh at most `shard_bytes`; shard i at most most(i) (by default
    # `shard_bytes` too).
    if listing.files is None:
        units = _file_units(listing.entries, listing.sizes)
    else:
        try:
            units = _units(listing.root, listing.entries, listing.files, listing.sizes, shard_bytes, ignore)
        except _NeedsFiles:
            paths, sizes, _ = _tree.list_files(listing.root, **rules)
            units = _file_units(paths, sizes)
    weights = {(path, own_only): weight for path, own_only, weight in units}
    cut = _cut_to(list(weights), list(weights.values()), most or (lambda index: shard_bytes))
    return ([_Shard([p for p, own_only in shard if not own_only], [p for p, own_only in shard if own_only],
                    sum(weights[unit] for unit in shard)) for shard in cut], listing.errors)


def _plan(entry: Union[str, List[str]], rules: dict, walk_whole: bool, shard_bytes: Optional[int],
          shard_count: int):
    # On a worker: an entry (a root, or a file list) listed and cut into
    # shards of `shard_bytes`, or, when that is None, into about
    # `shard_count` shards graded by weight (see _graded); its shards and
    # its errors.
    listing = _list_root(entry, rules, walk_whole) if isinstance(entry, str) else _list_named(entry)
    if shard_bytes is not None:
        return _cut(listing, shard_bytes, rules["ignore"], rules)
    most = _graded(listing.weight(), shard_count)
    return _cut(listing, most(shard_count - 1), rules["ignore"], rules, most)


def _search_shard(shard: _Shard, expression: "trawl.Expression", first_hits: int, arguments: dict) -> _Records:
    # On a worker thread: the shard's paths walked and the files directly in
    # its directories searched, by the engine's walk on one thread of its
    # own (the worker's threads run shards side by side), its results taken
    # once the walk is over: taken one by one from the generator of
    # search_tree, each woke the shard's Python thread, which then waited
    # for the interpreter's lock beside the worker's other threads, and the
    # workers switched threads five times as often and took a tenth more CPU.
    def results():
        for paths, max_depth in ((shard.whole, None), (shard.own_files, 1)):
            if paths:
                yield from _tree.search_collected(paths, expression, threads=1, max_hits=first_hits,
                                                  max_depth=max_depth, password_prompt=False, **arguments)
    return _Records.of(results())


def _submit_heaviest_first(client, name: str, first: int, cut: List[_Shard], expression: "trawl.Expression",
                           first_hits: int, arguments: dict) -> list:
    # A cut's shard tasks, the partitions (name, first), (name, first + 1),
    # ... of the bag, heaviest first, so that the last to start are the
    # light ones and the threads finish together: tasks without dependencies
    # submitted together start in the order of their keys.
    search = functools.partial(_search_shard, expression=expression, first_hits=first_hits, arguments=arguments)
    keys = [(name, first + rank) for rank in range(len(cut))]
    tasks = {key: (search, shard) for key, shard in zip(keys, sorted(cut, key=lambda shard: -shard.weight))}
    return client.get(tasks, keys, sync=False)


def search(client, roots_or_file_lists, expression: Union[str, "trawl.Expression"], *,
           shard_bytes: Optional[int] = None, first_hits: int = 10, output: str = "bag",
           hidden: bool = False, ignore: bool = True, vcs: bool = False, follow: bool = False,
           globs: Sequence[str] = (), max_depth: Optional[int] = None, max_filesize: Optional[int] = None,
           archives: bool = False, utf16_bom: bool = True, value_only: bool = False, all_files: bool = False,
           **compile_options):
    """Searches files on the workers of ``client`` (a ``distributed.Client``).

    ``roots_or_file_lists``: a path, or a list whose entries are paths
    (roots: listed on a worker by the rules of :func:`trawl.search_tree`,
    ``hidden`` to ``max_filesize``, and cut into shards of subtrees and
    files) and lists of paths (searched as named, cut into shards of
    consecutive files). A shard weighs about ``shard_bytes`` (by default
    each entry gets an equal share of about :data:`SHARDS_PER_THREAD`
    shards per worker thread, graded from 1.6 times their mean weight down
    to 0.4 times it, so that the last to run are light): its files' sizes
    plus :data:`PER_FILE_COST` each, a root's sized by bytes estimated from
    a sample of each directory's files (see :data:`SIZE_SAMPLE_EVERY`; a
    file list's sizes are its files' own). Each shard is one task, searched
    on a worker thread.
    ``expression``: a :class:`trawl.Expression`, or the text to compile
    with ``compile_options`` (those of :func:`trawl.compile`); it is
    compiled here first, so that a bad expression raises
    :class:`trawl.ExpressionError` at once. ``archives``, ``utf16_bom``,
    ``value_only`` and ``all_files`` are :func:`trawl.search_tree`'s; a
    password is never asked for.

    Lists and cuts each entry on a worker, starts the search of its shards
    as soon as it is cut, and returns, once every entry is cut, a Dask bag
    (``output="bag"``) whose partitions are the shards' tasks, of one
    record per file that satisfies the expression or could not be searched
    (with ``all_files``: per file searched), or a Dask dataframe
    (``output="dataframe"``) with the same columns: ``path``, ``value``
    (the file satisfies the expression), ``hit_count``, ``first_hits`` (a
    tuple of up to ``first_hits`` (offset, length, item) tuples), ``bytes_searched``
    and ``error`` (None, or why the file could not be searched). Compute it
    on the client (the default scheduler once a client exists), or filter,
    count and write it out first: only what is computed comes to the
    client.
    """
    if output not in ("bag", "dataframe"):
        raise ValueError("output must be 'bag' or 'dataframe'")
    if shard_bytes is not None and shard_bytes <= 0:
        raise ValueError("shard_bytes must be positive")
    if isinstance(expression, trawl.Expression):
        if compile_options:
            raise TypeError("compile options go with an expression's text, not a compiled expression")
        compiled = expression
    else:
        compiled = trawl.compile(expression, **compile_options)
    rules = {"hidden": hidden, "ignore": ignore, "vcs": vcs, "follow": follow, "globs": list(globs),
             "max_depth": max_depth, "max_filesize": max_filesize}
    # Globs and the depth count from the path named, and links are followed
    # once per walk: with any of them a root's shards are its files, named.
    walk_whole = not globs and max_depth is None and not follow
    arguments = {"hidden": hidden, "ignore": ignore, "vcs": vcs, "max_filesize": max_filesize,
                 "archives": archives, "utf16_bom": utf16_bom, "value_only": value_only, "all_files": all_files}
    if isinstance(roots_or_file_lists, (str, bytes, os.PathLike)):
        roots_or_file_lists = [roots_or_file_lists]
    entries = [os.path.abspath(os.fsdecode(entry)) if isinstance(entry, (str, bytes, os.PathLike))
               else [os.fsdecode(path) for path in entry] for entry in roots_or_file_lists]
    # By default every entry gets an equal share of the shards: its own cut
    # needs no other entry's listing, so that its shards start searching as
    # soon as it is listed, while the other entries are still being listed.
    shard_count = 1
    if shard_bytes is None and entries:
        threads = max(1, sum(client.nthreads().values()))
        shard_count = max(1, -(-threads * SHARDS_PER_THREAD // len(entries)))
    # The listings submitted together, in one message to the scheduler: with
    # one client.submit each, the client held all but the first back for its
    # batching interval (10 ms), and the last of the four copies of the
    # kernel tree began to be listed 20 ms after the call, not 9 (median).
    plans = client.map(_plan, entries, rules=rules, walk_whole=walk_whole, shard_bytes=shard_bytes,
                       shard_count=shard_count, pure=False)
    # The bag's partitions are the shards' own tasks, so that computing it
    # starts no task of its own; the entries' errors are records as they are.
    name = f"trawl-search-{uuid.uuid4().hex}"
    partitions: dict = {}
    for batch in distributed.as_completed(plans, loop=client.loop, with_results=True).batches():
        for _, (cut, errors) in batch:
            futures = _submit_heaviest_first(client, name, len(partitions), cut, compiled, first_hits, arguments)
            partitions.update((future.key, future) for future in futures)
            if len(errors):
                partitions[(name, len(partitions))] = errors
    if not partitions:
        partitions[(name, 0)] = _Records.of(())
    graph = HighLevelGraph.from_collections(name, partitions, dependencies=())
    bag = dask.bag.Bag(graph, name, len(partitions))
    if output == "bag":
        return bag
    import pandas
    meta = pandas.DataFrame({"path": pandas.Series(dtype=object), "value": pandas.Series(dtype=bool),
                             "hit_count": pandas.Series(dtype="int64"),
                             "first_hits": pandas.Series(dtype=object),
                             "bytes_searched": pandas.Series(dtype="int64"),
                             "error": pandas.Series(dtype=object)})
    return bag.to_dataframe(meta=meta)
