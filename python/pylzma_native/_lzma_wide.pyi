# Type stub of the native module _lzma_wide: _lzma's coders built again with the BCJ filters for arm64 and RISC-V
# added to the filter table. Each of the two constants is there only where the liblzma in use has the filter.
from typing import Final, final

from _typeshed import ReadableBuffer

# The same names and interface as _lzma's; the two coders, declared below, have more.
from ._lzma import (
    FORMAT_AUTO as FORMAT_AUTO, FORMAT_XZ as FORMAT_XZ, FORMAT_ALONE as FORMAT_ALONE, FORMAT_RAW as FORMAT_RAW,
    CHECK_NONE as CHECK_NONE, CHECK_CRC32 as CHECK_CRC32, CHECK_CRC64 as CHECK_CRC64, CHECK_SHA256 as CHECK_SHA256,
    CHECK_ID_MAX as CHECK_ID_MAX, CHECK_UNKNOWN as CHECK_UNKNOWN, FILTER_LZMA1 as FILTER_LZMA1,
    FILTER_LZMA2 as FILTER_LZMA2, FILTER_DELTA as FILTER_DELTA, FILTER_X86 as FILTER_X86, FILTER_IA64 as FILTER_IA64,
    FILTER_ARM as FILTER_ARM, FILTER_ARMTHUMB as FILTER_ARMTHUMB, FILTER_SPARC as FILTER_SPARC,
    FILTER_POWERPC as FILTER_POWERPC, MF_HC3 as MF_HC3, MF_HC4 as MF_HC4, MF_BT2 as MF_BT2, MF_BT3 as MF_BT3,
    MF_BT4 as MF_BT4, MODE_FAST as MODE_FAST, MODE_NORMAL as MODE_NORMAL, PRESET_DEFAULT as PRESET_DEFAULT,
    PRESET_EXTREME as PRESET_EXTREME, LZMAError as LZMAError,
    is_check_supported as is_check_supported, _encode_filter_properties as _encode_filter_properties,
    _decode_filter_properties as _decode_filter_properties,
)
from ._lzma import LZMADecompressor as _Decompressor
from ._lzma import _FilterChain

FILTER_ARM64: Final = 10
FILTER_RISCV: Final = 11

# _lzma's decompressor built again (the type checkers take it as that one), with what only this build has.
@final
class LZMADecompressor(_Decompressor):  # type: ignore[misc]
    def __init__(
        self,
        format: int = 0,
        memlimit: int | None = None,
        filters: _FilterChain | None = None,
        *,
        threads: int = 1,
        memlimit_threading: int | None = None,
        ignore_check: bool = False,
    ) -> None: ...
    # As decompress(), but the output made before damaged data is returned and the error raised by the next call.
    def decompress_to_fault(self, data: ReadableBuffer, max_length: int = -1, /) -> bytes: ...


# _lzma's compressor with three more methods: end the current .xz block, sync-flush (the output so far then decodes
# to all the input so far), each returning the compressed data it made; and change the chain at a block start.
@final
class LZMACompressor:
    def __init__(
        self,
        format: int = 1,
        check: int = -1,
        preset: int | None = None,
        filters: _FilterChain | None = None,
        *,
        threads: int = 1,
        block_size: int = 0,
        memlimit_threading: int | None = None,
    ) -> None: ...
    def compress(self, data: ReadableBuffer, /) -> bytes: ...
    def flush(self, /) -> bytes: ...
    def end_block(self, /) -> bytes: ...
    def sync_flush(self, /) -> bytes: ...
    def change_filters(self, filters: _FilterChain, /) -> None: ...
    @property
    def progress(self) -> tuple[int, int]: ...
    @property
    def threads(self) -> int: ...
