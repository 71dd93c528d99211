"""Multi-threaded coders (threads=, block_size=): streams xz reads block by block, and decoding that gives what
one thread gives, for our streams, xz's, the XZ Utils files and every way of cutting the input."""
import threading

import pytest

import buildpaths
import pylzma_native as lz
from support import interop
from support.coders import (CHECK_CRC32, CHECK_NONE, CHECK_SHA256, DELTA, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW,
                            FORMAT_XZ, LZMA2, PRESET_EXTREME)
from support.drive import ONE_CALL, Feed, compress, decode_stream
from support.samples import noise, prose

DATA = prose(1 << 20, seed=3) + noise(96 << 10, seed=4) + prose(1 << 19, seed=5)
BLOCK = 256 << 10
CORPUS = [p.name for p in interop.corpus_files(buildpaths.XZ_TEST_FILES)] if buildpaths.XZ_TEST_FILES.is_dir() else []


def blocks_for(size, block_size):
    return -(-size // block_size)


@pytest.mark.parametrize("kwargs, blocks", [
    (dict(threads=2, block_size=BLOCK), blocks_for(len(DATA), BLOCK)),
    (dict(block_size=BLOCK, preset=1 | PRESET_EXTREME), blocks_for(len(DATA), BLOCK)),  # threads=1 too
    (dict(threads=0, block_size=BLOCK, check=CHECK_SHA256), blocks_for(len(DATA), BLOCK)),
    (dict(threads=3, block_size=100_000, check=CHECK_NONE,
          filters=[{"id": DELTA, "dist": 2}, {"id": LZMA2, "preset": 0}]), blocks_for(len(DATA), 100_000)),
    (dict(threads=4, check=CHECK_CRC32), None),  # liblzma's own block size: 3 x the 8 MiB dictionary
], ids=["threads-2", "one-thread", "threads-0-sha256", "chain-no-check", "default-block"])
def test_threaded_streams_xz_reads_block_by_block(lzma_mod, xz, kwargs, blocks):
    stream = compress(lzma_mod, DATA, sizes=[65536], **kwargs)
    assert xz.ok(["-dc"], stream) == DATA
    info = xz.describe(stream)
    assert info["blocks"] == (blocks or 1) and len(info["block_flags"]) == info["blocks"]
    assert all(flags.startswith("cu") for flags in info["block_flags"]), info["block_flags"]
    check = {CHECK_SHA256: "SHA-256", CHECK_NONE: "None", CHECK_CRC32: "CRC32"}.get(kwargs.get("check"), "CRC64")
    assert info["check"] == check
    for threads in (1, 4):
        d = lzma_mod.LZMADecompressor(threads=threads)
        assert d.decompress(stream) == DATA and d.eof and d.unused_data == b""


def test_compress_may_hold_whole_blocks(lzma_mod):
    c = lzma_mod.LZMACompressor(threads=2, block_size=1 << 20)
    early = c.compress(DATA[:100_000])
    assert len(early) <= 12 and early == b"\xfd7zXZ\x00"[:len(early)] + early[6:]  # at most the stream header
    stream = early + c.compress(DATA[100_000:]) + c.flush()
    assert lzma_mod.LZMADecompressor().decompress(stream) == DATA


@pytest.mark.parametrize("kwargs", [{}, dict(preset=0, check=CHECK_SHA256), dict(filters=[{"id": LZMA2, "preset": 1}])])
def test_default_threads_write_the_single_threaded_stream(lzma_mod, kwargs):
    plain = compress(lzma_mod, DATA[:300_000], sizes=[40_000], **kwargs)
    assert compress(lzma_mod, DATA[:300_000], sizes=[40_000], threads=1, block_size=0, **kwargs) == plain


def run(lzma_mod, blob, fmt=FORMAT_AUTO, threads=1, feed=lambda: ONE_CALL):
    """What one decoder driven by a new `feed()` makes of `blob`: (payload, the bytes after the stream, check),
    or the class of the exception it ends with."""
    d = lzma_mod.LZMADecompressor(fmt, threads=threads)
    try:
        payload, rest = decode_stream(lzma_mod, d, blob, feed())
    except (lzma_mod.LZMAError, MemoryError) as exc:
        return type(exc)
    return payload, rest, d.check


FEEDS = {"one-call": lambda: ONE_CALL, "moderate": Feed.moderate, "tiny": lambda: Feed.tiny(1)}


@pytest.mark.parametrize("feed", sorted(FEEDS))
@pytest.mark.parametrize("fmt", [FORMAT_AUTO, FORMAT_XZ], ids=["auto", "xz"])
def test_xz_threaded_output_decodes_as_on_one_thread(lzma_mod, xz, fmt, feed):
    data = DATA if feed != "tiny" else DATA[:150_000]
    stream = xz.ok(["-T4", "--block-size=%d" % (BLOCK // 4), "-6", "-c"], data)
    assert xz.describe(stream)["blocks"] > 1
    # A second stream and trailing bytes are left unused, exactly as on one thread.
    blob = stream + xz.ok(["-0", "-c"], b"second stream") + b"trailing"
    want = run(lzma_mod, blob, fmt, 1, FEEDS[feed])
    assert want[0] == data and want[1] == blob[len(stream):]
    assert run(lzma_mod, blob, fmt, 4, FEEDS[feed]) == want
    assert run(lzma_mod, blob, fmt, 0, FEEDS[feed]) == want


@pytest.mark.parametrize("name", CORPUS or [pytest.param(None, marks=pytest.mark.skip(reason=buildpaths.XZ_TEST_FILES_MISSING))])
def test_corpus_files_decode_as_on_one_thread(lzma_mod, xz_test_files, name):
    blob = (xz_test_files / name).read_bytes()
    formats = [FORMAT_AUTO] + ([FORMAT_XZ] if name.endswith(".xz") else [])
    for fmt in formats:
        for feed in (FEEDS["one-call"], lambda: Feed.tiny(7)):
            assert run(lzma_mod, blob, fmt, 4, feed) == run(lzma_mod, blob, fmt, 1, feed), (name, fmt)


@pytest.mark.parametrize("fmt_kwargs", [dict(format=FORMAT_ALONE), dict(preset=0), dict(threads=2, block_size=4096)],
                         ids=["lzma", "xz", "xz-blocks"])
def test_auto_decides_on_the_first_bytes_however_cut(lzma_mod, fmt_kwargs):
    data = DATA[:20_000]
    stream = compress(lzma_mod, data, **fmt_kwargs)
    one, many = lzma_mod.LZMADecompressor(), lzma_mod.LZMADecompressor(threads=3)
    outs = {id(one): [], id(many): []}
    for i in range(len(stream)):
        for d in (one, many):
            outs[id(d)].append(d.decompress(stream[i:i + 1]))
        if i < 8:  # the header bytes, while the threaded decoder may still be deciding: alike call by call
            assert (outs[id(many)][-1], many.needs_input, many.check) == (outs[id(one)][-1], one.needs_input,
                                                                           one.check)
    for d in (one, many):
        assert b"".join(outs[id(d)]) == data and d.eof and d.unused_data == b""
    assert many.check == one.check == (CHECK_NONE if fmt_kwargs.get("format") == FORMAT_ALONE else 4)


@pytest.mark.parametrize("fmt_kwargs", [dict(format=FORMAT_ALONE), dict(threads=2, block_size=4096)],
                         ids=["lzma", "xz-blocks"])
def test_auto_takes_empty_calls_while_deciding(lzma_mod, fmt_kwargs):
    # An empty call holds no input, before the first bytes and after them; the next call must not find a
    # stale pointer into the empty buffer of the one before.
    data = DATA[:20_000]
    stream = compress(lzma_mod, data, **fmt_kwargs)
    d = lzma_mod.LZMADecompressor(threads=2)
    for piece in (b"", stream[:3], b"", stream[3:5]):
        assert d.decompress(piece) == b"" and d.needs_input and not d.eof
    assert d.decompress(stream[5:]) == data and d.eof and d.unused_data == b""


def _answers(lzma_mod, calls, **kwargs):
    """What each call of a FORMAT_AUTO decoder returns: (output, needs_input) or the exception's text."""
    d = lzma_mod.LZMADecompressor(**kwargs)
    answers = []
    for data, max_length in calls:
        try:
            answers.append((d.decompress(data, max_length), d.needs_input))
        except lzma_mod.LZMAError as exc:
            answers.append(str(exc))
    return answers


@pytest.mark.parametrize("cuts", [[0, 0, 0], [3, 0, 0, 0], [3, 5, 0, 0], [0, 2, 0, 0, 1, 0]])
@pytest.mark.parametrize("max_length", [0, 1, -1])
def test_auto_answers_header_calls_as_one_thread(lzma_mod, cuts, max_length):
    """Before the first six bytes tell the container, each call (needs_input, and liblzma's "Insufficient
    buffer space" for the second call in a row that takes no input and has no room for output) is answered
    as with one thread."""
    stream = compress(lzma_mod, DATA[:5000], threads=2, block_size=4096)
    calls, pos = [], 0
    for n in cuts:
        calls.append((stream[pos:pos + n], max_length))
        pos += n
    assert _answers(lzma_mod, calls, threads=2) == _answers(lzma_mod, calls)


def test_memory_limit_keeps_its_meaning(lzma_mod):
    stream = compress(lzma_mod, DATA[:200_000], threads=2, block_size=50_000, preset=6)
    for threads in (1, 4):
        d = lzma_mod.LZMADecompressor(memlimit=1 << 20, threads=threads)
        with pytest.raises(lzma_mod.LZMAError, match="^Memory usage limit exceeded$"):
            d.decompress(stream)


def test_threaded_objects_in_many_python_threads(lzma_mod):
    results, errors = {}, []

    def work(i):
        try:
            data = DATA[i * 50_000:(i + 4) * 50_000]
            c = lzma_mod.LZMACompressor(threads=2, block_size=64 << 10, preset=1)
            stream = compress(lzma_mod, data, sizes=[30_000]) if i % 2 else b"".join(
                [c.compress(data[:70_000]), c.compress(data[70_000:]), c.flush()])
            d = lzma_mod.LZMADecompressor(threads=2)
            results[i] = d.decompress(stream, -1) == data and d.eof
        except BaseException as exc:  # reported below, with the thread's number
            errors.append((i, exc))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and results == {i: True for i in range(8)}


def test_reinitialisation_switches_modes(lzma_mod):
    data = DATA[:200_000]
    single = compress(lzma_mod, data)
    c = lzma_mod.LZMACompressor(threads=4, block_size=50_000)
    c.compress(data[:120_000])  # the workers hold data when the object is set up again
    c.__init__()
    assert c.compress(data) + c.flush() == single
    c.__init__(threads=2, block_size=50_000)
    threaded = c.compress(data) + c.flush()
    d = lzma_mod.LZMADecompressor(threads=4)
    assert data.startswith(d.decompress(threaded[:len(threaded) // 2]))  # workers busy when set up again
    for kwargs in ({}, dict(threads=4), dict(format=FORMAT_XZ, threads=2), dict(format=FORMAT_ALONE)):
        d.__init__(**kwargs)
        stream = compress(lzma_mod, data, format=FORMAT_ALONE) if kwargs.get("format") == FORMAT_ALONE else threaded
        assert d.decompress(stream) == data and d.eof


@pytest.mark.parametrize("cls, kwargs, error, message", [
    ("LZMACompressor", dict(threads=-1), ValueError, "threads must be between 0 (one per processor) and 16384"),
    ("LZMACompressor", dict(threads=16385), ValueError, "threads must be between 0 (one per processor) and 16384"),
    ("LZMACompressor", dict(threads=2 ** 70), ValueError, "threads must be between 0 (one per processor) and 16384"),
    ("LZMACompressor", dict(block_size=-1), ValueError, "block_size must not be negative"),
    ("LZMACompressor", dict(block_size=2 ** 64), ValueError, "block_size must fit in 64 bits"),
    ("LZMACompressor", dict(block_size=-2 ** 64), ValueError, "block_size must not be negative"),
    # The largest 64-bit value is a size, not the converter's error marker: liblzma judges (and refuses) it.
    ("LZMACompressor", dict(block_size=2 ** 64 - 1), lz.LZMAError, "Invalid or unsupported options"),
    ("LZMACompressor", dict(threads=2, format=FORMAT_ALONE), ValueError,
     "threads other than 1, or a nonzero block_size, need FORMAT_XZ"),
    ("LZMACompressor", dict(block_size=1 << 20, format=FORMAT_RAW, filters=[{"id": LZMA2}]), ValueError,
     "threads other than 1, or a nonzero block_size, need FORMAT_XZ"),
    ("LZMACompressor", dict(threads="2"), TypeError, None),
    ("LZMACompressor", dict(threads=2.0), TypeError, None),
    ("LZMACompressor", dict(block_size=1.5), TypeError, None),
    ("LZMADecompressor", dict(threads=-2), ValueError, "threads must be between 0 (one per processor) and 16384"),
    ("LZMADecompressor", dict(threads=0, format=FORMAT_ALONE), ValueError,
     "threads other than 1 need FORMAT_XZ or FORMAT_AUTO"),
    ("LZMADecompressor", dict(threads=2, format=FORMAT_RAW, filters=[{"id": LZMA2}]), ValueError,
     "threads other than 1 need FORMAT_XZ or FORMAT_AUTO"),
    ("LZMADecompressor", dict(threads=None), TypeError, None),
])
def test_refusals(lzma_mod, cls, kwargs, error, message):
    with pytest.raises(error) as info:
        getattr(lzma_mod, cls)(**kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("cls", ["LZMACompressor", "LZMADecompressor"])
def test_new_arguments_are_keyword_only(lzma_mod, cls):
    with pytest.raises(TypeError):
        getattr(lzma_mod, cls)(FORMAT_XZ, -1 if cls == "LZMACompressor" else None, None, None, 2)


def test_package_functions_and_files_take_the_thread_arguments(xz, tmp_path):
    data = DATA[:600_000]
    blob = lz.compress(data, threads=2, block_size=100_000)
    assert xz.describe(blob)["blocks"] == 6 and xz.ok(["-dc"], blob) == data
    assert lz.decompress(blob + blob, threads=3) == data * 2
    path = tmp_path / "threads.xz"
    with lz.open(path, "wb", threads=2, block_size=200_000) as f:
        f.write(data)
    assert xz.describe(path.read_bytes())["blocks"] == 3
    with lz.open(path, "rb", threads=2) as f:
        assert f.read() == data
    with pytest.raises(ValueError) as info:
        lz.open(path, "rb", block_size=1 << 20)
    assert str(info.value) == "check, preset and block_size apply when writing, not when reading"
