"""The file object: LZMAFile reads and writes compressed files as an io.BufferedIOBase; open() adds text modes."""
from __future__ import annotations

import builtins
import io
import os
from typing import TYPE_CHECKING, Any, Callable, Mapping, Optional, Sequence, Tuple, Union, cast, overload

from . import _streams
from ._lzma import FORMAT_AUTO, FORMAT_XZ, LZMACompressor, LZMADecompressor, LZMAError

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, WriteableBuffer
    from typing import Literal, Protocol

    from typing_extensions import TypeAlias

    class _ReadableFile(Protocol):
        def read(self, size: int = ..., /) -> bytes: ...

    class _WritableFile(Protocol):
        def write(self, data: bytes, /) -> object: ...

    _File: TypeAlias = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", _ReadableFile, _WritableFile]
    _BinaryMode: TypeAlias = Literal["r", "rb", "w", "wb", "a", "ab", "x", "xb"]
    _TextMode: TypeAlias = Literal["rt", "wt", "at", "xt"]
    _FilterChain: TypeAlias = Optional[Sequence[Mapping[str, Any]]]

# Compressed bytes read from the file at a time, and the size of the buffer over the decompressed data:
# what a reader holds besides the decoder's own state, however large the file is.
CHUNK = 64 * 1024
# With threads a read returns all the output its input allows, so the decoder's workers run in parallel only on
# blocks whose input it has: threaded reading takes the file this much at a time (or what a pipe has ready).
THREADED_CHUNK = 32 << 20

CLOSED = "I/O operation on closed file."
NOT_READABLE = "File not open for reading"
NOT_WRITABLE = "File not open for writing"
NOT_SEEKABLE = "Seeking is only supported on files open for reading"
BAD_WHENCE = "Invalid whence (%r): use os.SEEK_SET, os.SEEK_CUR or os.SEEK_END"
BAD_MODE = "Invalid mode: %r"
BAD_FILE = "file must be a str, bytes or os.PathLike object, or a binary file object with read() or write()"
WRITE_ARGS_WHEN_READING = "check, preset and block_size apply when writing, not when reading"
READ_ARGS_WHEN_WRITING = "memlimit applies when reading, not when writing"
TEXT_ARG_IN_BINARY_MODE = "Argument %r is for text modes only, not for mode %r"

# io.text_encoding (3.10 and later) makes the EncodingWarning of a missing encoding point at open()'s caller.
_text_encoding: Optional[Callable[[Optional[str]], str]] = getattr(io, "text_encoding", None)

_BINARY_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "a": "ab", "ab": "ab", "x": "xb", "xb": "xb"}
_TEXT_MODES = {"rt": "r", "wt": "w", "at": "a", "xt": "x"}
_READING, _WRITING, _CLOSED = "reading", "writing", "closed"


class _Decoded(io.RawIOBase):
    """The decompressed bytes of every stream in a binary file, for LZMAFile's buffer.

    Reads CHUNK bytes of the file at a time (THREADED_CHUNK with threads) and never takes more output from the
    decoder than is asked for. Seeking backwards starts again from where the compressed data began."""

    def __init__(self, fp: Any, format: int, new_decoder: Callable[[int], LZMADecompressor], threaded: bool) -> None:
        super().__init__()
        self._fp = fp
        self._read_piece = getattr(fp, "read1", fp.read) if threaded else fp.read
        self._piece = THREADED_CHUNK if threaded else CHUNK
        self._format = format
        self._new_decoder = new_decoder
        seekable = getattr(fp, "seekable", None)
        self._seekable = bool(seekable and seekable())
        self._start = fp.tell() if self._seekable else 0
        self._size: Optional[int] = None  # decompressed size, once read to the end
        self._restart()

    def _restart(self) -> None:
        self._decoder = self._new_decoder(self._format)
        # The decoder with the progress of the streams before its own, replaced as one for readers on other
        # threads.
        self._progress_base = (self._decoder, (0, 0))
        self._head = b""  # the first input bytes: they tell which container FORMAT_AUTO found
        self._kind: Optional[str] = None
        self._pending = b""  # input read for the next stream, not yet given to its decoder
        self._pos = 0
        self._ended = False

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def readinto(self, buffer: WriteableBuffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as out:
            data = self._read(len(out))
            out[:len(data)] = data
        return len(data)

    def _read_input(self) -> bytes:
        data: bytes = self._read_piece(self._piece)
        return data

    def _read(self, size: int) -> bytes:
        while size > 0 and not self._ended:
            decoder = self._decoder
            if decoder.eof:
                self._next_stream()
                continue
            if decoder.needs_input:
                chunk, self._pending = self._pending or self._read_input(), b""
                if not chunk:
                    raise LZMAError(_streams.TRUNCATED)
                if len(self._head) < _streams.HEAD_SIZE:
                    self._head += chunk[:_streams.HEAD_SIZE - len(self._head)]
            else:
                chunk = b""  # the decoder still holds output: take it before giving more input
            out = decoder.decompress(chunk, size)
            if out:
                self._pos += len(out)
                return out
        return b""

    def _next_stream(self) -> None:
        if self._kind is None:
            self._kind = _streams.kind_of(self._format, self._head)
        rest = _streams.after_stream(self._kind, self._decoder.unused_data, self._read_input)
        if rest is None:
            self._ended = True
            self._size = self._pos
            return
        self._pending = rest
        ended = self.progress()
        self._decoder = self._new_decoder(_streams.next_format(self._kind))
        self._progress_base = (self._decoder, ended)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size is None:
                self._skip(-1)
            assert self._size is not None
            target = self._size + offset
        else:
            raise ValueError(BAD_WHENCE % (whence,))
        target = max(target, 0)  # before the start is the start, as past the end is the end
        if target < self._pos:
            self._fp.seek(self._start)
            self._restart()
        self._skip(target)
        return self._pos

    def _skip(self, target: int) -> None:
        """Decompresses and drops output up to position `target` (to the end when it is negative)."""
        while target < 0 or self._pos < target:
            if not self._read(CHUNK if target < 0 else min(CHUNK, target - self._pos)):
                break

    def tell(self) -> int:
        return self._pos

    def progress(self) -> Tuple[int, int]:
        """The compressed bytes the decoders have taken in and the bytes they have made, over every stream."""
        decoder, (done_in, done_out) = self._progress_base
        now_in, now_out = decoder.progress
        return done_in + now_in, done_out + now_out


class LZMAFile(io.BufferedIOBase):
    """A compressed file, read or written as an io.BufferedIOBase of its uncompressed bytes.

    `file` is a path (str, bytes or os.PathLike) or a binary file object. `mode` is "r" (default), "w",
    "a" or "x", optionally with "b". Reading decodes every stream of .xz (and lzip) data, with the padding
    between them, as `xz -d` does; "a" adds a new stream at the end. `format`, `memlimit`, `filters`,
    `threads` and `memlimit_threading` (reading) and `format`, `check`, `preset`, `filters`, `threads`,
    `block_size` and `memlimit_threading` (writing) are those of LZMADecompressor and LZMACompressor; `format`
    defaults to FORMAT_AUTO for reading and FORMAT_XZ for writing. `progress` tells how far the coder has got."""

    def __init__(self, file: _File, mode: _BinaryMode = "r", *, format: Optional[int] = None, check: int = -1,
                 preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
                 memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None) -> None:
        self._mode = _CLOSED
        self._fp: Any = None
        self._close_fp = False
        self._pos = 0
        binary_mode = _BINARY_MODES.get(mode) if isinstance(mode, str) else None
        if binary_mode is None:
            raise ValueError(BAD_MODE % (mode,))
        reading = binary_mode == "rb"
        self._compressor: Optional[LZMACompressor] = None
        if reading:
            if check != -1 or preset is not None or block_size != 0:
                raise ValueError(WRITE_ARGS_WHEN_READING)
            format = FORMAT_AUTO if format is None else format

            def new_decoder(fmt: int) -> LZMADecompressor:
                return LZMADecompressor(fmt, memlimit, filters, threads=threads, memlimit_threading=memlimit_threading)

            new_decoder(format)  # refuses bad arguments before any file is opened
        else:
            if memlimit is not None:
                raise ValueError(READ_ARGS_WHEN_WRITING)
            format = FORMAT_XZ if format is None else format
            self._compressor = LZMACompressor(format, check, preset, filters, threads=threads,
                                              block_size=block_size, memlimit_threading=memlimit_threading)

        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, binary_mode)
            self._close_fp = True
        elif hasattr(file, "read" if reading else "write"):
            self._fp = file
        else:
            raise TypeError(BAD_FILE)
        if reading:
            try:
                self._decoded = _Decoded(self._fp, format, new_decoder, threads != 1)
                self._buffer = io.BufferedReader(self._decoded, CHUNK)
            except BaseException:
                if self._close_fp:
                    self._fp.close()
                raise
        self._mode = _READING if reading else _WRITING

    # -- state

    @property
    def closed(self) -> bool:
        return self._mode == _CLOSED

    def _check_open(self) -> None:
        if self._mode == _CLOSED:
            raise ValueError(CLOSED)

    def _check_readable(self) -> None:
        self._check_open()
        if self._mode != _READING:
            raise io.UnsupportedOperation(NOT_READABLE)

    def _check_writable(self) -> None:
        self._check_open()
        if self._mode != _WRITING:
            raise io.UnsupportedOperation(NOT_WRITABLE)

    def close(self) -> None:
        """Ends the stream when writing, and closes the file if this object opened it."""
        if self._mode == _CLOSED:
            return
        try:
            if self._mode == _READING:
                self._buffer.close()
            elif self._compressor is not None:
                self._fp.write(self._compressor.flush())
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp, self._compressor, self._close_fp = None, None, False
                self._mode = _CLOSED

    @property
    def name(self) -> Any:
        self._check_open()
        return self._fp.name

    def fileno(self) -> int:
        self._check_open()
        fileno: int = self._fp.fileno()
        return fileno

    def readable(self) -> bool:
        self._check_open()
        return self._mode == _READING

    def writable(self) -> bool:
        self._check_open()
        return self._mode == _WRITING

    def seekable(self) -> bool:
        self._check_open()
        return self._mode == _READING and self._buffer.seekable()

    @property
    def progress(self) -> Tuple[int, int]:
        """(input, output) of the coder, from its workers with threads: when writing, the bytes it has taken in
        and the compressed bytes it has made; when reading, the compressed bytes it has taken in and the bytes
        it has made (ahead of the position), over every stream."""
        compressor = self._compressor
        self._check_open()
        if compressor is not None:
            return compressor.progress
        return self._decoded.progress()

    # -- reading

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        self._check_readable()
        return self._buffer.read1(size)

    def readinto(self, buffer: WriteableBuffer) -> int:
        self._check_readable()
        return self._buffer.readinto(buffer)

    def readinto1(self, buffer: WriteableBuffer) -> int:
        self._check_readable()
        return self._buffer.readinto1(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_readable()
        return self._buffer.readline(size)

    def peek(self, size: int = 0) -> bytes:
        """Bytes ahead of the position, without moving it: at least one unless at the end, maybe more."""
        self._check_readable()
        return self._buffer.peek(size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a position of the uncompressed data: forward by decompressing, backward by starting again
        from the beginning. Only for reading, from a file that can seek."""
        self._check_open()
        if self._mode != _READING:
            raise io.UnsupportedOperation(NOT_SEEKABLE)
        return self._buffer.seek(offset, whence)

    def tell(self) -> int:
        """The position in the uncompressed data."""
        self._check_open()
        return self._buffer.tell() if self._mode == _READING else self._pos

    # -- writing

    def write(self, data: ReadableBuffer) -> int:
        self._check_writable()
        assert self._compressor is not None
        with memoryview(data) as view:
            size = view.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += size
        return size

    def flush(self) -> None:
        """Passes what is written on to the file (the stream goes on: close() ends it)."""
        self._check_open()
        if self._mode == _WRITING and hasattr(self._fp, "flush"):
            self._fp.flush()


@overload
def open(file: _File, mode: _BinaryMode = "rb", *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None,
         encoding: None = None, errors: None = None, newline: None = None) -> LZMAFile: ...
@overload
def open(file: _File, mode: _TextMode, *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> io.TextIOWrapper: ...
@overload
def open(file: _File, mode: str, *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[LZMAFile, io.TextIOWrapper]: ...


def open(file: _File, mode: str = "rb", *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[LZMAFile, io.TextIOWrapper]:
    """Open a compressed file: an LZMAFile in binary modes ("rb" (default), "wb", "ab", "xb", or without
    the "b"), an io.TextIOWrapper over one in text modes ("rt", "wt", "at", "xt"), with `encoding`,
    `errors` and `newline` as for the built-in open(). The other arguments are those of LZMAFile."""
    text = isinstance(mode, str) and mode in _TEXT_MODES
    if not text:
        if not isinstance(mode, str) or mode not in _BINARY_MODES:
            raise ValueError(BAD_MODE % (mode,))
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError(TEXT_ARG_IN_BINARY_MODE % (name, mode))
    binary = LZMAFile(file, cast("_BinaryMode", _TEXT_MODES[mode] if text else mode),
                      format=format, check=check, preset=preset, filters=filters, threads=threads,
                      block_size=block_size, memlimit=memlimit, memlimit_threading=memlimit_threading)
    if not text:
        return binary
    if _text_encoding is not None:
        encoding = _text_encoding(encoding)
    try:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    except BaseException:
        binary.close()
        raise
