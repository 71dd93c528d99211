"""Start-up guard of our venvs: the interpreter's own _lzma (and the stdlib lzma wrapping it) never loads."""
import os
import sys

# This file is copied into the venv's site-packages; our installed build lives beside it.
_SITE = os.path.dirname(os.path.abspath(__file__))


def _our_build():
    """Path of our _lzma build: $PYLZMA_BUILD, else _lzma<ext suffix> in this site-packages, else None."""
    named = os.environ.get("PYLZMA_BUILD")
    if named:
        if not os.path.isfile(named):
            raise ImportError("PYLZMA_BUILD names no file: %r" % named, name="_lzma")
        return os.path.abspath(named)
    import _imp

    for suffix in _imp.extension_suffixes():
        candidate = os.path.join(_SITE, "_lzma" + suffix)
        if os.path.isfile(candidate):
            return candidate
    return None


def _others_find(name, path, target):
    for finder in sys.meta_path:
        find = getattr(finder, "find_spec", None)
        if finder is not PylzmaGuard and find is not None:
            found = find(name, path, target)
            if found is not None:
                return found
    return None


class PylzmaGuard:
    """Meta path finder: refuses `lzma`, and answers `_lzma` with our build or an ImportError."""

    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name == "lzma":
            raise ImportError("the standard library's lzma is refused in this venv (it wraps a foreign _lzma)",
                              name=name)
        if name != "_lzma":
            return None
        ours = _our_build()
        if ours is None:
            other = _others_find(name, path, target)
            if other is None:
                return None
            raise ImportError("refusing the foreign _lzma at %s: no build of ours in %s and PYLZMA_BUILD unset"
                              % (other.origin, _SITE), name=name, path=other.origin)
        import importlib.machinery
        import importlib.util

        loader = importlib.machinery.ExtensionFileLoader(name, ours)
        return importlib.util.spec_from_file_location(name, ours, loader=loader)


# Once only, even if this file is also imported under another path.
if not any(getattr(finder, "__name__", None) == "PylzmaGuard" for finder in sys.meta_path):
    sys.meta_path.insert(0, PylzmaGuard)
