"""pylzma-native: .xz, legacy .lzma and raw LZMA compression through liblzma, with one-shot functions and files."""
from __future__ import annotations

from . import _liblzma_version
from ._coders import FILTER_ARM64, FILTER_RISCV
from ._file import LZMAFile, open
from ._index import XzBlock, XzIndex, XzStream, read_index
from ._lzma import (CHECK_CRC32, CHECK_CRC64, CHECK_ID_MAX, CHECK_NONE, CHECK_SHA256, CHECK_UNKNOWN, FILTER_ARM,
                    FILTER_ARMTHUMB, FILTER_DELTA, FILTER_IA64, FILTER_LZMA1, FILTER_LZMA2, FILTER_POWERPC,
                    FILTER_SPARC, FILTER_X86, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, MF_BT2, MF_BT3,
                    MF_BT4, MF_HC3, MF_HC4, MODE_FAST, MODE_NORMAL, PRESET_DEFAULT, PRESET_EXTREME, LZMACompressor,
                    LZMADecompressor, LZMAError, _decode_filter_properties, _encode_filter_properties,
                    is_check_supported)
from ._oneshot import compress, decompress

__version__ = "0.1.0"

# The liblzma in use (the one the loader found, or the copy a repaired wheel bundles) and the one whose headers
# the package was built with.
LIBLZMA_VERSION: str = _liblzma_version.runtime()
LIBLZMA_COMPILED_VERSION: str = _liblzma_version.compiled()

__all__ = [
    "CHECK_CRC32", "CHECK_CRC64", "CHECK_ID_MAX", "CHECK_NONE", "CHECK_SHA256", "CHECK_UNKNOWN",
    "FILTER_ARM", "FILTER_ARM64", "FILTER_ARMTHUMB", "FILTER_DELTA", "FILTER_IA64", "FILTER_LZMA1", "FILTER_LZMA2",
    "FILTER_POWERPC", "FILTER_RISCV", "FILTER_SPARC", "FILTER_X86", "FORMAT_ALONE", "FORMAT_AUTO", "FORMAT_RAW", "FORMAT_XZ",
    "MF_BT2", "MF_BT3", "MF_BT4", "MF_HC3", "MF_HC4", "MODE_FAST", "MODE_NORMAL", "PRESET_DEFAULT",
    "PRESET_EXTREME", "LZMACompressor", "LZMADecompressor", "LZMAError", "is_check_supported",
    "_encode_filter_properties", "_decode_filter_properties",
    "compress", "decompress", "open", "LZMAFile", "read_index", "XzIndex", "XzStream", "XzBlock",
    "LIBLZMA_VERSION", "LIBLZMA_COMPILED_VERSION", "__version__",
]
