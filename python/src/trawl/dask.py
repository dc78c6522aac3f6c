"""Trawl on a Dask cluster: a search of many files split into shards that
run on the cluster's workers, with the results as a Dask bag or dataframe.

    from distributed import Client
    import trawl.dask
    client = Client("scheduler-host:8786")
    results = trawl.dask.search(client, [file_list], "kmalloc AND kfree")
    satisfied = results.filter(lambda r: r["value"]).pluck("path").compute()

Every worker needs the trawl package (and its engine), and sees the files
under the same paths as the client (shared storage). Needs Dask's ``bag``
(and pandas for a dataframe).
"""
import os
from typing import Iterable, List, Optional, Sequence, Tuple, Union

import dask
import dask.bag

import trawl

__all__ = ["search", "shards", "RECORD_FIELDS"]

# The fields of a per-file record, in the dataframe's column order.
RECORD_FIELDS = ("path", "value", "hit_count", "first_hits", "bytes_searched", "error")

# What one file costs beyond its bytes, in bytes of searching: opening,
# reading and closing a small file takes about as long as searching this many
# bytes of text (measured on the kernel tree, see bench/python_tree). Shards are
# sized by bytes plus this per file, so that a shard of many small files is
# not underweighted.
PER_FILE_COST = 16 * 1024

# Shards per worker thread when the caller names no size: enough that a slow
# shard does not leave the others idle at the end, few enough that the
# scheduler's cost per task (about a millisecond) stays small.
SHARDS_PER_THREAD = 4

_PathLike = Union[str, "os.PathLike[str]"]


def _file_size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0  # the search reports why it cannot be searched


def shards(paths: Sequence[str], shard_bytes: int, sizes: Optional[Sequence[int]] = None) -> List[List[str]]:
    """Cuts a file list into consecutive shards of about ``shard_bytes``
    each (a file's size plus :data:`PER_FILE_COST`); a file larger than that
    is a shard of its own. ``sizes`` are the files' sizes (default: asked of
    the file system)."""
    if shard_bytes <= 0:
        raise ValueError("shard_bytes must be positive")
    if sizes is None:
        sizes = [_file_size(path) for path in paths]
    result: List[List[str]] = []
    current: List[str] = []
    weight = 0
    for path, size in zip(paths, sizes):
        cost = size + PER_FILE_COST
        if current and weight + cost > shard_bytes:
            result.append(current)
            current, weight = [], 0
        current.append(path)
        weight += cost
    if current:
        result.append(current)
    return result


def _record(result: "trawl.Result") -> dict:
    error = result.error
    return {
        "path": result.path,
        "value": result.value,
        "hit_count": result.hit_count,
        "first_hits": [tuple(hit) for hit in result.hits],
        "bytes_searched": result.bytes_searched,
        "error": None if error is None else str(error),
    }


def _search_shard(expression: "trawl.Expression", paths: List[str], value_only: bool,
                  first_hits: int) -> List[dict]:
    # Runs on a worker thread; the engine searches without the interpreter's
    # lock, so a worker's threads search in parallel.
    return [_record(r) for r in expression.search_files(paths, value_only=value_only, max_hits=first_hits)]


def _file_lists(roots_or_file_lists) -> List[List[str]]:
    if isinstance(roots_or_file_lists, (str, bytes, os.PathLike)):
        roots_or_file_lists = [roots_or_file_lists]
    lists = []
    for entry in roots_or_file_lists:
        if isinstance(entry, (str, bytes, os.PathLike)):
            raise TypeError("trawl.dask.search takes file lists (lists of paths); "
                            f"a directory root such as {entry!r} needs the engine's tree walk")
        lists.append([os.fsdecode(path) for path in entry])
    return lists


def search(client, roots_or_file_lists, expression: Union[str, "trawl.Expression"], *,
           shard_bytes: Optional[int] = None, first_hits: int = 10, value_only: bool = False,
           output: str = "bag", **compile_options):
    """Searches files on the workers of ``client`` (a ``distributed.Client``).

    ``roots_or_file_lists``: lists of paths (each list is cut into shards of
    about ``shard_bytes``, by default the total over four shards per worker
    thread). ``expression``: a :class:`trawl.Expression`, or the text to
    compile with ``compile_options`` (those of :func:`trawl.compile`); it is
    compiled here first, so that a bad expression raises
    :class:`trawl.ExpressionError` at once.

    Returns a lazy Dask bag (``output="bag"``) of one record per file, or a
    Dask dataframe (``output="dataframe"``) with the same columns:
    ``path``, ``value`` (the file satisfies the expression), ``hit_count``,
    ``first_hits`` (up to ``first_hits`` (offset, length, item) tuples, in
    the order found), ``bytes_searched`` and ``error`` (None, or why the
    file could not be searched). Compute it on the client (the default
    scheduler once a client exists), or filter, count and write it out first.
    """
    if output not in ("bag", "dataframe"):
        raise ValueError("output must be 'bag' or 'dataframe'")
    if isinstance(expression, trawl.Expression):
        if compile_options:
            raise TypeError("compile options go with an expression's text, not a compiled expression")
        compiled = expression
    else:
        compiled = trawl.compile(expression, **compile_options)
    file_lists = _file_lists(roots_or_file_lists)
    sizes = [[_file_size(path) for path in paths] for paths in file_lists]
    if shard_bytes is None:
        threads = max(1, sum(client.nthreads().values()))
        total = sum(sum(s) + PER_FILE_COST * len(s) for s in sizes)
        shard_bytes = max(PER_FILE_COST, total // (threads * SHARDS_PER_THREAD) + 1)
    work = [shard for paths, s in zip(file_lists, sizes) for shard in shards(paths, shard_bytes, s)]
    shared = dask.delayed(compiled, pure=True)
    parts = [dask.delayed(_search_shard, pure=True)(shared, shard, value_only, first_hits) for shard in work]
    if not parts:
        parts = [dask.delayed(list, pure=True)()]
    bag = dask.bag.from_delayed(parts)
    if output == "bag":
        return bag
    import pandas
    meta = pandas.DataFrame({"path": pandas.Series(dtype=object), "value": pandas.Series(dtype=bool),
                             "hit_count": pandas.Series(dtype="int64"),
                             "first_hits": pandas.Series(dtype=object),
                             "bytes_searched": pandas.Series(dtype="int64"),
                             "error": pandas.Series(dtype=object)})
    return bag.to_dataframe(meta=meta)
