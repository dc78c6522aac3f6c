"""Threads: one expression shared, a scanner per thread, the interpreter's
lock released while the engine searches."""
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import trawl
from conftest import tree_files


def test_the_lock_is_released_while_the_engine_searches():
    # With a switch interval longer than the test, a thread gives up the lock
    # only when it blocks or releases it. The searching thread announces
    # itself and starts a search of about 256 MiB; if the search kept the
    # lock, the main thread could run only after it ended, and would find it
    # done at its first look.
    data = bytearray(256 << 20)
    data[-8:] = b"needle!!"
    expr = trawl.compile("needle")
    started = threading.Event()
    done = threading.Event()
    outcome = []

    def search():
        started.set()
        outcome.append(expr.search_bytes(data))
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        thread = threading.Thread(target=search)
        thread.start()
        started.wait()
        ran_during_search = not done.is_set()
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_search
    assert outcome[0].hits == [trawl.Hit(len(data) - 8, 6, 0)]


def test_threads_sharing_an_expression_get_the_serial_results(tree):
    import os
    expr = trawl.compile("kmalloc AND kfree OR str?cpy")
    paths = [os.path.join(tree, name) for name in tree_files(tree)] * 8
    serial = [(r.path, r.value, r.hits, r.error is None) for r in expr.search_files(paths)]

    def one(path):
        try:
            r = expr.search_file(path)
            return (r.path, r.value, r.hits, True)
        except trawl.Error as error:
            return (error.path, False, [], False)

    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(one, paths))
        chunks = [paths[i::8] for i in range(8)]
        lists = list(pool.map(lambda chunk: expr.search_files(chunk), chunks))
    assert parallel == serial
    by_path = {r.path: (r.path, r.value, r.hits, r.error is None) for chunk in lists for r in chunk}
    assert [by_path[path] for path in paths] == serial
