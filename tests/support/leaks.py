"""Leak checks: what repeated runs of a call leave allocated (tracemalloc, the C library's heap, the resident
size), and the reference counts they leave changed; the paths that tests repeat."""
import ctypes
import gc
import os
import sys
import time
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


def malloc_growth(run, rounds):
    """Bytes in use by malloc that `rounds` runs of run() leave, tracemalloc off (0 where it cannot be read): its
    hook takes the interpreter lock for every allocation of a worker thread, with a thread state of its own."""
    libc = _libc_in_use() or (lambda: 0)
    gc.collect()
    in_use = libc()
    for _ in range(rounds):
        run()
    gc.collect()
    return libc() - in_use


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


def raises(exc_type, fn, *args, **kwargs):
    """A path that must end in exc_type."""

    def path():
        try:
            fn(*args, **kwargs)
        except exc_type:
            return
        raise AssertionError("%s did not raise %s" % (fn, exc_type.__name__))

    return path


def returns(fn, *args, **kwargs):
    return lambda: fn(*args, **kwargs)


def traced_growth(path, rounds):
    """Bytes allocated by runs of path and not freed again, after a warm-up that also times it."""
    start = time.perf_counter()
    for _ in range(20):
        path()
    cost = (time.perf_counter() - start) / 20
    rounds = max(rounds // 10, min(rounds, int(rounds * 20e-6 / max(cost, 1e-9))))
    return growth(path, rounds)[0]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def leaking_paths(paths, rounds, shared=(), slack=lambda name: 4096):
    """Those of `paths` (name -> (path, objects involved)) whose runs keep more than slack(name) bytes of traced
    memory or change the reference counts of the objects involved (and of `shared`): name -> what they left."""
    leaks = {}
    for name, (path, involved) in sorted(paths.items()):
        objects = list(shared) + watched(involved)
        gc.collect()  # garbage of earlier tests may still hold references to the shared objects
        refs = [sys.getrefcount(obj) for obj in objects]
        try:
            grown = traced_growth(path, rounds)
        except AssertionError as exc:
            raise AssertionError("path %s: %s" % (name, exc)) from None
        after = [sys.getrefcount(obj) for obj in objects]
        if grown > slack(name) or after != refs:
            leaks[name] = {"bytes": grown, "refs before": refs, "refs after": after}
    return leaks


def resident_growth(paths, repeats):
    """How much the resident size grows over `repeats` runs of every one of `paths`, after one run of each."""
    for path in paths:
        path()
    gc.collect()
    before = resident_bytes()
    for _ in range(repeats):
        for path in paths:
            path()
    gc.collect()
    return resident_bytes() - before
