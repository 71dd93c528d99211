"""Installed into the gcovr venv of tools/coverage.sh: a stand-in for the lzma module that gcovr imports.

gcovr imports lzma only to write reports whose names end in .xz, which tools/coverage.sh never asks for; with
this module registered first, the interpreter's own _lzma is never loaded in that venv (the guard refuses it).
"""
import sys
import types
from typing import NoReturn


def _refuse(*args: object, **kwargs: object) -> NoReturn:
    raise OSError("this venv writes no .xz-compressed reports")


_stub = types.ModuleType("lzma", __doc__)
_stub.open = _refuse  # type: ignore[attr-defined]
sys.modules.setdefault("lzma", _stub)
