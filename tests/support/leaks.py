"""Leak checks: what repeated runs of a call leave allocated (tracemalloc, and the C library's heap), and the
reference counts they leave changed."""
import ctypes
import gc
import sys
import tracemalloc

ROUNDS = 2000
SLACK = 2048  # bytes of traced memory
LIBC_SLACK = 16384  # bytes in use by malloc; one leaked 4-byte block per call would show 64000


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _libc_in_use():
    """Bytes that the C library's malloc has handed out (glibc), or None elsewhere."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return None
    mallinfo2.restype = _MallInfo2
    return lambda: mallinfo2().uordblks


def watched(objects):
    """Those of `objects` whose reference counts say something about us: small ints and strings are shared by
    the whole interpreter."""
    return [o for o in objects if not (type(o) is int and -5 <= o <= 256 or type(o) is str)]


def growth(run, rounds, traced_warmup=0):
    """(traced bytes, bytes in use by malloc) that `rounds` runs of run() leave allocated, tracemalloc on
    throughout, after `traced_warmup` runs that do not count (malloc's figure is 0 where it cannot be read)."""
    # liblzma's decoded options come from malloc, which tracemalloc does not see.
    libc = _libc_in_use() or (lambda: 0)
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(traced_warmup):
            run()
        gc.collect()
        # malloc's figure is read outside the traced span: the int it returns is traced memory too.
        in_use = libc()
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            run()
        gc.collect()
        traced = tracemalloc.get_traced_memory()[0] - traced
        in_use = libc() - in_use  # while tracing: stopping frees tracemalloc's own tables
    finally:
        tracemalloc.stop()
    return traced, in_use


def assert_no_leak(call, objects):
    """call(), repeated a few thousand times, succeeding or raising, grows neither the memory traced by
    tracemalloc, nor the C library's heap, nor the reference counts of `objects`."""
    def run():
        try:
            call()
        except Exception:
            pass

    for _ in range(100):
        run()
    gc.collect()
    objects = watched(objects)
    refcounts = [sys.getrefcount(o) for o in objects]
    traced, in_use = growth(run, ROUNDS, traced_warmup=100)
    assert traced <= SLACK, "traced memory grew by %d bytes" % traced
    assert in_use <= LIBC_SLACK, "malloc in use grew by %d bytes" % in_use
    assert [sys.getrefcount(o) for o in objects] == refcounts
