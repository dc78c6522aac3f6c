"""The tree search: the engine's walk, with its rules, from Python."""
from __future__ import annotations

import inspect
import os

from . import _trawl
from ._bits import bits

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterable, Iterator, List, Optional, Sequence, Tuple, Union
    from . import Expression, Result
    _PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


def _path_list(paths) -> list:
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return [os.fsencode(path) for path in paths]


def _rules(threads, hidden, ignore, vcs, follow, globs, max_depth, max_filesize, flags=0):
    flags |= _trawl.WALK_PRIVATE_DESCRIPTORS | bits((hidden, _trawl.WALK_HIDDEN), (not ignore, _trawl.WALK_NO_IGNORE),
                                                    (vcs, _trawl.WALK_VCS), (follow, _trawl.WALK_FOLLOW))
    return _trawl.WalkRules(flags, 0 if threads is None else int(threads), -1 if max_depth is None else int(max_depth),
                            list(globs), 0 if max_filesize is None else int(max_filesize))


def _results(search) -> Iterator[Result]:
    try:
        while True:
            batch = search.next_batch()
            if not batch:
                return
            yield from batch
    finally:
        search.close()


def search_tree(paths: Union[_PathLike, Iterable[_PathLike]], expr: Expression, threads: Optional[int] = None,
                hidden: bool = False, ignore: bool = True, archives: bool = False, *, value_only: bool = False,
                sort: bool = False, vcs: bool = False, follow: bool = False, globs: Sequence[str] = (),
                max_depth: Optional[int] = None, max_filesize: Optional[int] = None, utf16_bom: bool = True,
                max_hits: Optional[int] = None, password_prompt: bool = True,
                all_files: bool = False) -> Iterator[Result]:
    """Searches every file under ``paths`` with the engine's walk, the one
    the ``trawl`` command uses, and yields a :class:`Result` for each file
    that satisfies the expression and each that could not be searched, as
    the command reports them, as the walk's workers finish them (in path
    order with ``sort=True``); with ``all_files`` one for every file.

    A directory is walked on ``threads`` workers (None: one per core), each
    with a scanner of its own. Left out as the command leaves them out:
    hidden entries (unless ``hidden``), version-control directories (unless
    ``vcs``), what ``.gitignore`` (in a git repository), ``.git/info/exclude``
    and ``.ignore`` files name (unless ``ignore=False``), symbolic links
    (unless ``follow``), FIFOs, sockets and devices. ``globs`` narrow the
    walk as the command's ``-g`` (``"!GLOB"`` leaves out), ``max_depth`` and
    ``max_filesize`` (bytes) as its options. With ``archives`` the members
    of the archives met are searched too, named ``ARCHIVE::MEMBER``. A text
    that starts with the UTF-16LE byte-order mark is searched as UTF-16
    (``utf16_bom=False``: as any other). ``max_hits`` keeps at most that
    many hits per file (``hit_count`` stays exact).

    A file that cannot be searched is a result too, with ``result.error``
    set; a bad glob raises :class:`Error` at once. Leaving the loop early
    stops the walk.
    """
    return _results(_trawl.TreeSearch(*_search_arguments(
        paths, expr, threads, hidden, ignore, archives, value_only, sort, vcs, follow, globs, max_depth, max_filesize,
        utf16_bom, max_hits, password_prompt, all_files)))


def _search_arguments(paths, expr, threads, hidden, ignore, archives, value_only, sort, vcs, follow, globs, max_depth,
                      max_filesize, utf16_bom, max_hits, password_prompt, all_files) -> tuple:
    # What the engine's tree search is handed, from search_tree's arguments.
    flags = bits((archives, _trawl.WALK_ARCHIVES), (sort, _trawl.WALK_SORT_PATH),
                 (not password_prompt, _trawl.WALK_NO_PASSWORD_PROMPT),
                 (max_hits == 0, _trawl.WALK_COUNT_HITS))  # hits only counted
    rules = _rules(threads, hidden, ignore, vcs, follow, globs, max_depth, max_filesize, flags)
    return (expr._for_texts(utf16_bom), _path_list(paths), rules, bool(value_only),
            (1 << 64) - 1 if max_hits is None else int(max_hits), bool(all_files))


def search_collected(paths: Union[_PathLike, Iterable[_PathLike]], expr: Expression, **arguments) -> List[Result]:
    """The results :func:`search_tree` yields with the same arguments, in a
    list once the walk is over: for a caller that takes them all at once,
    as then no Python thread wakes for each result. Signals wait for the
    end of the walk."""
    bound = inspect.signature(search_tree).bind(paths, expr, **arguments)
    bound.apply_defaults()
    return _trawl.search_collected(*_search_arguments(**bound.arguments))


def list_files(paths: Union[_PathLike, Iterable[_PathLike]], threads: Optional[int] = None,
               hidden: bool = False, ignore: bool = True, *, vcs: bool = False, follow: bool = False,
               globs: Sequence[str] = (), max_depth: Optional[int] = None,
               max_filesize: Optional[int] = None) -> Tuple[List[str], List[int], List[Result]]:
    """The files :func:`search_tree` would search (archives as files), by the
    same rules, without searching them: their paths, their sizes, and a
    failed :class:`Result` for each entry the walk could not reach."""
    rules = _rules(threads, hidden, ignore, vcs, follow, globs, max_depth, max_filesize)
    return _trawl.list_files(_path_list(paths), rules)


def list_directories(paths: Union[_PathLike, Iterable[_PathLike]], threads: Optional[int] = None,
                     hidden: bool = False, ignore: bool = True, *, vcs: bool = False, follow: bool = False,
                     globs: Sequence[str] = (), max_depth: Optional[int] = None,
                     max_filesize: Optional[int] = None,
                     sample_every: int = 1) -> Tuple[List[str], List[int], List[int], List[Result]]:
    """What :func:`list_files` lists, totalled by directory: the directories
    that hold files to search (in no order), how many each holds and their
    bytes, and a failed :class:`Result` for each entry the walk could not
    reach. With ``sample_every`` above 1 a directory's bytes are estimated
    from a sample of its files (the first, every ``sample_every``-th after
    it, and every file after one of 256 KiB or more) as their count times
    the sample's mean size."""
    rules = _rules(threads, hidden, ignore, vcs, follow, globs, max_depth, max_filesize)
    return _trawl.list_directories(_path_list(paths), rules, int(sample_every))
