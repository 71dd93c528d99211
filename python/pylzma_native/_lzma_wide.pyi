# Type stub of the native module _lzma_wide: _lzma's coders built again with the BCJ filters for arm64 and RISC-V
# added to the filter table. Each of the two constants is there only where the liblzma in use has the filter.
from typing import Final, final

from _typeshed import ReadableBuffer

from ._lzma import *  # noqa: F403  (the same names, the same interface)
from ._lzma import _decode_filter_properties as _decode_filter_properties
from ._lzma import _encode_filter_properties as _encode_filter_properties
from ._lzma import _FilterChain

FILTER_ARM64: Final = 10
FILTER_RISCV: Final = 11

# _lzma's decompressor, with the methods only this build has.
@final
class LZMADecompressor:
    def __init__(
        self,
        format: int = 0,
        memlimit: int | None = None,
        filters: _FilterChain | None = None,
        *,
        threads: int = 1,
        memlimit_threading: int | None = None,
    ) -> None: ...
    def decompress(self, /, data: ReadableBuffer, max_length: int = -1) -> bytes: ...
    # As decompress(), but the output made before damaged data is returned and the error raised by the next call.
    def decompress_to_fault(self, data: ReadableBuffer, max_length: int = -1, /) -> bytes: ...
    @property
    def check(self) -> int: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    # (compressed bytes the decoder has taken in, decompressed bytes it has made)
    @property
    def progress(self) -> tuple[int, int]: ...
