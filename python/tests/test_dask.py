"""trawl.dask on a LocalCluster of four worker processes: the distributed
result equals the single-process one."""
import array
import gc
import os

import pytest

import trawl
from conftest import TREE_FILES, tree_files

distributed = pytest.importorskip("distributed")
import trawl.dask  # noqa: E402

# Shards of two or three of the fixture's small files, so that every worker
# gets some, and small directories are walked whole.
SMALL_SHARD = int(2.5 * trawl.dask.PER_FILE_COST)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=2, processes=True,
                                  dashboard_address=None, worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


def single_process(paths, expression, first_hits, **arguments):
    found = trawl.search_tree(paths, trawl.compile(expression), max_hits=first_hits, password_prompt=False,
                              **arguments)
    return sorted((trawl.dask.record(r) for r in found), key=lambda r: r["path"])


def every_file(root):
    """Each file under root with its size, and the count and bytes per
    directory, by os.walk and os.stat."""
    sizes = {os.path.join(d, name): os.stat(os.path.join(d, name)).st_size
             for d, _, names in os.walk(root) for name in names}
    totals = {}
    for path, size in sizes.items():
        files, total = totals.get(os.path.dirname(path), (0, 0))
        totals[os.path.dirname(path)] = (files + 1, total + size)
    return sizes, totals


@pytest.mark.parametrize("threads", [1, 4])
def test_listings_give_every_file_its_size(tree, kernel_subset, threads):
    # Every entry, so that the walk lists what os.walk does: each file's size
    # asked relative to its directory by whichever worker lists it.
    rules = {"threads": threads, "hidden": True, "ignore": False, "vcs": True}
    for root in (tree, kernel_subset):
        sizes, totals = every_file(root)
        paths, listed_sizes, errors = trawl._tree.list_files(root, **rules)
        assert dict(zip(paths, listed_sizes)) == sizes and len(paths) == len(sizes) and not errors
        directories, files, listed_bytes, errors = trawl._tree.list_directories(root, **rules)
        assert {d: (f, b) for d, f, b in zip(directories, files, listed_bytes)} == totals and not errors
    # Files named without a directory.
    here = os.getcwd()
    os.chdir(tree)
    try:
        paths, listed_sizes, _ = trawl._tree.list_files(["alloc.c", "big.log", "mixed/Case.TXT"], **rules)
    finally:
        os.chdir(here)
    assert dict(zip(paths, listed_sizes)) == {name: len(TREE_FILES[name])
                                              for name in ("alloc.c", "big.log", "mixed/Case.TXT")}


@pytest.fixture(scope="module")
def uneven_root(tmp_path_factory):
    """A root whose bytes are nearly all in one directory, beside
    directories whose sizes a sample gets right only by the rules of the
    estimate: thousands of files of one size (listed by several workers),
    files each large enough to be measured one by one, and a few large
    files among many small ones."""
    root = tmp_path_factory.mktemp("uneven")
    layout = {"same": [100] * 3000, "large": [(256 << 10) + 1000 * i for i in range(40)],
              "mixed": [10] * 97 + [600 << 10] * 3}
    for name, sizes in layout.items():
        (root / name).mkdir()
        for index, size in enumerate(sizes):
            (root / name / f"f{index:04}").write_bytes((b"kmalloc kfree\n" * (size // 14 + 1))[:size])
    for index in range(6):
        (root / "small" / str(index)).mkdir(parents=True)
        (root / "small" / str(index) / "a.c").write_bytes(b"kmalloc\n" * (index + 1))
    return str(root), layout


@pytest.mark.parametrize("threads", [1, 4])
def test_sampled_sizes_are_exact_where_the_sample_cannot_miss(uneven_root, threads):
    root, layout = uneven_root
    directories, files, sizes, errors = trawl._tree.list_directories(root, threads=threads, sample_every=8)
    listed = {os.path.relpath(d, root): (f, b) for d, f, b in zip(directories, files, sizes)}
    for name in ("same", "large"):
        assert listed[name] == (len(layout[name]), sum(layout[name]))
    # Estimated, not measured: the count is exact, the bytes somewhere
    # between none and every large file counted for each small one.
    assert listed["mixed"][0] == 100 and 0 < listed["mixed"][1] < 100 * (600 << 10)
    assert len(listed) == 9 and not errors
    with pytest.raises(ValueError):
        trawl._tree.list_directories(root, sample_every=0)


@pytest.mark.parametrize("shard_bytes", [None, 64 << 10])
def test_a_root_with_one_heavy_directory_has_every_file_searched(client, uneven_root, shard_bytes):
    # Its sampled weights cut the heavy directory's own files into a shard
    # of their own; still every file is searched once, as in one process.
    root, layout = uneven_root
    bag = trawl.dask.search(client, root, "kmalloc AND kfree", shard_bytes=shard_bytes, all_files=True)
    records = sorted(bag.compute(), key=lambda r: r["path"])
    assert bag.npartitions >= 4
    assert records == single_process(root, "kmalloc AND kfree", 10, all_files=True)
    assert len(records) == sum(map(len, layout.values())) + 6


def test_shards_are_cut_by_weight_and_keep_every_path():
    paths = [f"f{i}" for i in range(7)]
    weights = [1, 3, 2, 1, 1, 11, 1]
    cut = trawl.dask.shards(paths, 5, weights)
    assert [p for shard in cut for p in shard] == paths
    assert cut == [["f0", "f1"], ["f2", "f3", "f4"], ["f5"], ["f6"]]
    with pytest.raises(ValueError):
        trawl.dask.shards(paths, 0, weights)


def test_graded_shards_fall_from_heavy_to_light_and_keep_every_path():
    # A hundred paths of one weight cut into about ten shards: the first
    # shards weigh about four times the last; no path is lost or moved.
    paths = [f"f{i:03}" for i in range(100)]
    most = trawl.dask._graded(100 * trawl.dask.PER_FILE_COST, 10)
    cut = trawl.dask._cut_to(paths, [trawl.dask.PER_FILE_COST] * 100, most)
    assert [p for shard in cut for p in shard] == paths
    sizes = [len(shard) for shard in cut]
    assert sizes == sorted(sizes, reverse=True) and sizes[0] >= 3 * sizes[-1] and 9 <= len(cut) <= 12
    assert most(100) == most(9) < most(0)


@pytest.fixture(scope="module")
def repository(tmp_path_factory):
    """The fixture tree inside a git repository (a .git directory is what
    the walk looks for), with a .gitignore in a subdirectory."""
    from conftest import write_tree
    root = str(tmp_path_factory.mktemp("repository"))
    write_tree(root)
    os.mkdir(os.path.join(root, ".git"))
    with open(os.path.join(root, "mixed", ".gitignore"), "w") as out:
        out.write("*.TXT\n")
    return root


@pytest.mark.parametrize("arguments", [{}, {"archives": True, "hidden": True}, {"globs": ["*.c"]},
                                       {"in_repository": True}, {"in_repository": True, "all_files": True}])
def test_roots_equal_the_single_process_search(client, tree, repository, tmp_path, arguments):
    # Shards of subtrees (walked whole) and of files (named): outside a
    # repository the root's .ignore would not be read by a walk of a
    # subtree, so there the root's files are named; inside one it is.
    expression = "kmalloc AND kfree OR str?cpy"
    arguments = dict(arguments)
    roots = [repository if arguments.pop("in_repository", False) else tree, str(tmp_path / "missing")]
    bag = trawl.dask.search(client, roots, expression, shard_bytes=SMALL_SHARD, first_hits=1, **arguments)
    if "globs" not in arguments:
        assert bag.npartitions >= 4
    records = sorted(bag.compute(), key=lambda r: r["path"])
    assert records == single_process(roots, expression, 1, **arguments)
    assert str(tmp_path / "missing") in [r["path"] for r in records if r["error"]]
    assert any(r["hit_count"] > 1 and len(r["first_hits"]) == 1 for r in records)
    satisfied = bag.filter(lambda r: r["value"]).count().compute()
    assert satisfied == sum(r["value"] for r in records) > 0


def test_subtrees_are_walked_whole_only_where_the_walk_keeps_the_rules(tree, repository):
    rules = {"hidden": False, "ignore": True, "vcs": False, "follow": False, "globs": [], "max_depth": None,
             "max_filesize": None}

    def walks(root, **changes):
        # The directories walked whole, those of which only their own files
        # are searched, and the files named.
        listing = trawl.dask._list_root(root, dict(rules, **changes), True)
        cut, _ = trawl.dask._cut(listing, SMALL_SHARD, changes.get("ignore", True), dict(rules, **changes))
        whole = [os.path.relpath(p, root) for shard in cut for p in shard.whole]
        own = [os.path.relpath(p, root) for shard in cut for p in shard.own_files]
        return (sorted(p for p in whole if os.path.isdir(os.path.join(root, p))), sorted(own),
                sorted(p for p in whole if not os.path.isdir(os.path.join(root, p))))

    # In a repository: the light subtrees, and the own files of the heavy
    # directories (the root's; mixed/bundle.tgz, Case.TXT being ignored).
    assert walks(repository) == (["bin", "mixed/deep", "utf8"], [".", "mixed"], [])
    # Outside one the root's .ignore would be lost by a walk below it: every file named.
    whole, own, named = walks(tree)
    assert (whole, own) == ([], []) and "alloc.c" in named and "ignored.txt" not in named
    assert walks(tree, ignore=False)[:2] == (["bin", "mixed/deep", "utf8"], [".", "mixed"])


def test_a_shard_s_records_read_as_the_records_of_its_results(tree, tmp_path):
    # Hits kept and not, a failed file, an empty file; pickled as a worker hands them over.
    import pickle
    results = list(trawl.search_tree([tree, str(tmp_path / "missing")], trawl.compile("kmalloc OR strcpy"),
                                     max_hits=2, all_files=True, sort=True))
    expected = [trawl.dask.record(r) for r in results]
    assert any(r["error"] for r in expected) and any(r["hit_count"] > 2 for r in expected)
    records = pickle.loads(pickle.dumps(trawl.dask._Records.of(results)))
    assert list(records) == expected and len(records) == len(expected)
    # No record is left for the cyclic collector to pass over.
    assert not any(map(gc.is_tracked, records)) and not any(gc.is_tracked(r["first_hits"]) for r in records)
    assert records[-1] == expected[-1] and records[1:3] == expected[1:3]
    with pytest.raises(IndexError):
        records[len(expected)]
    assert list(trawl.dask._Records.of([])) == []


@pytest.mark.parametrize("change", [
    {"values": b"\x01"},                                          # a column shorter than the paths
    {"hit_ends": array.array("Q", [3, 9])},                        # hits beyond the last
    {"hit_ends": array.array("Q", [6, 3])},                        # hit ends that go back
    {"hit_ends": array.array("Q", [2, 6])},                        # a hit cut in the middle
    {"hits": array.array("Q", range(7))},                          # not whole triples
    {"hit_counts": array.array("I", [1, 1])},                      # not 64-bit
])
def test_records_of_columns_that_do_not_fit_are_refused(change):
    # Columns as a worker would hand them over, changed so that reading
    # them as they claim to be would read outside a buffer.
    columns = {"paths": ["a", "b"], "values": b"\x01\x00", "hit_counts": array.array("Q", [1, 1]),
               "hit_ends": array.array("Q", [3, 6]), "hits": array.array("Q", range(6)),
               "bytes_searched": array.array("Q", [10, 20]), "errors": {1: "gone"}}
    assert [r["first_hits"] for r in trawl._trawl.records(**columns)] == [((0, 1, 2),), ((3, 4, 5),)]
    with pytest.raises(ValueError):
        trawl._trawl.records(**dict(columns, **change))


def test_roots_without_files(client, tmp_path):
    # An empty directory and one whose only file is left out: no shard at
    # all, and an empty bag; beside a file list, that file list's records.
    (tmp_path / "empty").mkdir()
    (tmp_path / "hidden").mkdir()
    (tmp_path / "hidden" / ".file").write_bytes(b"kmalloc")
    roots = [str(tmp_path / "empty"), str(tmp_path / "hidden")]
    bag = trawl.dask.search(client, roots, "kmalloc")
    assert bag.compute() == [] and bag.count().compute() == 0
    named = [str(tmp_path / "hidden" / ".file")]
    assert [r["path"] for r in trawl.dask.search(client, roots + [named], "kmalloc").compute()] == named


def test_file_lists_are_searched_as_named(client, tree):
    paths = [os.path.join(tree, name) for name in tree_files(tree)]
    records = sorted(trawl.dask.search(client, [paths[:6], paths[6:]], "kmalloc", all_files=True).compute(),
                     key=lambda r: r["path"])
    assert records == single_process(paths, "kmalloc", 10, all_files=True)
    assert {r["path"] for r in records} == set(paths)  # hidden and ignored files too: they were named


def test_dataframe_output(client, tree):
    frame = trawl.dask.search(client, tree, trawl.compile("kmalloc", case_sensitive=True), all_files=True,
                              output="dataframe").compute()
    assert list(frame.columns) == list(trawl.dask.RECORD_FIELDS)
    expected = {r["path"]: r["value"] for r in single_process(tree, "kmalloc", 10, all_files=True)}
    case_sensitive = {r.path: r.value for r in trawl.search_tree(tree, trawl.compile("kmalloc", case_sensitive=True),
                                                                 all_files=True)}
    assert dict(zip(frame["path"], frame["value"])) == case_sensitive
    assert set(expected) == set(case_sensitive) and expected != case_sensitive


def test_a_bad_expression_fails_on_the_client(client):
    with pytest.raises(trawl.ExpressionError):
        trawl.dask.search(client, [["x"]], "a AND (b")


@pytest.mark.parametrize("shard_bytes", [1 << 20, None])
def test_kernel_subset_equals_the_single_process_search(client, kernel_subset, shard_bytes):
    # Shards of one size, and shards graded from heavy to light.
    expression = "kmalloc AND kfree OR spin_lock*unlock"
    bag = trawl.dask.search(client, kernel_subset, expression, shard_bytes=shard_bytes, all_files=True)
    assert bag.npartitions >= 8
    records = sorted(bag.compute(), key=lambda r: r["path"])
    assert records == single_process(kernel_subset, expression, 10, all_files=True)
    assert sum(r["value"] for r in records) > 5
