"""Leak check shared by the tests: a call repeated a few thousand times must grow neither the
memory traced by tracemalloc, nor the C library's heap, nor the reference counts of its objects."""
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


def assert_no_leak(call, objects):
    def run():
        try:
            call()
        except Exception:
            pass

    for _ in range(100):
        run()
    gc.collect()
    objects = [o for o in objects if not (type(o) is int and -5 <= o <= 256 or type(o) is str)]
    refcounts = [sys.getrefcount(o) for o in objects]
    # liblzma's decoded options come from malloc, which tracemalloc does not see.
    libc = _libc_in_use() or (lambda: 0)
    tracemalloc.start()
    try:
        for _ in range(100):
            run()
        gc.collect()
        traced, in_use = tracemalloc.get_traced_memory()[0], libc()
        for _ in range(ROUNDS):
            run()
        gc.collect()
        traced, in_use = tracemalloc.get_traced_memory()[0] - traced, libc() - in_use
    finally:
        tracemalloc.stop()
    assert traced <= SLACK, "traced memory grew by %d bytes" % traced
    assert in_use <= LIBC_SLACK, "malloc in use grew by %d bytes" % in_use
    assert [sys.getrefcount(o) for o in objects] == refcounts
