"""LZMADecompressor: the type, construction and its refusals, and decompress(): output limits, input
carried between calls, end of stream, failures, and streams written by the xz tool."""
import weakref

import pytest
from hypothesis import given, settings, strategies as st

from support import coders
from support.coders import (CHECK_CRC64, CHECK_NONE, CHECK_UNKNOWN, CHECKS, CONFIGS, DECOMPRESSOR_FAILED,
                            FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, RAW_CONFIGS)
from support.drive import compress, cut, drain
from support.samples import lorem, noise

MEMBERS = ("check", "eof", "needs_input", "unused_data")
NOT_INITIALIZED = "LZMADecompressor object is not initialized"
FLOAT_REFUSED = "integer argument expected, got float"

LZMA2 = {"id": coders.LZMA2}
RAW = dict(format=FORMAT_RAW, filters=[LZMA2])


@pytest.fixture(scope="module")
def sample(lzma_mod):
    """(data, its .xz stream at preset 1), the stream some 20 kB long."""
    data = lorem(30_000, seed=7) + noise(20_000, seed=7)
    return data, compress(lzma_mod, data, preset=1)


def state(dec):
    return dec.check, dec.eof, dec.needs_input, dec.unused_data


def not_initialized(dec):
    with pytest.raises(ValueError) as err:
        dec.decompress(b"")
    assert str(err.value) == NOT_INITIALIZED
    with pytest.raises(AttributeError):
        dec.unused_data


def test_members_are_read_only_and_type_is_final(lzma_mod):
    dec = lzma_mod.LZMADecompressor()
    for name in MEMBERS:
        with pytest.raises(AttributeError):
            setattr(dec, name, getattr(dec, name))
        with pytest.raises(AttributeError):
            delattr(dec, name)
    with pytest.raises(AttributeError):
        dec.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(dec)
    with pytest.raises(TypeError):
        class Derived(lzma_mod.LZMADecompressor):
            pass


def test_uninitialized_object(lzma_mod):
    dec = lzma_mod.LZMADecompressor.__new__(lzma_mod.LZMADecompressor)
    assert (dec.check, dec.eof, dec.needs_input) == (0, False, False)
    not_initialized(dec)
    not_initialized(dec)


@pytest.mark.parametrize("args, kwargs, check", [
    pytest.param((), {}, CHECK_UNKNOWN, id="defaults"),
    pytest.param((FORMAT_AUTO, None, None), {}, CHECK_UNKNOWN, id="positional-nones"),
    pytest.param((), dict(format=FORMAT_XZ, memlimit=2**64 - 1), CHECK_UNKNOWN, id="xz-no-limit"),
    pytest.param((FORMAT_ALONE, 1 << 30), {}, CHECK_NONE, id="alone-limit"),
    pytest.param((), dict(format=FORMAT_RAW, memlimit=None, filters=(LZMA2,)), CHECK_NONE, id="raw"),
    pytest.param((FORMAT_RAW,), dict(filters=[{"id": coders.DELTA}, LZMA2]), CHECK_NONE, id="raw-delta"),
])
def test_fresh_state(lzma_mod, args, kwargs, check):
    dec = lzma_mod.LZMADecompressor(*args, **kwargs)
    assert state(dec) == (check, False, True, b"")
    assert type(dec.unused_data) is bytes


# (arguments, keyword arguments, exception, message or None for the interpreter's own message, stage):
# "args" failures leave a re-initialised object as it was, "setup" failures leave it unusable.
REFUSED = [
    pytest.param((0, None, None, None), {}, TypeError, None, "args", id="four-positional"),
    pytest.param((), dict(fmt=0), TypeError, None, "args", id="unknown-keyword"),
    pytest.param((0,), dict(format=0), TypeError, None, "args", id="format-twice"),
    pytest.param((), dict(format=1.0), TypeError, FLOAT_REFUSED, "args", id="format-float"),
    pytest.param((), dict(format="1"), TypeError, None, "args", id="format-str"),
    pytest.param((None,), {}, TypeError, None, "args", id="format-none"),
    pytest.param((), dict(format=2**31), OverflowError, None, "args", id="format-overflow"),
    pytest.param((), dict(format=FORMAT_RAW, memlimit=1 << 20), ValueError,
                 "Cannot specify memory limit with FORMAT_RAW", "args", id="raw-memlimit"),
    pytest.param((FORMAT_RAW, -1, [LZMA2]), {}, ValueError, "Cannot specify memory limit with FORMAT_RAW",
                 "args", id="raw-bad-memlimit-filters"),
    pytest.param((), dict(memlimit=-1), OverflowError, None, "args", id="memlimit-negative"),
    pytest.param((), dict(memlimit=2**64), OverflowError, None, "args", id="memlimit-2**64"),
    pytest.param((), dict(memlimit=1.0), TypeError, None, "args", id="memlimit-float"),
    pytest.param((), dict(memlimit="x", filters=[LZMA2]), TypeError, None, "args",
                 id="memlimit-converts-before-filters"),
    pytest.param((), dict(format=FORMAT_XZ, memlimit=1 << 20, filters=[LZMA2]), ValueError,
                 "Cannot specify filters except with FORMAT_RAW", "args", id="xz-memlimit-filters"),
    pytest.param((), dict(filters=[LZMA2]), ValueError, "Cannot specify filters except with FORMAT_RAW", "args",
                 id="auto-filters"),
    pytest.param((4, None, []), {}, ValueError, "Cannot specify filters except with FORMAT_RAW", "args",
                 id="filters-before-format-range"),
    pytest.param((), dict(format=FORMAT_RAW), ValueError, "Must specify filters for FORMAT_RAW", "args",
                 id="raw-no-filters"),
    pytest.param((FORMAT_RAW, None, None), {}, ValueError, "Must specify filters for FORMAT_RAW", "args",
                 id="raw-explicit-nones"),
    pytest.param((), dict(format=4), ValueError, "Invalid container format: 4", "setup", id="format-4"),
    pytest.param((-1,), {}, ValueError, "Invalid container format: -1", "setup", id="format-negative"),
    pytest.param((), dict(format=FORMAT_RAW, filters=[{"id": 99}]), ValueError, "Invalid filter ID: 99",
                 "setup", id="raw-unknown-filter"),
    pytest.param((), dict(format=FORMAT_RAW, filters=[LZMA2, {"id": coders.DELTA}]), "LZMAError",
                 "Invalid or unsupported options", "setup", id="raw-bad-order"),
]


@pytest.mark.parametrize("args, kwargs, exc, message, stage", REFUSED)
def test_refused_settings(lzma_mod, sample, args, kwargs, exc, message, stage):
    data, stream = sample
    if exc == "LZMAError":
        exc = lzma_mod.LZMAError
    with pytest.raises(exc) as err:
        lzma_mod.LZMADecompressor(*args, **kwargs)
    assert type(err.value) is exc
    if message is not None:
        assert str(err.value) == message

    # The same refusal as a re-initialisation of an object that holds leftover input.
    dec = lzma_mod.LZMADecompressor()
    head = dec.decompress(stream[:5_000], 100)
    before = state(dec)
    assert before == (CHECK_CRC64, False, False, b"")
    with pytest.raises(exc):
        dec.__init__(*args, **kwargs)
    if stage == "args":
        assert state(dec) == before
        assert head + drain(dec, [b"", stream[5_000:]]) == data
    else:
        not_initialized(dec)
        fmt = kwargs.get("format", args[0] if args else FORMAT_AUTO)
        assert dec.check == (CHECK_NONE if fmt == FORMAT_RAW else CHECK_UNKNOWN)
        dec.__init__()
        assert dec.decompress(stream) == data


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
def test_stream_followed_by_another(lzma_mod, config):
    first, second = lorem(5_000, seed=1), lorem(6_000, seed=2)
    stream1 = compress(lzma_mod, first, **config.compressor)
    stream2 = compress(lzma_mod, second, **config.compressor)
    for limit in (-1, 100):
        dec = lzma_mod.LZMADecompressor(**config.decompressor)
        # Only the first stream is decoded; with a limit the rest reaches unused_data from the carry buffer.
        assert drain(dec, [stream1 + stream2], [limit]) == first
        assert state(dec) == (config.check, True, False, stream2)
        for more in (b"", b"more"):
            with pytest.raises(EOFError) as err:
                dec.decompress(more)
            assert str(err.value) == "Already at end of stream"
        assert state(dec) == (config.check, True, False, stream2)


@pytest.mark.parametrize("fmt", [FORMAT_AUTO, FORMAT_XZ])
def test_stream_with_trailing_bytes(lzma_mod, sample, fmt):
    data, stream = sample
    dec = lzma_mod.LZMADecompressor(fmt)
    assert dec.decompress(stream + b"\x00\x00\x00\x00 trailer") == data
    assert state(dec) == (CHECK_CRC64, True, False, b"\x00\x00\x00\x00 trailer")
    # Bytes that come after the end in a later call are refused, not recorded.
    dec = lzma_mod.LZMADecompressor(fmt)
    assert dec.decompress(stream) == data
    assert state(dec) == (CHECK_CRC64, True, False, b"")
    with pytest.raises(EOFError):
        dec.decompress(b"late")
    # Arguments are checked before the end of the stream is.
    with pytest.raises(TypeError) as err:
        dec.decompress(b"late", 1.0)
    assert str(err.value) == FLOAT_REFUSED
    with pytest.raises(TypeError):
        dec.decompress("late")
    assert dec.unused_data == b""


@pytest.mark.parametrize("config", CONFIGS[:3] + RAW_CONFIGS[:1], ids=repr)
def test_empty_data_on_a_new_object(lzma_mod, config):
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    fresh = state(dec)
    for limit in (-1, 10, 1, -1, 8192):
        assert dec.decompress(b"", limit) == b""
        assert state(dec) == fresh
    # Without output room liblzma's no-progress status, which it reports from the second call in a
    # row that made no progress, is an error; it does not end the stream.
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    assert dec.decompress(b"", 0) == b"" and not dec.needs_input
    for _ in range(2):
        with pytest.raises(lzma_mod.LZMAError) as err:
            dec.decompress(b"", 0)
        assert str(err.value) == "Insufficient buffer space"
        assert dec.decompress(b"") == b"" and dec.needs_input
    assert dec.decompress(compress(lzma_mod, b"data", **config.compressor)) == b"data" and dec.eof


def test_max_length_zero(lzma_mod, sample):
    data, stream = sample
    dec = lzma_mod.LZMADecompressor()
    assert dec.decompress(stream, max_length=0) == b""
    assert (dec.eof, dec.needs_input) == (False, False)
    assert dec.decompress(b"", 0) == b""
    assert dec.decompress(b"", 1_000) == data[:1_000]
    assert dec.decompress(b"", 0) == b"" and not dec.needs_input
    assert dec.decompress(b"") == data[1_000:]
    assert dec.eof


@pytest.mark.parametrize("limit", [1, 100, 8191, 8192, 20_000])
def test_max_length_hands_out_pieces(lzma_mod, limit):
    data = lorem(50_000, seed=limit)
    stream = compress(lzma_mod, data, preset=0)
    dec = lzma_mod.LZMADecompressor()
    pieces = [dec.decompress(stream, limit)]
    while not dec.eof:
        assert not dec.needs_input  # all input is here: only the limit stops a call short of the end
        pieces.append(dec.decompress(b"", max_length=limit))
    assert b"".join(pieces) == data
    full = [len(p) for p in pieces if len(p) == limit]
    assert len(full) == len(data) // limit
    assert sum(len(p) for p in pieces if len(p) < limit) == len(data) % limit


@pytest.mark.parametrize("config", CONFIGS[::2], ids=repr)
def test_unlimited_calls_never_carry_input(lzma_mod, config):
    data = lorem(40_000, seed=3) + noise(20_000, seed=3)
    stream = compress(lzma_mod, data, **config.compressor)
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    out = []
    for piece in cut(stream, range(0, len(stream), 997)):
        out.append(dec.decompress(piece))
        assert dec.needs_input != dec.eof
    assert dec.eof and b"".join(out) == data


def test_input_appended_to_carried_input(lzma_mod):
    # Incompressible data is kept in stored LZMA2 chunks: the decoder consumes input at the rate it
    # produces output, so each call's limit decides how much input stays behind. The offsets below
    # steer the carry buffer through each of its cases (margins are in thousands of bytes).
    data = noise(400_000, seed=9)
    stream = compress(lzma_mod, data, preset=0)
    dec = lzma_mod.LZMADecompressor()
    steps = [
        (0, 100_000, 1_000),          # ~99 kB left over: copied into a new carry block
        (100_000, 100_000, -1),       # leftover drained; the block stays
        (100_000, 130_000, 1_000),    # ~29 kB copied to the front of the existing larger block
        (130_000, 140_000, 20_000),   # appended in the free room behind the leftover
        (140_000, 210_000, 1_000),    # too big for the room behind, fits once moved to the front
        (210_000, 240_000, 1_000),    # too big for the block: enlarged
        (240_000, len(stream), -1),   # enlarged again; the rest decodes to the end
    ]
    out = []
    for start, stop, limit in steps:
        out.append(dec.decompress(stream[start:stop], limit))
        if limit > 0:
            assert len(out[-1]) == limit and not dec.needs_input
        assert not dec.eof or stop == len(stream)
    assert dec.eof and dec.unused_data == b""
    assert b"".join(out) == data


@pytest.mark.parametrize("limit", [-1, 2_000])
def test_corrupt_input(lzma_mod, limit):
    # Incompressible data is kept in stored LZMA2 chunks (control byte 1 or 2, then the size less one
    # in two bytes); an invalid control byte in front of the second chunk is refused as soon as the
    # decoder reaches it.
    data = noise(200_000, seed=4)
    stream = bytearray(compress(lzma_mod, data, preset=0))
    first_chunk = 12 + (stream[12] + 1) * 4  # behind the stream header and the block header
    assert stream[first_chunk] == 1
    first_size = (stream[first_chunk + 1] << 8 | stream[first_chunk + 2]) + 1
    assert stream[first_chunk + 3 + first_size] == 2
    stream[first_chunk + 3 + first_size] = 3
    dec = lzma_mod.LZMADecompressor()
    out = b""
    with pytest.raises(lzma_mod.LZMAError) as err:
        out += dec.decompress(bytes(stream), limit)
        while True:
            assert not dec.needs_input  # the leftover input is carried into the call that meets the damage
            out += dec.decompress(b"", limit)
    assert str(err.value) == "Corrupt input data"
    assert out == data[:len(out)] and len(out) == (0 if limit < 0 else first_size // limit * limit)
    assert (dec.eof, dec.check) == (False, CHECK_CRC64)
    # The dropped input is not replayed; the stream stays failed until re-initialised.
    for more in (b"", compress(lzma_mod, b"new")):
        with pytest.raises(lzma_mod.LZMAError) as err:
            dec.decompress(more)
        assert str(err.value) == DECOMPRESSOR_FAILED
        assert not dec.eof
    dec.__init__()
    assert dec.decompress(compress(lzma_mod, b"afresh")) == b"afresh"


@pytest.mark.parametrize("fmt", [FORMAT_AUTO, FORMAT_XZ, FORMAT_ALONE])
def test_memory_limit_too_small(lzma_mod, fmt):
    stream = compress(lzma_mod, b"payload", format=FORMAT_ALONE if fmt == FORMAT_ALONE else FORMAT_XZ)
    dec = lzma_mod.LZMADecompressor(fmt, memlimit=1 << 10)
    with pytest.raises(lzma_mod.LZMAError) as err:
        dec.decompress(stream)
    assert str(err.value) == "Memory usage limit exceeded"
    assert not dec.eof
    assert lzma_mod.LZMADecompressor(fmt, 1 << 30).decompress(stream) == b"payload"


def test_bad_input_not_format(lzma_mod):
    dec = lzma_mod.LZMADecompressor()
    with pytest.raises(lzma_mod.LZMAError) as err:
        dec.decompress(b"this is not a compressed stream")
    assert str(err.value) == "Input format not supported by decoder"


@pytest.mark.parametrize("call, exc, message", [
    pytest.param(lambda d, s: d.decompress(s, 1.5), TypeError, FLOAT_REFUSED, id="max_length-float"),
    pytest.param(lambda d, s: d.decompress(s, max_length=100.0), TypeError, FLOAT_REFUSED,
                 id="max_length-float-keyword"),
    pytest.param(lambda d, s: d.decompress(s, "100"), TypeError, None, id="max_length-str"),
    pytest.param(lambda d, s: d.decompress(s, None), TypeError, None, id="max_length-none"),
    pytest.param(lambda d, s: d.decompress(s, 2**64), OverflowError, None, id="max_length-overflow"),
    pytest.param(lambda d, s: d.decompress("text"), TypeError, None, id="data-str"),
    pytest.param(lambda d, s: d.decompress(memoryview(s)[::2]), BufferError, None, id="data-strided"),
    pytest.param(lambda d, s: d.decompress(), TypeError, None, id="no-data"),
    pytest.param(lambda d, s: d.decompress(s, 1, 2), TypeError, None, id="three-positional"),
    pytest.param(lambda d, s: d.decompress(s, limit=1), TypeError, None, id="unknown-keyword"),
    pytest.param(lambda d, s: d.decompress(s, data=s), TypeError, None, id="data-twice"),
])
def test_refused_arguments_change_nothing(lzma_mod, sample, call, exc, message):
    data, stream = sample
    dec = lzma_mod.LZMADecompressor()
    head = dec.decompress(stream[:3_000], 50)
    before = state(dec)
    with pytest.raises(exc) as err:
        call(dec, stream[3_000:])
    assert type(err.value) is exc
    if message is not None:
        assert str(err.value) == message
    assert state(dec) == before
    assert head + drain(dec, [b"", stream[3_000:]]) == data


def test_keyword_arguments(lzma_mod, sample):
    data, stream = sample
    dec = lzma_mod.LZMADecompressor(format=FORMAT_XZ)
    out = dec.decompress(data=stream[:4_000], max_length=10)
    out += dec.decompress(max_length=5, data=b"")
    out += dec.decompress(stream[4_000:], max_length=-1)
    assert (out, dec.eof) == (data, True)
    assert lzma_mod.LZMADecompressor().decompress(data=stream) == data


def test_reinit_resets_a_decoder_with_leftover_input(lzma_mod, sample):
    data, stream = sample
    dec = lzma_mod.LZMADecompressor()
    dec.decompress(stream[:10_000], 10)
    assert (dec.check, dec.needs_input) == (CHECK_CRC64, False)
    dec.__init__(FORMAT_ALONE)
    assert state(dec) == (CHECK_NONE, False, True, b"")
    alone = compress(lzma_mod, data, format=FORMAT_ALONE, preset=0)
    assert dec.decompress(alone + b"tail") == data
    assert state(dec) == (CHECK_NONE, True, False, b"tail")
    # After the end of a stream a re-initialisation makes the object decode again.
    dec.__init__(**RAW)
    assert state(dec) == (CHECK_NONE, False, True, b"")
    assert drain(dec, [compress(lzma_mod, data, **RAW)], [7_000]) == data and dec.eof


@pytest.mark.parametrize("check, _, word", CHECKS)
@pytest.mark.parametrize("fmt", [FORMAT_AUTO, FORMAT_XZ])
def test_reads_xz_tool_streams_and_reports_their_check(lzma_mod, xz, fmt, check, _, word):
    data = lorem(20_000, seed=check)
    stream = xz.ok(["-c", "-C", word, "-1"], data)
    dec = lzma_mod.LZMADecompressor(fmt)
    assert dec.decompress(stream[:5]) == b""
    assert dec.check == CHECK_UNKNOWN  # the stream header is not complete yet
    assert dec.decompress(stream[5:12]) == b""
    assert dec.check == check
    assert drain(dec, cut(stream[12:], [100, 3_000]), [4_096, -1]) == data
    assert state(dec) == (check, True, False, b"")


@pytest.mark.parametrize("config", CONFIGS[2:], ids=repr)
def test_reads_xz_tool_alone_and_raw_streams(lzma_mod, xz, config):
    data = lorem(20_000, seed=5) + noise(5_000, seed=5)
    stream = xz.ok(config.xz_args + ["-c"], data)
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    assert dec.check == (CHECK_NONE if config.decompressor else CHECK_UNKNOWN)
    assert drain(dec, cut(stream, [1, 13, 5_000]), [3_000, -1, 0, 1]) == data
    assert state(dec) == (CHECK_NONE, True, False, b"")


@st.composite
def round_trips(draw):
    data = draw(st.one_of(
        st.binary(max_size=3_000),
        st.builds(lambda unit, count: unit * count, st.binary(min_size=1, max_size=40), st.integers(1, 400)),
    ))
    offsets = st.lists(st.integers(0, max(len(data), 1) * 2), max_size=6)
    packed = draw(offsets)
    unpacked = draw(offsets)
    limits = draw(st.lists(st.one_of(st.sampled_from([0, 1, 2, 100, 5_000, -1]), st.integers(0, 300)),
                           min_size=1, max_size=8))
    if not any(limits):
        limits.append(-1)
    return data, packed, unpacked, limits


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
@settings(max_examples=40, deadline=None)
@given(case=round_trips())
def test_round_trip_in_random_pieces(lzma_mod, config, case):
    data, packed, unpacked, limits = case
    stream = compress(lzma_mod, data, [o for o in packed if o <= len(data)], **config.compressor)
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    assert drain(dec, cut(stream, unpacked), limits) == data
    assert state(dec) == (config.check, True, False, b"")
