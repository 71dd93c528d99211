"""The file object: LZMAFile reads and writes compressed files as an io.BufferedIOBase; open() adds text modes."""
from __future__ import annotations

import builtins
import errno
import functools
import io
import operator
import os
import threading
from typing import (TYPE_CHECKING, Any, Callable, Iterator, List, Mapping, Optional, Sequence, Tuple, TypeVar,
                    Union, cast, overload)

from . import _streams
from ._blocks import BlockReader, ThreadedRun
from ._coders import compressor_for, decompressor_for
from ._index import XzIndex, read_index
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
BAD_MODE = "mode must be 'r', 'rb', 'w', 'wb', 'a', 'ab', 'x' or 'xb', not %r"
BAD_OPEN_MODE = ("mode must be 'r', 'rb', 'w', 'wb', 'a', 'ab', 'x' or 'xb', or a text mode 'rt', 'wt', 'at' or 'xt', "
                 "not %r")
TEXT_MODE_IN_LZMAFILE = BAD_MODE + " (text modes are open()'s)"
MODE_NOT_STR = "mode must be a str, not %s"
TEXT_FILE = "file must be a binary file object (of bytes), not a text file (%s)"
BAD_FILE = "file must be a str, bytes or os.PathLike object, or a binary file object with read() or write()"
WRITE_ARGS_WHEN_READING = "check, preset and block_size apply when writing, not when reading"
READ_ARGS_WHEN_WRITING = "memlimit applies when reading, not when writing"
TEXT_ARG_IN_BINARY_MODE = "Argument %r is for text modes only, not for mode %r"
REENTRANT = "LZMAFile called from inside one of its own calls (by its file object or a signal handler)"
ENDED = "The stream is ended: close() failed to write all of it and may be called again"
WOULD_BLOCK = "The file would block: compressed bytes wait to be written"
NO_DATA_YET = "The compressed file has no data yet"
UNSEEKABLE = "File or stream is not seekable."
READ_ONLY_BUFFER = "readinto() needs a writable buffer"
BAD_COUNT = "The file's write() returned %r for %d bytes"

# io.text_encoding (3.10 and later) makes the EncodingWarning of a missing encoding point at open()'s caller.
_text_encoding: Optional[Callable[[Optional[str]], str]] = getattr(io, "text_encoding", None)

_BINARY_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "a": "ab", "ab": "ab", "x": "xb", "xb": "xb"}
_TEXT_MODES = {"rt": "r", "wt": "w", "at": "a", "xt": "x"}
# _ENDING: writing, the stream ended by a close() that could not write all of it.
_READING, _WRITING, _ENDING, _CLOSED = "reading", "writing", "ending", "closed"
_NO_LINES: Iterator[bytes] = iter(())

_Method = TypeVar("_Method", bound=Callable[..., Any])
_Bytes = Union[bytes, memoryview]


class _Decoded:
    """The decompressed bytes of every stream in a binary file, for LZMAFile's reading buffer.

    Reads CHUNK bytes of the file at a time (THREADED_CHUNK with threads) and never takes more output from the
    decoder than is asked for.
    Seeking backwards starts again from where the compressed data began, unless the file is .xz data with an
    index of more than one block (`indexed`: the reader's arguments allow the block decoder): then seeks, and
    the reading after them, go through the index a block at a time (BlockReader), and the size comes from the
    index. With threads, reading on past the end of the block a seek landed in goes on through a threaded stream
    decoder (ThreadedRun) until the next seek. The index is read at the first seek or size query, the file's
    position kept. A failure of the file (an exception, or nothing yet from a non-blocking one) leaves every state
    here as it was, so reading again goes on where it stopped; once the decoder or the container has refused the
    input, reading raises that again."""

    def __init__(self, fp: Any, format: int, new_decoder: Callable[[int], LZMADecompressor], threaded: bool,
                 indexed: bool = False) -> None:
        self._fp = fp
        self._read_piece = getattr(fp, "read1", fp.read) if threaded else fp.read
        self._piece = THREADED_CHUNK if threaded else CHUNK
        self._threaded = threaded
        self._format = format
        self._new_decoder = new_decoder
        seekable = getattr(fp, "seekable", None)
        self.seekable = bool(seekable and seekable())
        self._start = fp.tell() if self.seekable else 0
        self.length: Optional[int] = None  # decompressed size, once read to the end (or from the index)
        # An index may be looked for (.xz data from where the file stood to its end), and once found, the reader
        # of its blocks that reading goes through from the first seek that leaves the block being decoded.
        self._may_index = indexed and self.seekable
        self._index: Optional[XzIndex] = None
        self._blocks: Optional[BlockReader] = None
        self._run: Optional[ThreadedRun] = None  # with threads: reading on after a seek, past the block it landed in
        self._restart(new_decoder(format))

    def _restart(self, decoder: LZMADecompressor) -> None:
        self._decoder = decoder
        # The decoder with the progress of the streams before its own, replaced as one for readers on other
        # threads.
        self._progress_base: Tuple[Optional[LZMADecompressor], Tuple[int, int]] = (decoder, (0, 0))
        self._head = b""  # the first input bytes: they tell which container FORMAT_AUTO found
        self._kind: Optional[str] = None
        self._gap: Optional[_streams.Gap] = None  # the input after a stream, while it is being judged
        self._pending = b""  # input read for the next stream, not yet given to its decoder
        self.pos = 0
        self._ended = False
        self._broken: Optional[BaseException] = None
        self._short_of_memory: Optional[MemoryError] = None  # the decoder's last call failed for want of memory

    def close(self) -> None:
        # Drops the decoder now, not when the last reference to this object goes: its worker threads and memory
        # are released at once.
        self._end_run()
        self._progress_base = (None, self.progress())
        self._blocks = None
        del self._decoder
        self._broken = self._short_of_memory = self._fp = self._gap = None

    def read(self, size: int) -> Optional[bytes]:
        """At most `size` decompressed bytes (b"" at the end), or None while the file has no data yet."""
        if self._blocks is not None:
            try:
                return self._read_indexed(self._blocks, size)
            except BlockingIOError:
                return None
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
                    chunk = self._read_piece(self._piece)
                    if chunk is None:
                        return None
                    if not chunk:
                        raise LZMAError(_streams.TRUNCATED)
                    if isinstance(chunk, str):
                        raise TypeError(TEXT_FILE % type(self._fp).__name__)
            else:
                chunk = b""  # the decoder still holds output: take it before giving more input
            try:
                out = self._decoder.decompress(chunk, size)
            except MemoryError as exc:
                if self._decoder.eof or self._short_of_memory is not None:
                    self._broken = self._short_of_memory or exc  # what the stream ended with is lost
                    raise
                # The decoder may be as it was: the input goes in again. Else the next call says it cannot go on.
                self._pending, self._short_of_memory = chunk, exc
                raise
            except Exception as exc:
                self._broken = self._short_of_memory or exc
                if self._short_of_memory is None:
                    raise
                raise self._broken from None  # it cannot go on for want of memory: say that, not how it noticed
            self._short_of_memory = None
            if len(self._head) < _streams.HEAD_SIZE:
                self._head += chunk[:_streams.HEAD_SIZE - len(self._head)]
            if out:
                self.pos += len(out)
                return out
        return b""

    def _read_indexed(self, blocks: BlockReader, size: int) -> bytes:
        """read() after a seek through the index: from the block reader, or with threads from a threaded run once
        the reader has read a block to its end."""
        while True:
            run = self._run
            if run is not None:
                try:
                    out = run.read(size)
                finally:
                    self.pos = run.position
                    if not run.active:  # ended, checked, or failed: the block reader goes on from here
                        self._end_run()
                if out:
                    return out
                continue
            behind = blocks.position != self.pos  # where a run ended
            if self._threaded and self.pos < blocks.size and (behind or blocks.end_block()) and self._start_run():
                continue
            if behind:
                blocks.seek(self.pos)
            try:
                return blocks.read(size)
            finally:
                self.pos = blocks.position

    def _start_run(self) -> bool:
        """Starts a threaded run at the position; False when it is not a block's start (after a failure), its block
        is not one a run takes, or no threaded decoder can be made for want of memory: the block reader goes on."""
        assert self._index is not None
        block = self._index.find_block(self.pos)
        if block is None or block.uncompressed_offset != self.pos:
            return False
        try:
            run = ThreadedRun(self._fp, self._index, block, lambda: self._new_decoder(FORMAT_XZ))
        except MemoryError:
            return False
        if not run.active:
            return False
        self._run = run
        return True

    def _end_run(self) -> None:
        """Drops the threaded run, its threads and memory at once; its progress stays counted."""
        run = self._run
        if run is not None:
            run.close()
            _, (done_in, done_out) = self._progress_base
            run_in, run_out = run.progress
            self._progress_base = (None, (done_in + run_in, done_out + run_out))
            self._run = None

    def _next_stream(self) -> bool:
        """Reads on after the end of a stream to the start of the next one, or to the end; False while the file
        has no data yet."""
        if self._gap is None:
            if self._kind is None:
                self._kind = _streams.kind_of(self._format, self._head)
            self._gap = _streams.Gap(self._kind)
            rest = self._judge(self._decoder.unused_data) if self._decoder.unused_data else None
        else:
            rest = None
        while rest is None:
            data = self._read_piece(self._piece)
            if data is None:
                return False
            rest = self._judge(data)
        self._gap = None
        if not rest:
            self._ended = True
            self.length = self.pos
            return True
        assert self._kind is not None
        ended = self.progress()
        try:
            self._decoder = self._new_decoder(_streams.next_format(self._kind))
        except Exception as exc:
            self._broken = exc
            raise
        self._progress_base = (self._decoder, ended)
        self._pending = rest
        return True

    def progress(self) -> Tuple[int, int]:
        """The compressed bytes the decoders have taken in and the bytes they have made, over every stream."""
        decoder, (done_in, done_out) = self._progress_base
        if decoder is None:
            for part in (self._blocks, self._run):
                if part is not None:
                    now_in, now_out = part.progress
                    done_in, done_out = done_in + now_in, done_out + now_out
            return done_in, done_out
        now_in, now_out = decoder.progress
        return done_in + now_in, done_out + now_out

    def _judge(self, data: bytes) -> Optional[bytes]:
        assert self._gap is not None
        try:
            return self._gap.feed(data)
        except Exception as exc:
            self._broken = exc
            raise

    def _usable_index(self) -> Optional[XzIndex]:
        """The file's index, read the first time: None when there is none to seek with (not .xz data, a damaged
        index, one block only), and reading goes on as without one."""
        if self._may_index:
            here = self._fp.tell()
            try:
                self._fp.seek(self._start)  # the index is read from the data's start to the file's end
                index: Optional[XzIndex] = read_index(self._fp)
            except Exception:
                # Damaged, or a file that fails or has no data yet: reading goes on without it (and meets the
                # file's failures itself), rather than trying a whole index again at every seek.
                index = None
            finally:
                self._fp.seek(here)  # where the sequential decoder goes on reading
            self._may_index = False
            if index is not None and index.block_count > 1:
                self._index = index
                self.length = index.uncompressed_size
        return self._index

    def size_from_index(self) -> None:
        """Takes the decompressed size from the index, when there is one to use."""
        self._usable_index()

    def _to_blocks(self, index: XzIndex, target: int) -> None:
        """Reads on through the block reader from `target` (the end at most): the sequential decoder is dropped."""
        target = min(target, index.uncompressed_size)
        self._end_run()
        if self._blocks is None:
            self._progress_base = (None, self.progress())
            self._blocks = BlockReader(self._fp, index)
            self._decoder = cast(LZMADecompressor, None)  # its memory and threads go now
            self._pending = b""
            self._broken = self._short_of_memory = self._gap = None
        try:
            self._blocks.seek(target)
        finally:
            self.pos = self._blocks.position

    def find_length(self) -> Optional[int]:
        """The decompressed size, reading to the end to find it; None while the file has no data yet."""
        if self.length is None and not self.skip(-1):
            return None
        return self.length

    def seek(self, target: int) -> bool:
        """Moves to position `target` (or to the end, before it); False while the file has no data yet."""
        index = self._usable_index()
        if index is not None:
            # In the block being decoded and ahead, decoding on costs less than starting the block again.
            here, there = index.find_block(self.pos), index.find_block(target)
            if self._blocks is not None or target < self.pos or here != there:
                try:
                    self._to_blocks(index, target)
                except BlockingIOError:
                    return False  # the position is where the block reader stands; seeking again goes on
                return True
        if target < self.pos:
            decoder = self._new_decoder(self._format)
            self._fp.seek(self._start)
            self._restart(decoder)
        return self.skip(target)

    def skip(self, target: int) -> bool:
        """Decompresses and drops output up to position `target` (to the end when it is negative); False while
        the file has no data yet."""
        while target < 0 or self.pos < target:
            data = self.read(CHUNK if target < 0 else min(CHUNK, target - self.pos))
            if data is None:
                return False
            if not data:
                break
        return True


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


def _written(pending: List[_Bytes], count: int) -> None:
    """Drops the `count` bytes of the first of `pending` that the file took, without copying the rest."""
    if count >= len(pending[0]):
        del pending[0]
    elif count:
        pending[0] = memoryview(pending[0])[count:]


class LZMAFile(io.BufferedIOBase):
    """A compressed file, read or written as an io.BufferedIOBase of its uncompressed bytes.

    `file` is a path (str, bytes or os.PathLike) or a binary file object. `mode` is "r" (default), "w",
    "a" or "x", optionally with "b". Reading decodes every stream of .xz (and lzip) data, with the padding
    between them, as `xz -d` does; "a" adds a new stream at the end. `format`, `memlimit`, `filters`,
    `threads` and `memlimit_threading` (reading) and `format`, `check`, `preset`, `filters`, `threads`,
    `block_size` and `memlimit_threading` (writing) are those of LZMACompressor and LZMADecompressor; `format`
    defaults to FORMAT_AUTO for reading and FORMAT_XZ for writing. `progress` tells how far the coder has got.

    One object may be used from several threads: its calls run one at a time. Every compressed byte reaches the
    file in order or the call raises: when the file's write() fails, what it did not take is kept and written
    first by the next write(), flush() or close(); a non-blocking file is treated as the io module describes."""

    def __init__(self, file: _File, mode: _BinaryMode = "r", *, format: Optional[int] = None, check: int = -1,
                 preset: Optional[int] = None, filters: _FilterChain = None, threads: int = 1, block_size: int = 0,
                 memlimit: Optional[int] = None, memlimit_threading: Optional[int] = None) -> None:
        self._mode = _CLOSED
        self._lock = threading.RLock()
        self._busy = False  # a call holds the lock: see _enter
        self._fp: Any = None
        self._close_fp = False
        self._pos = 0
        self._lines = _NO_LINES  # decompressed, not handed out yet: see "reading" below
        self._buf, self._at = b"", 0
        self._unwritten: List[_Bytes] = []  # compressed bytes that the file has yet to take, in order
        self._ended_progress = (0, 0)  # the coder's progress when close() ended the stream
        self._coder_failed = False  # a compress() call raised (an interrupt, no memory): the stream cannot end
        if not isinstance(mode, str):
            raise TypeError(MODE_NOT_STR % type(mode).__name__)
        binary_mode = _BINARY_MODES.get(mode)
        if binary_mode is None:
            raise ValueError((TEXT_MODE_IN_LZMAFILE if mode in _TEXT_MODES else BAD_MODE) % (mode,))
        reading = binary_mode == "rb"
        self._compressor: Optional[LZMACompressor] = None
        if reading:
            if check != -1 or preset is not None or block_size != 0:
                raise ValueError(WRITE_ARGS_WHEN_READING)
            format = FORMAT_AUTO if format is None else format

            decoder_class = decompressor_for(filters)

            def new_decoder(fmt: int) -> LZMADecompressor:
                return decoder_class(fmt, memlimit, filters, threads=threads, memlimit_threading=memlimit_threading)

            new_decoder(format)  # refuses bad arguments before any file is opened
        else:
            if memlimit is not None:
                raise ValueError(READ_ARGS_WHEN_WRITING)
            format = FORMAT_XZ if format is None else format
            self._compressor = compressor_for(filters)(format, check, preset, filters, threads=threads,
                                                       block_size=block_size, memlimit_threading=memlimit_threading)

        if isinstance(file, (str, bytes, os.PathLike)):
            # Unbuffered: a buffered file that fails part way through a write cannot say how much of it it wrote.
            self._fp = builtins.open(file, binary_mode, buffering=0)
            self._close_fp = True
        elif isinstance(file, io.TextIOBase):
            raise TypeError(TEXT_FILE % type(file).__name__)
        elif hasattr(file, "read" if reading else "write"):
            self._fp = file
        else:
            raise TypeError(BAD_FILE)
        # A raw file's write() returns None when it would block; other file objects may return None for all.
        self._raw_sink = isinstance(self._fp, io.RawIOBase)
        if reading:
            try:
                # The block reader decodes without a memory limit or a raw filter chain.
                indexed = memlimit is None and filters is None and format in (FORMAT_AUTO, FORMAT_XZ)
                self._source = _Decoded(self._fp, format, new_decoder, threads != 1, indexed)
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
            self._source.close()
            self._release()
            return
        if self._mode == _WRITING:
            compressor, self._compressor = self._compressor, None
            assert compressor is not None
            self._mode = _ENDING
            try:
                tail = compressor.flush()
                self._ended_progress = compressor.progress
                if tail:
                    self._unwritten.append(tail)
            except BaseException:
                self._release()  # the stream cannot be ended
                raise
        self._write_out()
        self._release()

    def _release(self) -> None:
        fp, close_fp = self._fp, self._close_fp
        self._fp, self._compressor, self._close_fp = None, None, False
        self._unwritten, self._buf, self._lines = [], b"", _NO_LINES
        self._mode = _CLOSED
        if close_fp:
            fp.close()

    def __del__(self) -> None:
        mode = getattr(self, "_mode", _CLOSED)
        if mode == _CLOSED:
            return
        if mode == _ENDING or self._coder_failed:
            # close() failed and said so, or a write did: the end of the stream is not written long after, to a
            # file that may be in other use by now.
            self._release()
        else:
            self.close()

    def __exit__(self, *exc_info: Any) -> None:
        if exc_info[0] is not None and self._coder_failed:
            # The exception that stopped the block is the one to see (a KeyboardInterrupt out of a threaded
            # write), not close()'s word that the stream it broke cannot be ended.
            self._abandon()
        else:
            self.close()

    @_serialised
    def _abandon(self) -> None:
        if self._mode != _CLOSED:
            self._release()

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
        return self._mode == _READING and self._source.seekable

    @property
    def progress(self) -> Tuple[int, int]:
        """(input, output) of the coder, from its workers with threads: when writing, the bytes it has taken in
        and the compressed bytes it has made; when reading, the compressed bytes it has taken in and the bytes
        it has made (ahead of the position), over every stream. Other threads may read it during a call."""
        compressor = self._compressor
        self._check_open()
        if compressor is not None:
            return compressor.progress
        if self._mode == _ENDING:
            return self._ended_progress
        return self._source.progress()

    # -- reading
    #
    # The decompressed bytes that the file object has read and not handed out are, in order: `_lines`, whole lines
    # that iteration and readline() hand out one by one without taking the lock (next() on a list iterator is one
    # step of the interpreter, so two threads never get the same line), then `_buf[_at:]`. A call changes them
    # only once what it needs is in hand, so one that fails (the file's exception, or BlockingIOError when a
    # non-blocking file has no data yet) loses nothing. Calls other than readline() first put the lines back
    # into the buffer (_unload).

    def _unload(self) -> None:
        lines, self._lines = self._lines, _NO_LINES
        rest = list(lines)  # one step: a line that __next__ takes meanwhile is not taken here too
        if rest:
            rest.append(self._buf[self._at:])
            self._buf, self._at = b"".join(rest), 0

    def _keep(self, pieces: List[bytes]) -> None:
        """Puts `pieces`, read by a call that cannot complete, back in front of the buffer."""
        pieces.append(self._buf[self._at:])
        self._buf, self._at = b"".join(pieces), 0

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` bytes (all to the end when negative or None). From a non-blocking file that has no data
        yet: what there is, or None when nothing is, as buffered files do."""
        lock = self._enter()  # as _serialised does, with one call less for every read
        try:
            if self._mode is not _READING:
                self._check_readable()
            if self._lines is not _NO_LINES:
                self._unload()
            buf, at = self._buf, self._at
            if size is not None and 0 <= size <= len(buf) - at:
                data = buf[at:at + size]
                self._at = at + size
                return data
            return self._read_on(-1 if size is None else operator.index(size))
        finally:
            self._busy = False
            lock.release()

    def _read_on(self, size: int) -> bytes:
        """read() of more than the buffer holds."""
        pieces = [self._buf[self._at:]] if self._at < len(self._buf) else []
        have = len(pieces[0]) if pieces else 0
        self._buf, self._at = b"", 0
        piece: Optional[bytes] = b""
        try:
            while size < 0 or have < size:
                want = size - have
                piece = self._source.read(want if want >= CHUNK else CHUNK)
                if not piece:
                    break
                if 0 <= want < len(piece):
                    self._buf = piece  # the rest waits in the buffer
                    pieces.append(piece[:want])
                    self._at = want
                    break
                pieces.append(piece)
                have += len(piece)
            if not pieces:
                return cast(bytes, piece)  # b"" at the end, None when a non-blocking file has nothing yet
            return pieces[0] if len(pieces) == 1 else b"".join(pieces)
        except BaseException:
            self._keep(pieces)
            raise

    @_serialised
    def read1(self, size: int = -1) -> bytes:
        self._check_readable()
        return self._read1(operator.index(size))

    def _read1(self, size: int) -> bytes:
        self._unload()
        buf, at = self._buf, self._at
        if at < len(buf):
            end = len(buf) if size < 0 else at + size
            data = buf[at:end]
            self._at = min(end, len(buf))
            return data
        if size == 0:
            return b""
        piece = self._source.read(CHUNK if size < 0 else size)
        if piece is None:
            raise _no_data_yet()
        return piece

    @_serialised
    def readinto(self, buffer: WriteableBuffer) -> int:
        return self._readinto(buffer, self._read_on)

    @_serialised
    def readinto1(self, buffer: WriteableBuffer) -> int:
        return self._readinto(buffer, self._read1)

    def _readinto(self, buffer: WriteableBuffer, read: Callable[[int], Optional[bytes]]) -> int:
        self._check_readable()
        with memoryview(buffer) as view, view.cast("B") as out:
            if out.readonly:
                raise TypeError(READ_ONLY_BUFFER)
            self._unload()
            buf, at = self._buf, self._at
            if len(out) <= len(buf) - at:
                out[:] = buf[at:at + len(out)]
                self._at = at + len(out)
                return len(out)
            data = read(len(out))
            if data is None:
                return cast(int, None)  # nothing yet, as buffered files say
            out[:len(data)] = data
            return len(data)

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
        return self._readline_unlocked(-1 if size is None else operator.index(size))

    def _readline_unlocked(self, size: int) -> bytes:
        self._check_readable()
        if size < 0:
            line = next(self._lines, None)  # another thread may have cut more lines meanwhile
            if line is not None:
                return line
        else:
            self._unload()
        # A line ends in the buffer (within `size` bytes), or the buffer grows until one does.
        buf, at = self._buf, self._at
        end = buf.rfind(b"\n", at) if size < 0 else buf.find(b"\n", at, at + size)
        if end < 0 and (size < 0 or len(buf) - at < size):
            buf, at, end = self._grow(size)
            self._buf, self._at = buf, at
        stop = end + 1 if end >= 0 else min(len(buf), at + size) if size >= 0 else len(buf)
        if size >= 0 or end < 0:
            line = buf[at:stop]
            self._at = stop
            return line
        # Every whole line of the buffer at once, for the calls to come.
        whole = buf[at:stop]
        # bytes.splitlines() ends lines at "\r" too: only a "\r" that starts "\r\n" may be in its way.
        if b"\r" in whole and whole.count(b"\r") != whole.count(b"\r\n"):
            lines = [line + b"\n" for line in whole.split(b"\n")[:-1]]
        else:
            lines = whole.splitlines(keepends=True)
        self._lines = iter(lines)
        self._at = stop
        return next(self._lines)

    def _grow(self, size: int) -> Tuple[bytes, int, int]:
        """Reads on until the buffer holds a line end (within `size` bytes when not negative), `size` bytes or
        the end of the data; returns the buffer, where it starts and the line end (-1: none). A non-blocking file
        that has no data yet raises BlockingIOError, the part of a line that is there waiting for the rest."""
        pieces = [self._buf[self._at:]]
        have = len(pieces[0])
        self._buf, self._at = b"", 0
        try:
            while True:
                piece = self._source.read(CHUNK)
                if piece is None:
                    raise _no_data_yet()
                if not piece:
                    break
                pieces.append(piece)
                # Only the new piece is searched: a long line costs no more than its length.
                found = piece.find(b"\n", 0, size - have if size >= 0 else len(piece))
                have += len(piece)
                if found >= 0 or 0 <= size <= have:
                    break
            buf = b"".join(pieces)
        except BaseException:
            self._keep(pieces)
            raise
        return buf, 0, buf.rfind(b"\n") if size < 0 else buf.find(b"\n", 0, size)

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
                self._keep(lines)  # no line is lost with the call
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
        if self._at == len(self._buf):
            data = self._source.read(CHUNK)
            if data is None:
                raise _no_data_yet()
            self._buf, self._at = data, 0
        return self._buf[self._at:]

    @_serialised
    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a position of the uncompressed data: forward by decompressing, backward by starting again
        from the beginning; positions before the start stop at the start, and past the end at the end. Only for
        reading, from a file that can seek. Where the file fails or has no data yet, the position is where the
        seek stopped, and seeking again goes on from there."""
        self._check_open()
        if self._mode != _READING:
            raise io.UnsupportedOperation(NOT_SEEKABLE)
        offset, whence = operator.index(offset), operator.index(whence)
        if whence not in (io.SEEK_SET, io.SEEK_CUR, io.SEEK_END):
            raise ValueError(BAD_WHENCE % (whence,))
        if not self._source.seekable:
            raise io.UnsupportedOperation(UNSEEKABLE)
        self._unload()
        pos = self._source.pos - (len(self._buf) - self._at)
        if whence == io.SEEK_CUR:
            offset += pos
        elif whence == io.SEEK_END:
            if self._source.length is None:
                self._source.size_from_index()
            if self._source.length is None:
                self._buf, self._at = b"", 0  # reading to the end moves the source past it
            length = self._source.find_length()
            if length is None:
                raise _no_data_yet()
            offset += length
        target = max(offset, 0)
        start = self._source.pos - len(self._buf)
        if start <= target <= self._source.pos:
            self._at = target - start  # in the buffer
            return target
        self._buf, self._at = b"", 0
        if not self._source.seek(target):
            raise _no_data_yet()
        return self._source.pos

    @_serialised
    def tell(self) -> int:
        """The position in the uncompressed data."""
        self._check_open()
        if self._mode != _READING:
            return self._pos
        self._unload()
        return self._source.pos - (len(self._buf) - self._at)

    # -- writing

    def write(self, data: ReadableBuffer) -> int:
        """Compresses `data`; returns its length. The compressed bytes go to the file as the compressor hands them
        out. When the file's write() raises, `data` has still been taken (do not write it again): its compressed
        bytes wait with those the file did not take, and go out first on the next call. From a non-blocking file,
        BlockingIOError with characters_written 0 when earlier bytes still wait (`data` not taken)."""
        lock = self._enter()  # as _serialised does, with one call less for every write
        try:
            if self._mode is not _WRITING:
                self._check_writable()
            if self._unwritten:
                return self._write_after(data)
            size = len(data) if type(data) is bytes else _nbytes(data)
            if self._take(data, size):
                self._drain()
            return size
        finally:
            self._busy = False
            lock.release()

    def _write_after(self, data: ReadableBuffer) -> int:
        """write() while compressed bytes wait: those first."""
        size = _nbytes(data)
        try:
            drained = self._drain()
        except Exception:
            self._take(data, size)  # the file failed again: `data` is taken all the same, and waits with the rest
            raise
        if not drained:
            raise BlockingIOError(errno.EAGAIN, WOULD_BLOCK, 0)
        if self._take(data, size):
            self._drain()
        return size

    def _take(self, data: ReadableBuffer, size: int) -> bool:
        """Gives `data` to the compressor; True when it handed out compressed bytes (they wait in _unwritten)."""
        assert self._compressor is not None
        try:
            out = self._compressor.compress(data)
        except BaseException:
            self._coder_failed = True
            raise
        self._pos += size
        if out:
            self._unwritten.append(out)
        return bool(out)

    def _drain(self) -> bool:
        """Writes the compressed bytes that the file has yet to take, in order, until it has taken them all (True)
        or would block (False); raises what the file's write() raises. What is not written stays for later."""
        pending = self._unwritten
        while pending:
            data = pending[0]
            try:
                count = self._fp.write(data)
            except BlockingIOError as exc:
                _written(pending, _taken(exc, len(data)))
                return False
            if count is None:
                if self._raw_sink:
                    return False
                count = len(data)  # a file object that returns nothing for a whole write
            elif isinstance(count, bool) or not isinstance(count, int):
                count = len(data)
            elif not 0 < count <= len(data):
                raise OSError(BAD_COUNT % (count, len(data)))
            _written(pending, count)
        return True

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


def _taken(error: BlockingIOError, limit: int) -> int:
    """How much of a write a non-blocking file took before it would block."""
    count = getattr(error, "characters_written", 0)
    return count if isinstance(count, int) and 0 <= count <= limit else 0


def _nbytes(data: ReadableBuffer) -> int:
    with memoryview(data) as view:
        return view.nbytes


def _no_data_yet() -> BlockingIOError:
    return BlockingIOError(errno.EAGAIN, NO_DATA_YET)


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
    if not isinstance(mode, str):
        raise TypeError(MODE_NOT_STR % type(mode).__name__)
    text = mode in _TEXT_MODES
    if not text:
        if mode not in _BINARY_MODES:
            raise ValueError(BAD_OPEN_MODE % (mode,))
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
