"""LZMACompressor: the type, construction and its refusals, compress() and flush(), and streams that our
decompressor and the xz tool read back."""
import array
import weakref

import pytest

from support import coders
from support.coders import (CHECK_CRC32, CHECK_CRC64, CHECK_NONE, CHECK_SHA256, CHECKS, CONFIGS, FORMAT_ALONE,
                            FORMAT_RAW, FORMAT_XZ, PRESET_DEFAULT, PRESET_EXTREME)
from support.drive import compress, decompress_all
from support.samples import lorem, noise

NOT_INITIALIZED = "LZMACompressor object is not initialized"

LZMA1 = {"id": coders.LZMA1}
LZMA2 = {"id": coders.LZMA2}
DELTA = {"id": coders.DELTA}


def test_final_type_without_instance_dict_or_weakrefs(lzma_mod):
    cls = lzma_mod.LZMACompressor
    with pytest.raises(TypeError):
        class Derived(cls):
            pass
    comp = cls()
    with pytest.raises(AttributeError):
        comp.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(comp)


@pytest.mark.parametrize("method", ["compress", "flush"])
def test_uninitialized_object_refuses_work(lzma_mod, method):
    comp = lzma_mod.LZMACompressor.__new__(lzma_mod.LZMACompressor)
    args = (b"data",) if method == "compress" else ()
    for _ in range(2):
        with pytest.raises(ValueError) as err:
            getattr(comp, method)(*args)
        assert str(err.value) == NOT_INITIALIZED


def test_defaults_make_xz_preset_6_crc64(lzma_mod, xz):
    data = lorem(50_000)
    default = compress(lzma_mod, data)
    assert compress(lzma_mod, data, preset=None) == default
    assert compress(lzma_mod, data, format=FORMAT_XZ, check=-1, preset=PRESET_DEFAULT) == default
    assert compress(lzma_mod, data, preset=PRESET_DEFAULT - 1) != default
    positional = lzma_mod.LZMACompressor(FORMAT_XZ, CHECK_CRC64, None, None)
    assert positional.compress(data) + positional.flush() == default
    assert xz.describe(default)["check"] == "CRC64"
    dec = lzma_mod.LZMADecompressor()
    assert dec.decompress(default) == data and dec.check == CHECK_CRC64


# (arguments, keyword arguments, exception, message or None for the interpreter's own message, stage):
# "args" failures change nothing in an object that is re-initialised; "setup" failures leave it unusable.
REFUSED = [
    pytest.param((), dict(level=1), TypeError, None, "args", id="unknown-keyword"),
    pytest.param((1, -1, None, None, 0), {}, TypeError, None, "args", id="five-positional"),
    pytest.param((1,), dict(format=1), TypeError, None, "args", id="format-twice"),
    pytest.param((), dict(format="1"), TypeError, None, "args", id="format-str"),
    pytest.param((), dict(check=1.0), TypeError, None, "args", id="check-float"),
    pytest.param((), dict(format=2**31), OverflowError, None, "args", id="format-overflow"),
    pytest.param((), dict(format=FORMAT_ALONE, check=CHECK_CRC32), ValueError,
                 "Integrity checks are only supported by FORMAT_XZ", "args", id="alone-crc32"),
    pytest.param((), dict(format=FORMAT_RAW, check=CHECK_CRC32, filters=[LZMA2]), ValueError,
                 "Integrity checks are only supported by FORMAT_XZ", "args", id="raw-crc32"),
    pytest.param((), dict(format=7, check=CHECK_CRC64), ValueError,
                 "Integrity checks are only supported by FORMAT_XZ", "args", id="check-before-format"),
    pytest.param((), dict(format=FORMAT_ALONE, check=CHECK_SHA256, preset="x", filters=[LZMA2]), ValueError,
                 "Integrity checks are only supported by FORMAT_XZ", "args", id="check-before-preset"),
    pytest.param((), dict(preset=1, filters=[LZMA2]), ValueError,
                 "Cannot specify both preset and filter chain", "args", id="preset-and-filters"),
    pytest.param((), dict(preset="x", filters=[LZMA2]), ValueError,
                 "Cannot specify both preset and filter chain", "args", id="bad-preset-and-filters"),
    pytest.param((), dict(preset=-1, filters=[]), ValueError,
                 "Cannot specify both preset and filter chain", "args", id="negative-preset-and-filters"),
    pytest.param((), dict(preset=-1), OverflowError, None, "args", id="preset-negative"),
    pytest.param((), dict(preset="6"), TypeError, None, "args", id="preset-str"),
    pytest.param((), dict(preset=2**32), OverflowError, "Value too large for uint32_t type", "args",
                 id="preset-2**32"),
    pytest.param((), dict(format=FORMAT_RAW, preset=-1), OverflowError, None, "args",
                 id="raw-bad-preset-converts-first"),
    pytest.param((), dict(format=0), ValueError, "Invalid container format: 0", "setup", id="format-auto"),
    pytest.param((), dict(format=7), ValueError, "Invalid container format: 7", "setup", id="format-7"),
    pytest.param((), dict(format=-1, check=0), ValueError, "Invalid container format: -1", "setup",
                 id="format-negative"),
    pytest.param((), dict(format=FORMAT_RAW), ValueError, "Must specify filters for FORMAT_RAW", "setup",
                 id="raw-no-filters"),
    pytest.param((), dict(format=FORMAT_RAW, preset=1), ValueError, "Must specify filters for FORMAT_RAW",
                 "setup", id="raw-preset-no-filters"),
    pytest.param((), dict(format=FORMAT_RAW, filters=[LZMA2, DELTA]), "LZMAError",
                 "Invalid or unsupported options", "setup", id="raw-bad-order"),
    pytest.param((), dict(filters=[{"id": 99}]), ValueError, "Invalid filter ID: 99", "setup",
                 id="unknown-filter"),
    pytest.param((), dict(format=FORMAT_RAW, filters=[1]), TypeError,
                 "Filter specifier must be a dict or dict-like object", "setup", id="filter-not-dict"),
    pytest.param((), dict(format=FORMAT_ALONE, filters=[]), ValueError,
                 "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter", "setup",
                 id="alone-empty-chain"),
    pytest.param((), dict(format=FORMAT_ALONE, filters=[LZMA2]), ValueError,
                 "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter", "setup",
                 id="alone-lzma2"),
    pytest.param((), dict(format=FORMAT_ALONE, filters=[DELTA, LZMA1]), ValueError,
                 "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter", "setup",
                 id="alone-delta-lzma1"),
    pytest.param((), dict(format=FORMAT_ALONE, filters=[LZMA1, DELTA]), ValueError,
                 "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter", "setup",
                 id="alone-lzma1-delta"),
    pytest.param((), dict(format=FORMAT_ALONE, preset=10), "LZMAError", "Invalid compression preset: 10",
                 "setup", id="alone-preset-10"),
    pytest.param((), dict(format=FORMAT_ALONE, preset=PRESET_EXTREME | 16), "LZMAError",
                 "Invalid compression preset: 2147483664", "setup", id="alone-preset-extreme-16"),
    pytest.param((), dict(preset=10), "LZMAError", "Invalid or unsupported options", "setup",
                 id="xz-preset-10"),
    pytest.param((), dict(check=3), "LZMAError", "Unsupported integrity check", "setup", id="xz-check-3"),
    pytest.param((), dict(check=16), "LZMAError", "Internal error", "setup", id="xz-check-16"),
    pytest.param((), dict(filters=[{"id": coders.LZMA2, "lc": 4, "lp": 1}]), "LZMAError",
                 "Invalid or unsupported options", "setup", id="xz-lc-lp-over-4"),
]


@pytest.mark.parametrize("args, kwargs, exc, message, stage", REFUSED)
def test_refused_settings(lzma_mod, args, kwargs, exc, message, stage):
    if exc == "LZMAError":
        exc = lzma_mod.LZMAError
    with pytest.raises(exc) as err:
        lzma_mod.LZMACompressor(*args, **kwargs)
    assert type(err.value) is exc
    if message is not None:
        assert str(err.value) == message

    # The same refusal as a re-initialisation of an object with a stream in progress.
    comp = lzma_mod.LZMACompressor(preset=1)
    head = comp.compress(b"first half ")
    with pytest.raises(exc):
        comp.__init__(*args, **kwargs)
    if stage == "args":
        stream = head + comp.compress(b"second half") + comp.flush()
        assert decompress_all(lzma_mod, stream) == b"first half second half"
    else:
        for call in (lambda: comp.compress(b"more"), comp.flush):
            with pytest.raises(ValueError) as err:
                call()
            assert str(err.value) == NOT_INITIALIZED
        comp.__init__(format=FORMAT_ALONE, preset=0)
        assert decompress_all(lzma_mod, comp.compress(b"again") + comp.flush()) == b"again"


@pytest.mark.parametrize("kwargs, decoder", [
    pytest.param(dict(format=FORMAT_ALONE, check=CHECK_NONE), dict(format=FORMAT_ALONE), id="alone-check-none"),
    pytest.param(dict(format=FORMAT_ALONE, check=-1, preset=0), dict(), id="alone-check-default"),
    pytest.param(dict(format=FORMAT_RAW, check=-1, filters=[LZMA2]), dict(format=FORMAT_RAW, filters=[LZMA2]),
                 id="raw-check-default"),
    pytest.param(dict(format=FORMAT_RAW, check=CHECK_NONE, filters=(DELTA, LZMA2)),
                 dict(format=FORMAT_RAW, filters=[DELTA, LZMA2]), id="raw-check-none-tuple-chain"),
    pytest.param(dict(preset=PRESET_DEFAULT | PRESET_EXTREME), dict(), id="preset-extreme"),
    pytest.param(dict(filters=[DELTA, {"id": coders.LZMA2, "preset": 9}]), dict(), id="xz-chain"),
    pytest.param(dict(format=FORMAT_ALONE, filters=[{"id": coders.LZMA1, "dict_size": 1 << 16}]), dict(),
                 id="alone-chain"),
])
def test_accepted_settings_round_trip(lzma_mod, kwargs, decoder):
    data = lorem(20_000, seed=1)
    assert decompress_all(lzma_mod, compress(lzma_mod, data, [1, 9_000], **kwargs), **decoder) == data


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
def test_every_format_round_trips_and_xz_reads_it(lzma_mod, xz, config):
    data = lorem(100_000, seed=2) + noise(30_000)
    stream = compress(lzma_mod, data, [0, 1, 5_000, 5_001, 99_999], **config.compressor)
    dec = lzma_mod.LZMADecompressor(**config.decompressor)
    assert dec.decompress(stream) == data
    assert dec.eof and dec.check == config.check
    assert xz.ok(config.xz_args + ["-dc"], stream) == data


@pytest.mark.parametrize("check, name, _", CHECKS)
def test_xz_tool_reads_each_check(lzma_mod, xz, tmp_path, check, name, _):
    data = lorem(10_000, seed=check)
    stream = compress(lzma_mod, data, check=check, preset=0)
    path = tmp_path / "sample.xz"
    path.write_bytes(stream)
    assert xz.ok(["-dc", str(path)]) == data
    assert xz.describe(stream)["check"] == name
    assert decompress_all(lzma_mod, stream) == data


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
def test_flush_alone_is_a_complete_empty_stream(lzma_mod, xz, config):
    stream = lzma_mod.LZMACompressor(**config.compressor).flush()
    assert isinstance(stream, bytes) and stream
    assert decompress_all(lzma_mod, stream, **config.decompressor) == b""
    assert xz.ok(config.xz_args + ["-dc"], stream) == b""


def test_compress_accepts_contiguous_buffers(lzma_mod):
    data = lorem(3_000, seed=3)
    words = array.array("H", data[:2_000])
    grid = memoryview(data[2_000:]).cast("B", (10, 100))
    comp = lzma_mod.LZMACompressor(preset=0)
    pieces = [comp.compress(b""), comp.compress(bytearray(data[:1_000])),
              comp.compress(memoryview(data)[1_000:2_000]), comp.compress(words), comp.compress(grid),
              comp.compress(b"")]
    assert all(type(piece) is bytes for piece in pieces)
    stream = b"".join(pieces) + comp.flush()
    assert decompress_all(lzma_mod, stream) == data[:2_000] + words.tobytes() + data[2_000:]


@pytest.mark.parametrize("bad, exc", [
    pytest.param("text", TypeError, id="str"),
    pytest.param(12, TypeError, id="int"),
    pytest.param(memoryview(b"abcdefgh")[::2], BufferError, id="strided-memoryview"),
])
def test_compress_refuses_unusable_input(lzma_mod, bad, exc):
    comp = lzma_mod.LZMACompressor(preset=0)
    head = comp.compress(b"kept ")
    with pytest.raises(exc):
        comp.compress(bad)
    with pytest.raises(TypeError):
        comp.compress()
    with pytest.raises(TypeError):
        comp.flush(b"")
    assert decompress_all(lzma_mod, head + comp.compress(b"intact") + comp.flush()) == b"kept intact"


def test_one_call_returns_output_beyond_the_initial_buffer(lzma_mod):
    # At preset 0 the encoder's window is far smaller than the input, so it must emit most of
    # the (incompressible) input during this call: the output object grows many times.
    data = noise(1 << 20, seed=4)
    comp = lzma_mod.LZMACompressor(preset=0)
    head = comp.compress(data)
    assert len(head) > 500_000
    assert decompress_all(lzma_mod, head + comp.flush()) == data


def test_flushed_compressor_refuses_more(lzma_mod):
    comp = lzma_mod.LZMACompressor()
    stream = comp.compress(b"payload") + comp.flush()
    for call, message in [(lambda: comp.compress(b"x"), "Compressor has been flushed"),
                          (lambda: comp.compress(b""), "Compressor has been flushed"),
                          (comp.flush, "Repeated call to flush()"),
                          (comp.flush, "Repeated call to flush()")]:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == message
    with pytest.raises(TypeError):  # the buffer is requested before the flag is looked at
        comp.compress("text")
    assert decompress_all(lzma_mod, stream) == b"payload"


def test_reinit_after_flush_starts_an_independent_stream(lzma_mod, xz):
    comp = lzma_mod.LZMACompressor(check=CHECK_SHA256)
    first = comp.compress(b"first stream") + comp.flush()
    comp.__init__(format=FORMAT_ALONE, preset=0)
    second = comp.compress(b"second stream") + comp.flush()
    comp.__init__(format=FORMAT_RAW, filters=[LZMA2])
    third = comp.compress(b"third stream") + comp.flush()
    assert decompress_all(lzma_mod, first) == b"first stream"
    assert decompress_all(lzma_mod, second, format=FORMAT_ALONE) == b"second stream"
    assert decompress_all(lzma_mod, third, format=FORMAT_RAW, filters=[LZMA2]) == b"third stream"
    assert xz.ok(["--format=lzma", "-dc"], second) == b"second stream"


def test_reinit_mid_stream_drops_the_old_stream(lzma_mod):
    comp = lzma_mod.LZMACompressor(preset=0)
    comp.compress(noise(300_000, seed=5))
    comp.__init__(preset=0)
    assert decompress_all(lzma_mod, comp.compress(b"fresh") + comp.flush()) == b"fresh"
