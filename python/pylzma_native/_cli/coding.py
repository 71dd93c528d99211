"""Coding one input in bounded memory through the package's coders, and xz's texts for what goes wrong."""
from __future__ import annotations

import dataclasses
import io
import os
from typing import Any, Callable, Dict, Optional, Tuple

from .. import _streams
from .._file import LZMAFile
from .._lzma import (CHECK_CRC32, CHECK_CRC64, CHECK_NONE, CHECK_SHA256, FILTER_LZMA2, FORMAT_ALONE, FORMAT_AUTO,
                     FORMAT_RAW, FORMAT_XZ, PRESET_EXTREME, LZMACompressor, LZMAError, is_check_supported)
from .files import describe
from .options import DECOMPRESS, Options, physical_memory
from .xztexts import current

# Bytes read from an input, or taken from the decoder, at a time: what the command holds besides liblzma's state
# (small pieces keep the output objects in the allocator's reused memory instead of fresh pages).
PIECE = 1 << 16

_CHECKS = {None: CHECK_CRC64, "none": CHECK_NONE, "crc32": CHECK_CRC32, "crc64": CHECK_CRC64, "sha256": CHECK_SHA256}

# The module's and the file object's refusals in the words xz uses for them.
_REASONS = {
    "Corrupt input data": "Compressed data is corrupt",
    "Input format not supported by decoder": "File format not recognized",
    "Memory usage limit exceeded": "Memory usage limit reached",
    "Invalid or unsupported options": "Unsupported options",
    "Unsupported integrity check": "Unsupported type of integrity check",
    "Insufficient buffer space": "Unexpected end of input",
    "Internal error": "Internal error (bug)",
    _streams.TRUNCATED: "Unexpected end of input",
    _streams.BAD_PADDING: "Compressed data is corrupt",
    _streams.TRAILING: "Compressed data is corrupt",
}
NOT_RECOGNIZED = "File format not recognized"
CORRUPT = "Compressed data is corrupt"
UNSUPPORTED_CHECK = "Unsupported type of integrity check; not verifying file integrity"
UNEXPECTED_END = "Unexpected end of input"


def reason(error: Exception) -> str:
    """The text xz prints for `error`."""
    if isinstance(error, MemoryError):
        return "Cannot allocate memory"
    if isinstance(error, OSError):
        return describe(error)
    text = str(error)
    return _REASONS.get(text, text)


class Meter(io.RawIOBase):
    """The input as a raw binary stream that counts what is read from it and what the command writes, and
    tells `tick` after every read (the progress line)."""

    def __init__(self, raw: Any, tick: Callable[[], None]) -> None:
        super().__init__()
        self._raw = raw
        self._tick = tick
        self._held = bytearray()  # read by head(), still to be handed out
        self.read_bytes = 0
        self.written_bytes = 0
        # While coding: the coder's progress, which with threads runs ahead of what is read and lags what is
        # written.
        self.coder: Optional[Callable[[], Tuple[int, int]]] = None

    def position(self) -> Tuple[int, int]:
        """(input, output) as far as the coder has got: the coder's own figures while it runs (they may be read
        from another thread), then the bytes read and written."""
        coder = self.coder
        if coder is not None:
            try:
                return coder()
            except ValueError:  # the coder's file was closed meanwhile
                pass
        return self.read_bytes, self.written_bytes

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
        self.read_bytes += count
        self._tick()
        return count


def _preset(opts: Options) -> int:
    return opts.preset | (PRESET_EXTREME if opts.extreme else 0)


def _raw_chain(opts: Options) -> Any:
    return opts.filters or [{"id": FILTER_LZMA2, "preset": _preset(opts)}]


def compressor_arguments(opts: Options) -> Dict[str, Any]:
    """The compressor's arguments for the format, check, preset, threads, blocks and memory limit of the command
    line."""
    preset = _preset(opts)
    # A custom chain (--filters) takes the preset's place.
    chain = {"filters": opts.filters} if opts.filters else {"preset": preset}
    if opts.format == "lzma":
        return {"format": FORMAT_ALONE, **chain}
    if opts.format == "raw":
        return {"format": FORMAT_RAW, "filters": _raw_chain(opts)}
    return {"format": FORMAT_XZ, "check": _CHECKS[opts.check], **chain, "threads": opts.threads,
            "block_size": opts.block_size, "memlimit_threading": opts.memlimit_compress or None}


def planned_threads(opts: Options) -> Optional[str]:
    """xz's warning when the memory limit for compression (a quarter of the memory for -T0) lowers the number
    of threads, as the encoders will do (none where this liblzma's xz says it only with -vv)."""
    args = compressor_arguments(opts)
    if args["format"] != FORMAT_XZ or opts.threads == 1 or not current().fewer_threads_warning:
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


def decompressor_arguments(opts: Options) -> Dict[str, Any]:
    """LZMAFile's reading arguments for the format, memory limit and threads of the command line."""
    memlimit = opts.memlimit or None
    if opts.format == "raw":
        return {"format": FORMAT_RAW, "filters": _raw_chain(opts)}
    if opts.format == "lzma":
        return {"format": FORMAT_ALONE, "memlimit": memlimit}
    return {"format": FORMAT_XZ if opts.format == "xz" else FORMAT_AUTO, "memlimit": memlimit,
            "threads": opts.threads}


def compress(meter: Meter, write: Callable[[Any], Any], opts: Options) -> None:
    """Compresses all of the input into one stream. When anything interrupts it (a signal, a failed write), the
    encoder is dropped as it is: what it holds is not finished into output that is only to be removed."""
    encoder = LZMACompressor(**compressor_arguments(opts))
    buffer = bytearray(PIECE)
    view = memoryview(buffer)
    meter.coder = lambda: encoder.progress
    try:
        while True:
            count = meter.readinto(view)
            if not count:
                break
            _put(encoder.compress(view[:count]), write, meter)
        _put(encoder.flush(), write, meter)
    finally:
        meter.coder = None


def decompress(meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]], opts: Options) -> Optional[str]:
    """Decompresses every stream of the input. `start()` is called once the input has been recognised and gives
    the function that takes the output (None: the output is checked and dropped, as with --test). Returns the
    warning xz gives for a stream whose check cannot be verified, if any."""
    head = meter.head(LZMA_HEADER_SIZE)
    src = io.BufferedReader(meter, PIECE)
    found = container(head, opts.format)
    if found is None:
        if opts.force and opts.stdout and opts.mode == DECOMPRESS:
            _copy(src, start(), meter)  # as xz -dcf: what is not compressed is written as it is
            return None
        raise LZMAError(NOT_RECOGNIZED)
    if found == "raw" and not head:
        raise LZMAError(UNEXPECTED_END)
    if found in ("xz", "lzma"):
        opts = dataclasses.replace(opts, format=found)  # the decoder xz starts for what it found
    xz_input = found == "xz"
    try:
        _decompress(src, meter, start, opts)
    except LZMAError as error:
        if xz_input and str(error) == "Input format not supported by decoder":
            # The first stream's header was good: what fails to start a stream later is damage, as xz says.
            raise LZMAError(CORRUPT) from None
        raise
    if xz_input and len(head) > 7 and not is_check_supported(head[7] & 0x0F):
        return UNSUPPORTED_CHECK
    return None


def _decompress(src: Any, meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]], opts: Options) -> None:
    buffer = bytearray(PIECE)
    view = memoryview(buffer)
    write: Optional[Callable[[Any], Any]] = None
    started = False
    with LZMAFile(src, "r", **decompressor_arguments(opts)) as data:
        meter.coder = lambda: data.progress
        try:
            while True:
                count = data.readinto(view)
                if not started:
                    write, started = start(), True
                if not count:
                    break
                meter.written_bytes += count
                if write is not None:
                    write(view[:count])
        finally:
            meter.coder = None


# xz tests the first bytes itself before it starts a decoder, for .lzma data more strictly than liblzma: lc + lp at
# most 4, a dictionary of 2^n or 2^n + 2^(n-1) bytes (or all ones), a size of at most 256 GiB (or unknown).
LZMA_HEADER_SIZE = 13
_LZMA_PROPS_MAX = (4 * 5 + 4) * 9 + 8
_UNKNOWN_DICT_SIZE = (1 << 32) - 1
_UNKNOWN_SIZE = (1 << 64) - 1


def _lzma_header(head: bytes) -> bool:
    if len(head) < LZMA_HEADER_SIZE or head[0] > _LZMA_PROPS_MAX:
        return False
    lc, lp = head[0] % 9, head[0] // 9 % 5
    dict_size = int.from_bytes(head[1:5], "little")
    top = 1 << dict_size.bit_length() >> 1
    size = int.from_bytes(head[5:LZMA_HEADER_SIZE], "little")
    return (lc + lp <= 4 and (dict_size in (top, top | top >> 1) or dict_size == _UNKNOWN_DICT_SIZE) and dict_size != 0
            and (size <= 1 << 38 or size == _UNKNOWN_SIZE))


def container(head: bytes, format: str) -> Optional[str]:
    """What xz finds at the start of an input read as --format=`format`: "xz", "lzma", "lzip", "raw" (taken as it
    comes) or None (not recognised; for .xz and lzip data, too short to tell)."""
    if format == "raw":
        return "raw"
    found = {"xz": head.startswith(_streams.XZ_MAGIC), "lzma": _lzma_header(head),
             "lzip": head.startswith(_streams.LZIP_MAGIC)}
    return next((name for name in (("xz", "lzma", "lzip") if format == "auto" else (format,)) if found[name]), None)


def _copy(src: Any, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    while True:
        piece = src.read1(PIECE)
        if not piece:
            return
        _put(piece, write, meter)


def _put(piece: bytes, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    """Hands `piece` of output to `write` (None: dropped, as with --test), counted by the meter."""
    meter.written_bytes += len(piece)
    if write is not None and piece:
        write(piece)

