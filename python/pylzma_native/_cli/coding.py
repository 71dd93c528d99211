"""Coding one input in bounded memory through the package's coders, and the reason xz gives when that fails."""
from __future__ import annotations

import io
import os
from typing import Any, Callable, Dict, Optional, Tuple

from .. import _streams
from .._lzma import (CHECK_CRC64, FILTER_LZMA2, PRESET_EXTREME, LZMACompressor, LZMADecompressor, LZMAError,
                     is_check_supported)
from .formats import CHOICES, HEAD_SIZE, LZMA, RAW, XZ, Format
from .._physmem import physical_memory
from .options import CHECKS, DECOMPRESS, Options
from .progress import Progress
from .reporting import describe
from .xztexts import (CODING_REASONS, CORRUPT, NO_MEMORY, NOT_RECOGNIZED, UNEXPECTED_END, UNSUPPORTED_CHECK,
                      current)

# Bytes read from an input, or taken from the decoder, at a time: what the command holds besides liblzma's state
# (small pieces keep the output objects in the allocator's reused memory instead of fresh pages).
PIECE = 1 << 16


def reason(error: Exception) -> str:
    """The text xz prints for `error`."""
    if isinstance(error, MemoryError):
        return NO_MEMORY
    if isinstance(error, OSError):
        return describe(error)
    text = str(error)
    return CODING_REASONS.get(text, text)


class Meter(io.RawIOBase):
    """The input as a raw binary stream that counts on `progress` what is read from it and what the command
    writes."""

    def __init__(self, raw: Any, progress: Progress) -> None:
        super().__init__()
        self._raw = raw
        self.progress = progress
        self._held = bytearray()  # read by head(), still to be handed out
        self.origin = _position(raw)  # where the input starts in a file that can be read again, else None

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._held:
            count = min(len(buffer), len(self._held))
            buffer[:count] = self._held[:count]
            del self._held[:count]
            return count
        return self._read(buffer)

    def head(self, size: int) -> bytes:
        """The input's first `size` bytes, or all of a shorter input: a pipe may hand them out a few at a time."""
        while len(self._held) < size:
            piece = bytearray(size - len(self._held))
            count = self._read(piece)
            if not count:
                break
            self._held += piece[:count]
        return bytes(self._held[:size])

    def _read(self, buffer: Any) -> int:
        count: int = self._raw.readinto(buffer)
        self.progress.read(count)
        return count

    def wrote(self, count: int) -> None:
        self.progress.wrote(count)


def _position(raw: Any) -> Optional[int]:
    try:
        if not raw.seekable():
            return None
        position: int = raw.tell()
        return position
    except (OSError, ValueError):
        return None


def _preset(opts: Options) -> int:
    return opts.preset | (PRESET_EXTREME if opts.extreme else 0)


def _raw_chain(opts: Options) -> Any:
    return opts.filters or [{"id": FILTER_LZMA2, "preset": _preset(opts)}]


def compressor_arguments(opts: Options) -> Dict[str, Any]:
    """The compressor's arguments for the format, check, preset, threads, blocks and memory limit of the command
    line."""
    written = CHOICES[opts.format].writes
    if written is RAW:
        return {"format": RAW.coder, "filters": _raw_chain(opts)}
    # A custom chain (--filters) takes the preset's place.
    chain: Dict[str, Any] = {"filters": opts.filters} if opts.filters else {"preset": _preset(opts)}
    if written is LZMA:
        return {"format": LZMA.coder, **chain}
    check = CHECK_CRC64 if opts.check is None else CHECKS[opts.check]
    return {"format": XZ.coder, "check": check, **chain, "threads": opts.threads, "block_size": opts.block_size,
            "memlimit_threading": opts.memlimit_compress or None}


def planned_threads(opts: Options) -> Optional[str]:
    """xz's warning when the memory limit for compression (a quarter of the memory for -T0) lowers the number
    of threads, as the encoders will do (none where this liblzma's xz says it only with -vv)."""
    args = compressor_arguments(opts)
    if args["format"] != XZ.coder or opts.threads == 1 or not current().fewer_threads_warning:
        return None
    asked = opts.threads or _processors()
    threads = LZMACompressor(**args).threads
    if threads >= asked:
        return None
    limit = opts.memlimit_compress or physical_memory() // 4
    return ("Reduced the number of threads from %d to %d to not exceed the memory usage limit of %d MiB"
            % (asked, threads, (limit + (1 << 20) - 1) >> 20))


def _processors() -> int:
    affinity = getattr(os, "sched_getaffinity", None)
    return len(affinity(0)) if affinity is not None else os.cpu_count() or 1


def decompressor_arguments(found: Format, opts: Options) -> Dict[str, Any]:
    """LZMAFile's reading arguments for input of the format `found`, with the memory limit and threads of the
    command line."""
    if found is RAW:
        return {"format": RAW.coder, "filters": _raw_chain(opts)}
    memlimit = opts.memlimit or None
    if found is LZMA:
        return {"format": LZMA.coder, "memlimit": memlimit}
    return {"format": found.coder, "memlimit": memlimit, "threads": opts.threads}


def compress(meter: Meter, write: Callable[[Any], Any], opts: Options) -> None:
    """Compresses all of the input into one stream. When anything interrupts it (a signal, a failed write), the
    encoder is dropped as it is: what it holds is not finished into output that is only to be removed."""
    encoder = LZMACompressor(**compressor_arguments(opts))
    buffer = bytearray(PIECE)
    view = memoryview(buffer)
    meter.progress.coder = lambda: encoder.progress
    try:
        while True:
            count = meter.readinto(view)
            if not count:
                break
            _put(encoder.compress(view[:count]), write, meter)
        _put(encoder.flush(), write, meter)
    finally:
        meter.progress.coder = None


def decompress(meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]], opts: Options) -> Optional[str]:
    """Decompresses every stream of the input. `start()` is called once the input has been recognised and gives
    the function that takes the output (None: the output is checked and dropped, as with --test). Returns the
    warning xz gives for a stream whose check cannot be verified, if any."""
    head = meter.head(HEAD_SIZE)
    src = io.BufferedReader(meter, PIECE)
    found = CHOICES[opts.format].recognise(head)
    if found is None:
        if opts.force and opts.stdout and opts.mode == DECOMPRESS:
            _copy(src, start(), meter)  # as xz -dcf: what is not compressed is written as it is
            return None
        raise LZMAError(NOT_RECOGNIZED)
    if found is RAW and not head:
        raise LZMAError(UNEXPECTED_END)
    try:
        _decompress(src, meter, start, decompressor_arguments(found, opts), opts.single_stream)
    except LZMAError as error:
        if found is XZ and str(error) == "Input format not supported by decoder":
            # The first stream's header was good: what fails to start a stream later is damage, as xz says.
            raise LZMAError(CORRUPT) from None
        raise
    if found is XZ and len(head) > 7 and not is_check_supported(head[7] & 0x0F):
        return UNSUPPORTED_CHECK
    return None


# xz moves data through buffers of this size: it reads the input and takes the decoder's output in such pieces,
# and where liblzma stops at a fault depends on them, so the command decodes in the same steps.
XZ_BUFFER = 1 << 13
# The package's threaded decoder shares out only the blocks it has been given whole: it is fed this much at a time.
THREADED_READ = 32 << 20


def _read_size(arguments: Dict[str, Any]) -> int:
    return XZ_BUFFER if arguments.get("threads", 1) == 1 else THREADED_READ


class _Output:
    """The decoder's output on its way to `write`, gathered into pieces of PIECE bytes."""

    def __init__(self, meter: Meter, write: Optional[Callable[[Any], Any]]) -> None:
        self._meter, self._write = meter, write
        self._held = bytearray()

    def put(self, piece: bytes) -> None:
        self._meter.wrote(len(piece))
        if self._write is not None:
            self._held += piece
            if len(self._held) >= PIECE:
                self.flush()

    def flush(self) -> None:
        if self._held and self._write is not None:
            self._write(self._held)
            self._held = bytearray()


def _decompress(src: Any, meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]],
                arguments: Dict[str, Any], single: bool = False) -> None:
    """Decodes the streams of `src` one after the other in xz's steps, every byte the decoder gives written before
    a fault is reported, so that a cut or damaged input leaves out only what xz leaves out. `single`: the first
    stream only, what follows it unread (--single-stream)."""
    output: Optional[_Output] = None
    decoder = LZMADecompressor(**arguments)
    stream_arguments = arguments
    kind: Optional[str] = None
    done = (0, 0)  # the progress of the streams before this one
    taken = 0  # bytes read from `src`
    stream_start = 0  # where in `src` this stream starts
    made = 0  # bytes this stream has given
    first = 0  # the size of the stream's first piece of input
    settled = 0  # the input of this stream the decoder had taken when it last asked for more
    total = 0  # bytes every stream has given

    def progress() -> Tuple[int, int]:
        now = decoder.progress
        return done[0] + now[0], done[1] + now[1]

    step = _read_size(arguments)
    # One thread reads as xz does, filling each piece; threads take what a pipe has, not to wait for 32 MiB.
    reader = src.read if step == XZ_BUFFER else src.read1

    def read() -> bytes:
        nonlocal taken
        data: bytes = reader(step)
        taken += len(data)
        return data

    meter.progress.coder = progress
    try:
        data = b""
        while True:
            if decoder.eof:
                if single or kind is None:
                    return
                following = _streams.after_stream(kind, decoder.unused_data, read)
                if following is None:
                    return
                done, made, stream_start = progress(), 0, taken - len(following)
                first, settled = len(following), 0
                stream_arguments = {**arguments, "format": _streams.next_format(kind)}
                decoder = LZMADecompressor(**stream_arguments)
                data = following
            elif decoder.needs_input:
                settled = taken - stream_start
                data = read()
                if not first:
                    first = len(data)
                if not data:
                    raise LZMAError(_streams.TRUNCATED)
            if kind is None:
                kind = _streams.kind_of(arguments["format"], data)
            room = XZ_BUFFER - total % XZ_BUFFER
            try:
                piece = decoder.decompress(data, room)
            except LZMAError:
                # xz has its output open before it decodes: what the failing step made goes there too
                if output is None:
                    output = _Output(meter, start())
                output.flush()
                if meter.origin is not None:
                    _replay(meter, meter.origin + stream_start, stream_arguments, (first, settled, made, total),
                            output)
                raise
            data = b""
            if output is None:
                output = _Output(meter, start())
            made += len(piece)
            total += len(piece)
            output.put(piece)
        if output is not None:
            output.flush()
    finally:
        meter.progress.coder = None
        if output is not None:
            output.flush()


def _replay(meter: Meter, offset: int, arguments: Dict[str, Any], where: Tuple[int, int, int, int],
            output: _Output) -> None:
    """After the decoder refused the stream at `offset` of a file, decodes it again to give what the failing step
    made and dropped: in the same steps up to the last piece of input, then a byte of input a call, so that what
    comes before the fault comes out before the refusal. `where`: the size of the stream's first piece of input,
    the input the decoder had taken when it last asked for more, the output written, the output of every stream. Gives up
    quietly if the file reads differently now."""
    first, settled, made, total = where
    fd = meter._raw.fileno()
    if arguments.get("threads", 1) != 1:
        # The threaded decoder takes its input 32 MiB at a time, and a byte a call would keep it waiting: one
        # thread finds the last piece of xz's size before the fault, and decodes it a byte a call.
        arguments = {**arguments, "threads": 1}
        first, settled = XZ_BUFFER, _last_piece(fd, offset, arguments)
    decoder = LZMADecompressor(**arguments)
    position = again = 0
    before = total - made  # the output of the earlier streams, for the steps' sizes
    data = b""
    try:
        while not decoder.eof and again <= made + XZ_BUFFER:
            if decoder.needs_input:
                if position < settled:
                    size = first if position == 0 else _read_size(arguments)
                else:
                    size = 1
                data = os.pread(fd, size, offset + position)
                if not data:
                    return
                position += len(data)
            piece = decoder.decompress(data, XZ_BUFFER - (before + again) % XZ_BUFFER)
            data = b""
            if again + len(piece) > made:
                output.put(piece[max(made - again, 0):])
            again += len(piece)
    except (LZMAError, OSError):
        return
    finally:
        output.flush()


def _last_piece(fd: int, offset: int, arguments: Dict[str, Any]) -> int:
    """Where the last piece of input of xz's size starts before the decoder refuses the stream at `offset`."""
    decoder = LZMADecompressor(**arguments)
    position = settled = 0
    data = b""
    try:
        while not decoder.eof:
            if decoder.needs_input:
                settled = position
                data = os.pread(fd, XZ_BUFFER, offset + position)
                if not data:
                    break
                position += len(data)
            decoder.decompress(data, XZ_BUFFER)
            data = b""
    except (LZMAError, OSError):
        pass
    return settled


def _copy(src: Any, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    while True:
        piece = src.read1(PIECE)
        if not piece:
            return
        _put(piece, write, meter)


def _put(piece: bytes, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    """Hands `piece` of output to `write` (None: dropped, as with --test), counted by the meter."""
    meter.wrote(len(piece))
    if write is not None and piece:
        write(piece)
