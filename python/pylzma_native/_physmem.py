"""The machine's physical memory, found as liblzma's lzma_physmem() finds it on this system."""
from __future__ import annotations

import os


def physical_memory() -> int:
    """Bytes of physical memory; 0 when the system does not tell."""
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError):
        return 0
