"""What `xz -lvv` shows of each block: its header's fields and filter chain, its check value and the memory its
filters need to decode, read from the file without decoding any block data."""
from __future__ import annotations

import functools
import os
import struct
import zlib
from dataclasses import dataclass
from typing import Any, BinaryIO, Dict, List, NamedTuple, Tuple

from .._index import UNPADDED_MAX, VLI_BYTES_MAX, XzBlock
from .._lzma import (FILTER_ARM, FILTER_ARMTHUMB, FILTER_DELTA, FILTER_IA64, FILTER_LZMA2, FILTER_POWERPC,
                     FILTER_SPARC, FILTER_X86, LZMAError)
from .xztexts import CORRUPT, FILTER_RISCV, READ_ERROR, UNEXPECTED_EOF, UNSUPPORTED_OPTIONS

HEADER_SIZE_MAX = 1024
# Bytes of the check field for each check id (the ids without a name keep the size of their group).
CHECK_SIZES = (0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64)
FILTER_ID_RESERVED = 1 << 62  # ids from here on are not filters a block header can name
UINT64_MAX = (1 << 64) - 1
FILTER_ARM64 = 0x0A  # LZMA_FILTER_ARM64

# The oldest XZ Utils that decodes a block, as xz counts it (version numbers as liblzma's).
XZ_5_0_0 = 50000002
XZ_5_0_2 = 50000022  # an empty LZMA2 block
XZ_5_4_0 = 50040002  # the arm64 filter
XZ_5_6_0 = 50060002  # the RISC-V filter

_BCJ_NAMES = {FILTER_X86: "x86", FILTER_POWERPC: "powerpc", FILTER_IA64: "ia64", FILTER_ARM: "arm",
              FILTER_ARMTHUMB: "armthumb", FILTER_ARM64: "arm64", FILTER_SPARC: "sparc", FILTER_RISCV: "riscv"}
# The largest dictionary liblzma's filter-string parser takes; beyond it the memory figure is extrapolated
# (a decoder's dictionary is one buffer of that size).
STRING_DICT_MAX = 3 << 29


class BlockError(Exception):
    """A block that xz cannot show: the text is what xz says after the file's name."""


@dataclass(frozen=True)
class BlockDetails:
    """One block as `xz -lvv` shows it."""
    check_value: str
    header_size: int
    flags: str
    compressed_size: int
    memusage: int
    chain: str
    min_version: int

    @property
    def has_sizes(self) -> bool:
        return self.flags == "cu"


def check_size(check: int) -> int:
    return CHECK_SIZES[check]


def _size_text(value: int) -> str:
    """A size as liblzma's filter strings write it: in GiB, MiB or KiB where it is a whole number of them."""
    for shift, unit in ((30, "GiB"), (20, "MiB"), (10, "KiB")):
        if value and value % (1 << shift) == 0:
            return "%d%s" % (value >> shift, unit)
    return str(value)


def chain_text(filters: List[Dict[str, int]]) -> str:
    """A decoder's filter chain in xz's option words ("--x86 --lzma2=dict=8MiB")."""
    words = []
    for entry in filters:
        if entry["id"] == FILTER_LZMA2:
            words.append("--lzma2=dict=%s" % _size_text(entry["dict_size"]))
        elif entry["id"] == FILTER_DELTA:
            words.append("--delta=dist=%d" % entry["dist"])
        else:
            start = entry.get("start_offset", 0)
            name = _BCJ_NAMES[entry["id"]]
            words.append("--%s=start=%s" % (name, _size_text(start)) if start else "--" + name)
    return " ".join(words)


def decoder_memusage(filters: List[Dict[str, int]]) -> int:
    """liblzma's figure for the raw decoder of `filters` (UINT64_MAX for a chain it refuses)."""
    from .._filter_strings import decoder_memusage as usage

    words, extra = [], 0
    for entry in filters:
        if entry["id"] == FILTER_LZMA2:
            dict_size = entry["dict_size"]
            extra = max(0, dict_size - STRING_DICT_MAX)
            words.append("lzma2:dict=%d" % (dict_size - extra))
        elif entry["id"] == FILTER_DELTA:
            words.append("delta:dist=%d" % entry["dist"])
        else:
            words.append("%s:start=%d" % (_BCJ_NAMES[entry["id"]], entry.get("start_offset", 0)))
    try:
        figure = usage(os.fsencode(" ".join(words)))
    except ValueError:  # a chain liblzma would not build (no LZMA2 at its end, or one before it)
        return UINT64_MAX
    return figure if figure == UINT64_MAX else figure + extra


def _vli(buf: bytes, at: int, end: int) -> Tuple[int, int]:
    """(value, next position) of the variable-length integer at buf[at], which must end before `end`."""
    value = 0
    for count in range(VLI_BYTES_MAX):
        if at + count >= end:
            raise BlockError(CORRUPT)
        byte = buf[at + count]
        value |= (byte & 0x7F) << (7 * count)
        if byte < 0x80:
            if byte == 0 and count:
                raise BlockError(CORRUPT)
            return value, at + count + 1
    raise BlockError(CORRUPT)


def _filter(buf: bytes, at: int, end: int) -> Tuple[Dict[str, Any], int]:
    """One filter's flags: its id and properties, decoded as liblzma does."""
    from .._coders import decode_filter_properties

    filter_id, at = _vli(buf, at, end)
    if filter_id >= FILTER_ID_RESERVED:
        raise BlockError(CORRUPT)
    props_size, at = _vli(buf, at, end)
    if props_size > end - at:
        raise BlockError(CORRUPT)
    try:
        decoded = decode_filter_properties(filter_id, buf[at:at + props_size])
    except (LZMAError, ValueError):  # an unknown filter, or properties liblzma refuses
        raise BlockError(UNSUPPORTED_OPTIONS) from None
    return decoded, at + props_size


class _Chain(NamedTuple):
    """A header's filter chain and what follows from it: the bytes its filter flags take, the ids, the memory
    the chain needs to decode, its text."""
    used: int
    ids: Tuple[int, ...]
    memusage: int
    text: str


@functools.lru_cache(maxsize=64)
def _chain(section: bytes, count: int) -> _Chain:
    """The chain of `count` filters whose flags start `section` (blocks of a file mostly share one: decoded once)."""
    at = 0
    filters = []
    for _ in range(count):
        entry, at = _filter(section, at, len(section))
        filters.append(entry)
    return _Chain(at, tuple(entry["id"] for entry in filters), decoder_memusage(filters), chain_text(filters))


def _read(file: BinaryIO, offset: int, size: int) -> bytes:
    try:
        file.seek(offset)
        data = file.read(size)
    except OSError as exc:
        raise BlockError(READ_ERROR % os.strerror(exc.errno or 0)) from None
    if len(data) != size:
        raise BlockError(UNEXPECTED_EOF)
    return data


def _header(buf: bytes, block: XzBlock) -> Tuple[int, str, int, _Chain]:
    """(header size, flags as xz shows them, compressed size, chain) of the block header at the start of
    `buf` (the most of the block xz reads for it), checked as liblzma checks it."""
    if buf[0] == 0:  # an index indicator, not a block
        raise BlockError(CORRUPT)
    header_size = (buf[0] + 1) * 4
    if header_size > len(buf):
        raise BlockError(CORRUPT)
    end = header_size - 4
    if zlib.crc32(buf[:end]) != struct.unpack_from("<I", buf, end)[0]:
        raise BlockError(CORRUPT)
    flags = buf[1]
    if flags & 0x3C:
        raise BlockError(UNSUPPORTED_OPTIONS)
    at = 2
    check = check_size(block.check)
    compressed = uncompressed = None
    if flags & 0x40:
        compressed, at = _vli(buf, at, end)
        if compressed == 0 or header_size + compressed + check > UNPADDED_MAX:
            raise BlockError(CORRUPT)
    if flags & 0x80:
        uncompressed, at = _vli(buf, at, end)
    chain = _chain(buf[at:end], (flags & 3) + 1)
    if any(buf[at + chain.used:end]):
        raise BlockError(UNSUPPORTED_OPTIONS)
    # The sizes the header records must agree with the index.
    actual = block.unpadded_size - header_size - check
    if actual <= 0 or compressed not in (None, actual) or uncompressed not in (None, block.uncompressed_size):
        raise BlockError(CORRUPT)
    shown = ("c" if compressed is not None else "-") + ("u" if uncompressed is not None else "-")
    return header_size, shown, actual, chain


def _check_value(file: BinaryIO, block: XzBlock) -> str:
    size = check_size(block.check)
    if not size:
        return "---"
    data = _read(file, block.compressed_offset + block.total_size - size, size)
    if size == 4:
        return "%08x" % struct.unpack("<I", data)[0]
    if size == 8:
        return "%016x" % struct.unpack("<Q", data)[0]
    return data.hex()


def _min_version(ids: Tuple[int, ...], block: XzBlock) -> int:
    version = XZ_5_0_0
    if FILTER_ARM64 in ids:
        version = XZ_5_4_0
    if FILTER_RISCV in ids:
        version = XZ_5_6_0
    if ids[-1] == FILTER_LZMA2 and block.uncompressed_size == 0:
        version = max(version, XZ_5_0_2)
    return version


def read_details(file: BinaryIO, block: XzBlock) -> BlockDetails:
    """The details of `block` (placed by the index of `file`); BlockError says why xz would not show them."""
    size = min(block.total_size - check_size(block.check), HEADER_SIZE_MAX)
    header_size, flags, compressed, chain = _header(_read(file, block.compressed_offset, size), block)
    return BlockDetails(_check_value(file, block), header_size, flags, compressed, chain.memusage, chain.text,
                        _min_version(chain.ids, block))


def version_text(number: int) -> str:
    """An XZ Utils version number as xz writes it ("5.0.0", "5.7.1alpha")."""
    major, rest = divmod(number, 10_000_000)
    minor, rest = divmod(rest, 10_000)
    patch, stability = divmod(rest, 10)
    return "%d.%d.%d%s" % (major, minor, patch, {0: "alpha", 1: "beta"}.get(stability, ""))
