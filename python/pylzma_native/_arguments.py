"""The package's checks of the coders' arguments, made before the module sees them.

Their texts name the argument and what it accepts; the one-shot functions and the file object call them alike."""
from __future__ import annotations

import operator

from ._lzma import (CHECK_CRC32, CHECK_CRC64, CHECK_NONE, CHECK_SHA256, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW,
                    FORMAT_XZ, PRESET_EXTREME)

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, Optional, Tuple

MAX_THREADS = 16384  # the most worker threads liblzma's multi-threaded coders take
SIZE_LIMIT = 1 << 64  # block_size and memlimit are 64-bit sizes

NOT_AN_INT = "%s must be an int, not %s"
NOT_AN_INT_OR_NONE = "%s must be None or an int, not %s"
BAD_WRITE_FORMAT = "format must be FORMAT_XZ, FORMAT_ALONE or FORMAT_RAW when compressing, not %r"
BAD_READ_FORMAT = "format must be FORMAT_AUTO, FORMAT_XZ, FORMAT_ALONE or FORMAT_RAW when decompressing, not %r"
BAD_CHECK = "check must be -1 (the format's default), CHECK_NONE, CHECK_CRC32, CHECK_CRC64 or CHECK_SHA256, not %r"
BAD_PRESET = "preset must be None or a level from 0 to 9, optionally OR-ed with PRESET_EXTREME, not %r"
BAD_THREADS = "threads must be 0 (one per processor) or a count from 1 to %d, not %%r" % MAX_THREADS
BAD_BLOCK_SIZE = "block_size must be 0 (the encoder chooses) or a size in bytes below 2**64, not %r"
BAD_MEMLIMIT = "memlimit must be None (no limit) or a size in bytes below 2**64, not %r"
BAD_MEMLIMIT_THREADING = ("memlimit_threading must be None (a quarter of the memory) or a size in bytes below 2**64, "
                          "not %r")

_WRITE_FORMATS = (FORMAT_XZ, FORMAT_ALONE, FORMAT_RAW)
_READ_FORMATS = (FORMAT_AUTO,) + _WRITE_FORMATS
_CHECKS = (-1, CHECK_NONE, CHECK_CRC32, CHECK_CRC64, CHECK_SHA256)


def _integer(name: str, value: Any, *, none_allowed: bool = False) -> int:
    """`value` as an int (anything with __index__, as the module takes it); TypeError naming `name` otherwise."""
    try:
        return operator.index(value)
    except TypeError:
        text = NOT_AN_INT_OR_NONE if none_allowed else NOT_AN_INT
        raise TypeError(text % (name, type(value).__name__)) from None


def _in(name: str, value: Any, allowed: Tuple[int, ...], text: str) -> int:
    number = _integer(name, value)
    if number not in allowed:
        raise ValueError(text % (number,))
    return number


def _size(name: str, value: Any, text: str) -> int:
    number = _integer(name, value, none_allowed=name.startswith("memlimit"))
    if not 0 <= number < SIZE_LIMIT:
        raise ValueError(text % (number,))
    return number


def threads_argument(threads: Any) -> int:
    """threads=: 0 (one worker per processor) or 1 to MAX_THREADS."""
    number = _integer("threads", threads)
    if not 0 <= number <= MAX_THREADS:
        raise ValueError(BAD_THREADS % (number,))
    return number


def preset_argument(preset: Any) -> Optional[int]:
    """preset=: None, or a level 0-9 with or without PRESET_EXTREME."""
    if preset is None:
        return None
    number = _integer("preset", preset, none_allowed=True)
    if number < 0 or number & ~PRESET_EXTREME > 9:
        raise ValueError(BAD_PRESET % (number,))
    return number


def memlimit_argument(memlimit: Any) -> Optional[int]:
    """memlimit=: None (no limit) or a 64-bit size."""
    return None if memlimit is None else _size("memlimit", memlimit, BAD_MEMLIMIT)


def memlimit_threading_argument(memlimit_threading: Any) -> Optional[int]:
    """memlimit_threading=: None (a quarter of the physical memory) or a 64-bit size."""
    if memlimit_threading is None:
        return None
    return _size("memlimit_threading", memlimit_threading, BAD_MEMLIMIT_THREADING)


def compressor_arguments(format: Any, check: Any, preset: Any, filters: Any, threads: Any,
                         block_size: Any) -> Tuple[int, int, Optional[int], int, int]:
    """(format, check, preset, threads, block_size) for LZMACompressor, as ints, once each is one it takes. The
    preset is left to the module when a filter chain is given too, which it refuses in its own words, as it does
    arguments that are right alone and wrong together (a check or threads with a format that has none)."""
    return (_in("format", format, _WRITE_FORMATS, BAD_WRITE_FORMAT), _in("check", check, _CHECKS, BAD_CHECK),
            preset if filters is not None else preset_argument(preset), threads_argument(threads),
            _size("block_size", block_size, BAD_BLOCK_SIZE))


def decompressor_arguments(format: Any, memlimit: Any, threads: Any) -> Tuple[int, Optional[int], int]:
    """(format, memlimit, threads) for LZMADecompressor, checked as compressor_arguments checks its own."""
    return (_in("format", format, _READ_FORMATS, BAD_READ_FORMAT), memlimit_argument(memlimit),
            threads_argument(threads))
