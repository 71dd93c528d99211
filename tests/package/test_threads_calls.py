"""Threaded decoding call by call: each decompress() call answers as on one thread (output, eof, needs_input,
check, unused_data, the exception), for the XZ Utils files, streams of many blocks and truncated streams, however
the input is cut and whatever max_length; and the coders' progress."""
import itertools

import pytest

import buildpaths
import pylzma_native as lz
from support import interop
from support.coders import FORMAT_AUTO, FORMAT_XZ
from support.samples import noise, prose

CORPUS = [p.name for p in interop.corpus_files(buildpaths.XZ_TEST_FILES)] if buildpaths.XZ_TEST_FILES.is_dir() else []
DATA = prose(700 << 10, seed=11) + noise(100 << 10, seed=12) + prose(250 << 10, seed=13)
MANY_BLOCKS = lz.compress(DATA, threads=4, block_size=16 << 10)  # 66 blocks, each with its sizes in its header

# (input piece sizes, max_length values), each taken in turn, again and again.
FEEDS = {
    "one-call": ([1 << 30], [-1]),
    "bytes-7-limit-100": ([7], [100]),
    "bytes-251-limit-1000": ([251], [1000]),
    "pieces-4096-limit-8191": ([4096], [8191]),
    "uneven-pieces-and-limits": ([100, 3, 20000], [0, 5, 65536, -1]),
    "pieces-64k-no-limit": ([65536], [-1]),
}
MAX_CALLS = 100_000


def answers(dec, blob, pieces, max_lengths):
    """Every call of a decoder driven over `blob`, as it answered: (input length, max_length, output, eof,
    needs_input, check, unused_data at the end) or (input length, max_length, exception class, message), and
    after an exception what the next call says; and the input after the end of the stream (unused_data and what
    was not given). New input goes in when the decoder asks for it; a call with no room for output comes only
    after one that made some (liblzma refuses two such calls in a row)."""
    log, pos = [], 0
    pieces, max_lengths = itertools.cycle(pieces), itertools.cycle(max_lengths)
    while not dec.eof and len(log) < MAX_CALLS:
        if dec.needs_input:
            if pos >= len(blob):
                break
            size = next(pieces)
            chunk, pos = blob[pos:pos + size], pos + size
        else:
            chunk = b""
        limit = next(max_lengths)
        if limit == 0 and not (log and log[-1][2]):
            limit = -1
        try:
            out = dec.decompress(chunk, limit)
        except (lz.LZMAError, MemoryError) as exc:
            log.append((len(chunk), limit, type(exc), str(exc)))
            try:
                dec.decompress(b"")
            except (lz.LZMAError, EOFError) as later:
                log.append(("next call", type(later), str(later)))
            break
        log.append((len(chunk), limit, out, dec.eof, dec.needs_input, dec.check,
                    dec.unused_data if dec.eof else None))
    return log, (dec.unused_data + blob[pos:] if dec.eof else None)


def compare(blob, feed, fmt=FORMAT_AUTO, threads=4):
    pieces, max_lengths = FEEDS[feed]
    want, rest = answers(lz.LZMADecompressor(fmt), blob, pieces, max_lengths)
    got, got_rest = answers(lz.LZMADecompressor(fmt, threads=threads), blob, pieces, max_lengths)
    for i, (a, b) in enumerate(zip(want, got)):
        assert b == a, "call %d differs (one thread first)" % i
    assert len(got) == len(want) and got_rest == rest
    return want, rest


def corpus_feeds(name):
    """The feeds for a corpus file (small files: 64 KiB pieces are one call). One kind of damage is left out of
    the small limits: a fault inside a block's compressed data, found right where the output reaches
    max_length, which the workers report in that call and one thread in the next
    (test_fault_at_the_output_limit)."""
    feeds = sorted(set(FEEDS) - {"pieces-64k-no-limit", "bytes-251-limit-1000"})
    return [feed for feed in feeds if name != "bad-1-lzma2-10.xz" or feed != "uneven-pieces-and-limits"]


@pytest.mark.parametrize("name", CORPUS or [pytest.param(None, marks=pytest.mark.skip(reason=buildpaths.XZ_TEST_FILES_MISSING))])
def test_corpus_files_call_by_call(xz_test_files, name):
    blob = (xz_test_files / name).read_bytes()
    for feed in corpus_feeds(name):
        compare(blob, feed)


@pytest.mark.parametrize("feed", sorted(set(FEEDS) - {"bytes-7-limit-100"}))  # tiny pieces: the corpus files
@pytest.mark.parametrize("sample, fmt", [
    ("whole", FORMAT_AUTO),
    ("whole", FORMAT_XZ),
    ("trailing-bytes", FORMAT_AUTO),
    ("truncated-in-a-block", FORMAT_AUTO),
    ("truncated-in-the-index", FORMAT_XZ),
])
def test_many_blocks_call_by_call(sample, fmt, feed):
    blob = {"whole": MANY_BLOCKS, "trailing-bytes": MANY_BLOCKS + b"after the stream",
            "truncated-in-a-block": MANY_BLOCKS[:len(MANY_BLOCKS) * 2 // 3 + 11],
            "truncated-in-the-index": MANY_BLOCKS[:-30]}[sample]
    log, rest = compare(blob, feed, fmt)
    output = b"".join(entry[2] for entry in log if len(entry) == 7)
    if sample.startswith("truncated"):
        assert DATA.startswith(output) and len(output) > len(DATA) // 2 and rest is None  # no end of stream
    else:
        assert output == DATA and rest == blob[len(MANY_BLOCKS):]


def test_first_piece_gives_what_one_thread_gives():
    """A stream of 4 MiB blocks, its first tenth in one call: the part of the first block that it holds."""
    blob = lz.compress(DATA * 8, threads=2, block_size=4 << 20, preset=1)
    part = blob[:len(blob) // 10]
    one = lz.LZMADecompressor().decompress(part)
    assert len(one) > 300_000
    d = lz.LZMADecompressor(threads=4)
    assert d.decompress(part) == one and d.needs_input


@pytest.mark.skipif(not CORPUS, reason=buildpaths.XZ_TEST_FILES_MISSING or "")
def test_fault_at_the_output_limit(xz_test_files):
    """bad-1-lzma2-10.xz decodes to 13 bytes and then a fault in its compressed data. With max_length=1 one thread
    hands out the 13th byte and finds the fault in the next call; the workers have found it already and report it
    with the 13th byte: the same output before, the same exception."""
    blob = (xz_test_files / "bad-1-lzma2-10.xz").read_bytes()
    want, _ = answers(lz.LZMADecompressor(), blob, [1 << 30], [1])
    got, _ = answers(lz.LZMADecompressor(threads=4), blob, [1 << 30], [1])
    assert len(want) == 13 + 2 and want[-3][2] == b"\n"  # 13 one-byte calls, the fault, the next call
    assert got[:-2] == want[:-3] and got[-2][2:] == want[-2][2:] == (lz.LZMAError, "Corrupt input data")
    assert got[-1] == want[-1]


# -- progress --------------------------------------------------------------------------------------------------


def progress_of(coder, feed, pieces):
    """The coder's progress after each call of `feed(piece)`, and its outputs."""
    seen, outs = [coder.progress], []
    for piece in pieces:
        outs.append(feed(piece))
        seen.append(coder.progress)
    return seen, outs


def grows(values):
    return all(b[0] >= a[0] and b[1] >= a[1] for a, b in zip(values, values[1:]))


@pytest.mark.parametrize("kwargs", [{}, dict(threads=3, block_size=256 << 10), dict(threads=0)],
                         ids=["one-thread", "threads-3", "threads-0"])
def test_compressor_progress_grows_to_the_totals(kwargs):
    c = lz.LZMACompressor(**kwargs)
    assert c.progress[0] == 0
    pieces = [DATA[i:i + 100_000] for i in range(0, len(DATA), 100_000)]
    seen, outs = progress_of(c, c.compress, pieces)
    outs.append(c.flush())
    seen.append(c.progress)
    assert grows(seen) and seen[-1] == (len(DATA), sum(map(len, outs)))
    assert all(done_in <= len(DATA) for done_in, _ in seen)


@pytest.mark.parametrize("threads", [1, 4])
def test_decompressor_progress_grows_to_the_totals(threads):
    d = lz.LZMADecompressor(threads=threads)
    assert d.progress == (0, 0)
    pieces = [MANY_BLOCKS[i:i + 50_000] for i in range(0, len(MANY_BLOCKS), 50_000)]
    seen, outs = progress_of(d, d.decompress, pieces)
    assert d.eof and b"".join(outs) == DATA
    assert grows(seen) and seen[-1] == (len(MANY_BLOCKS), len(DATA))


def test_progress_read_from_another_thread_while_a_call_runs():
    """Readers on other threads see the figures as of the running call's last step, never more than the totals."""
    import threading

    c = lz.LZMACompressor(threads=2, block_size=128 << 10, preset=6)
    seen, done = [], threading.Event()

    def watch():
        while not done.is_set():
            seen.append(c.progress)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        stream = c.compress(DATA) + c.flush()
    finally:
        done.set()
        watcher.join()
    seen.append(c.progress)
    assert len(seen) > 2 and grows(seen) and seen[-1] == (len(DATA), len(stream))


def test_file_progress_over_streams(tmp_path):
    path = tmp_path / "two.xz"
    with lz.open(path, "wb", threads=2, block_size=256 << 10) as f:
        f.write(DATA)
        writing = f.progress
    one = path.read_bytes()
    assert writing[0] <= len(DATA) and writing[1] < len(one)
    path.write_bytes(one + one)
    seen = []
    with lz.open(path, threads=3) as f:
        while f.read(1 << 20):
            seen.append(f.progress)
        assert seen[-1] == (2 * len(one), 2 * len(DATA))
    assert grows(seen)
    with pytest.raises(ValueError):
        f.progress  # noqa: B018 (a closed file)
