# Type stub of the native module _lzma_wide: _lzma's coders built again with the BCJ filters for arm64 and RISC-V
# added to the filter table. Each of the two constants is there only where the liblzma in use has the filter.
from typing import Final

from ._lzma import *  # noqa: F403  (the same names, the same interface)
from ._lzma import _decode_filter_properties as _decode_filter_properties
from ._lzma import _encode_filter_properties as _encode_filter_properties

FILTER_ARM64: Final = 10
FILTER_RISCV: Final = 11
