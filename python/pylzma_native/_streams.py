"""What may follow the end of one compressed stream, judged as `xz -d` judges it, for the functions and the files."""
from __future__ import annotations

from typing import Callable, Optional

from ._lzma import FORMAT_AUTO, FORMAT_XZ, LZMAError

# A decoder stops at the end of one stream and cannot know where the input ends: these refusals are ours.
TRUNCATED = "Compressed data ended before the end-of-stream marker was reached"
BAD_PADDING = "Stream padding is not a multiple of four bytes"
TRAILING = "Data follows the end of a stream that allows none"

XZ_MAGIC = b"\xfd7zXZ\x00"
LZIP_MAGIC = b"LZIP"
HEAD_SIZE = len(XZ_MAGIC)  # input bytes that tell which container FORMAT_AUTO found

# Kinds of input: .xz streams may be concatenated with null padding between them; lzip members follow
# each other and anything else after them is ignored; .lzma and raw data hold one stream.
XZ, LZIP, SINGLE = "xz", "lzip", "single"


def kind_of(format: int, head: bytes) -> str:
    """The kind of input read with `format` whose first bytes are `head`."""
    if format == FORMAT_XZ or (format == FORMAT_AUTO and head.startswith(XZ_MAGIC)):
        return XZ
    if format == FORMAT_AUTO and head.startswith(LZIP_MAGIC):
        return LZIP
    return SINGLE


def next_format(kind: str) -> int:
    """The decoder format for the streams after the first one."""
    return FORMAT_XZ if kind == XZ else FORMAT_AUTO


def after_stream(kind: str, rest: bytes, read: Callable[[], bytes]) -> Optional[bytes]:
    """The start of the next stream's input, or None at the end of the input.

    `rest` is the input after the stream that just ended; read() returns more of the input (b"" at its end),
    so that a long run of padding never has to be held at once. Raises LZMAError where `xz -d` refuses."""
    if kind == XZ:
        padding = 0
        while True:
            stripped = rest.lstrip(b"\0")
            padding += len(rest) - len(stripped)
            if stripped:
                break
            rest = read()
            if not rest:
                break
        if padding % 4:
            raise LZMAError(BAD_PADDING)
        return stripped or None
    if kind == LZIP:
        while len(rest) < len(LZIP_MAGIC):
            more = read()
            if not more:
                break
            rest += more
        return rest if rest.startswith(LZIP_MAGIC) else None
    if rest or read():
        raise LZMAError(TRAILING)
    return None
