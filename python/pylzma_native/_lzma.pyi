# Type stub of the native module _lzma: incremental .xz, .lzma and raw LZMA coding through liblzma.
from collections.abc import Mapping, Sequence
from typing import Any, Final, final

from _typeshed import ReadableBuffer
from typing_extensions import TypeAlias

# A filter specifier: a dict (or other mapping) with an "id" entry and the filter's options.
_FilterSpecifier: TypeAlias = Mapping[str, Any]
_FilterChain: TypeAlias = Sequence[_FilterSpecifier]

# Container formats.
FORMAT_AUTO: Final = 0
FORMAT_XZ: Final = 1
FORMAT_ALONE: Final = 2
FORMAT_RAW: Final = 3

# Integrity checks.
CHECK_NONE: Final = 0
CHECK_CRC32: Final = 1
CHECK_CRC64: Final = 4
CHECK_SHA256: Final = 10
CHECK_ID_MAX: Final = 15
CHECK_UNKNOWN: Final = 16

# Filter IDs.
FILTER_LZMA1: Final = 4611686018427387905
FILTER_LZMA2: Final = 33
FILTER_DELTA: Final = 3
FILTER_X86: Final = 4
FILTER_IA64: Final = 6
FILTER_ARM: Final = 7
FILTER_ARMTHUMB: Final = 8
FILTER_SPARC: Final = 9
FILTER_POWERPC: Final = 5

# Match finders.
MF_HC3: Final = 3
MF_HC4: Final = 4
MF_BT2: Final = 18
MF_BT3: Final = 19
MF_BT4: Final = 20

# Compression modes.
MODE_FAST: Final = 1
MODE_NORMAL: Final = 2

# Presets.
PRESET_DEFAULT: Final = 6
PRESET_EXTREME: Final = 2147483648

class LZMAError(Exception): ...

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
    # (uncompressed bytes the encoder has taken in, compressed bytes it has made)
    @property
    def progress(self) -> tuple[int, int]: ...
    # The worker threads the encoder runs (1 on one thread).
    @property
    def threads(self) -> int: ...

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

def is_check_supported(check_id: int, /) -> bool: ...
def _encode_filter_properties(filter: _FilterSpecifier, /) -> bytes: ...
def _decode_filter_properties(filter_id: int, encoded_props: ReadableBuffer, /) -> dict[str, int]: ...
