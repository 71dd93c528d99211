"""The file object: LZMAFile reads and writes compressed files as an io.BufferedIOBase; open() adds text modes."""
from __future__ import annotations

import builtins
import errno
import functools
import io
import operator
import os
import sys
import threading
from typing import (TYPE_CHECKING, Any, Callable, Iterator, List, Mapping, Optional, Sequence, TypeVar, Union,
                    cast, overload)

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
REENTRANT = "LZMAFile called from inside one of its own calls (by its file object or a signal handler)"
ENDED = "The stream is ended: close() failed to write all of it and may be called again"
WOULD_BLOCK = "The file would block: compressed bytes wait to be written"
NO_DATA_YET = "The compressed file has no data yet"
BAD_COUNT = "The file's write() returned %r for %d bytes"

# io.text_encoding (3.10 and later) makes the EncodingWarning of a missing encoding point at open()'s caller.
_text_encoding: Optional[Callable[[Optional[str]], str]] = getattr(io, "text_encoding", None)

_BINARY_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "a": "ab", "ab": "ab", "x": "xb", "xb": "xb"}
_TEXT_MODES = {"rt": "r", "wt": "w", "at": "a", "xt": "x"}
# _ENDING: writing, the stream ended by a close() that could not write all of it.
_READING, _WRITING, _ENDING, _CLOSED = "reading", "writing", "ending", "closed"
_BLOCKED = BlockingIOError(errno.EAGAIN, NO_DATA_YET)  # the failure of a read whose source has no data yet
_NO_LINES: Iterator[bytes] = iter(())

_Method = TypeVar("_Method", bound=Callable[..., Any])
_Bytes = Union[bytes, memoryview]


class _Decoded(io.RawIOBase):
    """The decompressed bytes of every stream in a binary file, for LZMAFile's buffer.

    Reads CHUNK bytes of the file at a time and never takes more output from the decoder than is asked
    for. Seeking backwards starts again from where the compressed data began.

    The buffer above loses what it has read in a call when the layer below raises, so nothing is raised to it:
    a failure (an exception of the source or the decoder, or _BLOCKED when the source has no data yet) is kept in
    `failure` and the call returns None, as a non-blocking file that has nothing more; LZMAFile raises it. The
    source's own failures leave every state here as it was, so reading again goes on where it stopped."""

    def __init__(self, fp: Any, format: int, new_decoder: Callable[[int], LZMADecompressor]) -> None:
        super().__init__()
        self._fp = fp
        self._format = format
        self._new_decoder = new_decoder
        seekable = getattr(fp, "seekable", None)
        self._seekable = bool(seekable and seekable())
        self._start = fp.tell() if self._seekable else 0
        self._size: Optional[int] = None  # decompressed size, once read to the end
        self.failure: Optional[BaseException] = None
        self._restart(new_decoder(format))

    def _restart(self, decoder: LZMADecompressor) -> None:
        self._decoder = decoder
        self._head = b""  # the first input bytes: they tell which container FORMAT_AUTO found
        self._kind: Optional[str] = None
        self._gap: Optional[_streams.Gap] = None  # the input after a stream, while it is being judged
        self._pending = b""  # input read for the next stream, not yet given to its decoder
        self._pos = 0
        self._ended = False
        # The stream cannot go on after the decoder or the container refused the input: the same exception again.
        self._broken: Optional[BaseException] = None

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def close(self) -> None:
        # Drops the decoder now, not when the last reference to this object goes: its worker threads and memory
        # are released at once.
        if not self.closed:
            del self._decoder
            self._fp = self._gap = self._broken = self.failure = None
        super().close()

    def readinto(self, buffer: WriteableBuffer) -> Optional[int]:
        with memoryview(buffer) as view, view.cast("B") as out:
            try:
                data = self._read(len(out))
            except Exception as exc:
                self.failure = exc
                return None
            if data is None:
                self.failure = _BLOCKED
                return None
            out[:len(data)] = data
        return len(data)

    def _read(self, size: int) -> Optional[bytes]:
        """At most `size` decompressed bytes (b"" at the end), or None while the source has no data yet."""
        if self._broken is not None:
            raise self._broken.with_traceback(None)
        while size > 0 and not self._ended:
            if self._decoder.eof:
                if not self._next_stream():
                    return None
                continue
            if self._decoder.needs_input:
                chunk = self._pending
                if chunk:
                    self._pending = b""
                else:
                    chunk = self._fp.read(CHUNK)
                    if chunk is None:
                        return None
                    if not chunk:
                        raise LZMAError(_streams.TRUNCATED)
                if len(self._head) < _streams.HEAD_SIZE:
                    self._head += chunk[:_streams.HEAD_SIZE - len(self._head)]
            else:
                chunk = b""  # the decoder still holds output: take it before giving more input
            try:
                out = self._decoder.decompress(chunk, size)
            except Exception as exc:
                self._broken = exc
                raise
            if out:
                self._pos += len(out)
                return out
        return b""

    def _next_stream(self) -> bool:
        """Reads on after the end of a stream to the start of the next one, or to the end; False while the source
        has no data yet."""
        if self._gap is None:
            if self._kind is None:
                self._kind = _streams.kind_of(self._format, self._head)
            self._gap = _streams.Gap(self._kind)
            rest = self._judge(self._decoder.unused_data) if self._decoder.unused_data else None
        else:
            rest = None
        while rest is None:
            data = self._fp.read(CHUNK)
            if data is None:
                return False
            rest = self._judge(data)
        self._gap = None
        if not rest:
            self._ended = True
            self._size = self._pos
            return True
        assert self._kind is not None
        try:
            self._decoder = self._new_decoder(_streams.next_format(self._kind))
        except Exception as exc:
            self._broken = exc
            raise
        self._pending = rest
        return True

    def _judge(self, data: bytes) -> Optional[bytes]:
        assert self._gap is not None
        try:
            return self._gap.feed(data)
        except Exception as exc:
            self._broken = exc
            raise

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """LZMAFile gives a position or an offset from the end, within the range of an offset; a failure is kept
        as for reading, and the position is where it stopped."""
        try:
            if whence == io.SEEK_END:
                if self._size is None and not self._skip(-1):
                    self.failure = _BLOCKED
                    return self._pos
                assert self._size is not None
                target = self._size + offset
            else:
                target = offset + (self._pos if whence == io.SEEK_CUR else 0)
            target = max(target, 0)  # before the start is the start, as past the end is the end
            if target < self._pos:
                decoder = self._new_decoder(self._format)
                self._fp.seek(self._start)
                self._restart(decoder)
            if not self._skip(target):
                self.failure = _BLOCKED
        except Exception as exc:
            self.failure = exc
        return self._pos

    def _skip(self, target: int) -> bool:
        """Decompresses and drops output up to position `target` (to the end when it is negative); False while
        the source has no data yet."""
        while target < 0 or self._pos < target:
            data = self._read(CHUNK if target < 0 else min(CHUNK, target - self._pos))
            if data is None:
                return False
            if not data:
                break
        return True

    def tell(self) -> int:
        return self._pos


def _serialised(method: _Method) -> _Method:
    """Runs `method` with the file's lock held (LZMAFile._enter)."""
    @functools.wraps(method)
    def call(self: LZMAFile, *args: Any, **kwargs: Any) -> Any:
        lock = self._enter()
        try:
            return method(self, *args, **kwargs)
        finally:
            self._busy = False
            lock.release()
    return cast(_Method, call)


def _after(data: _Bytes, count: int) -> _Bytes:
    """What is left of `data` once `count` bytes of it are written, without copying it."""
    if count == 0:
        return data
    return memoryview(data)[count:] if count < len(data) else b""


class LZMAFile(io.BufferedIOBase):
    """A compressed file, read or written as an io.BufferedIOBase of its uncompressed bytes.

    `file` is a path (str, bytes or os.PathLike) or a binary file object. `mode` is "r" (default), "w",
    "a" or "x", optionally with "b". Reading decodes every stream of .xz (and lzip) data, with the padding
    between them, as `xz -d` does; "a" adds a new stream at the end. `format`, `memlimit`, `filters` and
    `threads` (reading) and `format`, `check`, `preset`, `filters`, `threads` and `block_size` (writing) are
    those of LZMACompressor and LZMADecompressor; `format` defaults to FORMAT_AUTO for reading and FORMAT_XZ
    for writing.

    One object may be used from several threads: its calls run one at a time. Every compressed byte reaches the
    file in order or the call raises: when the file's write() fails, what it did not take is kept and written
    first by the next write(), flush() or close(); a non-blocking file is treated as the io module describes."""

    def __init__(self, file: _File, mode: _BinaryMode = "r", *, format: Optional[int] = None, check: int = -1,
                 preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
                 memlimit: Optional[int] = None) -> None:
        self._mode = _CLOSED
        self._lock = threading.RLock()
        self._busy = False  # a call holds the lock: see _enter
        self._fp: Any = None
        self._close_fp = False
        self._pos = 0
        self._lines = _NO_LINES  # lines read ahead for readline(): see "reading" below
        self._held = b""  # read by a call that then failed: handed out first
        self._unwritten: _Bytes = b""  # compressed bytes that the file has yet to take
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
                return LZMADecompressor(fmt, memlimit, filters, threads=threads)

            new_decoder(format)  # refuses bad arguments before any file is opened
        else:
            if memlimit is not None:
                raise ValueError(READ_ARGS_WHEN_WRITING)
            format = FORMAT_XZ if format is None else format
            self._compressor = LZMACompressor(format, check, preset, filters, threads=threads,
                                              block_size=block_size)

        if isinstance(file, (str, bytes, os.PathLike)):
            # Unbuffered: a buffered file that fails part way through a write cannot say how much of it it wrote.
            self._fp = builtins.open(file, binary_mode, buffering=0)
            self._close_fp = True
        elif hasattr(file, "read" if reading else "write"):
            self._fp = file
        else:
            raise TypeError(BAD_FILE)
        # A raw file's write() returns None when it would block; other file objects may return None for all.
        self._raw_sink = isinstance(self._fp, io.RawIOBase)
        if reading:
            try:
                self._raw = _Decoded(self._fp, format, new_decoder)
                self._buffer = io.BufferedReader(self._raw, CHUNK)
            except BaseException:
                if self._close_fp:
                    self._fp.close()
                raise
        self._mode = _READING if reading else _WRITING

    # -- state

    def _enter(self) -> Any:
        """Takes the file's lock, as buffered files do, and returns it; the caller clears `_busy` and releases it.
        A call from inside one (the file object's own read() or write(), a signal handler) is refused rather than
        left waiting for ever or let in to interleave."""
        lock = self._lock
        lock.acquire()
        if self._busy:
            lock.release()
            raise RuntimeError(REENTRANT)
        self._busy = True
        return lock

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
        if self._mode == _ENDING:
            raise ValueError(ENDED)
        if self._mode != _WRITING:
            raise io.UnsupportedOperation(NOT_WRITABLE)

    @_serialised
    def close(self) -> None:
        """Ends the stream when writing, and closes the file if this object opened it. The coder is released at
        once. When the file fails to take the end of the stream, close() raises and may be called again to write
        what is left; the object stays open until then (or until it is dropped, which writes nothing more)."""
        if self._mode == _CLOSED:
            return
        if self._mode == _READING:
            try:
                self._buffer.close()
            finally:
                self._release()
            return
        if self._mode == _WRITING:
            compressor, self._compressor = self._compressor, None
            assert compressor is not None
            self._mode = _ENDING
            try:
                self._unwritten = _joined(self._unwritten, compressor.flush())
            except BaseException:
                self._release()  # the stream cannot be ended
                raise
        self._write_out()
        self._release()

    def _release(self) -> None:
        fp, close_fp = self._fp, self._close_fp
        self._fp, self._compressor, self._close_fp = None, None, False
        self._unwritten = self._held = b""
        self._lines = _NO_LINES
        self._mode = _CLOSED
        if close_fp:
            fp.close()

    def __del__(self) -> None:
        mode = getattr(self, "_mode", _CLOSED)
        if mode == _CLOSED:
            return
        if mode == _ENDING:
            # close() failed and said so: the end of the stream is not written long after, to a file that may be
            # in other use by now.
            self._release()
        else:
            self.close()

    @property
    @_serialised
    def name(self) -> Any:
        self._check_open()
        return self._fp.name

    @_serialised
    def fileno(self) -> int:
        self._check_open()
        fileno: int = self._fp.fileno()
        return fileno

    def readable(self) -> bool:
        self._check_open()
        return self._mode == _READING

    def writable(self) -> bool:
        self._check_open()
        return self._mode in (_WRITING, _ENDING)

    @_serialised
    def seekable(self) -> bool:
        self._check_open()
        return self._mode == _READING and self._buffer.seekable()

    # -- reading
    #
    # Bytes that a call has taken from the buffer but not handed out wait in front of the buffer: `_lines`, whole
    # lines that iteration and readline() hand out one by one without taking the lock (next() on a list iterator
    # is one step of the interpreter, so two threads never get the same line), then `_held`, bytes read by a call
    # that then failed. Every other call first turns `_lines` into `_held` (_unload).

    #
    # A call that cannot complete keeps what it read in `_held` and raises what stopped it, never from a variable:
    # a frame that holds the exception it raised forms a cycle with the exception's traceback, and whatever the
    # frames hold (what was read) would stay alive until the garbage collector runs.

    def _blocked(self) -> bool:
        """Whether the buffer's last call stopped because the source has no data yet (then forgotten)."""
        if self._raw.failure is _BLOCKED:
            self._raw.failure = None
            return True
        return False

    def _failure(self) -> BaseException:
        """What stopped the buffer's last call, taken: the source's or the decoder's exception, else
        BlockingIOError (the source has no data yet)."""
        failure, self._raw.failure = self._raw.failure, None
        return _no_data_yet() if failure is None or failure is _BLOCKED else failure

    def _unload(self) -> None:
        lines, self._lines = self._lines, _NO_LINES
        rest = list(lines)  # one step: a line that __next__ takes meanwhile is not taken here too
        if rest:
            self._held = b"".join(rest) + self._held

    def _take_held(self, size: Optional[int]) -> bytes:
        held = self._held
        limit = len(held) if size is None or size < 0 else size
        self._held = held[limit:]
        return held[:limit]

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` bytes (all to the end when negative or None). From a source that has no data yet: what
        is there, or None when nothing is."""
        lock = self._enter()  # as _serialised does, with one call less for every read
        try:
            if self._mode is not _READING:
                self._check_readable()
            if self._lines is not _NO_LINES:
                self._unload()
            if self._held:
                return self._read_held(size)
            data = self._buffer.read(size)
            if self._raw.failure is None:
                return data
            return self._read_failed(data)
        finally:
            self._busy = False
            lock.release()

    def _read_held(self, size: Optional[int]) -> bytes:
        held = self._held
        limit = -1 if size is None else operator.index(size)
        if 0 <= limit <= len(held):
            return self._take_held(limit)
        self._held = b""
        data = self._buffer.read(limit if limit < 0 else limit - len(held))
        if self._raw.failure is None:
            return held + data
        return self._read_failed(held + (data or b""))

    def _read_failed(self, data: Optional[bytes]) -> bytes:
        if self._blocked():
            return cast(bytes, data or None)  # nothing yet: None, as buffered files say
        self._held = (data or b"") + self._held
        raise self._failure()

    @_serialised
    def read1(self, size: int = -1) -> bytes:
        self._check_readable()
        self._unload()
        if self._held:
            return self._take_held(size)
        data = self._buffer.read1(size)
        if self._raw.failure is None or self._blocked() and data:
            return data
        self._held = data + self._held
        raise self._failure()

    @_serialised
    def readinto(self, buffer: WriteableBuffer) -> int:
        self._check_readable()
        self._unload()
        if self._held:
            return self._readinto_held(buffer, self._buffer.readinto)
        count = self._buffer.readinto(buffer)
        if self._raw.failure is None:
            return count
        return self._readinto_failed(buffer, 0, count)

    @_serialised
    def readinto1(self, buffer: WriteableBuffer) -> int:
        self._check_readable()
        self._unload()
        if self._held:
            return self._readinto_held(buffer, None)
        count = self._buffer.readinto1(buffer)
        if self._raw.failure is None:
            return count
        return self._readinto_failed(buffer, 0, count)

    def _readinto_held(self, buffer: WriteableBuffer, more: Optional[Callable[[Any], Optional[int]]]) -> int:
        """readinto() and readinto1() when bytes are held: those first, then (readinto) the rest of the buffer."""
        with memoryview(buffer) as view, view.cast("B") as out:
            given = self._take_held(len(out))
            out[:len(given)] = given
            if more is None or len(given) == len(out):
                return len(given)
            with out[len(given):] as rest:
                count = more(rest)
            if self._raw.failure is None:
                return len(given) + (count or 0)
            return self._readinto_failed(out, len(given), count)

    def _readinto_failed(self, buffer: WriteableBuffer, given: int, count: Optional[int]) -> int:
        total = given + (count or 0)
        if self._blocked():
            return cast(int, total or None)  # nothing yet: None, as buffered files say
        with memoryview(buffer) as view, view.cast("B") as out:
            self._held = bytes(out[:total]) + self._held
        raise self._failure()

    def readline(self, size: Optional[int] = -1) -> bytes:
        if size == -1:
            line = next(self._lines, None)
            if line is not None:
                return line
        return self._readline(size)

    def __next__(self) -> bytes:
        line = next(self._lines, None)
        if line is None:
            line = self._readline(-1)
            if not line:
                raise StopIteration
        return line

    @_serialised
    def _readline(self, size: Optional[int]) -> bytes:
        return self._readline_unlocked(size)

    def _readline_unlocked(self, size: Optional[int]) -> bytes:
        self._check_readable()
        limit = -1 if size is None else operator.index(size)
        if limit < 0:
            line = next(self._lines, None)  # another thread may have read more lines meanwhile
            if line is not None:
                return line
        else:
            self._unload()
        if self._held:
            return self._readline_held(limit)
        if limit >= 0:
            return self._readline_buffered(b"", limit)
        # Whole lines of what the buffer holds, and of at least one more fill of it.
        lines = self._buffer.readlines(CHUNK)
        if self._raw.failure is None:
            self._lines = iter(lines)
            return next(self._lines, b"")
        self._held = b"".join(lines)  # their ends may fall anywhere now
        if not self._blocked():
            raise self._failure()
        return self._readline_held(limit)

    def _readline_held(self, size: int) -> bytes:
        held = self._held
        end = held.find(b"\n", 0, size if size >= 0 else len(held))
        if end >= 0 or 0 <= size <= len(held):
            return self._take_held(end + 1 if end >= 0 else size)
        self._held = b""
        return self._readline_buffered(held, size - len(held) if size >= 0 else -1)

    def _readline_buffered(self, start: bytes, size: int) -> bytes:
        """`start` and the rest of its line from the buffer, with at most `size` more bytes when not negative."""
        line = start + self._buffer.readline(size)
        if self._raw.failure is None or self._blocked() and (line.endswith(b"\n") or len(line) - len(start) == size):
            return line
        self._held = line + self._held
        raise self._failure()

    @_serialised
    def readlines(self, hint: Optional[int] = -1) -> List[bytes]:
        limit = -1 if hint is None else operator.index(hint)
        lines: List[bytes] = []
        total = 0
        while limit <= 0 or total <= limit:
            try:
                line = self._readline_unlocked(-1)
            except BaseException:
                self._unload()
                self._held = b"".join(lines) + self._held  # no line is lost with the call
                raise
            if not line:
                break
            lines.append(line)
            total += len(line)
        return lines

    @_serialised
    def peek(self, size: int = 0) -> bytes:
        """Bytes ahead of the position, without moving it: at least one unless at the end, maybe more."""
        self._check_readable()
        self._unload()
        if self._held:
            return self._held
        data = self._buffer.peek(size)
        if self._raw.failure is None or self._blocked() and data:
            return data
        raise self._failure()

    @_serialised
    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a position of the uncompressed data: forward by decompressing, backward by starting again
        from the beginning; positions before the start stop at the start, and past the end at the end. Only for
        reading, from a file that can seek."""
        self._check_open()
        if self._mode != _READING:
            raise io.UnsupportedOperation(NOT_SEEKABLE)
        offset, whence = operator.index(offset), operator.index(whence)
        if whence not in (io.SEEK_SET, io.SEEK_CUR, io.SEEK_END):
            raise ValueError(BAD_WHENCE % (whence,))
        self._unload()
        held, self._held = self._held, b""
        start = self._buffer.tell() - len(held)
        if whence == io.SEEK_CUR:
            offset += start
            whence = io.SEEK_SET
        if held and whence == io.SEEK_SET and start <= offset <= start + len(held):
            self._held = held[offset - start:]
            return offset
        # The buffer takes offsets of the platform's range only.
        if whence == io.SEEK_SET:
            pos = self._buffer.seek(min(max(offset, 0), sys.maxsize))
        else:
            pos = self._buffer.seek(min(max(offset, -sys.maxsize), 0), io.SEEK_END)
        if self._raw.failure is not None:
            raise self._failure()
        return pos

    @_serialised
    def tell(self) -> int:
        """The position in the uncompressed data."""
        self._check_open()
        if self._mode != _READING:
            return self._pos
        self._unload()
        return self._buffer.tell() - len(self._held)

    # -- writing

    def write(self, data: ReadableBuffer) -> int:
        """Compresses `data`; returns its length. The compressed bytes go to the file as the compressor hands them
        out. When the file's write() raises, `data` has still been taken (do not write it again): its compressed
        bytes wait with those the file did not take, and go out first on the next call. From a non-blocking file,
        BlockingIOError with characters_written 0 when earlier bytes still wait (`data` not taken)."""
        lock = self._enter()  # as _serialised does, with one call less for every write
        try:
            return self._write(data)
        finally:
            self._busy = False
            lock.release()

    def _write(self, data: ReadableBuffer) -> int:
        if self._mode is not _WRITING:
            self._check_writable()
        with memoryview(data) as view:
            size = view.nbytes
        failed: Optional[Exception] = None
        if self._unwritten:
            try:
                drained = self._drain()
            except Exception as exc:
                failed = exc
            else:
                if not drained:
                    raise BlockingIOError(errno.EAGAIN, WOULD_BLOCK, 0)
        assert self._compressor is not None
        out = self._compressor.compress(data)
        self._pos += size
        if failed is not None:
            self._unwritten = _joined(self._unwritten, out)
            try:
                raise failed
            finally:
                failed = None  # see "reading": no cycle through this frame
        if out:
            self._unwritten = out
            self._drain()
        return size

    def _drain(self) -> bool:
        """Writes the compressed bytes that the file has yet to take, in order, until it has taken them all (True)
        or would block (False); raises what the file's write() raises. What is not written stays for later."""
        data = self._unwritten
        try:
            while data:
                try:
                    count = self._fp.write(data)
                except BlockingIOError as exc:
                    data = _after(data, _taken(exc, len(data)))
                    return False
                if count is None:
                    if self._raw_sink:
                        return False
                    count = len(data)  # a file object that returns nothing for a whole write
                elif isinstance(count, bool) or not isinstance(count, int):
                    count = len(data)
                elif not 0 < count <= len(data):
                    raise OSError(BAD_COUNT % (count, len(data)))
                data = _after(data, count)
            return True
        finally:
            self._unwritten = data

    def _write_out(self) -> None:
        if self._unwritten and not self._drain():
            raise BlockingIOError(errno.EAGAIN, WOULD_BLOCK, 0)

    @_serialised
    def flush(self) -> None:
        """Passes what is written on to the file (the stream goes on: close() ends it): first the compressed bytes
        that the file has not taken yet."""
        self._check_open()
        if self._mode in (_WRITING, _ENDING):
            self._write_out()
            if hasattr(self._fp, "flush"):
                self._fp.flush()


def _joined(first: _Bytes, second: bytes) -> _Bytes:
    return b"".join((first, second)) if first else second


def _taken(error: BlockingIOError, limit: int) -> int:
    """How much of a write a non-blocking file took before it would block."""
    count = getattr(error, "characters_written", 0)
    return count if isinstance(count, int) and 0 <= count <= limit else 0


def _no_data_yet() -> BlockingIOError:
    return BlockingIOError(errno.EAGAIN, NO_DATA_YET)


@overload
def open(file: _File, mode: _BinaryMode = "rb", *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None,
         encoding: None = None, errors: None = None, newline: None = None) -> LZMAFile: ...
@overload
def open(file: _File, mode: _TextMode, *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> io.TextIOWrapper: ...
@overload
def open(file: _File, mode: str, *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[LZMAFile, io.TextIOWrapper]: ...


def open(file: _File, mode: str = "rb", *, format: Optional[int] = None, check: int = -1,
         preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
         memlimit: Optional[int] = None,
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
                      block_size=block_size, memlimit=memlimit)
    if not text:
        return binary
    if _text_encoding is not None:
        encoding = _text_encoding(encoding)
    try:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    except BaseException:
        binary.close()
        raise
