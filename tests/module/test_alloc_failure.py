"""Allocation failure: each allocation a call makes, failed in turn (N = 1, 2, ...), gives MemoryError
or the call's documented outcome, never a crash, and leaves the object in its documented state."""
import io
import itertools
import json
import os
import sys

import pytest

from support.coders import COMPRESSOR_FAILED, DECOMPRESSOR_FAILED
from support.drive import decompress_all
from support.leaks import growth
from support.samples import lines, noise

ALL = "rmo"  # raw (liblzma through the bridge, locks), general (PyMem_*), object (bytes, dicts...)
DATA = lines(b"line %05d of the sample, with some words repeated\n", 400)
NOISE = noise(90_000, seed=11)
LZMA2_SMALL = {"id": 33, "dict_size": 1 << 16}
FILTER_MESSAGES = {
    "Invalid filter specifier for LZMA filter",
    "Invalid filter specifier for delta filter",
    "Invalid filter specifier for BCJ filter",
}
REPORT = []  # (test id, failures injected, distinct sites) for PYLZMA_ALLOC_REPORT


@pytest.fixture(scope="module", autouse=True)
def _report():
    yield
    path = os.environ.get("PYLZMA_ALLOC_REPORT")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            for row in REPORT:
                out.write(json.dumps(row) + "\n")


def sweep(testhooks, prepare, check, domains=ALL, limit=3000):
    """Fails allocation N of the call prepare() sets up, for N = 1, 2, ... until a run fails none.

    prepare() -> (state, callable, args, kwargs); check(n, state, result, error, failure) asserts.
    Returns the failures injected, (domain, operation, size, site) each.
    """
    failures = []
    for n in itertools.count(1):
        assert n <= limit, "no end to the allocations"
        state, fn, args, kwargs = prepare()
        result, error, count, failure = testhooks.fail_nth(n, domains, fn, args, kwargs)
        if failure is None:
            assert count < n
        check(n, state, result, error, failure)
        if failure is None:
            REPORT.append([os.environ.get("PYTEST_CURRENT_TEST", "?").split(" ")[0], len(failures),
                           sorted({f[3] for f in failures})])
            return failures
        failures.append(failure)


def assert_memory_error(error, also=()):
    """MemoryError, or one of `also`: (type, messages) pairs of other outcomes the call may have.

    An empty message counts too: when the message itself cannot be allocated, hosts before 3.10
    raise the exception type with no value instead of MemoryError."""
    assert isinstance(error, MemoryError) or any(
        type(error) is t and str(error) in set(m) | {""} for t, m in also), repr(error)


# Settings of each kind of object: (compressor kwargs, matching decompressor kwargs).
SETTINGS = {
    "xz-preset": ({"preset": 0}, {}),
    "xz-chain": ({"filters": [{"id": 3, "dist": 2}, LZMA2_SMALL]}, {"format": 1}),
    "alone-preset": ({"format": 2, "preset": 0}, {"format": 2}),
    "alone-chain": ({"format": 2, "filters": [dict(LZMA2_SMALL, id=0x4000000000000001)]}, {"format": 2}),
    "raw-chain": ({"format": 3, "filters": [{"id": 4}, LZMA2_SMALL]},
                  {"format": 3, "filters": [{"id": 4}, LZMA2_SMALL]}),
}


def roundtrip(lzma_mod, c, dkwargs, head=b"", sent=b"", data=DATA):
    """Finishes compressor c, which made `head` from `sent` so far, with `data`: the whole stream decodes."""
    stream = head + c.compress(data) + c.flush()
    assert decompress_all(lzma_mod, stream, **dkwargs) == sent + data


@pytest.mark.parametrize("name", sorted(SETTINGS))
@pytest.mark.parametrize("kind", ["compressor", "decompressor"])
def test_construction(lzma_mod, testhooks, kind, name):
    ckwargs, dkwargs = SETTINGS[name]
    cls = lzma_mod.LZMACompressor if kind == "compressor" else lzma_mod.LZMADecompressor
    kwargs = ckwargs if kind == "compressor" else dkwargs

    def prepare():
        return None, cls, (), kwargs

    def check(n, _, obj, error, failure):
        if error is not None:
            assert failure is not None
            assert_memory_error(error, [(ValueError, FILTER_MESSAGES)])
            return
        if kind == "compressor":
            roundtrip(lzma_mod, obj, dkwargs)
        else:
            c = lzma_mod.LZMACompressor(**ckwargs)
            assert obj.decompress(c.compress(DATA) + c.flush()) == DATA and obj.eof

    failures = sweep(testhooks, prepare, check)
    assert {"raw", "obj"} <= {f[0] for f in failures}


@pytest.mark.parametrize("name", ["xz-preset", "alone-chain", "raw-chain"])
@pytest.mark.parametrize("used", [False, True], ids=["fresh", "used"])
def test_compressor_reinit(lzma_mod, testhooks, name, used):
    ckwargs, dkwargs = SETTINGS[name]
    cls = lzma_mod.LZMACompressor

    def prepare():
        c = cls.__new__(cls)
        head = b""
        if used:
            c.__init__(format=1, preset=0)
            head = c.compress(DATA[:3000])
        return (c, head), c.__init__, (), ckwargs

    def check(n, state, _, error, failure):
        c, head = state
        if error is None:
            roundtrip(lzma_mod, c, dkwargs)
            return
        assert_memory_error(error, [(ValueError, FILTER_MESSAGES)])
        try:
            more = c.compress(DATA)
        except ValueError as exc:
            assert str(exc) == "LZMACompressor object is not initialized"
            with pytest.raises(ValueError, match="^LZMACompressor object is not initialized$"):
                c.flush()
        else:
            # Refused during argument intake: the earlier stream goes on untouched.
            assert used, "a fresh object must not be usable after a failed __init__"
            stream = head + more + c.flush()
            assert decompress_all(lzma_mod, stream) == DATA[:3000] + DATA
        c.__init__(**ckwargs)
        roundtrip(lzma_mod, c, dkwargs)

    sweep(testhooks, prepare, check)


@pytest.mark.parametrize("name", ["xz-chain", "alone-preset", "raw-chain"])
@pytest.mark.parametrize("used", [False, True], ids=["fresh", "used"])
def test_decompressor_reinit(lzma_mod, testhooks, streams, name, used):
    dkwargs = SETTINGS[name][1]
    cls = lzma_mod.LZMADecompressor
    old = streams["xz-preset"]

    def prepare():
        d = cls.__new__(cls)
        head = b""
        if used:
            d.__init__()
            head = d.decompress(old[:300], 10)  # input held over in the carry buffer
        return (d, head), d.__init__, (), dkwargs

    def check(n, state, _, error, failure):
        d, head = state
        if error is None:
            assert (d.eof, d.needs_input, d.unused_data) == (False, True, b"")
            assert d.decompress(streams[name]) == DATA
            return
        assert_memory_error(error, [(ValueError, FILTER_MESSAGES)])
        try:
            unused = d.unused_data
        except AttributeError:
            # Failed once the stream was being set up: the object refuses to work.
            with pytest.raises(ValueError, match="^LZMADecompressor object is not initialized$"):
                d.decompress(b"")
        else:
            # Refused during argument intake: the earlier stream, leftover included, goes on untouched.
            assert used and unused == b"", "a fresh object must not be usable after a failed __init__"
            assert head + d.decompress(b"") + d.decompress(old[300:]) == DATA
        d.__init__(**dkwargs)
        assert d.decompress(streams[name]) == DATA

    sweep(testhooks, prepare, check)


@pytest.mark.parametrize("kind", ["compressor", "decompressor"])
def test_first_lock_allocation_failing(lzma_mod, testhooks, kind):
    cls = lzma_mod.LZMACompressor if kind == "compressor" else lzma_mod.LZMADecompressor
    obj = cls.__new__(cls)
    _, error, _, failure = testhooks.fail_nth(1, "r", obj.__init__)
    assert failure[0] == "raw"
    assert type(error) is MemoryError and str(error) == "Unable to allocate lock"
    message = "%s object is not initialized" % cls.__name__
    with pytest.raises(ValueError, match="^%s$" % message):
        obj.compress(b"x") if kind == "compressor" else obj.decompress(b"x")
    obj.__init__()
    if kind == "compressor":
        assert decompress_all(lzma_mod, obj.compress(DATA) + obj.flush()) == DATA
    else:
        c = lzma_mod.LZMACompressor(preset=0)
        assert obj.decompress(c.compress(DATA) + c.flush()) == DATA


@pytest.mark.parametrize("name", ["xz-preset", "alone-chain", "raw-chain"])
@pytest.mark.parametrize("payload", ["text", "noise"])
@pytest.mark.parametrize("started", [False, True], ids=["first-call", "later-call"])
def test_compress(lzma_mod, testhooks, name, payload, started):
    ckwargs, dkwargs = SETTINGS[name]
    data = DATA if payload == "text" else NOISE
    # After incompressible input the encoder holds output back, so the next call must grow its output.
    sent = (DATA[:3000] if payload == "text" else NOISE[::-1]) if started else b""

    def prepare():
        c = lzma_mod.LZMACompressor(**ckwargs)
        head = c.compress(sent)
        return (c, head), c.compress, (data,), None

    def check(n, state, out, error, failure):
        c, head = state
        if error is None:
            roundtrip(lzma_mod, c, dkwargs, head + out, sent + data, b"")
            return
        assert_memory_error(error)
        if n == 1:
            # The output object could not be made: the encoder never ran, so the call can be repeated.
            assert failure[0] == "obj"
            roundtrip(lzma_mod, c, dkwargs, head, sent, data)
            return
        # Not flushed by the failure. Either the call took nothing, and the stream goes on without it,
        # or the stream is failed and says so.
        try:
            tail = c.flush()
        except lzma_mod.LZMAError as exc:
            assert str(exc) == COMPRESSOR_FAILED
        else:
            assert decompress_all(lzma_mod, head + tail, **dkwargs) == sent

    failures = sweep(testhooks, prepare, check)
    if payload == "noise" and started:
        # Output beyond the first object goes into raw blocks of our own, the first of them 32 KiB.
        assert any(f[0] == "raw" and f[2] == 32 << 10 for f in failures), "output growth never failed"


@pytest.mark.parametrize("name", ["xz-preset", "alone-preset", "raw-chain"])
def test_flush(lzma_mod, testhooks, name):
    ckwargs, dkwargs = SETTINGS[name]

    def prepare():
        c = lzma_mod.LZMACompressor(**ckwargs)
        head = c.compress(NOISE)
        return (c, head), c.flush, (), None

    def check(n, state, out, error, failure):
        c, head = state
        if error is None:
            assert decompress_all(lzma_mod, head + out, **dkwargs) == NOISE
        else:
            assert_memory_error(error)
        # A flush counts as done from its start, whether or not it succeeded.
        with pytest.raises(ValueError, match=r"^Compressor has been flushed$"):
            c.compress(b"more")
        with pytest.raises(ValueError, match=r"^Repeated call to flush\(\)$"):
            c.flush()

    sweep(testhooks, prepare, check)


def drive(lzma_mod, d, rest, max_length=256, steps=10_000):
    """Feeds `rest` and drains d; returns the output, or None when the decoder gave up with an error."""
    out = []
    try:
        for _ in range(steps):
            if d.eof:
                break
            if d.needs_input:
                if not rest:
                    break
                piece, rest = rest[:700], rest[700:]
            else:
                piece = b""
            out.append(d.decompress(piece, max_length))
    except (lzma_mod.LZMAError, MemoryError, EOFError):
        return None
    return b"".join(out)


def check_decoder_fields(d):
    assert type(d.eof) is bool and type(d.needs_input) is bool and type(d.check) is int


@pytest.fixture(scope="module")
def streams(lzma_mod):
    """Compressed DATA per settings name."""
    made = {}
    for name, (ckwargs, _) in SETTINGS.items():
        c = lzma_mod.LZMACompressor(**ckwargs)
        made[name] = c.compress(DATA) + c.flush()
    return made


@pytest.mark.parametrize("name", ["xz-preset", "alone-preset", "raw-chain"])
@pytest.mark.parametrize("max_length", [-1, 100])
def test_decompress_whole_stream(lzma_mod, testhooks, streams, name, max_length):
    dkwargs = SETTINGS[name][1]
    stream = streams[name]
    expect = DATA if max_length < 0 else DATA[:max_length]

    def prepare():
        d = lzma_mod.LZMADecompressor(**dkwargs)
        return d, d.decompress, (stream, max_length), None

    def check(n, d, out, error, failure):
        check_decoder_fields(d)
        if error is None:
            assert out == expect
            assert d.eof == (max_length < 0) and d.needs_input is False
            return
        assert_memory_error(error)
        assert d.eof is False or max_length < 0
        if n == 1:
            # Failed before the decoder ran and with nothing held over: the call can be repeated.
            assert failure[0] == "obj"
        # Either the call took nothing and can be repeated, or the stream is failed and says so.
        try:
            again = d.decompress(stream, max_length)
        except lzma_mod.LZMAError as exc:
            assert n > 1 and str(exc) == DECOMPRESSOR_FAILED
        else:
            assert again == expect

    failures = sweep(testhooks, prepare, check)
    if max_length > 0:
        assert any(f[0] == "mem" and f[1] == "malloc" for f in failures), "carry block never failed"


@pytest.mark.parametrize("name", ["xz-preset", "alone-preset"])
def test_decompress_unused_data(lzma_mod, testhooks, streams, name):
    dkwargs = SETTINGS[name][1]
    stream = streams[name] + b"trailing bytes"
    seen_null_unused = []

    def prepare():
        d = lzma_mod.LZMADecompressor(**dkwargs)
        return d, d.decompress, (stream,), None

    def check(n, d, out, error, failure):
        check_decoder_fields(d)
        if error is None:
            assert out == DATA and d.eof and d.unused_data == b"trailing bytes"
            return
        assert_memory_error(error)
        if d.eof:
            try:
                unused = d.unused_data
            except AttributeError:
                seen_null_unused.append(n)  # the copy of the trailing bytes could not be made
            else:
                assert unused == b""  # failed after the end, before the copy
        # Either the call took nothing and can be repeated, or the stream is failed and says so (always
        # after the end was reached: the output of that call is lost).
        ended = d.eof
        try:
            again = d.decompress(stream)
        except lzma_mod.LZMAError as exc:
            assert str(exc) == DECOMPRESSOR_FAILED
        else:
            assert not ended and again == DATA and d.unused_data == b"trailing bytes"

    sweep(testhooks, prepare, check)
    assert seen_null_unused, "the unused_data copy never failed"


@pytest.mark.parametrize("name", ["xz-preset", "raw-chain"])
def test_decompress_carry_enlargement(lzma_mod, testhooks, streams, name):
    """A failed enlargement of the carry buffer leaves the object as it was: the call can be repeated."""
    dkwargs = SETTINGS[name][1]
    stream = streams[name]
    cut = len(stream) // 3
    repeated = []

    def prepare():
        d = lzma_mod.LZMADecompressor(**dkwargs)
        head = d.decompress(stream[:cut], 64)
        assert not d.needs_input  # input is held over in the carry buffer
        return (d, head), d.decompress, (stream[cut:], 64), None

    def check(n, state, out, error, failure):
        d, head = state
        check_decoder_fields(d)
        if error is None:
            assert head + out + drive(lzma_mod, d, b"", 4096) == DATA
            return
        assert_memory_error(error)
        if failure[:2] == ("mem", "realloc"):
            repeated.append(n)
            assert d.needs_input is False and d.eof is False
            out = d.decompress(stream[cut:], 64)
            assert head + out + drive(lzma_mod, d, b"", 4096) == DATA
        else:
            drive(lzma_mod, d, b"")

    sweep(testhooks, prepare, check)
    assert repeated, "the carry buffer enlargement never failed"


CHAINS = [
    [{"id": 0x4000000000000001, "preset": 1, "lc": 2, "dict_size": 1 << 16}],
    [{"id": 3, "dist": 4}, {"id": 7, "start_offset": 16}, {"id": 9}, LZMA2_SMALL],
    [{"id": 3}, {"id": 4}, {"id": 2}],  # fails at its third element
    [{"id": 33}, {"id": 33, "bogus": 1}],  # fails in the keyword parse of the second
]


@pytest.mark.parametrize("chain", CHAINS, ids=["lzma1", "four", "bad-id", "bad-key"])
def test_filter_chain_parse(lzma_mod, testhooks, chain):
    try:
        expect = testhooks.parse_chain(chain)
    except ValueError as exc:
        expect = exc
    refs = [sys.getrefcount(specifier) for specifier in chain]

    def prepare():
        return None, testhooks.parse_chain, (chain,), None

    def check(n, _, out, error, failure):
        if error is None:
            assert out == expect
        else:
            refused = {str(expect)} if isinstance(expect, ValueError) else set()
            assert_memory_error(error, [(ValueError, FILTER_MESSAGES | refused)])

    sweep(testhooks, prepare, check, domains="mo")
    assert [sys.getrefcount(specifier) for specifier in chain] == refs


PROPERTY_SPECIFIERS = [
    {"id": 0x4000000000000001, "lc": 1, "lp": 2, "pb": 1, "dict_size": 1 << 20},
    {"id": 33, "preset": 3},
    {"id": 3, "dist": 9},
    {"id": 6, "start_offset": 64},
    {"id": 0x4000000000000001, "lc": 4, "lp": 4},  # refused by liblzma when encoding
]


@pytest.mark.parametrize("specifier", PROPERTY_SPECIFIERS, ids=["lzma1", "lzma2", "delta", "bcj", "refused"])
def test_property_codec(lzma_mod, testhooks, specifier):
    try:
        props = lzma_mod._encode_filter_properties(specifier)
    except lzma_mod.LZMAError as exc:
        props, refused = None, str(exc)
    decoded = props is not None and lzma_mod._decode_filter_properties(specifier["id"], props)

    def check_encode(n, _, out, error, failure):
        if error is None:
            assert out == props
        else:
            assert_memory_error(error, [(ValueError, FILTER_MESSAGES)] +
                                ([(lzma_mod.LZMAError, {refused})] if props is None else []))

    sweep(testhooks, lambda: (None, lzma_mod._encode_filter_properties, (specifier,), None), check_encode)
    if props is None:
        return

    def check_decode(n, _, out, error, failure):
        if error is None:
            assert out == decoded and list(out) == list(decoded)
        else:
            assert_memory_error(error)

    sweep(testhooks, lambda: (None, lzma_mod._decode_filter_properties, (specifier["id"], props), None),
          check_decode)


class ShortSink(io.RawIOBase):
    """Takes at most 1000 bytes a write."""

    def __init__(self):
        self.out = bytearray()

    def writable(self):
        return True

    def write(self, data):
        with memoryview(data) as view:
            self.out += view[:1000]
            return min(len(view), 1000)


class ShortSource:
    """Hands out at most 700 bytes a read, and nothing now and then; moves on only once the bytes are made, so an
    allocation that fails loses none of them."""

    def __init__(self, data):
        self.data, self.pos, self.calls = data, 0, 0

    def read(self, size):
        self.calls += 1
        if self.calls % 4 == 0:
            return None
        piece = self.data[self.pos:self.pos + min(size, 700)]
        self.pos += len(piece)
        return piece


def test_file_object_writing(lzma_mod, testhooks):
    """Each of liblzma's allocations (and the large ones of Python) under LZMAFile writing, failed: a call raises,
    and what reached the file is the start of a stream that decodes to the start of the data; or nothing fails
    and all of it arrives."""
    import pylzma_native as lz

    data = DATA + NOISE[:30_000]

    def write_and_close(f):
        try:
            for at in range(0, len(data), 9000):
                f.write(data[at:at + 9000])
        finally:
            f.close()

    def check(n, sink, _, error, failure):
        d = lzma_mod.LZMADecompressor()
        out = d.decompress(bytes(sink.out))
        if error is None:
            assert out == data and d.eof
        else:
            # A write that failed took nothing (or left the stream failed): the file holds what came before it.
            assert_memory_error(error, [(lzma_mod.LZMAError, [COMPRESSOR_FAILED])])
            assert data.startswith(out)

    def prepare():
        sink = ShortSink()
        return sink, write_and_close, (lz.LZMAFile(sink, "w", preset=0),), None

    sweep(testhooks, prepare, check, domains="r")


@pytest.mark.parametrize("how", ["read", "lines"])
def test_file_object_reading(lzma_mod, testhooks, streams, how):
    """Each of liblzma's allocations (and the large ones of Python) under LZMAFile reading two streams in pieces,
    failed: what was handed out is the start of the data; reading on after the failure gives exactly the rest,
    or raises."""
    import pylzma_native as lz

    blob, want = streams["xz-preset"] * 2, DATA * 2

    def read_all(f, got):
        """Reads into `got`, made big enough beforehand: no allocation of the test's own may fail and lose a piece."""
        while True:
            try:
                piece = f.read(1000) if how == "read" else f.readline()
            except BlockingIOError:
                continue  # the part of a line that is there waits for the rest
            if piece is None:
                continue
            if not piece:
                return
            got[got.index(None)] = piece

    def check(n, state, _, error, failure):
        f, got = state
        assert want.startswith(b"".join(got[:got.index(None)]))
        if error is not None:
            assert_memory_error(error)
            try:
                read_all(f, got)
            except MemoryError:  # the stream cannot go on: it says so again
                assert want.startswith(b"".join(got[:got.index(None)]))
                return
        assert b"".join(got[:got.index(None)]) == want
        f.close()

    def prepare():
        f, got = lz.LZMAFile(ShortSource(blob)), [None] * 2000
        return (f, got), read_all, (f, got), None

    sweep(testhooks, prepare, check, domains="r")


@pytest.mark.parametrize("case", ["construct", "compress", "flush", "decompress", "carry", "chain", "codec"])
def test_failure_paths_leak_nothing(lzma_mod, testhooks, streams, case):
    """Every failure injected by a whole sweep, repeated, leaves no memory behind."""
    stream = streams["xz-chain"]
    chain = CHAINS[1]
    ckwargs = SETTINGS["xz-chain"][0]

    def target():
        if case == "construct":
            return lzma_mod.LZMACompressor, (), ckwargs
        if case == "compress":
            c = lzma_mod.LZMACompressor(**ckwargs)
            return c.compress, (NOISE[:40_000],), None
        if case == "flush":
            c = lzma_mod.LZMACompressor(**ckwargs)
            c.compress(NOISE[:40_000])
            return c.flush, (), None
        if case == "decompress":
            d = lzma_mod.LZMADecompressor()
            return d.decompress, (stream + b"tail",), None
        if case == "carry":
            d = lzma_mod.LZMADecompressor()
            d.decompress(stream[:200], 10)
            return d.decompress, (stream[200:], 100), None
        if case == "chain":
            return lzma_mod.LZMADecompressor, (), {"format": 3, "filters": chain}
        return lzma_mod._decode_filter_properties, (33, b"\x10"), None

    def run():
        for n in itertools.count(1):
            fn, args, kwargs = target()
            _, _, _, failure = testhooks.fail_nth(n, ALL, fn, args, kwargs)
            if failure is None:
                return

    refs = sys.getrefcount(stream), sys.getrefcount(chain[0])
    run()  # warms every cache
    assert growth(run, 2)[0] < 48
    assert (sys.getrefcount(stream), sys.getrefcount(chain[0])) == refs
