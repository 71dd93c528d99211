"""compress() and decompress() of the package against xz: the container set-ups, concatenated and padded .xz
streams, what xz -d refuses, and the XZ Utils sample files."""
import array
import random

import pytest

import buildpaths
import pylzma_native as lz
from support import interop
from support.coders import CONFIGS, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, LZMA2
from support.drive import BAD_PADDING, TRAILING, TRUNCATED
from support.samples import lorem, machine_code, prose

TEXT = prose(40000, seed=3)
CORPUS = [p.name for p in interop.corpus_files(buildpaths.XZ_TEST_FILES)] if buildpaths.XZ_TEST_FILES.is_dir() else []


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
def test_round_trips_with_xz(xz, config):
    written = lz.compress(TEXT, **config.compressor)
    assert xz.ok(["-d", "-c", *config.xz_args], written) == TEXT
    assert lz.decompress(xz.ok(["-z", "-c", *config.xz_args], TEXT), **config.decompressor) == TEXT
    assert lz.decompress(written, **config.decompressor) == TEXT


# Files of .xz streams (sample, xz options) and stream padding (a count of null bytes), as xz reads them.
LAYOUTS = {
    "two-streams": [("a", ()), ("b", ("-0",))],
    "padding-between": [("a", ()), 4, ("b", ("--check=sha256",))],
    "padding-after": [("a", ()), 12],
    "empty-stream-between": [("a", ()), ("", ()), 8, ("b", ("-9",))],
    "threaded-blocks": [("big", ("-T2", "--block-size=16KiB")), 4, ("a", ())],
}
PARTS = {"a": lorem(30000, seed=1), "b": machine_code(20000), "": b"", "big": prose(200000, seed=4)}


def build(xz, layout):
    """(file, payload) of a layout."""
    blob, payload = b"", b""
    for part in layout:
        if isinstance(part, int):
            blob += b"\0" * part
        else:
            name, args = part
            blob += xz.ok(["-z", "-c", *args], PARTS[name])
            payload += PARTS[name]
    return blob, payload


@pytest.mark.parametrize("name", sorted(LAYOUTS))
@pytest.mark.parametrize("fmt", [FORMAT_AUTO, FORMAT_XZ])
def test_concatenated_and_padded_streams(xz, name, fmt):
    blob, payload = build(xz, LAYOUTS[name])
    assert xz.ok(["-d", "-c"], blob) == payload
    assert lz.decompress(blob, format=fmt) == payload


def test_many_streams_of_every_size_with_padding(xz):
    rng = random.Random(5)
    made = {size: lz.compress(TEXT[:size], preset=0) for size in (0, 1, 50, 300, 5000)}
    big = prose(300_000, seed=6)
    blob, payload = [], []
    for n in range(4000):
        size = rng.choice(sorted(made))
        if n % 1000 == 999:
            blob.append(xz.ok(["-z", "-c", "-0", "-T2", "--block-size=64KiB"], big))
            payload.append(big)
        else:
            blob.append(made[size] if n % 100 else xz.ok(["-z", "-c", "-0"], TEXT[:size]))
            payload.append(TEXT[:size])
        blob.append(b"\0" * rng.choice([0, 0, 0, 4, 8, 4096]))
    blob, payload = b"".join(blob), b"".join(payload)
    assert xz.ok(["-d", "-c"], blob) == payload
    assert lz.decompress(blob) == payload
    assert lz.decompress(bytearray(blob), lz.FORMAT_XZ) == payload
    with pytest.raises(lz.LZMAError) as caught:
        lz.decompress(blob + b"\0" * 5 + made[50])
    assert str(caught.value) == BAD_PADDING


def _xz(xz):
    return xz.ok(["-z", "-c"], TEXT)


# Inputs that xz -d refuses, and our message for each.
REFUSED = {
    "truncated": (lambda xz: _xz(xz)[:-1], FORMAT_AUTO, TRUNCATED),
    "truncated-second-stream": (lambda xz: _xz(xz) + _xz(xz)[:50], FORMAT_AUTO, TRUNCATED),
    "empty": (lambda xz: b"", FORMAT_AUTO, TRUNCATED),
    "padding-of-3": (lambda xz: _xz(xz) + b"\0" * 3, FORMAT_AUTO, BAD_PADDING),
    "padding-of-6-between": (lambda xz: _xz(xz) + b"\0" * 6 + _xz(xz), FORMAT_XZ, BAD_PADDING),
    "garbage-after-xz": (lambda xz: _xz(xz) + b"garbage after the stream", FORMAT_AUTO,
                         "Input format not supported by decoder"),
    "short-garbage-after-xz": (lambda xz: _xz(xz) + b"junk", FORMAT_AUTO, TRUNCATED),
    "data-after-lzma": (lambda xz: xz.ok(["-z", "-c", "--format=lzma"], TEXT) + b"\0\0\0\0", FORMAT_ALONE, TRAILING),
    "two-lzma-streams": (lambda xz: xz.ok(["-z", "-c", "--format=lzma"], TEXT) * 2, FORMAT_AUTO, TRAILING),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_refuses_what_xz_refuses(xz, name):
    make, fmt, message = REFUSED[name]
    blob = make(xz)
    args = ["--format=lzma"] if fmt == FORMAT_ALONE else []
    assert xz.run(["-d", "-c", *args], blob)[0] == 1
    with pytest.raises(lz.LZMAError) as caught:
        lz.decompress(blob, format=fmt)
    assert str(caught.value) == message


def test_raw_data_holds_one_stream(xz):
    chain = [{"id": LZMA2, "preset": 1}]
    blob = xz.ok(["-z", "-c", "--format=raw", "--lzma2=preset=1"], TEXT)
    assert lz.decompress(blob, FORMAT_RAW, filters=chain) == TEXT
    with pytest.raises(lz.LZMAError) as caught:
        lz.decompress(blob + b"x", FORMAT_RAW, filters=chain)
    assert str(caught.value) == TRAILING


def test_memory_limit_applies_to_every_stream(xz):
    small, large = xz.ok(["-z", "-c", "-0"], TEXT), xz.ok(["-z", "-c", "-9"], TEXT)
    need = xz.describe(large)["memory"]
    assert lz.decompress(small + large, memlimit=need) == TEXT * 2
    with pytest.raises(lz.LZMAError) as caught:
        lz.decompress(small + large, memlimit=need - 1)
    assert str(caught.value) == "Memory usage limit exceeded"


@pytest.mark.parametrize("data", [bytearray(TEXT), array.array("I", TEXT[:40000])], ids=["bytearray", "array"])
def test_takes_bytes_like_objects(data):
    blob = lz.compress(data)
    assert lz.decompress(bytearray(blob)) == bytes(data)
    assert lz.decompress(array.array("B", blob + blob)) == bytes(data) * 2


@pytest.mark.parametrize("name", CORPUS or [pytest.param(None, marks=pytest.mark.skip(reason=buildpaths.XZ_TEST_FILES_MISSING))])
def test_sample_file_decodes_as_xz_decodes_it(xz, xz_test_files, name):
    path = xz_test_files / name
    want = interop.corpus_expectation(xz, path)
    for fmt in interop.CORPUS_READERS[path.suffix]:
        if want.payload is not None:
            assert lz.decompress(path.read_bytes(), format=fmt) == want.payload
        else:
            with pytest.raises(lz.LZMAError) as caught:
                lz.decompress(path.read_bytes(), format=fmt)
            assert str(caught.value) == want.message
