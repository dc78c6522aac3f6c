"""Failures come back as the package's exceptions, with the engine's code,
words and, for an expression, the byte position."""
import os

import pytest

import trawl

# expression, compile options, code name, byte position in the UTF-8 expression
BAD_EXPRESSIONS = [
    ("a AND (b", {}, "TRAWL_ERR_OPEN_PAREN", 6),
    ("a) OR b", {}, "TRAWL_ERR_CLOSE_PAREN", 1),
    ('a AND "hi', {}, "TRAWL_ERR_OPEN_QUOTE", 6),
    ("", {}, "TRAWL_ERR_SYNTAX", 0),
    ("\u00fc AND \u20ac\u0394", {"encoding": "cp1252"}, "TRAWL_ERR_ENCODING", 10),  # the euro sign is in Windows-1252, the delta is not
    ("1Gh", {"byte_terms": True}, "TRAWL_ERR_BAD_HEX", 0),
    ("b012", {"byte_terms": True}, "TRAWL_ERR_BAD_BINARY", 0),
]


@pytest.mark.parametrize("expression, options, code_name, position", BAD_EXPRESSIONS)
def test_expression_errors(expression, options, code_name, position):
    with pytest.raises(trawl.ExpressionError) as caught:
        trawl.compile(expression, **options)
    error = caught.value
    assert isinstance(error, ValueError) and isinstance(error, trawl.Error)
    assert (error.code_name, error.position, error.path) == (code_name, position, None)
    assert error.message and f"at byte {position}" in str(error)


@pytest.mark.parametrize("arguments, message", [
    ({"encoding": "latin-9"}, "unsupported encoding"),
    ({"encoding": "oem", "expression": "a\0b"}, "NUL"),
    ({"delimiters": b"a\0"}, "NUL"),
])
def test_options_the_engine_never_sees(arguments, message):
    expression = arguments.pop("expression", "a")
    with pytest.raises(ValueError, match=message):
        trawl.compile(expression, **arguments)


def test_file_errors(tmp_path):
    expr = trawl.compile("a")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    cases = [(tmp_path / "missing", "TRAWL_ERR_NOT_FOUND"), (tmp_path, "TRAWL_ERR_NOT_REGULAR"),
             (fifo, "TRAWL_ERR_NOT_REGULAR")]
    for path, code_name in cases:
        with pytest.raises(trawl.FileError) as caught:
            expr.search_file(path)
        assert (caught.value.code_name, caught.value.path, caught.value.position) == (code_name, str(path), None)
        assert str(caught.value).startswith(f"{path}: ")
    with pytest.raises(trawl.FileError):
        expr.search_fd(os.open(tmp_path, os.O_RDONLY))


def test_member_errors(tree):
    expr = trawl.compile("kmalloc", password_prompt=False)
    cases = [(os.path.join(tree, "mail.zip"), "no/such.txt", "TRAWL_ERR_NO_MEMBER"),
             (os.path.join(tree, "broken.zip"), "top.txt", None),
             (os.path.join(tree, "notes.md"), "top.txt", None)]
    for archive, member, code_name in cases:
        with pytest.raises(trawl.ArchiveError) as caught:
            expr.search_member(archive, member)
        assert caught.value.path == f"{archive}::{member}"
        if code_name is not None:
            assert caught.value.code_name == code_name


def test_per_file_errors_of_a_file_list_are_records(tree, tmp_path):
    expr = trawl.compile("kmalloc AND kfree")
    paths = [os.path.join(tree, "alloc.c"), str(tmp_path / "missing"), str(tmp_path),
             os.path.join(tree, "valloc.c")]
    results = expr.search_files(paths)
    assert [r.path for r in results] == paths
    assert [r.value for r in results] == [True, False, False, True]
    assert [None if r.error is None else r.error.code_name for r in results] == \
        [None, "TRAWL_ERR_NOT_FOUND", "TRAWL_ERR_NOT_REGULAR", None]
    assert all(isinstance(r.error, trawl.FileError) for r in results[1:3])
    assert results[1].hits == [] and results[1].bytes_searched == 0


def test_errors_pickle(tmp_path):
    import pickle
    with pytest.raises(trawl.Error) as caught:
        trawl.compile("a").search_file(tmp_path / "missing")
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is trawl.FileError
    assert (copy.code, copy.code_name, copy.message, copy.path, copy.position) == \
        (caught.value.code, caught.value.code_name, caught.value.message, caught.value.path, None)


def test_results_pickle_with_their_hits_and_errors(tree, tmp_path):
    import pickle
    expr = trawl.compile("kmalloc OR kfree")
    results = expr.search_files([os.path.join(tree, "alloc.c"), str(tmp_path / "missing")]) + \
        [expr.search_bytes(b"kfree kmalloc")]
    fields = ("path", "value", "hit_count", "hits", "bytes_searched", "found")
    for result in results:
        copy = pickle.loads(pickle.dumps(result))
        assert [getattr(copy, f) for f in fields] == [getattr(result, f) for f in fields]
        assert repr(copy.error) == repr(result.error)
    assert results[0].hits and results[1].error is not None and results[2].path is None
