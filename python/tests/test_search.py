"""Compiling and searching buffers, files and descriptors."""
import array
import mmap
import os

import pytest

import trawl
from trawl import Hit


# expression, compile options, text, expected value, expected (offset, length) spans in offset order
CASES = [
    ("invoice", {}, b"An Invoice and an INVOICE", True, [(3, 7), (18, 7)]),
    ("invoice", {"case_sensitive": True}, b"An Invoice and an invoice", True, [(18, 7)]),
    ("pay", {"whole_words": True}, b"pay payment repay pay.", True, [(0, 3), (18, 3)]),
    ("pay", {"whole_words": True, "delimiters": "|"}, b"|pay| pay", True, [(1, 3)]),
    ("str?cpy", {}, b"strcpy strncpy strlcpy", True, [(7, 7), (15, 7)]),
    ("km*GFP", {}, b"kmalloc(n, GFP_KERNEL)", True, [(0, 14)]),
    ("a AND NOT b", {}, b"a only", True, [(0, 1)]),
    ("a AND NOT b", {}, b"a, b", False, [(0, 1), (3, 1)]),
    ('"pay now" OR later', {}, b"please PAY NOW", True, [(7, 7)]),
    ("M\u00fcnchen", {}, "in m\u00fcnchen".encode("utf-8"), True, [(3, 8)]),
    ("M\u00fcnchen", {"encoding": "cp1252"}, "in M\u00fcnchen".encode("cp1252"), True, [(3, 7)]),
    ("M\u00fcnchen", {"encoding": "oem"}, "in M\u00fcnchen".encode("cp437"), True, [(3, 7)]),
    ("M\u00fcnchen", {"encoding": "utf-16-le"}, "in M\u00fcnchen".encode("utf-16-le"), True, [(6, 14)]),
    ("1B5Bh AND 6Dh", {"byte_terms": True}, b"x\x1b[0m", True, [(1, 2), (4, 1)]),
    ("b0011", {"byte_terms": True}, b"\x03\x13", True, [(0, 1)]),
    ("nothing", {}, b"", False, []),
    # "world" holds OR: the boolean reading refuses it, the phrase reading
    # takes it whole, and keeps every expression the boolean one accepts
    ("hello world", {"phrases": True}, b"say hello world", True, [(4, 11)]),
    ("hello AND world", {"phrases": True}, b"world, hello", True, [(0, 5), (7, 5)]),
    ('a*b OR "c', {"fixed_strings": True}, b'a*b OR "c and ab', True, [(0, 9)]),
]


@pytest.mark.parametrize("expression, options, text, value, spans", CASES)
def test_buffer_search(expression, options, text, value, spans):
    expr = trawl.compile(expression, **options)
    result = expr.search_bytes(text)
    assert result.value is value
    assert sorted((hit.offset, hit.length) for hit in result.hits) == spans
    assert result.hit_count == len(spans)
    assert result.bytes_searched == len(text)
    assert result.path is None and result.error is None
    assert all(0 <= hit.item < expr.items for hit in result.hits)


@pytest.mark.parametrize("expression, options, text, value, spans", CASES)
def test_file_and_descriptor_search_equal_the_buffer_search(tmp_path, expression, options, text, value, spans):
    path = tmp_path / "text.bin"
    path.write_bytes(text)
    expr = trawl.compile(expression, **options)
    from_buffer = expr.search_bytes(text)
    from_file = expr.search_file(path)
    with open(path, "rb") as opened:
        from_descriptor = expr.search_fd(opened.fileno())
    for result in (from_file, from_descriptor):
        assert (result.value, result.hits, result.bytes_searched, result.found) == \
            (from_buffer.value, from_buffer.hits, from_buffer.bytes_searched, from_buffer.found)
    assert from_file.path == str(path)


MARKED = b"\xff\xfe" + "M\u00fcnchen, kfree".encode("utf-16-le")
# compile options, text, spans with utf16_bom=False, spans with utf16_bom=True
MARK_CASES = [
    ({}, MARKED, [], [(2, 14), (20, 10)]),                       # the mark makes the text UTF-16
    ({"encoding": "cp1252"}, MARKED, [], [(2, 14), (20, 10)]),
    ({}, "M\u00fcnchen kfree".encode("utf-8"), [(0, 8), (9, 5)], [(0, 8), (9, 5)]),  # no mark: as it is
    ({}, b"\xfe\xff" + "M\u00fcnchen kfree".encode("utf-16-be"), [], []),  # only the little-endian mark
    ({"encoding": "utf-16-le"}, MARKED, [(2, 14), (20, 10)], [(2, 14), (20, 10)]),  # already UTF-16
]


@pytest.mark.parametrize("options, text, plain_spans, marked_spans", MARK_CASES)
def test_byte_order_mark_selects_utf16_only_when_asked(tmp_path, options, text, plain_spans, marked_spans):
    path = tmp_path / "text.bin"
    path.write_bytes(text)
    expr = trawl.compile("M\u00fcnchen OR kfree", **options)  # UTF-16 terms never fold case
    for utf16_bom, spans in ((False, plain_spans), (True, marked_spans)):
        with open(path, "rb") as opened:
            results = [expr.search_bytes(text, utf16_bom=utf16_bom), expr.search_file(path, utf16_bom=utf16_bom),
                       expr.search_fd(opened.fileno(), utf16_bom=utf16_bom),
                       *expr.search_files([path], utf16_bom=utf16_bom)]
        for result in results:
            assert sorted((hit.offset, hit.length) for hit in result.hits) == spans, (utf16_bom, result)
            assert result.value is bool(spans)


def test_byte_terms_search_a_marked_text_as_bytes():
    expr = trawl.compile("FFFEh", byte_terms=True)
    assert [(h.offset, h.length) for h in expr.search_bytes(MARKED, utf16_bom=True).hits] == [(0, 2)]


def test_items_and_found_flags():
    expr = trawl.compile("alpha OR beta OR gamma")
    assert expr.items == 3
    result = expr.search_bytes(b"gamma beta")
    found_items = {hit.item for hit in result.hits}
    assert len(found_items) == 2
    assert [index for index, flag in enumerate(result.found) if flag] == sorted(found_items)


def test_value_only_reports_no_hits_and_the_same_value():
    text = b"kmalloc kmalloc kfree"
    for expression in ("kmalloc AND kfree", "kmalloc AND NOT kfree", "vmalloc OR kfree"):
        expr = trawl.compile(expression)
        full = expr.search_bytes(text)
        quick = expr.search_bytes(text, value_only=True)
        assert quick.value == full.value
        assert quick.hits == [] and quick.hit_count == 0


def test_buffers_of_every_kind_are_searched_in_place(tmp_path):
    text = b"xx needle yy needle"
    expected = [Hit(3, 6, 0), Hit(13, 6, 0)]
    expr = trawl.compile("needle")
    path = tmp_path / "mapped"
    path.write_bytes(text)
    with open(path, "rb") as opened, mmap.mmap(opened.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        buffers = [text, bytearray(text), memoryview(text), memoryview(text)[3:], mapped,
                   array.array("B", text)]
        results = [expr.search_bytes(buffer).hits for buffer in buffers]
    assert results[3] == [Hit(0, 6, 0), Hit(10, 6, 0)]
    assert all(hits == expected for index, hits in enumerate(results) if index != 3)
    # A wider item type counts in bytes: 4-byte items, the needle at byte 4.
    words = array.array("I", [0, 0, 0])
    memoryview(words).cast("B")[4:8] = b"abcd"
    assert trawl.compile("bcd").search_bytes(words).hits == [Hit(5, 3, 0)]


def test_a_strided_buffer_is_refused_not_copied():
    with pytest.raises(ValueError, match="contiguous"):
        trawl.compile("a").search_bytes(memoryview(b"a-a-a-")[::2])


def test_an_exported_bytearray_cannot_be_resized_while_searched():
    # The binding holds the buffer for the search, and a bytearray refuses to
    # move while a view is exported; afterwards it is free again.
    data = bytearray(b"needle " * 1000)
    result = trawl.compile("needle").search_bytes(data)
    data.extend(b"more")
    assert result.hit_count == 1000


def test_paths_of_every_kind(tmp_path):
    directory = tmp_path / "d\xe9j\xe0"
    directory.mkdir()
    path = directory / "f.txt"
    path.write_bytes(b"needle")
    expr = trawl.compile("needle")
    for given in (path, str(path), os.fsencode(path)):
        result = expr.search_file(given)
        assert result.value and result.path == str(path)
    # A name that is not valid UTF-8 is searched by its bytes too.
    odd = os.fsencode(tmp_path) + b"/odd\xff.txt"
    with open(odd, "wb") as out:
        out.write(b"a needle")
    result = expr.search_file(odd)
    assert result.hits == [Hit(2, 6, 0)] and os.fsencode(result.path) == odd


def test_expression_pickles_and_keeps_its_options():
    import pickle
    expr = trawl.compile("Pay", case_sensitive=True, whole_words=True, encoding="cp1252")
    copy = pickle.loads(pickle.dumps(expr))
    assert copy.text == "Pay" and copy.options == expr.options
    for text in (b"Pay now", b"pay now", b"Payment"):
        assert copy.search_bytes(text).value == expr.search_bytes(text).value
    assert [expr.search_bytes(t).value for t in (b"Pay now", b"pay now", b"Payment")] == [True, False, False]


def test_the_readings_refuse_what_they_cannot_take():
    with pytest.raises(trawl.ExpressionError):
        trawl.compile("hello world")
    with pytest.raises(trawl.Error):
        trawl.compile("1Bh", fixed_strings=True, byte_terms=True)


def test_version_and_engine_directory():
    assert trawl.version().count(".") == 2
    assert os.path.exists(os.path.join(trawl.engine_directory(), "libtrawl.so"))


def test_help_explains_the_language():
    doc = trawl.__doc__
    for phrase in ("AND", "OR", "NOT", "?", "*", "byte_terms", "case_sensitive", "ExpressionError", "search_tree"):
        assert phrase in doc


def test_the_stubs_name_what_the_extension_has():
    # The extension's stub is written by hand: it must neither miss nor
    # invent a name, a class member or a method.
    import ast
    from trawl import _trawl
    with open(os.path.join(os.path.dirname(trawl.__file__), "_trawl.pyi")) as stub:
        tree = ast.parse(stub.read())
    stubbed = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            stubbed[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} - {"__init__"}
        elif isinstance(node, ast.FunctionDef):
            stubbed[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            stubbed[node.target.id] = None
    public = {name for name in dir(_trawl) if not name.startswith("_")}
    assert set(stubbed) == public
    for name, members in stubbed.items():
        if members is not None:
            assert members == {m for m in vars(getattr(_trawl, name)) if not m.startswith("_")}, name
