"""The streams and blocks of an .xz file, read from its end through stream footers and indexes, not decoded."""
from __future__ import annotations

import errno
import os
import struct
import zlib
from array import array
from dataclasses import dataclass, field
from typing import BinaryIO, Iterable, Iterator, List, NamedTuple, Tuple

# Reasons a file cannot be listed, worded as xz words them.
EMPTY = "File is empty"
TOO_SMALL = "Too small to be a valid .xz file"
NOT_XZ = "File format not recognized"
CORRUPT = "Compressed data is corrupt"
UNSUPPORTED = "Unsupported options"
NO_MEMORY = os.strerror(errno.ENOMEM)
SHORT_READ = "Unexpected end of input"

MAGIC = b"\xfd7zXZ\x00"
FOOTER_MAGIC = b"YZ"
HEADER_SIZE = 12  # the stream header and the stream footer have this size
VLI_MAX = (1 << 63) - 1
VLI_BYTES_MAX = 9
UNPADDED_MIN = 5
UNPADDED_MAX = VLI_MAX & ~3
RECORD_BYTES = 16  # what liblzma keeps of each index record: two 64-bit sizes
CHUNK = 64 * 1024  # the most read at once
RECORD_ROOM = 2 * VLI_BYTES_MAX  # the most bytes one index record takes


class ListError(Exception):
    """The file is not a well-formed .xz file; str() is the reason as xz gives it."""


def ceil4(n: int) -> int:
    """`n` rounded up to a multiple of four: the room a block takes after its unpadded size."""
    return (n + 3) & ~3


class Index(NamedTuple):
    """What one stream's index records: each block's unpadded and uncompressed size, and their sums (the
    unpadded sizes rounded up to four)."""
    unpadded_sizes: array[int]
    uncompressed_sizes: array[int]
    blocks_size: int
    uncompressed_size: int


@dataclass(frozen=True)
class Block:
    """One block: its numbers in the file and in its stream (from 1), where it starts in the file and in the
    uncompressed data, and its sizes (total_size is unpadded_size rounded up to four)."""
    number: int
    number_in_stream: int
    compressed_offset: int
    uncompressed_offset: int
    unpadded_size: int
    uncompressed_size: int

    @property
    def total_size(self) -> int:
        return ceil4(self.unpadded_size)


@dataclass(frozen=True)
class Stream:
    """One stream: its number (from 1), check id, offsets in the file and in the uncompressed data, its size from
    header to footer, the stream padding after it, and its blocks' sizes as the index records them."""
    number: int
    check: int
    compressed_offset: int
    uncompressed_offset: int
    compressed_size: int
    uncompressed_size: int
    padding: int
    first_block: int  # the file's number of this stream's first block
    unpadded_sizes: array[int] = field(repr=False)
    uncompressed_sizes: array[int] = field(repr=False)

    @property
    def block_count(self) -> int:
        return len(self.unpadded_sizes)

    def blocks(self) -> Iterator[Block]:
        """The stream's blocks, made as they are asked for (an index may hold millions)."""
        compressed = self.compressed_offset + HEADER_SIZE
        uncompressed = self.uncompressed_offset
        number = self.first_block
        for position, (unpadded, size) in enumerate(zip(self.unpadded_sizes, self.uncompressed_sizes), 1):
            yield Block(number, position, compressed, uncompressed, unpadded, size)
            compressed += ceil4(unpadded)
            uncompressed += size
            number += 1


@dataclass(frozen=True)
class XzFile:
    """An .xz file's streams in file order; its size includes all stream padding."""
    size: int
    streams: List[Stream]

    @property
    def block_count(self) -> int:
        return sum(stream.block_count for stream in self.streams)

    @property
    def uncompressed_size(self) -> int:
        return sum(stream.uncompressed_size for stream in self.streams)

    @property
    def padding(self) -> int:
        return sum(stream.padding for stream in self.streams)

    @property
    def checks(self) -> int:
        """The check ids of the streams as a bit mask (bit n for check id n)."""
        mask = 0
        for stream in self.streams:
            mask |= 1 << stream.check
        return mask


def _check_id(flags: bytes) -> int:
    """The check id of the two stream flag bytes; reserved bits set make them unsupported."""
    if flags[0] != 0 or flags[1] & 0xF0:
        raise ListError(UNSUPPORTED)
    return flags[1] & 0x0F


def decode_header(data: bytes, *, first: bool) -> int:
    """The check id of a stream header. Outside the first stream a wrong magic means corruption, not another
    format."""
    if data[:6] != MAGIC:
        raise ListError(NOT_XZ if first else CORRUPT)
    if zlib.crc32(data[6:8]) != struct.unpack_from("<I", data, 8)[0]:
        raise ListError(CORRUPT)
    return _check_id(data[6:8])


def decode_footer(data: bytes) -> Tuple[int, int]:
    """(index size, check id) of a stream footer."""
    if data[10:12] != FOOTER_MAGIC:
        raise ListError(CORRUPT)
    if zlib.crc32(data[4:10]) != struct.unpack_from("<I", data, 0)[0]:
        raise ListError(CORRUPT)
    return (struct.unpack_from("<I", data, 4)[0] + 1) * 4, _check_id(data[8:10])


class _Reader:
    """Reads the file at absolute offsets; a file that got shorter meanwhile is an error."""

    def __init__(self, file: BinaryIO) -> None:
        self.file = file

    def read(self, offset: int, size: int) -> bytes:
        self.file.seek(offset)
        data = self.file.read(size)
        if len(data) != size:
            raise ListError(SHORT_READ)
        return data


def _memory_limit() -> int:
    """Bytes of memory on this machine. liblzma reserves room for every record an index announces when it meets
    the first, and xz reports the failure where the system cannot give that much."""
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return 1 << 62


def _vli(buf: bytes, at: int) -> Tuple[int, int]:
    """(value, next position) of the variable-length integer at buf[at]: seven bits a byte, low bits first, at
    most nine bytes, and no needless zero byte at its end."""
    try:
        byte = buf[at]
        if byte < 0x80:
            return byte, at + 1
        value = byte & 0x7F
        shift = 7
        while True:
            at += 1
            byte = buf[at]
            value |= (byte & 0x7F) << shift
            if byte < 0x80:
                if byte == 0:
                    raise ListError(CORRUPT)
                return value, at + 1
            shift += 7
            if shift == 7 * VLI_BYTES_MAX:
                raise ListError(CORRUPT)
    except IndexError:
        raise ListError(CORRUPT) from None


class _IndexDecoder:
    """Decodes one index a bounded piece at a time. Like liblzma, it reads on through the whole index region,
    wherever the record count sends it; the CRC32 covers all but the region's last four bytes."""

    def __init__(self, reader: _Reader, start: int, size: int) -> None:
        self.reader = reader
        self.start = start
        self.end = start + size
        self.next = start  # file offset of the first byte not yet read
        self.buf = b""
        self.at = 0
        self.base = start  # file offset of buf[0]
        self.crc = 0

    def ensure(self) -> None:
        """Drops the bytes decoded so far and reads on until one whole record is at hand or the index ends."""
        while len(self.buf) - self.at < RECORD_ROOM and self.next < self.end:
            crc_end = self.end - 4
            stop = crc_end if self.next < crc_end else self.end
            piece = self.reader.read(self.next, min(CHUNK, stop - self.next))
            if stop == crc_end:
                self.crc = zlib.crc32(piece, self.crc)
            self.next += len(piece)
            self.base += self.at
            self.buf = self.buf[self.at:] + piece
            self.at = 0

    def header(self) -> int:
        """The record count after the index indicator (a null byte)."""
        self.ensure()
        if self.buf[:1] != b"\0":
            raise ListError(CORRUPT)
        count, self.at = _vli(self.buf, 1)
        return count

    def records(self, count: int) -> Index:
        """The sizes of `count` blocks."""
        unpadded_sizes: array[int] = array("Q")
        uncompressed_sizes: array[int] = array("Q")
        blocks_size = uncompressed = 0
        for _ in range(count):
            if len(self.buf) - self.at < RECORD_ROOM:
                self.ensure()
            buf = self.buf
            unpadded, at = _vli(buf, self.at)
            if not UNPADDED_MIN <= unpadded <= UNPADDED_MAX:
                raise ListError(CORRUPT)
            size, self.at = _vli(buf, at)
            if not unpadded_sizes and count * RECORD_BYTES > _memory_limit():
                raise ListError(NO_MEMORY)  # where liblzma reserves room for all records
            blocks_size += ceil4(unpadded)
            uncompressed += size
            unpadded_sizes.append(unpadded)
            uncompressed_sizes.append(size)
        if blocks_size > VLI_MAX or uncompressed > VLI_MAX:
            raise ListError(CORRUPT)
        return Index(unpadded_sizes, uncompressed_sizes, blocks_size, uncompressed)

    def finish(self) -> None:
        """Null bytes up to a multiple of four, then the CRC32 of all before it, ending where the footer begins."""
        self.ensure()
        while (self.base + self.at - self.start) % 4:
            if self.at >= len(self.buf) or self.buf[self.at] != 0:
                raise ListError(CORRUPT)
            self.at += 1
        if self.base + self.at != self.end - 4:
            raise ListError(CORRUPT)
        if struct.unpack("<I", self.reader.read(self.end - 4, 4))[0] != self.crc:
            raise ListError(CORRUPT)


def decode_index(reader: _Reader, start: int, size: int) -> Index:
    """The index of `size` bytes at offset `start`."""
    decoder = _IndexDecoder(reader, start, size)
    index = decoder.records(decoder.header())
    decoder.finish()
    return index


def _skip_padding(reader: _Reader, end: int) -> int:
    """Where the stream padding (null bytes, whole four-byte words) that ends at `end` begins."""
    pos = end
    while pos > 0:
        n = min(CHUNK, pos)
        piece = reader.read(pos - n, n)
        zeros = len(piece) - len(piece.rstrip(b"\0"))
        if zeros < n:
            return pos - (zeros & ~3)
        pos -= n
    return 0


def read_xz(file: BinaryIO, size: int) -> XzFile:
    """The streams and blocks of the .xz file `file` of `size` bytes, read from its end without decompressing.
    Raises ListError when it is not one."""
    if size == 0:
        raise ListError(EMPTY)
    if size < 2 * HEADER_SIZE:
        raise ListError(TOO_SMALL)
    reader = _Reader(file)
    decode_header(reader.read(0, HEADER_SIZE), first=True)
    if size % 4:
        raise ListError(CORRUPT)
    found: List[Tuple[int, int, int, int, Index]] = []  # (start, size, check, padding, index), last stream first
    end = size
    while end > 0:
        stream_end = _skip_padding(reader, end)
        if stream_end < 2 * HEADER_SIZE:
            raise ListError(CORRUPT)
        index_size, check = decode_footer(reader.read(stream_end - HEADER_SIZE, HEADER_SIZE))
        index_start = stream_end - HEADER_SIZE - index_size
        if index_start < HEADER_SIZE:
            raise ListError(CORRUPT)
        index = decode_index(reader, index_start, index_size)
        start = index_start - HEADER_SIZE - index.blocks_size
        if start < 0:
            raise ListError(CORRUPT)
        if decode_header(reader.read(start, HEADER_SIZE), first=False) != check:
            raise ListError(CORRUPT)
        found.append((start, stream_end - start, check, end - stream_end, index))
        end = start
    return XzFile(size, _streams(reversed(found)))


def _streams(found: Iterable[Tuple[int, int, int, int, Index]]) -> List[Stream]:
    """Numbers the streams and their blocks in file order and places them in the uncompressed data."""
    streams: List[Stream] = []
    uncompressed = 0
    blocks = 1
    for number, (start, size, check, padding, index) in enumerate(found, 1):
        streams.append(Stream(number, check, start, uncompressed, size, index.uncompressed_size, padding, blocks,
                              index.unpadded_sizes, index.uncompressed_sizes))
        uncompressed += index.uncompressed_size
        blocks += len(index.unpadded_sizes)
    if uncompressed > VLI_MAX:
        raise ListError(CORRUPT)
    return streams
