"""Writes the seed inputs of the fuzz harness into a folder: the XZ Utils sample files and streams the
module itself makes, as decompress cases (whole and in pieces under output limits), plus a few cases
for each of the other targets: threaded coders, the package's functions and files, command lines, the index
reader and block reads.

Usage: python fuzz/build_seeds.py OUTDIR   (run inside a guarded venv; fuzz/run.sh does)"""
import hashlib
import itertools
import os
import sys

import arguments as a
import harness as h

SAMPLE = b"".join(b"%05d the quick brown fox jumps over the lazy dog\n" % i for i in range(300))
BINARY = bytes((i * 7919 >> 3) & 0xFF for i in range(6000))
PIECES = [(64, h.MAX_LENGTHS.index(100)), (100, h.MAX_LENGTHS.index(0)), (300, h.MAX_LENGTHS.index(7)),
          (1, h.MAX_LENGTHS.index(1)), (2000, h.MAX_LENGTHS.index(8192))]


def decompress_seeds(fmt, payload, chain=0):
    yield h.encode_decompress_case(fmt, chain=chain, payload=payload)
    yield h.encode_decompress_case(fmt, chain=chain, calls=PIECES, payload=payload)


def module_streams():
    """(format, chain index, stream) made by our compressor."""
    for data in (SAMPLE, BINARY, b""):
        for check in (h.m.CHECK_NONE, h.m.CHECK_CRC32, h.m.CHECK_CRC64, h.m.CHECK_SHA256):
            c = h.C(check=check, preset=1)
            yield h.m.FORMAT_XZ, 0, c.compress(data) + c.flush()
        c = h.C(format=h.m.FORMAT_ALONE, preset=0)
        yield h.m.FORMAT_ALONE, 0, c.compress(data) + c.flush()
        for index, chain in enumerate(h.RAW_CHAINS):
            c = h.C(format=h.m.FORMAT_RAW, filters=chain)
            yield h.m.FORMAT_RAW, index, c.compress(data) + c.flush()
    c = h.C(filters=[{"id": h.DELTA, "dist": 2}, {"id": h.m.FILTER_X86}, {"id": h.LZMA2, "dict_size": 1 << 16}])
    yield h.m.FORMAT_XZ, 0, c.compress(BINARY) + c.flush() + b"trailing"


def seeds(sample_dir):
    for name in sorted(os.listdir(sample_dir)):
        if name.endswith((".xz", ".lzma", ".lz")):
            with open(os.path.join(sample_dir, name), "rb") as f:
                payload = f.read()
            fmt = h.m.FORMAT_ALONE if name.endswith(".lzma") else h.m.FORMAT_AUTO
            yield from decompress_seeds(fmt, payload)
            if name.endswith(".xz"):
                yield from decompress_seeds(h.m.FORMAT_XZ, payload)
    for fmt, chain, stream in module_streams():
        yield from decompress_seeds(fmt, stream, chain)
        if fmt != h.m.FORMAT_RAW:
            yield from decompress_seeds(h.m.FORMAT_AUTO, stream)
    # Compressor arguments: format, check, preset and filter choices by index, then the data.
    for choice in ([0, 0, 2, 0], [1, 0, 1, 0], [2, 0, 0, 3, 2, 1, 4, 2, 5], [0, 4, 0, 3, 3, 1, 4, 3, 2, 0, 1, 3]):
        yield bytes([1] + choice) + b"\x10\x00" + SAMPLE[:2000]
    # Property encoder: one specifier each, read as (mapping?, id index, key count, key, value...).
    for choice in ([1, 0, 2, 4, 0, 5, 1], [1, 1, 1, 5, 2], [1, 2, 1, 7, 2], [1, 3, 1, 10, 2], [1, 8, 0]):
        yield bytes([2] + choice)
    # Property decoder: real properties of each family.
    for specifier in ({"id": h.LZMA1, "dict_size": 1 << 20}, {"id": h.LZMA2, "dict_size": 1 << 20},
                 {"id": h.DELTA, "dist": 5}, {"id": h.BCJ[0], "start_offset": 16}):
        props = h.m._encode_filter_properties(specifier)
        yield bytes([3, 1, h.IDS.index(specifier["id"]), len(props)]) + props
    # Decompressor arguments.
    for choice in ([0, 0, 0, 0], [4, 1, 1, 0], [2, 3, 3, 1, 0], [5, 0, 3, 2, 1, 1, 0]):
        yield bytes([4] + choice) + SAMPLE[:200]


def index(options, value):
    return next(i for i, option in enumerate(options) if option is value or (type(option) is type(value)
                                                                          and option == value))


def two(number):
    return number.to_bytes(2, "little")


def threaded_seeds():
    """The threaded compressor's arguments (target 5) and threaded decoding (target 6) of multi-block streams."""
    import threaded as t
    for fmt, threads, block_size, size in ((h.m.FORMAT_XZ, 2, 4096, 8192), (h.m.FORMAT_XZ, 0, 0, 3000),
                                           (h.m.FORMAT_XZ, 3, 100, 2000), (h.OMIT, 4, 1 << 16, 5000),
                                           (h.m.FORMAT_XZ, h.OMIT, 1, 64), (h.m.FORMAT_ALONE, 2, 0, 10)):
        yield (bytes([5, index([h.OMIT, h.m.FORMAT_XZ], fmt) if fmt is not h.m.FORMAT_ALONE else 3, 3, 0, 0,
                      index(a.THREADS, threads), index(a.BLOCK_SIZES, block_size)]) + two(size) + SAMPLE[:size]
               + bytes([2]) + two(size // 3) + two(size // 2))
    yield bytes([5, 1, 2, 1, 2, index(a.THREADS, 2), index(a.BLOCK_SIZES, 4096)]) + two(6000) + BINARY + b"\0"
    for block_size in (200, 4096):
        for threads in (1, 2):
            c = h.C(preset=0, threads=threads, block_size=block_size)
            stream = c.compress(SAMPLE[:6000]) + c.flush()
            for calls in ((), PIECES):
                yield (bytes([6, 1, t.DECODER_THREADS.index(2), 0, threads - 1, len(calls)])
                       + b"".join(two(size) + bytes([ml]) for size, ml in calls) + stream)
    for name in sorted(os.listdir(str(h.buildpaths.XZ_TEST_FILES))):
        if name.endswith(".xz"):
            with open(os.path.join(str(h.buildpaths.XZ_TEST_FILES), name), "rb") as f:
                yield bytes([6, 0, 0, 0, 1, 0]) + f.read()
    # The decompressor's threads= (target 11): format, threads, memlimit, filters, max_length, then the input.
    c = h.C(preset=0, threads=2, block_size=1000)
    stream = c.compress(SAMPLE[:5000]) + c.flush()
    c = h.C(format=h.m.FORMAT_ALONE, preset=0)
    alone = c.compress(SAMPLE[:500]) + c.flush()
    for choice, payload in (([1, 2, 0, 0, 5], stream), ([2, 5, 1, 0, 3], stream), ([3, 2, 0, 0, 0], alone),
                            ([0, 3, 2, 0, 4], stream[:100])):
        yield bytes([11] + choice) + payload


def stream_bytes(size, kind):
    """The input gen_stream reads for a stream of `size` bytes of SAMPLE: preset 0 (xz: CRC32, 2 threads, blocks
    of 100 bytes)."""
    head = two(size) + SAMPLE[:size]
    if kind == "xz":
        return head + bytes([0, 0, 2, 2, 1])
    if kind == "alone":
        return head + bytes([0])
    return head


def package_seeds():
    """The one-shot functions (target 7), LZMAFile reading (8) and writing (9)."""
    # gen_input: kind, threads, then (xz) format and stream count, each stream followed by a separator.
    separators = [bytes([0, 1]), bytes([2, 1]), bytes([4, 1]), bytes([0, 0, 0x41, 4]) + b"junk"]
    inputs = [bytes([0, 0, 0, 2]) + stream_bytes(1000, "xz") + separators[0] + stream_bytes(500, "xz") + separators[1]
              + stream_bytes(2000, "xz") + separators[0],
              bytes([1, 2, 1, 1]) + stream_bytes(2000, "xz") + separators[1] + stream_bytes(0, "xz") + separators[2],
              bytes([2, 1, 2, 0]) + stream_bytes(700, "xz") + separators[3],
              bytes([3, 0, 0]) + stream_bytes(1500, "alone") + separators[0],
              bytes([4, 0]) + stream_bytes(1200, "raw") + separators[0],
              bytes([5, 0, 0]) + open_sample("good-1-check-crc32.xz") * 2]
    for blob in inputs:
        yield bytes([7, 0]) + blob
    yield bytes([7, 1, 1, 0, 0, 3, 2, 2]) + two(5000) + SAMPLE[:5000]
    yield bytes([7, 1, 3, 2, 1, 0, 0, 0]) + two(300) + BINARY[:300]
    # LZMAFile reading: memlimit, the calls (kind, size index, and for seeks offset index and whence), the input.
    calls = [bytes([1, 4]), bytes([2, 5]), bytes([6, 4, 3, 0]), bytes([3, 6]), bytes([5, 2]), bytes([8, 0]),
             bytes([7, 0, 2, 1]), bytes([4, 7]), bytes([0, 8]), bytes([6, 0, 7, 2]), bytes([0, 0])]
    for blob in inputs:
        yield bytes([8, 0, len(calls)]) + b"".join(calls) + blob
    # The same from sources that misbehave (gen_misbehaviour, after the input): 7 bytes a read, nothing yet every
    # second read; 100 bytes a read, OSError every third.
    for blob in inputs[:4]:
        for misbehaviour in (bytes([2, 2, 0]), bytes([3, 3, 1])):
            yield bytes([8, 0, len(calls)]) + b"".join(calls) + blob + misbehaviour
    # LZMAFile writing: mode, how, check, threads, block size, preset or filters, then the writes.
    writes = bytes([3]) + two(1000) + SAMPLE[:1000] + two(0) + two(2500) + BINARY[:2500]
    yield bytes([9, 0, 0, 2, 0, 0, 0]) + writes
    yield bytes([9, 2, 1, 3, 2, 2, 1]) + writes + bytes([200]) + SAMPLE[:200]
    yield bytes([9, 5, 2, 0, 0, 0, 0, 0]) + writes
    yield bytes([9, 1, 2, 0, 0, 0, 2, 1, 0]) + writes
    # Sinks that misbehave every second write, after taking 7 bytes a write: would block, BlockingIOError, OSError.
    for failure in range(3):
        yield bytes([9, 0, 0, 2, 0, 0, 0]) + writes + bytes([2, 2, failure])


def open_sample(name):
    with open(os.path.join(str(h.buildpaths.XZ_TEST_FILES), name), "rb") as f:
        return f.read()


def command_seeds():
    """Command lines (target 10): word kinds and indices into the vocabulary."""
    import command as c
    lines = [
        [(0, c.WORDS.index("-d")), (6, c.OPERANDS.index("file.xz"))],
        [(0, c.WORDS.index("-T")), (4, c.VALUES.index("4")), (0, c.WORDS.index("-9e"))],
        [(3, c.LONG_NAMES.index("block-size"), c.VALUES.index("2MiB")),
         (2, c.LONG_NAMES.index("stdout"))],
        [(3, c.LONG_NAMES.index("memlimit"), c.VALUES.index("50%")), (0, c.WORDS.index("-l")),
         (3, c.LONG_NAMES.index("format"), c.VALUES.index("raw"))],
        [(5, c.WORDS.index("-S"), c.VALUES.index(".xz")), (0, c.WORDS.index("--")), (6, c.OPERANDS.index("-"))],
        [(2, c.LONG_NAMES.index("fo")), (0, c.WORDS.index("-x"))],
    ]
    for line in lines:
        yield bytes([10, len(line)]) + b"".join(bytes(word) for word in line)


def indexed_seeds():
    """The index reader (target 12), block reads (13) and the file object's seeks (14) on files of one to three
    streams."""
    import indexed as i
    streams = [(SAMPLE[:3000], 2, 2, 2), (BINARY[:500], 0, 0, 0), (b"", 1, 1, 1), (SAMPLE[:4000], 3, 4, 3)]
    # damage: a count, the span hit, then each change as (offset, xor)
    damages = [b"\0", bytes([1, 0]) + two(60) + b"\x01", bytes([2, 1, 0, 0, 4, 11, 0, 0x40])]
    for count in (1, 2, 3):
        for damage in damages:
            yield i.encode_file_case(12, streams[:count], damage)
    yield bytes([12, 0]) + open_sample("good-1-check-sha256.xz")
    yield bytes([12, 0]) + open_sample("bad-2-index-1.xz")
    # reads: how many, then each as kind, position by edge or number, its pick and size index
    ops = bytes([6]) + b"".join(bytes(op) for op in ([0, 1, 2, 0, 3], [1, 1, 0, 2, 4], [2, 0, 16, 0, 2],
                                                       [0, 1, 1, 3, 6], [2, 1, 3, 1, 1], [1, 0, 200, 1, 5]))
    for count in (1, 2, 3):
        for damage in damages[:2]:
            yield i.encode_file_case(13, streams[:count], damage, ops)
    # seeks: how many, then each as whence, offset by edge or number, its pick, read kind and size index
    seeks = bytes([6]) + b"".join(bytes(op) for op in ([0, 1, 2, 0, 0, 3], [1, 1, 1, 5, 1, 4], [2, 0, 16, 0, 2, 2],
                                                         [0, 1, 1, 3, 1, 5], [2, 1, 0, 4, 0, 1], [1, 0, 200, 1, 2, 5]))
    for count in (1, 2, 3):
        for damage in damages[:2]:
            yield i.encode_file_case(14, streams[:count], damage, seeks)


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    count = 0
    for seed in itertools.chain(seeds(str(h.buildpaths.XZ_TEST_FILES)), threaded_seeds(), package_seeds(),
                                command_seeds(), indexed_seeds()):
        with open(os.path.join(outdir, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
        count += 1
    print("build_seeds: %d seeds in %s" % (count, outdir))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])
