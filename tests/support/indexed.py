"""Seekable .xz files for the index and the block reader: blocks that xz -T, xz --block-list and our writer made,
streams appended with stream padding, and streams built here from records (empty blocks, sizes that lie)."""
import io
import struct
import zlib

import pylzma_native as lz
from support.samples import lorem, prose

DATA = prose(600_000, seed=11)
OTHER = lorem(90_000, seed=2)

MAGIC = b"\xfd7zXZ\x00"
# A block of no data (check none): a header naming LZMA2, its end-of-data byte and the block padding.
_EMPTY_HEADER = bytes([2, 0, 0x21, 1, 0, 0, 0, 0])
EMPTY_BLOCK = (_EMPTY_HEADER + struct.pack("<I", zlib.crc32(_EMPTY_HEADER)) + b"\0" + b"\0" * 3, 13, 0)


def vli(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out + bytes([n]))


def stream(check, blocks):
    """A stream of `blocks`, each (its bytes with block padding, unpadded size, uncompressed size), whose index
    records what each names."""
    flags = bytes([0, check])
    index = b"\0" + vli(len(blocks)) + b"".join(vli(u) + vli(c) for _, u, c in blocks)
    index += b"\0" * (-len(index) % 4)
    index += struct.pack("<I", zlib.crc32(index))
    tail = struct.pack("<I", len(index) // 4 - 1) + flags
    return (MAGIC + flags + struct.pack("<I", zlib.crc32(flags)) + b"".join(b for b, _, _ in blocks) + index
            + struct.pack("<I", zlib.crc32(tail)) + tail + b"YZ")


def blocks_of(blob):
    """The blocks of a one-stream file, as stream() takes them."""
    return [(blob[b.compressed_offset:b.compressed_offset + b.total_size], b.unpadded_size, b.uncompressed_size)
            for b in lz.read_index(io.BytesIO(blob)).blocks()]


def _appended_by_open():
    buffer = io.BytesIO()
    with lz.open(buffer, "wb", block_size=40_000) as out:
        out.write(DATA[:200_000])
    buffer.seek(0, io.SEEK_END)
    with lz.open(buffer, "ab", block_size=25_000, check=lz.CHECK_CRC32) as out:
        out.write(OTHER)
    return buffer.getvalue(), DATA[:200_000] + OTHER


def _empty_blocks():
    cut = DATA[:150_000]
    found = blocks_of(lz.compress(cut, check=lz.CHECK_NONE, block_size=30_000))
    layout = [EMPTY_BLOCK, found[0], EMPTY_BLOCK, EMPTY_BLOCK, *found[1:3], EMPTY_BLOCK, *found[3:], EMPTY_BLOCK]
    return stream(lz.CHECK_NONE, layout) + b"\0" * 4 + stream(lz.CHECK_NONE, [EMPTY_BLOCK]), cut


# name: xz -> (file, its data)
LAYOUTS = {
    "xz-threads": lambda xz: (xz.ok(["-z", "-c", "-T2", "--block-size=64KiB"], DATA), DATA),
    "xz-block-list": lambda xz: (xz.ok(["-z", "-c", "--block-list=1KiB,50KiB,3,100KiB"], DATA), DATA),
    "ours-threads": lambda xz: (lz.compress(DATA, check=lz.CHECK_CRC32, threads=2, block_size=50_000), DATA),
    "ours-one-thread-sha256": lambda xz: (lz.compress(DATA[:300_000], check=lz.CHECK_SHA256, block_size=70_000),
                                          DATA[:300_000]),
    "appended-with-padding": lambda xz: (
        lz.compress(OTHER[:1000]) + b"\0" * 8 + xz.ok(["-z", "-c", "-T2", "--block-size=32KiB"], DATA[:200_000])
        + lz.compress(b"") + b"\0" * 4 + lz.compress(OTHER, check=lz.CHECK_NONE, block_size=20_000) + b"\0" * 12,
        OTHER[:1000] + DATA[:200_000] + OTHER),
    "appended-by-open": lambda xz: _appended_by_open(),
    "single-block": lambda xz: (xz.ok(["-z", "-c"], OTHER), OTHER),
    "empty-stream": lambda xz: (lz.compress(b""), b""),
    "empty-blocks": lambda xz: _empty_blocks(),
}


def build(xz):
    return {name: make(xz) for name, make in LAYOUTS.items()}
