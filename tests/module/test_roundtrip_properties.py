"""Properties of our encoder and decoder together: exact round trips however the data is cut, and decoders that
take any input, random or corrupted, without crashing."""
import pytest
from hypothesis import example, given, strategies as st

from support.coders import (ARM, CHECK_CRC32, CHECK_CRC64, CHECK_NONE, CHECK_SHA256, DELTA, FORMAT_ALONE,
                            FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, LZMA1, LZMA2, MF_HC4, MODE_FAST, SPARC, X86)
from support.drive import Feed, compress, decode_stream

# (name, compressor arguments, formats that read the stream back, the check those report).
CONFIGS = [
    ("xz-crc64-preset0", dict(format=FORMAT_XZ, preset=0), (FORMAT_AUTO, FORMAT_XZ), CHECK_CRC64),
    ("xz-none-preset1", dict(format=FORMAT_XZ, check=CHECK_NONE, preset=1), (FORMAT_AUTO, FORMAT_XZ), CHECK_NONE),
    ("xz-sha256-delta", dict(format=FORMAT_XZ, check=CHECK_SHA256, filters=[{"id": DELTA, "dist": 3},
                                                                        {"id": LZMA2, "preset": 0}]),
     (FORMAT_XZ,), CHECK_SHA256),
    ("xz-crc32-x86", dict(format=FORMAT_XZ, check=CHECK_CRC32, filters=[{"id": X86}, {"id": LZMA2, "preset": 0,
                                                                                    "dict_size": 1 << 16}]),
     (FORMAT_AUTO,), CHECK_CRC32),
    ("alone-preset0", dict(format=FORMAT_ALONE, preset=0), (FORMAT_AUTO, FORMAT_ALONE), CHECK_NONE),
    ("alone-lzma1-lc0", dict(format=FORMAT_ALONE, filters=[{"id": LZMA1, "preset": 0, "lc": 0, "lp": 0, "pb": 0}]),
     (FORMAT_ALONE,), CHECK_NONE),
    ("raw-lzma2", dict(format=FORMAT_RAW, filters=[{"id": LZMA2, "preset": 0}]), (FORMAT_RAW,), CHECK_NONE),
    ("raw-lzma1-fast", dict(format=FORMAT_RAW, filters=[{"id": LZMA1, "preset": 0, "dict_size": 4096, "lc": 4, "pb": 4,
                                                       "mode": MODE_FAST, "mf": MF_HC4}]), (FORMAT_RAW,), CHECK_NONE),
    ("raw-delta-arm-lzma2", dict(format=FORMAT_RAW, filters=[{"id": DELTA, "dist": 2}, {"id": ARM},
                                                           {"id": LZMA2, "preset": 0}]), (FORMAT_RAW,), CHECK_NONE),
    ("raw-sparc-lzma1", dict(format=FORMAT_RAW, filters=[{"id": SPARC, "start_offset": 8}, {"id": LZMA1, "preset": 0}]),
     (FORMAT_RAW,), CHECK_NONE),
]
CONFIG_IDS = [c[0] for c in CONFIGS]

payloads = st.one_of(
    st.binary(max_size=3000),
    st.builds(lambda unit, times: unit * times, st.binary(min_size=1, max_size=40), st.integers(1, 500)),
)
piece_lists = st.lists(st.integers(0, 3000), max_size=12)
limit_lists = st.lists(st.one_of(st.just(-1), st.just(0), st.integers(1, 64), st.integers(65, 20000)), max_size=40)
feeds = st.builds(Feed, st.lists(st.integers(0, 700), max_size=40), limit_lists, st.booleans())


def _decoder(mod, fmt, kwargs, memlimit=None):
    if fmt == FORMAT_RAW:
        return mod.LZMADecompressor(FORMAT_RAW, filters=kwargs["filters"])
    return mod.LZMADecompressor(fmt, memlimit)


def _stream(mod, data, kwargs, pieces=None):
    return compress(mod, data, sizes=pieces, **kwargs)


@pytest.mark.parametrize("config", CONFIGS, ids=CONFIG_IDS)
@given(data=payloads, pieces=piece_lists, feed=feeds, reader=st.integers(0, 1))
@example(data=b"", pieces=[], feed=Feed((0, 0), (0, 0, 1)), reader=0)
def test_round_trip_in_any_pieces(lzma_mod, config, data, pieces, feed, reader):
    _, kwargs, formats, check = config
    blob = _stream(lzma_mod, data, kwargs, pieces)
    decomp = _decoder(lzma_mod, formats[reader % len(formats)], kwargs)
    payload, rest = decode_stream(lzma_mod, decomp, blob + b"tail", feed)
    assert (payload, rest) == (data, b"tail")
    assert decomp.eof and not decomp.needs_input and decomp.check == check


RAW_CHAINS = {c[0]: c[1] for c in CONFIGS if c[1]["format"] == FORMAT_RAW}
DECODERS = [(FORMAT_AUTO, {}), (FORMAT_XZ, {}), (FORMAT_ALONE, {})] + [(FORMAT_RAW, c) for c in RAW_CHAINS.values()]
DECODER_IDS = ["auto", "xz", "alone"] + list(RAW_CHAINS)


@pytest.mark.parametrize("fmt, kwargs", DECODERS, ids=DECODER_IDS)
@given(data=st.binary(max_size=2000), feed=feeds)
def test_random_input_ends_in_lzma_error_or_clean_output(lzma_mod, fmt, kwargs, data, feed):
    decomp = _decoder(lzma_mod, fmt, kwargs, memlimit=1 << 26)
    try:
        payload, rest = decode_stream(lzma_mod, decomp, data, feed)
    except lzma_mod.LZMAError:
        return
    assert isinstance(payload, bytes) and decomp.eof and not decomp.needs_input
    assert data.endswith(rest) and len(rest) < len(data)


@pytest.mark.parametrize("config", CONFIGS, ids=CONFIG_IDS)
@given(data=payloads, where=st.floats(0, 1, exclude_max=True), flip=st.integers(1, 255), feed=feeds)
def test_corrupted_stream_ends_in_lzma_error_or_clean_output(lzma_mod, config, data, where, flip, feed):
    """A stream with one byte changed decodes to something or ends in LZMAError; when the stream carries a
    CRC64 or SHA-256 check, what it decodes to is the original data."""
    _, kwargs, formats, check = config
    blob = bytearray(_stream(lzma_mod, data, kwargs))
    blob[int(where * len(blob))] ^= flip
    decomp = _decoder(lzma_mod, formats[0], kwargs, memlimit=1 << 26)
    try:
        payload, rest = decode_stream(lzma_mod, decomp, bytes(blob), feed)
    except lzma_mod.LZMAError:
        return
    assert decomp.eof and isinstance(payload, bytes) and bytes(blob).endswith(rest)
    if check in (CHECK_CRC64, CHECK_SHA256):
        assert (payload, rest) == (data, b"")
