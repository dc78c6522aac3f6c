'''Trawl: boolean content search of files, buffers and archive members.

Compile an expression once and search with it from any number of threads::

    import trawl
    expr = trawl.compile("kmalloc AND kfree AND NOT vmalloc")
    result = expr.search_file("drivers/pci/probe.c")
    if result.value:
        for hit in result.hits:
            print(hit.offset, hit.length, hit.item)

or a whole tree, with the walk and the rules of the ``trawl`` command::

    for result in trawl.search_tree(["linux/"], expr, archives=True):
        print(result.path, result.hit_count)

A result says whether the whole text satisfies the expression (``value``),
where its terms occur (``hits``: offset, length, item) and how many bytes
were searched (``bytes_searched``). Failures raise :class:`trawl.Error`
(:class:`ExpressionError` with ``.position`` for an expression that does not
compile, :class:`FileError`, :class:`ArchiveError`).

The expression language
-----------------------
``invoice``
    A term, case-insensitive unless ``case_sensitive=True``. Without
    operators the whole expression is one term: ``please pay``. With
    ``phrases=True`` so is ``hello world`` (whose ``world`` holds ``OR``);
    with ``fixed_strings=True`` the whole expression is taken literally.
``a AND b``, ``a OR b``, ``a NOT b``, ``NOT a``
    Boolean operators, also spelt ``UND``/``+``, ``ODER``/``|`` and
    ``NICHT``/``-``, in either case; parentheses group: ``a NOT (b OR c)``.
    An expression is satisfied by a text as a whole, not line by line.
``"please pay" AND invoice``
    Double quotes keep spaces and operator words inside one term:
    ``terms and conditions`` means ``terms AND conditions``.
``str?cpy``, ``kmalloc*GFP_KERNEL``
    ``?`` is any one byte, ``*`` any run of bytes (across lines too);
    ``"?"``, ``"*"`` and ``"""`` are a literal ``?``, ``*`` and ``"``.
Byte terms (``byte_terms=True``)
    Hexadecimal digits (``1Bh``, ``$1B``, ``0x1B``) or binary digits with
    ``b`` before or after (``b0110``), so ``1b`` is the bit pattern 1.

Text: by default the expression's UTF-8 bytes are searched as they are, for
UTF-8 files, folding only the ASCII letters; ``encoding="cp1252"``,
``"cp437"`` or ``"utf-16-le"`` convert it for files in those encodings.

Threads: an :class:`Expression` is immutable and shared by every thread; each
thread searches with a scanner of its own, made on its first search, and the
interpreter's lock is released while the engine works, so threads search in
parallel. Archive extractions run one at a time in the process.

``trawl.dask`` (needs Dask) spreads a search over a cluster.
'''
from __future__ import annotations

import codecs
import os

from . import _trawl
from ._bits import bits
from ._errors import ArchiveError, Error, ExpressionError, FileError
from ._results import Hit
from ._tree import search_tree

__all__ = [
    "ArchiveError", "Error", "Expression", "ExpressionError", "FileError", "Hit", "Result",
    "compile", "engine_directory", "search_tree", "version",
]

Result = _trawl.Result
# Shown as the package's own names (trawl.FileError, not trawl._errors.FileError).
for _public in (ArchiveError, Error, ExpressionError, FileError, Result):
    _public.__module__ = "trawl"
Result.__doc__ = """The outcome of one search.

``value`` is True when the text satisfies the expression; ``hits`` lists the
occurrences of its terms (:class:`Hit`: offset, length, item) in the order
the engine found them; ``hit_count`` counts them (it stays exact when a tree
search keeps only the first hits); ``bytes_searched`` is the text's length;
``found`` has one flag per item, True where it occurred; ``path`` is the
file (``ARCHIVE::MEMBER`` for a member, None for a buffer); ``error`` is
None, or for a file of a tree search that failed the :class:`Error`.
"""

# typing is not imported at run time: it would double the import's time.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterable, List, Optional, Union
    _PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

# Encodings by the name codecs.lookup gives them, and the engine's bits.
_ENCODING_FLAGS = {
    "utf-8": _trawl.UTF8_TEXT,
    "cp1252": 0,
    "cp437": _trawl.OEM_TEXT,
    "utf-16-le": _trawl.UTF16_TEXT,
    "utf-16": _trawl.UTF16_TEXT,
}
_ENCODING_ALIASES = {"ansi": "cp1252", "oem": "cp437"}


def version() -> str:
    """The engine's version, ``"MAJOR.MINOR.PATCH"``."""
    return _trawl.version()


def engine_directory() -> Optional[str]:
    """The directory of the engine (libtrawl.so and its archive plug-ins) the
    package was built with and loads."""
    return _trawl.ENGINE_DIRECTORY


def _encoding_flags(encoding: str) -> int:
    name = _ENCODING_ALIASES.get(encoding.lower(), encoding)
    try:
        name = codecs.lookup(name).name
    except LookupError:
        name = None
    if name not in _ENCODING_FLAGS:
        raise ValueError(f"unsupported encoding {encoding!r}: use 'utf-8', 'cp1252' (or 'ansi'), "
                         "'cp437' (or 'oem') or 'utf-16-le'")
    return _ENCODING_FLAGS[name]


def _delimiter_codec(flags: int) -> str:
    # Delimiters are bytes of the searched code page.
    if flags & _trawl.UTF16_TEXT:
        return "latin-1"
    if flags & _trawl.OEM_TEXT:
        return "cp437"
    return "utf-8" if flags & _trawl.UTF8_TEXT else "cp1252"


def _path_bytes(path: _PathLike) -> bytes:
    return os.fsencode(path)


class Expression:
    """A compiled expression; make one with :func:`trawl.compile`.

    Immutable, and shared by any number of threads. Every search method takes
    ``value_only=True`` to learn only whether the text satisfies the
    expression: each term then stops at its first occurrence and no hits are
    reported, and ``utf16_bom=True`` to search a text that starts with the
    UTF-16LE byte-order mark as UTF-16, as :func:`search_tree` and the
    ``trawl`` command do (by default every text is searched as the
    expression's encoding says).
    """

    __slots__ = ("_compiled", "_options", "_source", "_marked")

    def __init__(self, compiled: "_trawl.Expression", options: dict, source: tuple) -> None:
        self._compiled = compiled
        self._options = options
        self._source = source  # what _trawl.Expression compiled it from
        self._marked = None

    def _for_texts(self, utf16_bom: bool) -> "_trawl.Expression":
        # With utf16_bom, the form that searches a text starting with the
        # UTF-16LE byte-order mark as UTF-16 and any other as this one does
        # (the engine's TRAWL_UTF16_BOM, as the command compiles by default),
        # compiled at its first use. Expressions for UTF-16 text or byte
        # terms have no such form: they search every text alike.
        if not utf16_bom or self._compiled.flags & (_trawl.UTF16_TEXT | _trawl.BYTE_TERMS):
            return self._compiled
        if self._marked is None:
            text, flags, delimiters, has_delimiters = self._source
            self._marked = _trawl.Expression(text, flags | _trawl.UTF16_BOM, delimiters, has_delimiters)
        return self._marked

    @property
    def text(self) -> str:
        """The expression as given."""
        return self._compiled.text.decode("utf-8", "surrogateescape")

    @property
    def items(self) -> int:
        """The number of items (terms), which hits refer to by index."""
        return self._compiled.items

    @property
    def options(self) -> dict:
        """The keyword arguments of :func:`compile` it was made with."""
        return dict(self._options)

    def __repr__(self) -> str:
        return f"trawl.compile({self.text!r}, **{self._options!r})"

    def __reduce__(self):
        # Compiled anew where it is unpickled (a Dask worker, a subprocess).
        return (_compile_for_pickle, (self._compiled.text, self._options))

    def search_bytes(self, data, *, value_only: bool = False, utf16_bom: bool = False) -> "Result":
        """Searches a buffer (bytes, bytearray, memoryview, mmap, a numpy
        array: anything with the buffer protocol, read in place, not copied)."""
        return self._for_texts(utf16_bom).search_bytes(data, value_only)

    def search_file(self, path: _PathLike, *, value_only: bool = False, utf16_bom: bool = False) -> "Result":
        """Searches the file at ``path``; raises :class:`FileError` when it
        cannot be found, opened or read."""
        return self._for_texts(utf16_bom).search_file(_path_bytes(path), value_only)

    def search_fd(self, fd: int, *, value_only: bool = False, utf16_bom: bool = False) -> "Result":
        """Searches an open file from its start, by its descriptor (which the
        caller keeps and closes)."""
        return self._for_texts(utf16_bom).search_descriptor(int(fd), value_only)

    def search_member(self, archive: _PathLike, member: str, *, value_only: bool = False,
                      utf16_bom: bool = False) -> "Result":
        """Extracts ``member`` (its name in the archive, ``/`` between the
        components) of ``archive`` with the engine's plug-ins into a private
        temporary directory, searches it and removes the directory again.
        Raises :class:`ArchiveError` when the member cannot be extracted."""
        return self._for_texts(utf16_bom).search_member(_path_bytes(archive), member.encode("utf-8"), value_only)

    def search_files(self, paths: Iterable[_PathLike], *, value_only: bool = False,
                     max_hits: Optional[int] = None, utf16_bom: bool = False) -> List["Result"]:
        """Searches each file of ``paths`` on the calling thread, all without
        the interpreter's lock, and returns their results in order. A file
        that fails has its :class:`Error` in ``result.error`` instead of
        raising. ``max_hits`` keeps at most that many hits per file (the
        count stays exact)."""
        limit = (1 << 64) - 1 if max_hits is None else max_hits
        if limit < 0:
            raise ValueError("max_hits must not be negative")
        return self._for_texts(utf16_bom).search_files([_path_bytes(p) for p in paths], value_only, limit)


def _compile_for_pickle(text: bytes, options: dict) -> Expression:
    return compile(text, **options)


def compile(expression: Union[str, bytes], *, case_sensitive: bool = False, whole_words: bool = False,
            encoding: str = "utf-8", byte_terms: bool = False, delimiters: Union[str, bytes, None] = None,
            password_prompt: bool = True, phrases: bool = False, fixed_strings: bool = False) -> Expression:
    """Compiles ``expression`` (str, or UTF-8 bytes) for searching.

    ``case_sensitive``: letters match only in the case typed (otherwise ASCII
    letters fold, and in ``cp1252``/``cp437`` that code page's letters).
    ``whole_words``: a term matches only between word delimiters.
    ``encoding``: what the searched texts are: ``"utf-8"`` (the default: the
    expression's bytes are searched as they are), ``"cp1252"`` (``"ansi"``),
    ``"cp437"`` (``"oem"``) or ``"utf-16-le"``; the expression is converted
    to it, and a character it lacks is an :class:`ExpressionError`.
    ``byte_terms``: the terms are hexadecimal or binary byte strings.
    ``delimiters``: the bytes that delimit words (default: blanks and
    punctuation). ``password_prompt``: False never asks for the password
    of an encrypted archive member (it fails with :class:`ArchiveError`).
    ``phrases``: an expression the boolean reading refuses, and in which no
    operator stands on its own between blanks, parentheses or the ends, is
    one term as written (``hello world``, whose ``world`` holds ``OR``); an
    expression the boolean reading accepts keeps its meaning.
    ``fixed_strings``: the whole expression is one term whose bytes all stand
    for themselves (no operators, wildcards or quotes), as ``grep -F``; not
    with ``byte_terms``.

    Raises :class:`ExpressionError` (``.position``: the byte offset in the
    UTF-8 expression) when the expression does not compile.
    """
    options = {"case_sensitive": bool(case_sensitive), "whole_words": bool(whole_words), "encoding": encoding,
               "byte_terms": bool(byte_terms), "delimiters": delimiters, "password_prompt": bool(password_prompt),
               "phrases": bool(phrases), "fixed_strings": bool(fixed_strings)}
    flags = _encoding_flags(encoding) | bits((case_sensitive, _trawl.CASE_SENSITIVE),
                                             (whole_words, _trawl.WHOLE_WORDS), (byte_terms, _trawl.BYTE_TERMS),
                                             (not password_prompt, _trawl.NO_PASSWORD_PROMPT),
                                             (phrases, _trawl.PHRASES), (fixed_strings, _trawl.FIXED_STRINGS))
    text = expression.encode("utf-8", "surrogateescape") if isinstance(expression, str) else bytes(expression)
    if b"\0" in text:
        raise ValueError("the expression holds a NUL character")
    if delimiters is None:
        delimiter_bytes = b""
    else:
        delimiter_bytes = (delimiters.encode(_delimiter_codec(flags)) if isinstance(delimiters, str)
                           else bytes(delimiters))
        if b"\0" in delimiter_bytes:
            raise ValueError("the delimiters hold a NUL byte")
    source = (text, flags, delimiter_bytes, delimiters is not None)
    return Expression(_trawl.Expression(*source), options, source)
