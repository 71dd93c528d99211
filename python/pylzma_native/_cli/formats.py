"""The formats pyxz reads and writes: their names, file suffixes, the package's formats and how xz tells them apart."""
from __future__ import annotations

from .._lzma import FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ
from .._streams import LZIP_MAGIC, XZ_MAGIC

TYPE_CHECKING = False  # not typing's, nor dataclasses (which loads inspect): start-up time
if TYPE_CHECKING:
    from typing import Callable, Dict, Optional, Tuple

# xz tests the first bytes itself before it starts a decoder, for .lzma data more strictly than liblzma: lc + lp at
# most 4, a dictionary of 2^n or 2^n + 2^(n-1) bytes (or all ones), a size of at most 256 GiB (or unknown).
HEAD_SIZE = 13  # the .lzma header, the longest of the tests
_LZMA_PROPS_MAX = (4 * 5 + 4) * 9 + 8
_UNKNOWN_DICT_SIZE = (1 << 32) - 1
_UNKNOWN_SIZE = (1 << 64) - 1


def _lzma_header(head: bytes) -> bool:
    if len(head) < HEAD_SIZE or head[0] > _LZMA_PROPS_MAX:
        return False
    lc, lp = head[0] % 9, head[0] // 9 % 5
    dict_size = int.from_bytes(head[1:5], "little")
    top = 1 << dict_size.bit_length() >> 1
    size = int.from_bytes(head[5:HEAD_SIZE], "little")
    return (lc + lp <= 4 and (dict_size in (top, top | top >> 1) or dict_size == _UNKNOWN_DICT_SIZE) and dict_size != 0
            and (size <= 1 << 38 or size == _UNKNOWN_SIZE))


class Format:
    """A format of compressed data. `suffixes` pairs each suffix of its files with what the decompressed file's
    name gets instead (compression gives the first); `coder` is the package's format that reads it; `found` tells
    whether an input's first bytes are of it (a format without a header takes any)."""

    __slots__ = ("name", "coder", "suffixes", "found")

    def __init__(self, name: str, coder: int, suffixes: Tuple[Tuple[str, str], ...],
                 found: Callable[[bytes], bool]) -> None:
        self.name, self.coder, self.suffixes, self.found = name, coder, suffixes, found


XZ = Format("xz", FORMAT_XZ, ((".xz", ""), (".txz", ".tar")), lambda head: head.startswith(XZ_MAGIC))
LZMA = Format("lzma", FORMAT_ALONE, ((".lzma", ""), (".tlz", ".tar")), _lzma_header)
# lzip is decompressed only, by liblzma's automatic decoder.
LZIP = Format("lzip", FORMAT_AUTO, ((".lz", ""),), lambda head: head.startswith(LZIP_MAGIC))
RAW = Format("raw", FORMAT_RAW, (), lambda head: True)


class Choice:
    """A value of --format: the format it compresses to, and those it decompresses, in the order xz tries them."""

    __slots__ = ("writes", "reads")

    def __init__(self, writes: Format, reads: Tuple[Format, ...]) -> None:
        self.writes, self.reads = writes, reads

    def recognise(self, head: bytes) -> Optional[Format]:
        """The format xz finds at the start of an input, or None (not recognised; for .xz and lzip data, too
        short to tell)."""
        return next((format for format in self.reads if format.found(head)), None)

    def read_suffixes(self) -> Tuple[Tuple[str, str], ...]:
        return tuple(pair for format in self.reads for pair in format.suffixes)


# --format's values, by the name the command keeps for each ("alone" is another name of "lzma").
CHOICES: Dict[str, Choice] = {
    "auto": Choice(XZ, (XZ, LZMA, LZIP)),
    "xz": Choice(XZ, (XZ,)),
    "lzma": Choice(LZMA, (LZMA,)),
    "raw": Choice(RAW, (RAW,)),
    "lzip": Choice(LZIP, (LZIP,)),  # for decompression only: the command line refuses to compress to it
}
NAMES = {"auto": "auto", "xz": "xz", "lzma": "lzma", "alone": "lzma", "lzip": "lzip", "raw": "raw"}
