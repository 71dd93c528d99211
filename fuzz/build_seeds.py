"""Writes the seed inputs of the fuzz harness into a folder: the XZ Utils sample files and streams the
module itself makes, as decompress cases (whole and in pieces under output limits), plus a few cases
for each of the other targets.

Usage: python fuzz/build_seeds.py OUTDIR   (run inside a guarded venv; fuzz/run.sh does)"""
import hashlib
import os
import sys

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


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    count = 0
    for seed in seeds(str(h.buildpaths.XZ_TEST_FILES)):
        with open(os.path.join(outdir, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
        count += 1
    print("build_seeds: %d seeds in %s" % (count, outdir))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])
