"""The exceptions of the trawl package, one class per kind of failure."""
from __future__ import annotations

# The engine's codes (trawl_search.h) by kind.
_EXPRESSION_CODES = frozenset({16384, 16385, 16386, 16387, 16388, 16389, 16390, 16400})
_FILE_CODES = frozenset({2, 3, 4, 5})
_ARCHIVE_CODES = frozenset({16392, 16401, 16402, 16403, 16404, 16405})


class Error(Exception):
    """A search or compile failed.

    ``code`` is the engine's code (an int), ``code_name`` its name
    (``"TRAWL_ERR_NOT_FOUND"``), ``message`` the engine's words, ``path`` the
    file or ``ARCHIVE::MEMBER`` concerned (None for an expression) and
    ``position`` the byte offset in the UTF-8 expression (None when the
    failure is not about the expression).
    """

    def __init__(self, message: str, code: int, code_name: str,
                 position: int | None = None, path: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.code_name = code_name
        self.position = position
        self.path = path

    def __str__(self) -> str:
        if self.path is not None:
            return f"{self.path}: {self.message}"
        if self.position is not None:
            return f"{self.message} (at byte {self.position})"
        return self.message

    def __reduce__(self):
        # Picklable, so that a Dask worker's per-file errors reach the client.
        return (type(self), (self.message, self.code, self.code_name, self.position, self.path))


class ExpressionError(Error, ValueError):
    """The expression cannot be compiled; ``position`` says where (a byte
    offset in its UTF-8 text)."""


class FileError(Error):
    """A file could not be found, opened or read, or is not a regular file."""


class ArchiveError(Error):
    """An archive member could not be extracted: no such member, no plug-in
    for the archive, a damaged archive, a wrong or missing password, or an
    unsafe member name."""


def make_error(code: int, code_name: str, message: str, position: int, path: str | None) -> Error:
    """The exception for one failure of the engine (called by the binding)."""
    if code in _EXPRESSION_CODES:
        kind = ExpressionError
    elif code in _FILE_CODES:
        kind = FileError
    elif code in _ARCHIVE_CODES:
        kind = ArchiveError
    else:
        kind = Error
    return kind(message, code, code_name, position if position >= 0 else None, path)
