"""Start-up guard of our venvs: the interpreter's own _lzma (and the stdlib lzma wrapping it) never loads."""
import os
import sys

# The line of our _lzma.py shim that hands out the package's module: how the guard knows the shim is ours.
_SHIM_LINE = "sys.modules[_NAME] = pylzma_native._lzma"


def _is_our_shim(origin):
    if not origin or os.path.basename(origin) != "_lzma.py" or not os.path.isfile(origin):
        return False
    with open(origin, encoding="utf-8") as source:
        return _SHIM_LINE in source.read()


def _others_find(name, path, target):
    for finder in sys.meta_path:
        find = getattr(finder, "find_spec", None)
        if finder is not PylzmaGuard and find is not None:
            found = find(name, path, target)
            if found is not None:
                return found
    return None


class PylzmaGuard:
    """Meta path finder: refuses `lzma`, and `_lzma` unless the name leads to our shim.

    `_lzma` is judged by what the path alone finds first (where a regular install's shim competes with
    lib-dynload), else by what the other finders offer (an editable install's finder): our shim, which
    hands out pylzma_native._lzma, passes; anything else is refused."""

    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name == "lzma":
            raise ImportError("the standard library's lzma is refused in this venv (it wraps a foreign _lzma)",
                              name=name)
        if name != "_lzma":
            return None
        import importlib.machinery

        found = importlib.machinery.PathFinder.find_spec(name, path) or _others_find(name, path, target)
        if found is None or _is_our_shim(found.origin):
            return found
        raise ImportError("refusing the foreign _lzma at %s: only pylzma_native's shim may answer to that name"
                          % found.origin, name=name, path=found.origin)


# Once only, even if this file is also imported under another path.
if not any(getattr(finder, "__name__", None) == "PylzmaGuard" for finder in sys.meta_path):
    sys.meta_path.insert(0, PylzmaGuard)
