"""Random access to an .xz file's data a block at a time, through its index and liblzma's block decoder.

The index finds the block that holds a position; the block decoder decodes it, checked against its header, the
index and its integrity check."""
from __future__ import annotations

import errno
import io
import struct
import zlib
from typing import TYPE_CHECKING, BinaryIO, Callable, Iterator, Optional, Tuple

from . import _streams
from ._arguments import memlimit_argument
from ._block_decoder import BlockDecoder
from ._index import FOOTER_MAGIC, XzBlock, XzIndex, read_index
from ._lzma import LZMADecompressor, LZMAError

if TYPE_CHECKING:
    from _typeshed import WriteableBuffer

# Compressed bytes read from the file at a time, and the most a piece of decoded data holds: what a reader keeps
# besides the decoder's own state, however large its blocks are.
CHUNK = 64 * 1024

NOT_SEEKABLE = "Random access needs a file that can seek"
NEGATIVE_POSITION = "position must not be negative, not %d"
NEGATIVE_SIZE = "size must not be negative, not %d"
BAD_PIECE_SIZE = "piece_size must be positive, not %d"
NO_DATA_YET = "The file has no data yet"
RUN_SIZE = "The .xz blocks decode to data that ends at %d, where the index records %d"

# Compressed bytes a threaded run reads from the file at a time: its decoder's workers run in parallel only on the
# blocks whose input it holds (smaller first pieces, growing, made reading to the end slower, not faster).
RUN_PIECE = 32 << 20
HEADER_ROOM = 1024  # the most bytes a block header takes
BOTH_SIZES = 0xC0  # block flags: the header records the compressed and the uncompressed size


class BlockReader:
    """The uncompressed data of a seekable .xz file, read at any position by decoding only the block that holds it.

    `file` is a seekable binary file object; `index` its index (read_index(file) when None). Every byte handed
    out comes from a block that liblzma's block decoder checked: its header, its sizes against the index and,
    by the block's end, its integrity check; a damaged block raises LZMAError when it is read, and the others
    stay readable. Reading on from where the last read ended goes on decoding the same block; a read elsewhere
    starts from the beginning of the block that holds it. `memlimit` refuses blocks whose filters need more
    memory. One thread at a time."""

    def __init__(self, file: BinaryIO, index: Optional[XzIndex] = None, *, memlimit: Optional[int] = None) -> None:
        seekable = getattr(file, "seekable", None)
        if seekable is None or not seekable():
            raise io.UnsupportedOperation(NOT_SEEKABLE)
        self._memlimit = memlimit_argument(memlimit)
        self._index = read_index(file) if index is None else index
        self._file = file
        self._block: Optional[XzBlock] = None  # the block being decoded
        self._decoder: Optional[BlockDecoder] = None
        self._pos = 0  # where the decoder has got to in the uncompressed data
        self._next_in = 0  # file position of the block's next compressed byte
        self._end_in = 0  # and of the end of the block
        self._input = b""  # compressed bytes read for the decoder, not yet given to it
        self._scratch: Optional[bytearray] = None  # where decoded data that is skipped goes
        self._taken_in = 0  # compressed bytes given to the decoders, and the bytes they made
        self._made = 0
        self._between = False  # at the end of a block decoded whole and checked: end_block()

    @property
    def index(self) -> XzIndex:
        return self._index

    @property
    def size(self) -> int:
        """The size of the uncompressed data, from the index."""
        return self._index.uncompressed_size

    @property
    def position(self) -> int:
        """Where the next read() reads from."""
        return self._pos

    @property
    def progress(self) -> Tuple[int, int]:
        """The compressed bytes given to the block decoders and the bytes they made, skipped ones too."""
        return self._taken_in, self._made

    def seek(self, position: int) -> None:
        """Moves to `position` for read(): decodes from the start of the block that holds it, unless the reader is
        in that block already at or before it."""
        self._seek(position)

    def read(self, size: int) -> bytes:
        """At most `size` bytes from the reader's position (at least one unless at the end, or size is 0)."""
        if size < 0:
            raise ValueError(NEGATIVE_SIZE % size)
        return self._decode(size) if size else b""

    def read_at(self, position: int, size: int) -> bytes:
        """`size` bytes of the data from `position` on; fewer only at the end of the data."""
        if size < 0:
            raise ValueError(NEGATIVE_SIZE % size)
        out = bytearray(min(size, max(0, self.size - position)))
        done = self.readinto_at(position, out)
        del out[done:]
        return bytes(out)

    def readinto_at(self, position: int, buffer: WriteableBuffer) -> int:
        """Fills `buffer` with the data from `position` on; returns the bytes written, fewer than it holds only at
        the end of the data."""
        self._seek(position)
        with memoryview(buffer) as view, view.cast("B") as out:
            done = 0
            while done < len(out):
                n = self._decode_into(out[done:])
                if not n:
                    break
                done += n
        return done

    def pieces(self, position: int = 0, piece_size: int = CHUNK) -> Iterator[bytes]:
        """The data from `position` to its end, in pieces of at most `piece_size` bytes, decoded as they are asked
        for. Reads made meanwhile move the place it decodes from; the next piece then follows them."""
        if piece_size <= 0:
            raise ValueError(BAD_PIECE_SIZE % piece_size)
        self._seek(position)
        while True:
            piece = self._decode(piece_size)
            if not piece:
                return
            yield piece

    def end_block(self) -> bool:
        """Whether the reader stands at the end of a block whose data it has all read, with data after it. The rest
        of the block (its integrity check) is decoded first, and the block's decoder released."""
        if self._between:
            return True
        block, decoder = self._block, self._decoder
        if block is None or decoder is None or self._pos != block.uncompressed_end or self._pos >= self.size:
            return False
        while not decoder.eof:
            ready = self._ready()
            assert ready is not None
            decoder, chunk = ready
            try:
                data = decoder.decompress(chunk, 1)
            except LZMAError:
                self._decoder = None
                raise
            self._taken_in += len(chunk)
            if data:  # the block decoder stops at the size the index gives: not reached
                self._decoder = None
                raise LZMAError(RUN_SIZE % (block.uncompressed_size + 1, block.uncompressed_size))
        self._block = self._decoder = None
        self._between = True
        return True

    # -- positioning

    def _seek(self, position: int) -> None:
        """Makes the decoder's next byte the data's byte at `position`, decoding from the start of its block only
        when the decoder is not already in that block at or before it."""
        if position < 0:
            raise ValueError(NEGATIVE_POSITION % position)
        self._between = False
        block = self._index.find_block(position)
        if block is None:  # the end of the data, or beyond
            self._block, self._decoder, self._pos = None, None, position
            return
        current = self._block
        if current is None or current.number != block.number or self._decoder is None or position < self._pos:
            self._start(block)
        while self._pos < position:
            if self._scratch is None:
                self._scratch = bytearray(CHUNK)
            with memoryview(self._scratch) as scratch:
                if not self._decode_into(scratch[:min(CHUNK, position - self._pos)]):
                    raise LZMAError(_streams.TRUNCATED)

    def _start(self, block: XzBlock) -> None:
        """A new decoder at the start of `block`, given its header."""
        self._block, self._decoder = block, None
        self._next_in, self._end_in = block.compressed_offset, block.compressed_offset + block.total_size
        head = self._read_input()
        self._decoder = BlockDecoder(head, block.check, block.unpadded_size, block.uncompressed_size, self._memlimit)
        self._input = head[self._decoder.header_size:]
        self._taken_in += self._decoder.header_size
        self._pos = block.uncompressed_offset

    def _read_input(self) -> bytes:
        """The block's next compressed bytes (at most CHUNK); b"" after its end."""
        size = min(CHUNK, self._end_in - self._next_in)
        if size <= 0:
            return b""
        self._file.seek(self._next_in)
        data = self._file.read(size)
        if data is None:  # a non-blocking file: the same read may be made again
            raise BlockingIOError(errno.EAGAIN, NO_DATA_YET)
        if not data or len(data) != size:
            raise LZMAError(_streams.TRUNCATED)
        self._next_in += size
        return bytes(data)

    # -- decoding

    def _ready(self) -> Optional[Tuple[BlockDecoder, bytes]]:
        """The decoder that decodes the data at the reader's position, and the input to give it with its next call;
        None at the end of the data. Moves on to the next block that holds data when one ends."""
        if self._decoder is None or self._decoder.eof:
            if self._index.find_block(self._pos) is None:
                return None
            self._seek(self._pos)  # the block that holds the position, decoded up to it
        decoder = self._decoder
        assert decoder is not None
        chunk, self._input = self._input, b""
        if not chunk and decoder.needs_input:
            chunk = self._read_input()
            if not chunk:
                raise LZMAError(_streams.TRUNCATED)
        return decoder, chunk

    def _decode(self, limit: int) -> bytes:
        """At most `limit` bytes of data from the reader's position, at least one unless at the end."""
        while True:
            ready = self._ready()
            if ready is None:
                return b""
            decoder, chunk = ready
            try:
                data = decoder.decompress(chunk, limit)
            except LZMAError:
                self._decoder = None  # a failed decoder cannot go on: a later read starts the block again
                raise
            self._taken_in += len(chunk)
            if data:
                self._pos += len(data)
                self._made += len(data)
                return data

    def _decode_into(self, out: memoryview) -> int:
        """As _decode, into `out`."""
        while True:
            ready = self._ready()
            if ready is None:
                return 0
            decoder, chunk = ready
            try:
                n = decoder.decompress_into(chunk, out)
            except LZMAError:
                self._decoder = None
                raise
            self._taken_in += len(chunk)
            if n:
                self._pos += n
                self._made += n
                return n


class ThreadedRun:
    """The data of consecutive blocks of one .xz stream, from one of them on, decoded by a threaded stream decoder
    (`new_decoder()`, FORMAT_XZ), for reading on sequentially after a seek.

    The decoder is given the stream's header, the blocks' bytes from the file and an index of just these blocks,
    so that liblzma checks every block's integrity check, its data against the sizes its header records and the
    blocks against the index. The run takes a block only once its header is read and records both sizes, equal to
    the index's: its workers decode those in parallel, and no block of another size can shift the data. It ends
    at the stream's end or before the first block that is not so (the block reader then decodes that one, and says
    what is wrong with it). A failure of the file leaves the run as it was; one of the decoder ends it."""

    def __init__(self, file: BinaryIO, index: XzIndex, block: XzBlock,
                 new_decoder: Callable[[], LZMADecompressor]) -> None:
        self._file = file
        self._index = index
        stream = index.streams[block.stream - 1]
        self._check = stream.check
        self._first = block.number
        self._last_in_stream = stream.first_block + stream.block_count - 1
        self._next_block = block.number  # the next block whose header is to be read
        self._taken_end = block.compressed_offset  # file position of the end of the blocks taken
        self._next_in = block.compressed_offset  # of the next byte to read
        self._position = self._end = block.uncompressed_offset  # the next byte out; the end of the blocks taken
        self._sealed = False  # no more blocks are taken: the index follows them
        self._index_given = False
        self._ended_progress = (0, 0)
        self._take_blocks(block.compressed_offset + 1)
        flags = bytes([0, self._check])
        self._input = _streams.XZ_MAGIC + flags + struct.pack("<I", zlib.crc32(flags))
        self._decoder: Optional[LZMADecompressor] = new_decoder() if self._end > self._position else None

    @property
    def active(self) -> bool:
        """Whether the run has its decoder: False once it has ended or failed, or when its first block is not one
        it takes (the block reader decodes that one)."""
        return self._decoder is not None

    @property
    def position(self) -> int:
        return self._position

    @property
    def progress(self) -> Tuple[int, int]:
        """The compressed bytes the decoder has taken in (the stream header it is given too) and the bytes it has
        made."""
        decoder = self._decoder
        return decoder.progress if decoder is not None else self._ended_progress

    def close(self) -> None:
        """Drops the decoder: its worker threads and memory go now."""
        decoder, self._decoder = self._decoder, None
        if decoder is not None:
            self._ended_progress = decoder.progress

    def read(self, size: int) -> bytes:
        """At most `size` bytes (`size` > 0) from the position, at least one unless the run has ended: b"" once the
        decoder has checked the whole run."""
        decoder = self._decoder
        if decoder is None:
            return b""
        while True:
            if decoder.eof:
                self.close()
                if self._position != self._end:
                    raise LZMAError(RUN_SIZE % (self._position, self._end))
                return b""
            if decoder.needs_input:
                chunk = self._input or self._read_input()
            else:
                chunk = b""
            self._input = b""
            try:
                out = decoder.decompress(chunk, size)
            except BaseException:
                self.close()  # its state is unknown: the reader goes on through the block reader
                raise
            if out:
                if self._position + len(out) > self._end:
                    self.close()
                    raise LZMAError(RUN_SIZE % (self._position + len(out), self._end))
                self._position += len(out)
                return out

    def _read_input(self) -> bytes:
        """The next input for the decoder: the blocks' bytes, then their index and the stream footer."""
        if self._next_in == self._taken_end:
            self._take_blocks(self._next_in + RUN_PIECE)
        if self._next_in < self._taken_end:
            self._file.seek(self._next_in)
            data = self._file.read(min(RUN_PIECE, self._taken_end - self._next_in))
            if data is None:
                raise BlockingIOError(errno.EAGAIN, NO_DATA_YET)
            if not data:
                raise LZMAError(_streams.TRUNCATED)
            self._next_in += len(data)
            return bytes(data)
        if self._sealed and not self._index_given:
            tail = self._index_and_footer()
            self._index_given = True  # once: the decoder then ends
            return tail
        raise LZMAError(_streams.TRUNCATED)

    def _take_blocks(self, until: int) -> None:
        """Reads the headers of the blocks that follow those taken, and takes them while they qualify, until the
        blocks taken reach file position `until` or the run is sealed. Each block is taken as one step: a file
        that fails meanwhile leaves the blocks taken so far."""
        while not self._sealed and self._taken_end < until:
            if self._next_block > self._last_in_stream:
                self._sealed = True
                break
            block = self._index.block(self._next_block)
            if not self._qualifies(block):
                self._sealed = True
                break
            self._taken_end += block.total_size
            self._end += block.uncompressed_size
            self._next_block += 1

    def _qualifies(self, block: XzBlock) -> bool:
        """Whether the block's header records both its sizes, and as the index does."""
        self._file.seek(block.compressed_offset)
        header = self._file.read(min(HEADER_ROOM, block.total_size))
        if header is None:
            raise BlockingIOError(errno.EAGAIN, NO_DATA_YET)
        header = bytes(header)
        if len(header) < 2 or (header[1] & BOTH_SIZES) != BOTH_SIZES:
            return False
        try:
            BlockDecoder(header, block.check, block.unpadded_size, block.uncompressed_size)
        except LZMAError:
            return False
        return True

    def _index_and_footer(self) -> bytes:
        """An index of the run's blocks, and the stream footer after it."""
        records = [b"\0", _vli(self._next_block - self._first)]
        for number in range(self._first, self._next_block):
            block = self._index.block(number)
            records += [_vli(block.unpadded_size), _vli(block.uncompressed_size)]
        index = b"".join(records)
        index += b"\0" * (-len(index) % 4)
        index += struct.pack("<I", zlib.crc32(index))
        tail = struct.pack("<I", len(index) // 4 - 1) + bytes([0, self._check])
        return index + struct.pack("<I", zlib.crc32(tail)) + tail + FOOTER_MAGIC


def _vli(n: int) -> bytes:
    """`n` as the .xz format's variable-length integer: seven bits a byte, low bits first."""
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)
