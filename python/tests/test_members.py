"""Archive members: searched through the engine's plug-ins, as the command
searches them."""
import os

import pytest

import trawl
from conftest import ARCHIVE_MEMBERS, run_json


@pytest.mark.parametrize("archive", ["mail.zip", "mixed/bundle.tgz"])
@pytest.mark.parametrize("expression", ["kmalloc AND kfree", "kmalloc", "vmalloc OR KFREE"])
def test_members_equal_the_command(tree, archive, expression):
    expr = trawl.compile(expression)
    operands = [f"{archive}::{name}" for name in ARCHIVE_MEMBERS]
    files, _ = run_json([expression, *operands], tree)
    for name in ARCHIVE_MEMBERS:
        result = expr.search_member(os.path.join(tree, archive), name)
        assert result.path == os.path.join(tree, archive) + "::" + name
        assert result.bytes_searched == len(ARCHIVE_MEMBERS[name])
        key = f"{archive}::{name}"
        assert result.value == (key in files)
        if result.value:
            assert files[key] == (result.bytes_searched, sorted(tuple(h) for h in result.hits))


def test_members_leave_no_extraction_behind(tree, tmp_path, monkeypatch):
    # Extractions go under TMPDIR, which the engine reads for each one: where
    # it names no directory, nothing can be extracted.
    expr = trawl.compile("kmalloc")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "absent"))
    with pytest.raises(trawl.ArchiveError):
        expr.search_member(os.path.join(tree, "mail.zip"), "top.txt")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert expr.search_member(os.path.join(tree, "mail.zip"), "top.txt").hit_count == 2
    with pytest.raises(trawl.ArchiveError):
        expr.search_member(os.path.join(tree, "mail.zip"), "absent.txt")
    assert os.listdir(tmp_path) == []
