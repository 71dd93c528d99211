"""pylzma-native: .xz, legacy .lzma and raw LZMA compression through liblzma, with one-shot functions and files."""
from __future__ import annotations

# Not typing's: importing typing would cost more than the rest of `import pylzma_native`. Type checkers take any
# name TYPE_CHECKING as true.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._coders import FILTER_ARM64, FILTER_RISCV
    from ._file import LZMAFile, open
    from ._index import XzBlock, XzIndex, XzStream, read_index
    from ._lzma import (CHECK_CRC32, CHECK_CRC64, CHECK_ID_MAX, CHECK_NONE, CHECK_SHA256, CHECK_UNKNOWN, FILTER_ARM,
                        FILTER_ARMTHUMB, FILTER_DELTA, FILTER_IA64, FILTER_LZMA1, FILTER_LZMA2, FILTER_POWERPC,
                        FILTER_SPARC, FILTER_X86, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, MF_BT2, MF_BT3,
                        MF_BT4, MF_HC3, MF_HC4, MODE_FAST, MODE_NORMAL, PRESET_DEFAULT, PRESET_EXTREME,
                        LZMACompressor, LZMADecompressor, LZMAError, _decode_filter_properties,
                        _encode_filter_properties, is_check_supported)
    from ._oneshot import compress, decompress

    # The liblzma in use (the one the loader found, or the copy a repaired wheel bundles) and the one whose
    # headers the package was built with.
    LIBLZMA_VERSION: str
    LIBLZMA_COMPILED_VERSION: str

__version__ = "0.1.0"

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

# Each name's home module and its name there. The names are looked up on first use (and kept here), so that
# `import pylzma_native`, and the command living in it, load no coder until one is asked for.
_HOMES = {
    "_coders": ("FILTER_ARM64", "FILTER_RISCV"),
    "_file": ("LZMAFile", "open"),
    "_index": ("XzBlock", "XzIndex", "XzStream", "read_index"),
    "_oneshot": ("compress", "decompress"),
}
_FOUND_IN = {name: (home, name) for home, names in _HOMES.items() for name in names}
_FOUND_IN.update((name, ("_lzma", name)) for name in __all__ if name not in _FOUND_IN and not name.startswith("LIB")
                 and name != "__version__")
# Asked of liblzma once: the version strings.
_FOUND_IN.update(LIBLZMA_VERSION=("_liblzma_version", "runtime"),
                 LIBLZMA_COMPILED_VERSION=("_liblzma_version", "compiled"))
del _HOMES

if not TYPE_CHECKING:  # checkers see the imports above, and no __getattr__ that would accept any name
    def __getattr__(name):
        if name not in _FOUND_IN:
            return _submodule(name)
        home, there = _FOUND_IN[name]
        value = getattr(__import__(home, globals(), None, (there,), 1), there)
        if home == "_liblzma_version":
            value = value()
        globals()[name] = value
        return value

    def __dir__():
        return sorted(set(globals()) | set(__all__))

    def _submodule(name):
        """A module of the package not imported yet (`pylzma_native._lzma`), as before the names were lazy."""
        if name.startswith("_") and not name.startswith("__"):
            try:
                __import__(name, globals(), None, ("__name__",), 1)
            except ModuleNotFoundError as missing:
                if missing.name != __name__ + "." + name:
                    raise
            else:
                return globals()[name]
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
