"""Coding one input in bounded memory through the package's coders, and the reason xz gives when that fails."""
from __future__ import annotations

import io
import os
from typing import Any, Callable, Dict, Optional

from .._file import LZMAFile
from .._lzma import CHECK_CRC64, FILTER_LZMA2, PRESET_EXTREME, LZMACompressor, LZMAError, is_check_supported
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
        _decompress(src, meter, start, decompressor_arguments(found, opts))
    except LZMAError as error:
        if found is XZ and str(error) == "Input format not supported by decoder":
            # The first stream's header was good: what fails to start a stream later is damage, as xz says.
            raise LZMAError(CORRUPT) from None
        raise
    if found is XZ and len(head) > 7 and not is_check_supported(head[7] & 0x0F):
        return UNSUPPORTED_CHECK
    return None


def _decompress(src: Any, meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]],
                arguments: Dict[str, Any]) -> None:
    buffer = bytearray(PIECE)
    view = memoryview(buffer)
    write: Optional[Callable[[Any], Any]] = None
    started = False
    with LZMAFile(src, "r", **arguments) as data:
        meter.progress.coder = lambda: data.progress
        try:
            while True:
                count = data.readinto(view)
                if not started:
                    write, started = start(), True
                if not count:
                    break
                meter.wrote(count)
                if write is not None:
                    write(view[:count])
        finally:
            meter.progress.coder = None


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
