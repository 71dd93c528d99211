"""The coder classes for a filter chain: _lzma's, unless the chain names a BCJ filter only _lzma_wide's table has."""
from __future__ import annotations

from collections.abc import Mapping  # collections' (loaded anyway): typing's would load typing

from . import _liblzma_version
from ._lzma import LZMACompressor, LZMADecompressor

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, Dict, Final, FrozenSet, Optional, Sequence, Type
    from _typeshed import ReadableBuffer

# The IDs the .xz format gives these filters, defined whatever the liblzma in use: a chain that names one where
# liblzma lacks it is refused with the release that brings it.
FILTER_ARM64: Final = 0x0A
FILTER_RISCV: Final = 0x0B

_WIDE_FILTERS = {FILTER_ARM64: ("FILTER_ARM64", "arm64", "5.4.0"), FILTER_RISCV: ("FILTER_RISCV", "RISC-V", "5.6.0")}

# _lzma_wide is imported where a chain needs it (an import from sys.modules after the first): chains without its
# filters, and the command's start-up, never load it.


def supported_wide_filters() -> FrozenSet[int]:
    """The IDs of the two filters that the liblzma in use encodes and decodes (_lzma_wide defines just those)."""
    from . import _lzma_wide
    return frozenset(i for i, (name, _, _) in _WIDE_FILTERS.items() if hasattr(_lzma_wide, name))


UNSUPPORTED = "the %s BCJ filter (%s) needs liblzma %s or later; this liblzma %s lacks it"


def names_wide_filter(filters: Optional[Sequence[Mapping[str, Any]]]) -> bool:
    """Whether `filters` names the arm64 or the RISC-V filter; raises ValueError if liblzma lacks the one named.

    Only a list or tuple of mappings is looked into: anything else goes to _lzma, which gives its own error."""
    if not isinstance(filters, (list, tuple)):
        return False
    wide = False
    for spec in filters:
        filter_id = spec.get("id") if isinstance(spec, Mapping) else None
        if type(filter_id) is int and filter_id in _WIDE_FILTERS:
            if filter_id not in supported_wide_filters():
                name, what, release = _WIDE_FILTERS[filter_id]
                raise ValueError(UNSUPPORTED % (what, name, release, _liblzma_version.runtime()))
            wide = True
    return wide


# _lzma_wide's classes are the same coders as _lzma's, built again with the wider table: its stub gives them as
# _lzma's, whose interface they share.
def compressor_for(filters: Optional[Sequence[Mapping[str, Any]]]) -> Type[LZMACompressor]:
    """The compressor class to build for `filters`: _lzma's LZMACompressor unless the chain needs _lzma_wide's."""
    if not names_wide_filter(filters):
        return LZMACompressor
    from . import _lzma_wide
    # Its stub declares the class itself (it has two more methods): it gives everything _lzma's does.
    # The same interface as _lzma's class, and more (the stub declares it apart).
    wide: Type[LZMACompressor] = _lzma_wide.LZMACompressor  # type: ignore[assignment]
    return wide


def decompressor_for(filters: Optional[Sequence[Mapping[str, Any]]]) -> Type[LZMADecompressor]:
    """The decompressor class to build for `filters`: _lzma's LZMADecompressor unless the chain needs _lzma_wide's."""
    if not names_wide_filter(filters):
        return LZMADecompressor
    from . import _lzma_wide
    return _lzma_wide.LZMADecompressor


def encode_filter_properties(filter: Mapping[str, Any], /) -> bytes:
    """_encode_filter_properties with the wider table: the arm64 and RISC-V filters as well as _lzma's."""
    from . import _lzma_wide
    names_wide_filter([filter])
    return _lzma_wide._encode_filter_properties(filter)


def decode_filter_properties(filter_id: int, encoded_props: ReadableBuffer, /) -> Dict[str, int]:
    """_decode_filter_properties with the wider table: the arm64 and RISC-V filters as well as _lzma's."""
    from . import _lzma_wide
    names_wide_filter([{"id": filter_id}])
    return _lzma_wide._decode_filter_properties(filter_id, encoded_props)
