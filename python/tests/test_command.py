"""The package finds what the command finds: per-file results equal to the
command's --json over the fixture tree and the kernel's lib/ directory."""
import os

import pytest

import trawl
from conftest import run_json, tree_files

EXPRESSIONS = [
    ((), "kmalloc AND kfree AND NOT vmalloc"),
    ((), "str?cpy OR kfree*ptr"),
    (("-s",), "KMALLOC OR kfree"),
    (("-w",), "kmalloc"),
]


def package_results(root, expression, flags, utf16_bom):
    expr = trawl.compile(expression, case_sensitive="-s" in flags, whole_words="-w" in flags)
    paths = [os.path.join(root, name) for name in tree_files(root)]
    found = {}
    for result in expr.search_files(paths, utf16_bom=utf16_bom):
        assert result.error is None, result.error
        if result.value:
            found[os.path.relpath(result.path, root)] = (result.bytes_searched,
                                                         sorted(tuple(hit) for hit in result.hits))
    return found


def check_against_command(root, flags, expression, utf16_bom):
    # -uuu: every file, as the file list above has them. The command searches
    # a text with the UTF-16 byte-order mark as UTF-16 unless --utf8 says
    # every text is UTF-8.
    text_mode = () if utf16_bom else ("--utf8",)
    files, summary = run_json(["-uuu", *text_mode, *flags, expression, "."], root)
    expected = {os.path.normpath(path): value for path, value in files.items()}
    found = package_results(root, expression, flags, utf16_bom)
    assert found == expected
    assert summary["files_searched"] == len(tree_files(root))
    return found


@pytest.mark.parametrize("utf16_bom", [False, True])
@pytest.mark.parametrize("flags, expression", EXPRESSIONS)
def test_fixture_tree_equals_the_command(tree, flags, expression, utf16_bom):
    found = check_against_command(tree, flags, expression, utf16_bom)
    assert found  # every expression is satisfied somewhere in the fixture
    # The fixture's UTF-16 file satisfies the first expression only as UTF-16.
    if expression == EXPRESSIONS[0][1]:
        assert ("utf16.txt" in found) == utf16_bom


@pytest.mark.parametrize("flags, expression", EXPRESSIONS[:2])
def test_kernel_subset_equals_the_command(kernel_subset, flags, expression):
    found = check_against_command(kernel_subset, flags, expression, True)
    assert len(found) > 5
