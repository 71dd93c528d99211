"""read_index: the streams and blocks of .xz files as `xz --robot -lv` lists them, read from a path or a seekable
file at any position; the block that holds a position; damaged files and sources that cannot be read from their
end refused in words of their own."""
import io
import os
import struct
import zlib
from pathlib import Path

import pytest

import pylzma_native as lz
from support import indexed

CHECK_NAMES = {0: "None", 1: "CRC32", 4: "CRC64", 10: "SHA-256"}


@pytest.fixture(scope="session")
def files(xz):
    return indexed.build(xz)


def listing(xz, blob, tmp_path):
    """The stream and block rows of `xz --robot -lv`, as tuples of ints (check names kept)."""
    path = tmp_path / "listed.xz"
    path.write_bytes(blob)
    rows = [line.split("\t") for line in xz.ok(["--robot", "-lv", str(path)]).decode().splitlines()]

    def cells(row, skip):
        return tuple(c if n in skip else int(c) for n, c in enumerate(row[1:]))
    return ([cells(r, {6, 7}) for r in rows if r[0] == "stream"], [cells(r, {7, 8}) for r in rows if r[0] == "block"],
            next(cells(r, {4, 5}) for r in rows if r[0] == "file"))


@pytest.mark.parametrize("name", sorted(indexed.LAYOUTS))
def test_streams_and_blocks_as_xz_lists_them(files, xz, tmp_path, name):
    blob, data = files[name]
    assert xz.ok(["-d", "-c"], blob) == data
    streams, blocks, totals = listing(xz, blob, tmp_path)
    index = lz.read_index(io.BytesIO(blob))
    assert [(s.number, s.block_count, s.compressed_offset, s.uncompressed_offset, s.compressed_size,
             s.uncompressed_size, CHECK_NAMES[s.check], s.padding) for s in index.streams] == \
        [row[:6] + row[7:] for row in streams]
    assert [(b.stream, b.number_in_stream, b.number, b.compressed_offset, b.uncompressed_offset, b.total_size,
             b.uncompressed_size, CHECK_NAMES[b.check]) for b in index.blocks()] == [row[:7] + row[8:] for row in blocks]
    assert (index.start, index.compressed_size, index.uncompressed_size, index.block_count, index.padding) == \
        (0, len(blob), len(data), totals[1], totals[6])
    assert index.checks == sum(1 << c for c in {s.check for s in index.streams})
    assert [index.block(b.number) for b in index.blocks()] == list(index.blocks())


@pytest.mark.parametrize("name", sorted(indexed.LAYOUTS))
def test_the_block_that_holds_a_position(files, name):
    blob, data = files[name]
    index = lz.read_index(io.BytesIO(blob))
    holding = [b for b in index.blocks() if b.uncompressed_size]
    for block in holding:
        for position in (block.uncompressed_offset, block.uncompressed_end - 1):
            assert index.find_block(position) == block
    assert sum(b.uncompressed_size for b in holding) == len(data)
    assert [index.find_block(p) for p in (-1, len(data), len(data) + 1)] == [None] * 3


@pytest.mark.parametrize("kind", ["str", "bytes", "Path", "buffered", "raw", "at-an-offset"])
def test_paths_and_files_and_the_position_they_are_left_at(files, tmp_path, kind):
    blob, data = files["appended-with-padding"]
    prefix = b"not .xz data, before it" if kind == "at-an-offset" else b""
    path = tmp_path / "f.xz"
    path.write_bytes(prefix + blob)
    if kind in ("str", "bytes", "Path"):
        index = lz.read_index({"str": str(path), "bytes": os.fsencode(path), "Path": Path(path)}[kind])
    else:
        with open(path, "rb", buffering=0 if kind == "raw" else -1) as f:
            f.seek(len(prefix))
            index = lz.read_index(f)
            assert f.tell() == len(prefix)
    plain = lz.read_index(io.BytesIO(blob))
    assert (index.start, index.compressed_size, index.uncompressed_size) == (len(prefix), len(blob), len(data))
    assert [b.compressed_offset for b in index.blocks()] == [b.compressed_offset + len(prefix) for b in plain.blocks()]
    assert [b.uncompressed_offset for b in index.blocks()] == [b.uncompressed_offset for b in plain.blocks()]


def _two_streams():
    first = lz.compress(indexed.OTHER, check=lz.CHECK_CRC32, block_size=30_000)
    return first + b"\0" * 4 + lz.compress(indexed.OTHER[:5000])


def _footer_of_first(blob):
    """Offset of the first stream's footer in _two_streams()."""
    return len(blob) - len(lz.compress(indexed.OTHER[:5000])) - 4 - 12


def _refit(blob, end, change):
    """`blob` with the 12-byte footer that ends at `end` changed by change(fields), its CRC32 made to agree."""
    fields = change(bytearray(blob[end - 8:end - 2]))
    return blob[:end - 12] + struct.pack("<I", zlib.crc32(fields)) + bytes(fields) + blob[end - 2:]


def _flip(blob, at, bit=0):
    return blob[:at] + bytes([blob[at] ^ 1 << bit]) + blob[at + 1:]


def _index_count_plus_one(blob):
    """The last index's record count one higher, with the index's CRC32 made to agree."""
    size = (struct.unpack_from("<I", blob, len(blob) - 8)[0] + 1) * 4
    start = len(blob) - 12 - size
    body = bytearray(blob[start:len(blob) - 16])
    body[1] += 1
    return blob[:start] + bytes(body) + struct.pack("<I", zlib.crc32(body)) + blob[len(blob) - 12:]


# name: (damage done to _two_streams(), the refusal)
DAMAGED = {
    "empty": (lambda b: b"", "The file is empty: it holds no .xz stream"),
    "too-small": (lambda b: b[:20], "The file is too small to be an .xz file"),
    "no-magic": (lambda b: b"\xfe" + b[1:], "Not an .xz file: no stream header at its start"),
    "padding-of-3": (lambda b: b + b"\0" * 3,
                     "Corrupt .xz file: its size with stream padding is not a multiple of four"),
    "header-crc": (lambda b: _flip(b, 9), "Corrupt .xz stream header"),
    "second-header-magic": (lambda b: _flip(b, _footer_of_first(b) + 16), "Corrupt .xz stream header"),
    "footer-crc": (lambda b: _flip(b, len(b) - 12), "Corrupt .xz stream footer"),
    "footer-magic": (lambda b: b[:-2] + b"ZY", "Corrupt .xz stream footer"),
    "truncated": (lambda b: b[:-4], "Corrupt .xz stream footer"),
    "index-crc": (lambda b: _flip(b, len(b) - 13), "Corrupt .xz index"),
    "index-record": (lambda b: _flip(b, len(b) - 12 - 6, 3), "Corrupt .xz index"),
    "index-count": (_index_count_plus_one, "Corrupt .xz index"),
    "index-size": (lambda b: _refit(b, len(b), lambda f: bytes([f[0] + 1]) + f[1:]), "Corrupt .xz index"),
    "reserved-flag": (lambda b: _refit(b, len(b), lambda f: f[:4] + bytes([0x40]) + f[5:]),
                      "Unsupported .xz stream flags"),
    "check-differs": (lambda b: _refit(b, len(b), lambda f: f[:5] + bytes([lz.CHECK_SHA256]) + f[6:]),
                      "Corrupt .xz stream header"),
    "first-footer-crc": (lambda b: _flip(b, _footer_of_first(b) + 2), "Corrupt .xz stream footer"),
}


@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_damaged_files_are_refused(name):
    damage, text = DAMAGED[name]
    with pytest.raises(lz.LZMAError) as caught:
        lz.read_index(io.BytesIO(damage(_two_streams())))
    assert str(caught.value) == text


TEXTS = {text for _, text in DAMAGED.values()}


@pytest.mark.parametrize("part", ["first-header", "first-index-and-footer", "last-index-and-footer"])
def test_every_flipped_bit_of_headers_indexes_and_footers_is_found(part):
    blob = _two_streams()
    first_end = _footer_of_first(blob) + 12
    index_of = {"first-index-and-footer": first_end, "last-index-and-footer": len(blob)}
    if part == "first-header":
        span = range(12)
    else:
        end = index_of[part]
        size = (struct.unpack_from("<I", blob, end - 8)[0] + 1) * 4
        span = range(end - 12 - size, end)
    for at in span:
        for bit in range(8):
            with pytest.raises(lz.LZMAError) as caught:
                lz.read_index(io.BytesIO(_flip(blob, at, bit)))
            assert str(caught.value) in TEXTS, (at, bit)


class _Unseekable(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        return 0


def _pipe():
    read, write = os.pipe()
    os.close(write)
    return open(read, "rb")


@pytest.mark.parametrize("make, error, text", [
    (_pipe, io.UnsupportedOperation, "The .xz index is read from the file's end: the file must be seekable"),
    (_Unseekable, io.UnsupportedOperation, "The .xz index is read from the file's end: the file must be seekable"),
    (lambda: io.StringIO("text"), TypeError, "The .xz index is read from a binary file, not a text file"),
], ids=["pipe", "raw-without-seek", "text"])
def test_sources_that_cannot_be_read_from_their_end(make, error, text):
    with make() as source:
        with pytest.raises(error) as caught:
            lz.read_index(source)
    assert str(caught.value) == text and isinstance(caught.value, ValueError) == (error is io.UnsupportedOperation)


def test_a_file_that_shrinks_while_its_index_is_read():
    blob = _two_streams()

    class Shrinking(io.BytesIO):
        def read(self, size=-1):
            return super().read(size)[:-1] if self.tell() > 12 else super().read(size)

    with pytest.raises(lz.LZMAError) as caught:
        lz.read_index(Shrinking(blob))
    assert str(caught.value) == "The file ended before its .xz index was read"
