"""What may follow the end of one compressed stream, judged as `xz -d` judges it, for the functions and the files."""
from __future__ import annotations

from ._lzma import FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, LZMAError

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Callable, Optional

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


def single_stream(format: int) -> bool:
    return format in (FORMAT_ALONE, FORMAT_RAW)


class Gap:
    """What follows the end of one stream, judged as `xz -d` judges it, from the input after it given piece by piece:
    a source may hand out a few bytes at a time, or fail and be read again, without any of them being lost."""

    def __init__(self, kind: str) -> None:
        self._kind = kind
        self._padding = 0  # null bytes seen after an .xz stream
        self._held = b""  # the first bytes after an lzip member, while too few to tell a next member

    def feed(self, data: bytes) -> Optional[bytes]:
        """Takes more of the input (b"": the input ends here). Returns None while more is needed, b"" when no
        stream follows (lzip input ignores the rest), else the start of the next stream's input. Raises LZMAError
        where `xz -d` refuses."""
        if self._kind == XZ:
            stripped = data.lstrip(b"\0")
            self._padding += len(data) - len(stripped)
            if data and not stripped:
                return None
            if self._padding % 4:
                raise LZMAError(BAD_PADDING)
            return stripped
        if self._kind == LZIP:
            rest = self._held + data
            if data and len(rest) < len(LZIP_MAGIC):
                self._held = rest
                return None
            return rest if rest.startswith(LZIP_MAGIC) else b""
        if data:
            raise LZMAError(TRAILING)
        return b""


def after_stream(kind: str, rest: bytes, read: Callable[[], bytes]) -> Optional[bytes]:
    """The start of the next stream's input, or None at the end of the input.

    `rest` is the input after the stream that just ended; read() returns more of the input (b"" at its end),
    so that a long run of padding never has to be held at once. Raises LZMAError where `xz -d` refuses."""
    gap = Gap(kind)
    data = rest or read()
    while True:
        following = gap.feed(data)
        if following is not None:
            return following or None
        data = read()
