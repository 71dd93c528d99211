"""The streams and blocks of an .xz file, read from its end through stream footers and indexes, without decoding."""
from __future__ import annotations

import builtins
import io
import os
import struct
import zlib
from array import array
from bisect import bisect_right
from dataclasses import dataclass, field
from functools import cached_property
from typing import TYPE_CHECKING, Any, BinaryIO, Iterable, Iterator, List, Optional, Tuple, Union

from ._lzma import LZMAError

if TYPE_CHECKING:
    from typing_extensions import TypeAlias

    _Path: TypeAlias = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Why an index cannot be read; each text stands for one reason (the command words them as xz does).
EMPTY = "The file is empty: it holds no .xz stream"
TOO_SMALL = "The file is too small to be an .xz file"
NOT_XZ = "Not an .xz file: no stream header at its start"
BAD_PADDING = "Corrupt .xz file: its size with stream padding is not a multiple of four"
BAD_HEADER = "Corrupt .xz stream header"
BAD_FOOTER = "Corrupt .xz stream footer"
BAD_INDEX = "Corrupt .xz index"
BAD_FLAGS = "Unsupported .xz stream flags"
TOO_MANY_BLOCKS = "The .xz index records more blocks than this machine's memory can hold"
SHORT_READ = "The file ended before its .xz index was read"
NOT_SEEKABLE = "The .xz index is read from the file's end: the file must be seekable"
NOT_BINARY = "The .xz index is read from a binary file, not a text file"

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


def ceil4(n: int) -> int:
    """`n` rounded up to a multiple of four: the room a block takes after its unpadded size."""
    return (n + 3) & ~3


@dataclass(frozen=True)
class XzBlock:
    """One block: its number in the file and in its stream (both from 1), its stream's number and check id, the
    file position of its block header and its start in the uncompressed data, and its sizes as the index records
    them (total_size is unpadded_size rounded up to four: header, data, padding and check)."""
    number: int
    number_in_stream: int
    stream: int
    check: int
    compressed_offset: int
    uncompressed_offset: int
    unpadded_size: int
    uncompressed_size: int

    @property
    def total_size(self) -> int:
        return ceil4(self.unpadded_size)

    @property
    def uncompressed_end(self) -> int:
        return self.uncompressed_offset + self.uncompressed_size


@dataclass(frozen=True)
class XzStream:
    """One stream: its number (from 1), check id, file position and start in the uncompressed data, its size
    from stream header to stream footer and its uncompressed size, the stream padding after it, and the file's
    number of its first block."""
    number: int
    check: int
    compressed_offset: int
    uncompressed_offset: int
    compressed_size: int
    uncompressed_size: int
    padding: int
    first_block: int
    _unpadded_sizes: array[int] = field(repr=False, hash=False)
    _uncompressed_sizes: array[int] = field(repr=False, hash=False)

    @property
    def block_count(self) -> int:
        return len(self._unpadded_sizes)

    def blocks(self) -> Iterator[XzBlock]:
        """The stream's blocks in order, made as they are asked for (an index may hold millions)."""
        compressed = self.compressed_offset + HEADER_SIZE
        uncompressed = self.uncompressed_offset
        number = self.first_block
        for position, (unpadded, size) in enumerate(zip(self._unpadded_sizes, self._uncompressed_sizes), 1):
            yield XzBlock(number, position, self.number, self.check, compressed, uncompressed, unpadded, size)
            compressed += ceil4(unpadded)
            uncompressed += size
            number += 1


@dataclass(frozen=True)
class XzIndex:
    """The streams of .xz data in file order, as their indexes record them. `start` is the file position where
    the data begins, `compressed_size` its size up to the file's end (stream padding included); every offset is a
    position in the file or in the uncompressed data."""
    start: int
    compressed_size: int
    streams: Tuple[XzStream, ...]

    @property
    def block_count(self) -> int:
        return sum(stream.block_count for stream in self.streams)

    @property
    def uncompressed_size(self) -> int:
        return sum(stream.uncompressed_size for stream in self.streams)

    @property
    def padding(self) -> int:
        """Bytes of stream padding, after every stream together."""
        return sum(stream.padding for stream in self.streams)

    @property
    def checks(self) -> int:
        """The check ids of the streams as a bit mask (bit n for check id n)."""
        mask = 0
        for stream in self.streams:
            mask |= 1 << stream.check
        return mask

    def blocks(self) -> Iterator[XzBlock]:
        """Every block of every stream, in file order."""
        for stream in self.streams:
            yield from stream.blocks()

    def block(self, number: int) -> XzBlock:
        """The block of that number in the file (from 1); IndexError outside 1..block_count."""
        if not 1 <= number <= len(self._block_starts):
            raise IndexError("block number %d out of range 1..%d" % (number, len(self._block_starts)))
        stream = self.streams[bisect_right(self._stream_firsts, number) - 1]
        at = number - stream.first_block
        unpadded_sizes = stream._unpadded_sizes
        return XzBlock(number, at + 1, stream.number, stream.check, self._block_offsets[number - 1],
                       self._block_starts[number - 1], unpadded_sizes[at], stream._uncompressed_sizes[at])

    def find_block(self, position: int) -> Optional[XzBlock]:
        """The block whose uncompressed data holds `position`, or None when no block does (a negative position,
        the end of the data or beyond). Blocks that hold no data are never returned."""
        if position < 0 or position >= self.uncompressed_size:
            return None
        # Of blocks that start at the same place, all but the last are empty.
        return self.block(bisect_right(self._block_starts, position))

    @cached_property
    def _stream_firsts(self) -> List[int]:
        return [stream.first_block for stream in self.streams]

    @cached_property
    def _block_starts(self) -> array[int]:
        """Where each block starts in the uncompressed data, in file order."""
        starts: array[int] = array("Q")
        for stream in self.streams:
            position = stream.uncompressed_offset
            for size in stream._uncompressed_sizes:
                starts.append(position)
                position += size
        return starts

    @cached_property
    def _block_offsets(self) -> array[int]:
        """The file position of each block's header, in file order."""
        offsets: array[int] = array("Q")
        for stream in self.streams:
            position = stream.compressed_offset + HEADER_SIZE
            for unpadded in stream._unpadded_sizes:
                offsets.append(position)
                position += ceil4(unpadded)
        return offsets


def _check_id(flags: bytes) -> int:
    """The check id of the two stream flag bytes; reserved bits set make them unsupported."""
    if flags[0] != 0 or flags[1] & 0xF0:
        raise LZMAError(BAD_FLAGS)
    return flags[1] & 0x0F


def decode_header(data: bytes, *, first: bool) -> int:
    """The check id of a stream header. Outside the first stream a wrong magic means corruption, not another
    format."""
    if data[:6] != MAGIC:
        raise LZMAError(NOT_XZ if first else BAD_HEADER)
    if zlib.crc32(data[6:8]) != struct.unpack_from("<I", data, 8)[0]:
        raise LZMAError(BAD_HEADER)
    return _check_id(data[6:8])


def decode_footer(data: bytes) -> Tuple[int, int]:
    """(index size, check id) of a stream footer."""
    if data[10:12] != FOOTER_MAGIC:
        raise LZMAError(BAD_FOOTER)
    if zlib.crc32(data[4:10]) != struct.unpack_from("<I", data, 0)[0]:
        raise LZMAError(BAD_FOOTER)
    return (struct.unpack_from("<I", data, 4)[0] + 1) * 4, _check_id(data[8:10])


class _Reader:
    """Reads the file at absolute offsets; a file that got shorter meanwhile is an error."""

    def __init__(self, file: Any) -> None:
        self.file = file

    def read(self, offset: int, size: int) -> bytes:
        self.file.seek(offset)
        data = self.file.read(size)
        if isinstance(data, str):
            raise TypeError(NOT_BINARY)
        if data is None or len(data) != size:
            raise LZMAError(SHORT_READ)
        return bytes(data)


def _memory_limit() -> int:
    """Bytes of memory on this machine: liblzma reserves room for every record an index announces when it meets
    the first, and fails where the system cannot give that much."""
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
                    raise LZMAError(BAD_INDEX)
                return value, at + 1
            shift += 7
            if shift == 7 * VLI_BYTES_MAX:
                raise LZMAError(BAD_INDEX)
    except IndexError:
        raise LZMAError(BAD_INDEX) from None


class _Records:
    """What one stream's index records: each block's unpadded and uncompressed size, and their sums (the
    unpadded sizes rounded up to four)."""

    def __init__(self) -> None:
        self.unpadded_sizes: array[int] = array("Q")
        self.uncompressed_sizes: array[int] = array("Q")
        self.blocks_size = 0
        self.uncompressed_size = 0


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
            raise LZMAError(BAD_INDEX)
        count, self.at = _vli(self.buf, 1)
        return count

    def records(self, count: int) -> _Records:
        """The sizes of `count` blocks."""
        records = _Records()
        unpadded_sizes, uncompressed_sizes = records.unpadded_sizes, records.uncompressed_sizes
        blocks_size = uncompressed = 0
        for _ in range(count):
            if len(self.buf) - self.at < RECORD_ROOM:
                self.ensure()
            buf = self.buf
            unpadded, at = _vli(buf, self.at)
            if not UNPADDED_MIN <= unpadded <= UNPADDED_MAX:
                raise LZMAError(BAD_INDEX)
            size, self.at = _vli(buf, at)
            if not unpadded_sizes and count * RECORD_BYTES > _memory_limit():
                raise LZMAError(TOO_MANY_BLOCKS)  # where liblzma reserves room for all records
            blocks_size += ceil4(unpadded)
            uncompressed += size
            unpadded_sizes.append(unpadded)
            uncompressed_sizes.append(size)
        if blocks_size > VLI_MAX or uncompressed > VLI_MAX:
            raise LZMAError(BAD_INDEX)
        records.blocks_size, records.uncompressed_size = blocks_size, uncompressed
        return records

    def finish(self) -> None:
        """Null bytes up to a multiple of four, then the CRC32 of all before it, ending where the footer begins."""
        self.ensure()
        while (self.base + self.at - self.start) % 4:
            if self.at >= len(self.buf) or self.buf[self.at] != 0:
                raise LZMAError(BAD_INDEX)
            self.at += 1
        if self.base + self.at != self.end - 4:
            raise LZMAError(BAD_INDEX)
        if struct.unpack("<I", self.reader.read(self.end - 4, 4))[0] != self.crc:
            raise LZMAError(BAD_INDEX)


def _decode_index(reader: _Reader, start: int, size: int) -> _Records:
    """The index of `size` bytes at offset `start`."""
    decoder = _IndexDecoder(reader, start, size)
    records = decoder.records(decoder.header())
    decoder.finish()
    return records


def _skip_padding(reader: _Reader, start: int, end: int) -> int:
    """Where the stream padding (null bytes, whole four-byte words) that ends at `end` begins, not before `start`."""
    pos = end
    while pos > start:
        n = min(CHUNK, pos - start)
        piece = reader.read(pos - n, n)
        zeros = len(piece) - len(piece.rstrip(b"\0"))
        if zeros < n:
            return pos - (zeros & ~3)
        pos -= n
    return start


# One stream as found from the end: (file position, size, check, padding after it, its records).
_Found = Tuple[int, int, int, int, _Records]


def _read(reader: _Reader, start: int, end: int) -> XzIndex:
    """The index of the .xz data from file position `start` to `end`."""
    size = end - start
    if size <= 0:
        raise LZMAError(EMPTY)
    if size < 2 * HEADER_SIZE:
        raise LZMAError(TOO_SMALL)
    decode_header(reader.read(start, HEADER_SIZE), first=True)
    if size % 4:
        raise LZMAError(BAD_PADDING)
    found: List[_Found] = []  # last stream first
    while end > start:
        stream_end = _skip_padding(reader, start, end)
        if stream_end - start < 2 * HEADER_SIZE:
            raise LZMAError(BAD_FOOTER)
        index_size, check = decode_footer(reader.read(stream_end - HEADER_SIZE, HEADER_SIZE))
        index_start = stream_end - HEADER_SIZE - index_size
        if index_start - start < HEADER_SIZE:
            raise LZMAError(BAD_FOOTER)
        records = _decode_index(reader, index_start, index_size)
        stream_start = index_start - HEADER_SIZE - records.blocks_size
        if stream_start < start:
            raise LZMAError(BAD_INDEX)
        if decode_header(reader.read(stream_start, HEADER_SIZE), first=False) != check:
            raise LZMAError(BAD_HEADER)
        found.append((stream_start, stream_end - stream_start, check, end - stream_end, records))
        end = stream_start
    return XzIndex(start, size, _streams(reversed(found)))


def _streams(found: Iterable[_Found]) -> Tuple[XzStream, ...]:
    """Numbers the streams and their blocks in file order and places them in the uncompressed data."""
    streams: List[XzStream] = []
    uncompressed = 0
    blocks = 1
    for number, (start, size, check, padding, records) in enumerate(found, 1):
        streams.append(XzStream(number, check, start, uncompressed, size, records.uncompressed_size, padding, blocks,
                                records.unpadded_sizes, records.uncompressed_sizes))
        uncompressed += records.uncompressed_size
        blocks += len(records.unpadded_sizes)
    if uncompressed > VLI_MAX:
        raise LZMAError(BAD_INDEX)
    return tuple(streams)


def read_index(file: Union[_Path, BinaryIO]) -> XzIndex:
    """The streams and blocks of an .xz file, read from its indexes and stream footers without decoding any block.

    `file` is a path, or a seekable binary file object whose .xz data runs from its current position to its end;
    the position is left where it was. Every header, footer and index is checked (its CRC32, sizes and reserved
    bits): LZMAError says what is wrong with a file that is no .xz data or whose index is damaged.
    io.UnsupportedOperation (a ValueError and OSError) refuses a file that cannot seek, TypeError a text file."""
    if isinstance(file, (str, bytes, os.PathLike)):
        with builtins.open(file, "rb") as opened:
            return read_index(opened)
    if isinstance(file, io.TextIOBase):
        raise TypeError(NOT_BINARY)
    seekable = getattr(file, "seekable", None)
    if seekable is None or not seekable():
        raise io.UnsupportedOperation(NOT_SEEKABLE)
    start = file.tell()
    try:
        file.seek(0, io.SEEK_END)
        return _read(_Reader(file), start, file.tell())
    finally:
        file.seek(start)
