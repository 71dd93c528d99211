# Type stub of the native module _lzma_wide: _lzma's coders built again with the BCJ filters for arm64 and RISC-V
# added to the filter table. Each of the two constants is there only where the liblzma in use has the filter.
from typing import Final, final

from ._lzma import LZMADecompressor as _LZMADecompressor
from ._lzma import _FilterChain

# The decompressor takes one more keyword, ignore_check. It is given as a subclass of _lzma's, whose interface it
# shares (the package hands out either where a chain needs it), though the native types are final and apart;
# defined before the names below, which then leave it in place.
@final
class LZMADecompressor(_LZMADecompressor):  # type: ignore[misc]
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

from ._lzma import *  # type: ignore[assignment]  # noqa: F403,E402  (the same names, the same interface)
from ._lzma import _decode_filter_properties as _decode_filter_properties
from ._lzma import _encode_filter_properties as _encode_filter_properties

FILTER_ARM64: Final = 10
FILTER_RISCV: Final = 11
