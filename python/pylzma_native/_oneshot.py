"""One-shot compress() and decompress(): a whole input in one call, every stream of it when decompressing."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Mapping, Optional, Sequence

from . import _streams
from ._lzma import FORMAT_AUTO, FORMAT_XZ, LZMACompressor, LZMADecompressor, LZMAError

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

_FilterChain = Optional[Sequence[Mapping[str, Any]]]


def compress(data: ReadableBuffer, format: int = FORMAT_XZ, check: int = -1, preset: Optional[int] = None,
             filters: _FilterChain = None, *, threads: int = 1, block_size: int = 0,
             memlimit_threading: Optional[int] = None) -> bytes:
    """Compress `data` into one stream, with the arguments of LZMACompressor."""
    comp = LZMACompressor(format, check, preset, filters, threads=threads, block_size=block_size,
                          memlimit_threading=memlimit_threading)
    return comp.compress(data) + comp.flush()


def decompress(data: ReadableBuffer, format: int = FORMAT_AUTO, memlimit: Optional[int] = None,
               filters: _FilterChain = None, *, threads: int = 1, memlimit_threading: Optional[int] = None) -> bytes:
    """Decompress `data`, with the arguments of LZMADecompressor.

    .xz data may hold several streams, with stream padding (null bytes, a multiple of four) between and after
    them, and lzip data several members, as `xz -d` reads them; .lzma and raw data hold one stream. Raises
    LZMAError for what `xz -d` refuses: data that ends early, bad padding, data after a single stream."""
    def new_decoder(fmt: int) -> LZMADecompressor:
        return LZMADecompressor(fmt, memlimit, filters, threads=threads, memlimit_threading=memlimit_threading)

    kind = _streams.kind_of(format, _head(data))
    out = []
    dec = new_decoder(format)
    while True:
        out.append(dec.decompress(data))
        if not dec.eof:
            raise LZMAError(_streams.TRUNCATED)
        rest = _streams.after_stream(kind, dec.unused_data, _nothing_more)
        if rest is None:
            return b"".join(out)
        data = rest
        dec = new_decoder(_streams.next_format(kind))


def _head(data: ReadableBuffer) -> bytes:
    """The first bytes of `data`, without copying the rest."""
    with memoryview(data) as view:
        if view.c_contiguous:
            with view.cast("B") as flat:
                return bytes(flat[:_streams.HEAD_SIZE])
        return view.tobytes()[:_streams.HEAD_SIZE]


def _nothing_more() -> bytes:
    return b""
