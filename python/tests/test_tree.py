"""search_tree: the engine's walk from Python, equal to the command's."""
import os
import signal
import subprocess
import sys
import time

import pytest

import trawl
from conftest import command_path, run_json

# The command's options and search_tree's arguments for the same walk.
WALKS = [
    ([], {}),
    (["-j1"], {"threads": 1}),
    (["--hidden"], {"hidden": True}),
    (["--no-ignore"], {"ignore": False}),
    (["-uuu"], {"hidden": True, "ignore": False, "vcs": True}),
    (["-z"], {"archives": True, "password_prompt": False}),
    (["-g", "*.c", "-g", "*.txt"], {"globs": ["*.c", "*.txt"]}),
    (["-g", "!mixed"], {"globs": ["!mixed"]}),
    (["--max-depth", "1"], {"max_depth": 1}),
    (["--max-filesize", "1000"], {"max_filesize": 1000}),
]

# The generator, and the list a distributed search's shards take at once.
SEARCHES = pytest.mark.parametrize("search", [trawl.search_tree, trawl._tree.search_collected],
                                   ids=["generator", "collected"])


def command_errors(arguments, cwd):
    completed = subprocess.run([command_path(), "--no-progress", "-q", *arguments], cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    return sorted(line for line in completed.stderr.decode().splitlines() if line.startswith("trawl: "))


@SEARCHES
@pytest.mark.parametrize("flags, walk", WALKS)
@pytest.mark.parametrize("expression", ["kmalloc AND kfree", "str?cpy OR vmalloc"])
def test_search_tree_equals_the_command(tree, flags, walk, expression, search):
    files, summary = run_json([*flags, expression, tree], tree)
    expr = trawl.compile(expression)
    results = list(search(tree, expr, all_files=True, **walk))
    found = {r.path: (r.bytes_searched, sorted(tuple(h) for h in r.hits)) for r in results if r.value}
    assert found == files
    assert found  # each walk finds something
    errors = [r for r in results if r.error is not None]
    assert len(errors) == summary["errors"]
    assert len(results) - len(errors) == summary["files_searched"]
    assert len({r.path for r in results}) == len(results)
    # By default, what the command reports: the satisfying files and the errors.
    reported = sorted(r.path for r in search(tree, expr, **walk))
    assert reported == sorted(r.path for r in results if r.value or r.error is not None)


def test_the_walk_leaves_out_what_the_command_does(tree):
    expr = trawl.compile("kmalloc")
    names = {os.path.relpath(r.path, tree) for r in trawl.search_tree(tree, expr, all_files=True)}
    assert "alloc.c" in names and "utf16.txt" in names
    assert not names & {".hidden/secret.txt", "ignored.txt"}
    everything = {os.path.relpath(r.path, tree)
                  for r in trawl.search_tree(tree, expr, hidden=True, ignore=False, all_files=True)}
    assert everything - names == {".hidden/secret.txt", ".ignore", "ignored.txt"}


def test_utf16_text_is_found_by_its_byte_order_mark(tree):
    path = os.path.join(tree, "utf16.txt")
    expr = trawl.compile("kmalloc AND kfree")
    by_bom = {r.path: r for r in trawl.search_tree(path, expr)}[path]
    as_bytes = {r.path: r for r in trawl.search_tree(path, expr, utf16_bom=False, all_files=True)}[path]
    assert by_bom.value and [(h.offset, h.length) for h in sorted(by_bom.hits)] == [(2, 14), (26, 10)]
    assert not as_bytes.value


def test_sorted_walks_come_in_path_order_and_equal_unsorted_ones(tree):
    expr = trawl.compile("kmalloc OR nothing")
    ordered = [(r.path, r.value, r.hits) for r in trawl.search_tree(tree, expr, sort=True, archives=True,
                                                                    password_prompt=False, all_files=True)]
    assert [os.fsencode(p) for p, _, _ in ordered] == sorted(os.fsencode(p) for p, _, _ in ordered)
    unordered = [(r.path, r.value, r.hits) for r in trawl.search_tree(tree, expr, threads=4, archives=True,
                                                                      password_prompt=False, all_files=True)]
    assert sorted(unordered) == ordered


def test_value_only_and_kept_hits(tree):
    expr = trawl.compile("kmalloc AND kfree")
    full = {r.path: r for r in trawl.search_tree(tree, expr, all_files=True)}
    quick = {r.path: r for r in trawl.search_tree(tree, expr, value_only=True, all_files=True)}
    assert {p: r.value for p, r in quick.items()} == {p: r.value for p, r in full.items()}
    assert all(r.hits == [] for r in quick.values())
    capped = {r.path: r for r in trawl.search_tree(tree, expr, max_hits=1, all_files=True)}
    for path, r in capped.items():
        assert r.hit_count == full[path].hit_count
        assert r.hits == full[path].hits[:1]
    counted = {r.path: r for r in trawl.search_tree(tree, expr, max_hits=0, all_files=True)}
    assert {p: (r.hit_count, r.hits) for p, r in counted.items()} == {p: (r.hit_count, []) for p, r in full.items()}


@SEARCHES
def test_errors_of_a_walk(tree, tmp_path, search):
    expr = trawl.compile("kmalloc")
    missing = str(tmp_path / "missing")
    results = list(search([missing, os.path.join(tree, "alloc.c")], expr))
    by_path = {r.path: r for r in results}
    assert isinstance(by_path[missing].error, trawl.FileError)
    assert by_path[missing].error.code_name == "TRAWL_ERR_NOT_FOUND"
    assert by_path[os.path.join(tree, "alloc.c")].value
    with pytest.raises(trawl.Error) as caught:
        search(tree, expr, globs=["{unclosed"])
    assert caught.value.code_name == "TRAWL_ERR_INVALID" and "{unclosed" in caught.value.message


def test_leaving_early_stops_the_walk(kernel_subset):
    expr = trawl.compile("the")
    walk = trawl.search_tree(kernel_subset, expr, threads=2, all_files=True)
    first = next(walk)
    walk.close()
    assert first.path.startswith(kernel_subset)
    # The walk is over: the next one runs to its end.
    assert sum(1 for _ in trawl.search_tree(kernel_subset, expr, all_files=True)) > 100


def test_kernel_subset_equals_the_command(kernel_subset):
    expression = "kmalloc AND kfree AND NOT vmalloc"
    files, summary = run_json([expression, kernel_subset], kernel_subset)
    results = list(trawl.search_tree(kernel_subset, trawl.compile(expression), all_files=True))
    assert {r.path: (r.bytes_searched, sorted(tuple(h) for h in r.hits)) for r in results if r.value} == files
    assert len(results) == summary["files_searched"] and len(files) > 5


def test_ctrl_c_stops_a_walk_that_waits(tmp_path):
    # A FIFO named is read to its end: with no writer the walk waits, and
    # the generator with it, until Ctrl-C raises KeyboardInterrupt in the
    # loop and the walk is stopped (the process could not end otherwise).
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = (
        "import signal, trawl\n"
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "print('walking', flush=True)\n"
        "try:\n"
        f"    results = list(trawl.search_tree([{str(fifo)!r}], trawl.compile('x')))\n"
        "    print('finished', results, flush=True)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "walking\n"
        time.sleep(0.3)  # into the wait (a signal before it is a KeyboardInterrupt all the same)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
        assert (out, child.returncode) == ("interrupted\n", 0)
    finally:
        child.kill()
