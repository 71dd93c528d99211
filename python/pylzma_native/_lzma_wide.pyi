# Type stub of the native module _lzma_wide: _lzma's coders built again with the BCJ filters for arm64 and RISC-V
# added to the filter table. Each of the two constants is there only where the liblzma in use has the filter.
from typing import Final, final

from _typeshed import ReadableBuffer

# The same names and interface as _lzma's; the compressor is declared below, with its two more methods.
from ._lzma import CHECK_CRC32 as CHECK_CRC32
from ._lzma import CHECK_CRC64 as CHECK_CRC64
from ._lzma import CHECK_ID_MAX as CHECK_ID_MAX
from ._lzma import CHECK_NONE as CHECK_NONE
from ._lzma import CHECK_SHA256 as CHECK_SHA256
from ._lzma import CHECK_UNKNOWN as CHECK_UNKNOWN
from ._lzma import FILTER_ARM as FILTER_ARM
from ._lzma import FILTER_ARMTHUMB as FILTER_ARMTHUMB
from ._lzma import FILTER_DELTA as FILTER_DELTA
from ._lzma import FILTER_IA64 as FILTER_IA64
from ._lzma import FILTER_LZMA1 as FILTER_LZMA1
from ._lzma import FILTER_LZMA2 as FILTER_LZMA2
from ._lzma import FILTER_POWERPC as FILTER_POWERPC
from ._lzma import FILTER_SPARC as FILTER_SPARC
from ._lzma import FILTER_X86 as FILTER_X86
from ._lzma import FORMAT_ALONE as FORMAT_ALONE
from ._lzma import FORMAT_AUTO as FORMAT_AUTO
from ._lzma import FORMAT_RAW as FORMAT_RAW
from ._lzma import FORMAT_XZ as FORMAT_XZ
from ._lzma import LZMADecompressor as LZMADecompressor
from ._lzma import LZMAError as LZMAError
from ._lzma import MF_BT2 as MF_BT2
from ._lzma import MF_BT3 as MF_BT3
from ._lzma import MF_BT4 as MF_BT4
from ._lzma import MF_HC3 as MF_HC3
from ._lzma import MF_HC4 as MF_HC4
from ._lzma import MODE_FAST as MODE_FAST
from ._lzma import MODE_NORMAL as MODE_NORMAL
from ._lzma import PRESET_DEFAULT as PRESET_DEFAULT
from ._lzma import PRESET_EXTREME as PRESET_EXTREME
from ._lzma import is_check_supported as is_check_supported
from ._lzma import _decode_filter_properties as _decode_filter_properties
from ._lzma import _encode_filter_properties as _encode_filter_properties
from ._lzma import _FilterChain

FILTER_ARM64: Final = 10
FILTER_RISCV: Final = 11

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
