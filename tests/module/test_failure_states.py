"""Failed calls: a call that took nothing can be repeated, any other leaves the stream failed; no Python
code runs while an object is locked, and a thread asking again for a lock it holds is refused."""
import random
import subprocess
import sys
import textwrap

import pytest

import buildpaths
from support.coders import COMPRESSOR_FAILED, DECOMPRESSOR_FAILED

IN_USE = "%s object is already in use by this thread"
DATA = b"".join(b"record %05d: %s\n" % (i, b"abcdefgh"[: i % 8] * 3) for i in range(1500))
NOISE = random.Random(5).randbytes(12_000)
PAYLOAD = DATA[:20_000] + NOISE + DATA[20_000:]
SMALL_LZMA2 = {"id": 33, "dict_size": 1 << 16, "preset": 0}
# (compressor kwargs, matching decompressor kwargs)
CODERS = {
    "xz": ({"preset": 0}, {}),
    "alone": ({"format": 2, "preset": 0}, {"format": 2}),
    "raw": ({"format": 3, "filters": [{"id": 3, "dist": 2}, SMALL_LZMA2]},
            {"format": 3, "filters": [{"id": 3, "dist": 2}, SMALL_LZMA2]}),
}
PIECE = 4096


def pieces(data, size=PIECE):
    return [data[i:i + size] for i in range(0, len(data), size)]


class Refused(Exception):
    """A failed call was repeated, and the repeat raised `second`."""

    def __init__(self, first, second):
        super().__init__(first, second)
        self.first, self.second = first, second


class Caller:
    """Makes the module calls of one run: allocation N among those that the calls make fails, and a
    call that fails (MemoryError or LZMAError) is repeated once, as a careful caller would."""

    def __init__(self, testhooks, lzma_mod, n):
        self.hooks, self.errors, self.left, self.failure = testhooks, (MemoryError, lzma_mod.LZMAError), n, None

    def injected(self, fn, args):
        if self.left <= 0:  # the one failure has been injected
            return fn(*args)
        result, error, count, failure = self.hooks.fail_nth(self.left, "rmo", fn, args, None)
        if failure is None:
            self.left -= count
        else:
            self.left, self.failure = 0, failure
        if error is not None:
            raise error
        return result

    def __call__(self, fn, *args):
        try:
            return self.injected(fn, args)
        except self.errors as first:
            try:
                return fn(*args)
            except BaseException as second:
                raise Refused(first, second) from None


def compress_stream(call, c, data):
    out = [call(c.compress, piece) for piece in pieces(data)]
    out.append(call(c.flush))
    return b"".join(out)


def decompress_stream(call, d, stream, max_length, size=PIECE):
    out = []
    for piece in pieces(stream, size):
        out.append(call(d.decompress, piece, max_length))
        while not d.needs_input and not d.eof:
            out.append(call(d.decompress, b"", max_length))
    assert d.eof
    return b"".join(out)


def sweep_stream(testhooks, lzma_mod, prepare, run, expect, failed_message, limit=20_000):
    """Fails allocation N = 1, 2, ... of the module calls of a whole multi-call stream, whose failed
    calls are repeated once.

    Every run must end with exactly `expect`, or with a repeat refused because the first attempt left
    the stream failed. Returns the outcome counts."""
    outcomes = {"repeated": 0, "failed": 0}
    for n in range(1, limit):
        call = Caller(testhooks, lzma_mod, n)
        obj = prepare()
        try:
            result = run(call, obj)
        except Refused as refused:
            second = refused.second
            allowed = (type(second).__name__ == "LZMAError" and str(second) == failed_message) or (
                type(second) is ValueError and str(second) == "Repeated call to flush()")
            assert allowed, "run %d (%r): the repeat of %r raised %r" % (n, call.failure, refused.first, second)
            outcomes["failed"] += 1
            continue
        assert result == expect, "run %d (%r) returned a wrong result" % (n, call.failure)
        if call.failure is None:
            return outcomes
        outcomes["repeated"] += 1
    raise AssertionError("no end to the allocations")


@pytest.mark.parametrize("name", sorted(CODERS))
def test_compress_sweep(lzma_mod, testhooks, name):
    ckwargs = CODERS[name][0]
    reference = compress_stream(lambda fn, *args: fn(*args), lzma_mod.LZMACompressor(**ckwargs), PAYLOAD)

    outcomes = sweep_stream(testhooks, lzma_mod, lambda: lzma_mod.LZMACompressor(**ckwargs),
                            lambda call, c: compress_stream(call, c, PAYLOAD), reference, COMPRESSOR_FAILED)
    assert outcomes["repeated"] and outcomes["failed"], outcomes


@pytest.mark.parametrize("max_length", [-1, 1000], ids=["unbounded", "carry"])
@pytest.mark.parametrize("name", sorted(CODERS))
def test_decompress_sweep(lzma_mod, testhooks, name, max_length):
    ckwargs, dkwargs = CODERS[name]
    c = lzma_mod.LZMACompressor(**ckwargs)
    stream = c.compress(PAYLOAD) + c.flush()

    outcomes = sweep_stream(testhooks, lzma_mod, lambda: lzma_mod.LZMADecompressor(**dkwargs),
                            lambda call, d: decompress_stream(call, d, stream, max_length), PAYLOAD,
                            DECOMPRESSOR_FAILED)
    assert outcomes["repeated"] and outcomes["failed"], outcomes


def test_large_output_sweep(lzma_mod, testhooks):
    # One call whose output passes every stage of the output buffer: the first object, raw blocks, then
    # one growing object past 4 MiB.
    data = random.Random(3).randbytes(4096) * 1600
    c = lzma_mod.LZMACompressor(preset=0)
    stream = c.compress(data) + c.flush()

    outcomes = sweep_stream(testhooks, lzma_mod, lzma_mod.LZMADecompressor,
                            lambda call, d: decompress_stream(call, d, stream, -1, len(stream)), data,
                            DECOMPRESSOR_FAILED)
    assert outcomes["repeated"] and outcomes["failed"], outcomes


def test_failed_streams_refuse_until_reinitialised(lzma_mod, testhooks):
    d = lzma_mod.LZMADecompressor()
    with pytest.raises(lzma_mod.LZMAError, match="^Input format not supported by decoder$"):
        d.decompress(b"\xff" * 64)
    for _ in range(2):
        with pytest.raises(lzma_mod.LZMAError) as err:
            d.decompress(b"")
        assert str(err.value) == DECOMPRESSOR_FAILED
    assert (d.eof, d.needs_input) == (False, True)

    # The object allocation after the output object's own (its trim) fails once the encoder has
    # taken the input.
    c = lzma_mod.LZMACompressor(preset=0)
    _, error, _, failure = testhooks.fail_nth(2, "o", c.compress, (NOISE,), None)
    assert failure[0] == "obj" and isinstance(error, MemoryError), (failure, error)
    for call in (lambda: c.compress(b"more"), c.flush):
        with pytest.raises(lzma_mod.LZMAError) as err:
            call()
        assert str(err.value) == COMPRESSOR_FAILED

    c.__init__(preset=0)
    d.__init__()
    assert d.decompress(c.compress(b"afresh") + c.flush()) == b"afresh"


def test_no_progress_keeps_leftover(lzma_mod):
    c = lzma_mod.LZMACompressor(preset=0)
    stream = c.compress(PAYLOAD) + c.flush()
    d = lzma_mod.LZMADecompressor()
    head = d.decompress(stream, 100)
    assert not d.needs_input  # the rest of the stream is carried over
    with pytest.raises(lzma_mod.LZMAError, match="^Insufficient buffer space$"):
        for _ in range(50):
            head += d.decompress(b"", 0)
    # liblzma took nothing and made nothing: the leftover is still there, and decoding goes on.
    rest = d.decompress(b"")
    assert d.eof and head + rest == PAYLOAD


def run_child(body, timeout=60):
    """Runs `body` in a child interpreter that has our module as `m` and the test hooks as `hooks`;
    a hang fails the test instead of the suite."""
    code = "import sys; sys.path.insert(0, %r)\nimport buildpaths\nimport pylzma_native._lzma as m\n" % (
        str(buildpaths.TESTS))
    code += "hooks = buildpaths.load_testhooks()\n" + textwrap.dedent(body)
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the child hung")
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.splitlines()


def test_finalizer_during_a_refusal():
    # A refusal raised inside an exception handler is made at once (to chain it); making it can start
    # a collection, whose finalizer here calls back into the same object.
    lines = run_child("""
        import gc
        c = m.LZMACompressor()
        c.flush()
        seen = []
        class Cycle:
            __slots__ = ("me",)
            def __del__(self):
                try:
                    c.flush()
                except ValueError as exc:
                    seen.append(str(exc))
        for _ in range(20):
            try:
                raise KeyError("handled")
            except KeyError:
                gc.collect()
                a = Cycle(); a.me = a; del a  # garbage, not collected yet
                gc.set_threshold(1)  # the next object the collector tracks starts a collection
                try:
                    c.compress(b"x")
                except ValueError as exc:
                    seen.append(str(exc))
                gc.set_threshold(700)
        gc.collect()
        print(len(seen), sorted(set(seen)))
    """)
    assert lines == ["40 ['Compressor has been flushed', 'Repeated call to flush()']"]


@pytest.mark.parametrize("where", ["decompress", "reinit-compressor", "reinit-decompressor"])
def test_replaced_exception_init_touches_the_object(where):
    # The program's own LZMAError.__init__ uses the object whose call is failing.
    lines = run_child("""
        where = %r
        c, d = m.LZMACompressor(), m.LZMADecompressor()
        original = m.LZMAError.__init__
        seen = []
        def init(self, *args):
            original(self, *args)
            if len(seen) < 1:
                seen.append(str(self))
                try:
                    seen.append(repr(c.compress(b"x") if where == "reinit-compressor" else d.decompress(b"")))
                except Exception as exc:
                    seen.append("%%s: %%s" %% (type(exc).__name__, exc))
        m.LZMAError.__init__ = init
        try:
            if where == "decompress":
                d.decompress(b"\\xff" * 64)
            elif where == "reinit-compressor":
                c.__init__(check=7)
            else:
                d.__init__(format=m.FORMAT_RAW, filters=[{"id": m.FILTER_DELTA}])
        except m.LZMAError as exc:
            seen.append(str(exc))
        print("\\n".join(seen))
    """ % where)
    failure = {"decompress": "Input format not supported by decoder",
               "reinit-compressor": "Unsupported integrity check",
               "reinit-decompressor": "Invalid or unsupported options"}[where]
    if where == "decompress":
        inner = "LZMAError: " + DECOMPRESSOR_FAILED
    elif where == "reinit-compressor":
        inner = "ValueError: LZMACompressor object is not initialized"
    else:
        inner = "ValueError: LZMADecompressor object is not initialized"
    assert lines == [failure, inner, failure]


def test_reentry_from_a_locked_call_is_refused():
    lines = run_child("""
        c, d = m.LZMACompressor(), m.LZMADecompressor()
        for obj, calls in ((c, [lambda: c.compress(b""), c.flush, c.__init__]),
                           (d, [lambda: d.decompress(b""), d.__init__])):
            for call in calls:
                try:
                    hooks.call_locked(obj, call)
                except RuntimeError as exc:
                    print(exc)
        # Nothing was changed by the refused calls: both objects still work.
        print(d.decompress(c.compress(b"still works") + c.flush()))
    """)
    assert lines == [IN_USE % "LZMACompressor"] * 3 + [IN_USE % "LZMADecompressor"] * 2 + ["b'still works'"]
