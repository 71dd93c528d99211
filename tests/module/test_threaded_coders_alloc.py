"""Allocation in liblzma's worker threads: failure injection that counts every thread's allocations, sweeps of the
threaded coders with it, and ending or setting up again coders whose workers are busy (with a raw allocator that
needs the interpreter lock, too)."""
import json
import subprocess
import sys
import textwrap

import pytest

import buildpaths
from support.leaks import LIBC_SLACK
from support.samples import lines, noise

TESTS = str(buildpaths.TESTS)  # where a child finds support/ and buildpaths
DATA = lines(b"record %05d, threaded\n", 6000) + noise(30_000, seed=2)


def child(args, timeout=300):
    """Runs `python -m support.failing_threads ARGS` (or, for a str, that program) in a child interpreter with
    our module and the test hooks; a hang or a crash fails the test instead of the suite."""
    command = [sys.executable, "-m", "support.failing_threads", *args] if isinstance(args, list) else [
        sys.executable, "-c", "import sys; sys.path.insert(0, %r)\n%s" % (TESTS, textwrap.dedent(args))]
    try:
        done = subprocess.run(command, cwd=TESTS, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the child hung")
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout


def whole_stream(lzma_mod, threads):
    c = lzma_mod.LZMACompressor(preset=0, threads=threads, block_size=16 << 10)
    return b"".join(c.compress(DATA[at:at + 8192]) for at in range(0, len(DATA), 8192)) + c.flush()


def test_worker_allocations_count_with_all_threads(lzma_mod, testhooks):
    _, error, caller_only, failure = testhooks.fail_nth(0, "r", whole_stream, (lzma_mod, 2), None)
    assert error is None and failure is None
    _, error, every_thread, failure = testhooks.fail_nth(0, "r", whole_stream, (lzma_mod, 2), None,
                                                         all_threads=True)
    assert error is None and failure is None
    # Each worker sets up its own block encoder (dictionary, match finder, range coder).
    assert every_thread >= caller_only + 2 * 3, (caller_only, every_thread)


def test_failing_worker_allocations(lzma_mod, testhooks):
    """Each allocation that a worker makes, failed: liblzma reports the failure from a later call as
    LZMA_MEM_ERROR, and the call raises MemoryError, or it does without that memory and the stream comes out
    right."""
    reference = whole_stream(lzma_mod, 2)
    _, _, total, _ = testhooks.fail_nth(0, "r", whole_stream, (lzma_mod, 2), None, all_threads=True)
    raised = 0
    for n in range(1, total + 1):
        result, error, _, failure = testhooks.fail_nth(n, "r", whole_stream, (lzma_mod, 2), None, all_threads=True)
        if failure is None or failure[4] != "other":
            continue
        assert failure[0] == "raw", failure  # through the bridge (the site names libasan under ASan)
        if error is None:
            assert result == reference
        else:
            assert type(error) is MemoryError, (failure, error)
            raised += 1
    assert raised, "no worker allocation failed"


def test_count_caller_outside_an_armed_call(testhooks):
    with pytest.raises(RuntimeError, match="^count_caller outside the thread of an armed fail_nth call$"):
        testhooks.count_caller(False)


@pytest.mark.parametrize("kind", ["compress", "decompress"])
def test_threaded_sweep(kind):
    """Allocation N of any thread fails, for every N of a whole stream (threads=2, small blocks; decompression
    with max_length), failed calls repeated once: each run ends with exactly the right bytes, or a MemoryError
    whose repeat the failed stream refuses; never a crash, a hang or another outcome."""
    report = json.loads(child([kind, "2"]))
    outcomes = report["outcomes"]
    assert report["wrong"] == []
    assert outcomes["failed"] and outcomes["repeated"], outcomes
    if kind == "compress":
        assert outcomes["thread:other"], outcomes  # the workers' own allocations failed too


@pytest.mark.parametrize("kind", ["compress", "decompress"])
def test_threaded_sweep_leaks_nothing(kind):
    """Four sweeps of 40 or more failed runs each: anything the failure paths kept, down to a small exception
    object per run, would show (the interpreter's own caches of frames leave up to about 2 KiB)."""
    traced, in_use = json.loads(child([kind, "2", "--leaks"]))["leaks"]
    assert traced < 4096 and in_use < LIBC_SLACK, (traced, in_use)


def test_workers_allocating_under_tracemalloc():
    """tracemalloc's raw allocator takes the interpreter lock, so a worker that allocates waits for it; ending the
    coder, which joins the workers, must therefore not hold the lock (it did, and this hung within seconds)."""
    out = child("""
        import random, tracemalloc
        import pylzma_native._lzma as m
        data = random.Random(1).randbytes(4096) * 64
        tracemalloc.start()
        for _ in range(1500):
            c = m.LZMACompressor(preset=0, threads=4, block_size=1 << 15)
            c.compress(data)  # the workers start on their blocks as the call returns
            del c
        print("ended")
    """, timeout=120)
    assert out.split() == ["ended"]


def test_threaded_compressor_set_up_again_after_input():
    """Setting up a threaded encoder over one that has taken input (liblzma hangs in the next call unless the old
    one is ended first)."""
    out = child("""
        import pylzma_native._lzma as m
        data = bytes(range(256)) * 4096
        c = m.LZMACompressor(preset=0, threads=4, block_size=1 << 15)
        for _ in range(300):
            c.compress(data)
            c.__init__(preset=0, threads=4, block_size=1 << 15)
        print(m.LZMADecompressor(threads=2).decompress(c.compress(data) + c.flush()) == data)
    """, timeout=120)
    assert out.split() == ["True"]
