"""trawl.dask on a LocalCluster of four worker processes: the distributed
result equals the single-process one."""
import os

import pytest

import trawl
from conftest import tree_files

distributed = pytest.importorskip("distributed")
import trawl.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=2, processes=True,
                                  dashboard_address=None, worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


def single_process(expression, paths, first_hits):
    return sorted((trawl.dask._record(r) for r in
                   trawl.compile(expression).search_files(paths, max_hits=first_hits)),
                  key=lambda record: record["path"])


def test_shards_are_cut_by_bytes_and_keep_every_file():
    cost = trawl.dask.PER_FILE_COST
    paths = [f"f{i}" for i in range(7)]
    sizes = [10, 2 * cost, 0, 0, 0, 10 * cost, 5]
    cut = trawl.dask.shards(paths, 5 * cost, sizes)
    assert [p for shard in cut for p in shard] == paths
    assert cut == [["f0", "f1"], ["f2", "f3", "f4"], ["f5"], ["f6"]]
    with pytest.raises(ValueError):
        trawl.dask.shards(paths, 0, sizes)


def test_distributed_results_equal_the_single_process_ones(client, tree, tmp_path):
    paths = [os.path.join(tree, name) for name in tree_files(tree)] + [str(tmp_path / "missing")]
    expression = "kmalloc AND kfree OR str?cpy"
    # Small shards, so that every worker gets some.
    bag = trawl.dask.search(client, [paths[:5], paths[5:]], expression, shard_bytes=40 * 1024, first_hits=2)
    assert bag.npartitions >= 4
    records = sorted(bag.compute(), key=lambda record: record["path"])
    assert records == single_process(expression, paths, 2)
    assert [r["path"] for r in records if r["error"]] == [str(tmp_path / "missing")]
    assert any(r["hit_count"] > 2 and len(r["first_hits"]) == 2 for r in records)
    satisfied = bag.filter(lambda r: r["value"]).count().compute()
    assert satisfied == sum(r["value"] for r in records) > 0


def test_dataframe_output(client, tree):
    paths = [os.path.join(tree, name) for name in tree_files(tree)]
    frame = trawl.dask.search(client, [paths], trawl.compile("kmalloc", case_sensitive=True),
                              output="dataframe").compute()
    assert list(frame.columns) == list(trawl.dask.RECORD_FIELDS)
    expected = single_process("kmalloc", paths, 10)
    by_path = {r["path"]: r for r in expected}
    assert sorted(frame["path"]) == sorted(by_path)
    case_sensitive = trawl.compile("kmalloc", case_sensitive=True)
    for row in frame.itertuples(index=False):
        assert row.value == case_sensitive.search_file(row.path).value


def test_a_bad_expression_fails_on_the_client(client):
    with pytest.raises(trawl.ExpressionError):
        trawl.dask.search(client, [["x"]], "a AND (b")
