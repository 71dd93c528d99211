"""The pyxz command: an xz-compatible command line over the package (pyxz, python -m pylzma_native)."""
from __future__ import annotations

from .main import main

__all__ = ["main"]
