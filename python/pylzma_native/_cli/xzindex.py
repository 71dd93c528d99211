"""The package's index reader for the --list mode, with its refusals in the words xz uses for them."""
from __future__ import annotations

import errno
import os
from typing import BinaryIO

from .. import _index
from .._index import XzIndex
from .._lzma import LZMAError

CORRUPT = "Compressed data is corrupt"

# Each reason the index reader gives, as xz words it.
_REASONS = {
    _index.EMPTY: "File is empty",
    _index.TOO_SMALL: "Too small to be a valid .xz file",
    _index.NOT_XZ: "File format not recognized",
    _index.BAD_PADDING: CORRUPT,
    _index.BAD_HEADER: CORRUPT,
    _index.BAD_FOOTER: CORRUPT,
    _index.BAD_INDEX: CORRUPT,
    _index.BAD_FLAGS: "Unsupported options",
    _index.TOO_MANY_BLOCKS: os.strerror(errno.ENOMEM),
    _index.SHORT_READ: "Unexpected end of input",
}


class ListError(Exception):
    """The file is not a well-formed .xz file; str() is the reason as xz gives it."""


def read_xz(file: BinaryIO) -> XzIndex:
    """The streams and blocks of the .xz file `file` (open at its start). Raises ListError when it is not one."""
    try:
        return _index.read_index(file)
    except LZMAError as exc:
        raise ListError(_REASONS.get(str(exc), CORRUPT)) from None
