"""One-shot compress() and decompress(): a whole input in one call, every stream of it when decompressing."""
from __future__ import annotations

from . import _streams
from ._arguments import compressor_arguments, decompressor_arguments, memlimit_threading_argument
from ._coders import compressor_for, decompressor_for
from ._lzma import FORMAT_AUTO, FORMAT_XZ, LZMADecompressor, LZMAError

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, Mapping, Optional, Sequence
    from _typeshed import ReadableBuffer

    _FilterChain = Optional[Sequence[Mapping[str, Any]]]

# After the first stream the input goes to each decoder a piece at a time: a stream's end copies the rest of its
# piece into unused_data, so pieces in proportion to the streams keep many small streams linear in their number.
# A stream's first piece is twice the size of the stream before it (at least SMALLEST_PIECE); pieces double while
# it goes on.
SMALLEST_PIECE = 256


def compress(data: ReadableBuffer, format: int = FORMAT_XZ, check: int = -1, preset: Optional[int] = None,
             filters: _FilterChain = None, *, threads: int = 1, block_size: int = 0,
             memlimit_threading: Optional[int] = None) -> bytes:
    """Compress `data` into one stream, with the arguments of LZMACompressor."""
    format, check, preset, threads, block_size = compressor_arguments(format, check, preset, filters, threads,
                                                                      block_size)
    comp = compressor_for(filters)(format, check, preset, filters, threads=threads, block_size=block_size,
                          memlimit_threading=memlimit_threading_argument(memlimit_threading))
    return comp.compress(data) + comp.flush()


def decompress(data: ReadableBuffer, format: int = FORMAT_AUTO, memlimit: Optional[int] = None,
               filters: _FilterChain = None, *, threads: int = 1, memlimit_threading: Optional[int] = None) -> bytes:
    """Decompress `data`, with the arguments of LZMADecompressor.

    .xz data may hold several streams, with stream padding (null bytes, a multiple of four) between and after
    them, and lzip data several members, as `xz -d` reads them; .lzma and raw data hold one stream. Raises
    LZMAError for what `xz -d` refuses: data that ends early, bad padding, data after a single stream."""
    format, memlimit, threads = decompressor_arguments(format, memlimit, threads)
    memlimit_threading = memlimit_threading_argument(memlimit_threading)

    decoder_class = decompressor_for(filters)

    def new_decoder(fmt: int) -> LZMADecompressor:
        return decoder_class(fmt, memlimit, filters, threads=threads, memlimit_threading=memlimit_threading)

    kind = _streams.kind_of(format, _head(data))
    dec = new_decoder(format)
    out = [dec.decompress(data)]  # the first stream takes the input as given, with no copy
    if not dec.eof:
        raise LZMAError(_streams.TRUNCATED)
    pieces = _Pieces(dec.unused_data, _size(data) - len(dec.unused_data))
    start = _streams.after_stream(kind, b"", pieces.read)
    while start is not None:
        dec = new_decoder(_streams.next_format(kind))
        out.append(dec.decompress(start))
        fed = len(start)
        while not dec.eof:
            piece = pieces.take()
            if not piece:
                raise LZMAError(_streams.TRUNCATED)
            out.append(dec.decompress(piece))
            fed += len(piece)
        rest = dec.unused_data
        pieces.stream_ended(fed - len(rest))
        start = _streams.after_stream(kind, rest, pieces.read)
    return b"".join(out)


class _Pieces:
    """The input after the first stream, handed out in pieces whose size follows the streams'."""

    def __init__(self, rest: bytes, first_stream_size: int) -> None:
        self._view = memoryview(rest)
        self._at = 0
        self._size = 0
        self.stream_ended(first_stream_size)

    def stream_ended(self, size: int) -> None:
        """Sizes the next stream's first piece after the stream that ended, of `size` bytes."""
        self._size = max(SMALLEST_PIECE, 2 * size)

    def take(self) -> memoryview:
        """The next piece (empty at the end of the input); the one after it is twice as large."""
        piece = self._view[self._at:self._at + self._size]
        self._at += len(piece)
        self._size *= 2
        return piece

    def read(self) -> bytes:
        return self.take().tobytes()


def _size(data: ReadableBuffer) -> int:
    with memoryview(data) as view:
        return view.nbytes


def _head(data: ReadableBuffer) -> bytes:
    """The first bytes of `data`, without copying the rest."""
    with memoryview(data) as view:
        if view.c_contiguous:
            with view.cast("B") as flat:
                return bytes(flat[:_streams.HEAD_SIZE])
        return view.tobytes()[:_streams.HEAD_SIZE]
