"""Start-up guard of our venvs: the interpreter's own _lzma (and the stdlib lzma wrapping it) never loads."""
import os
import sys

# Our _lzma.py shim declares at its top level `SHIM_FOR = "pylzma_native._lzma"`: how the guard knows it.
_SHIM_DECLARATION = ("SHIM_FOR", "pylzma_native._lzma")


def _declares(source, name, value):
    """Whether module source `source` assigns the string `value` to `name` at its top level (read, never run)."""
    import ast  # only when a _lzma is looked for; it imports neither shutil nor the interpreter's _lzma

    try:
        tree = ast.parse(source)
    except (SyntaxError, ValueError):
        return False
    for node in tree.body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)
                and node.targets[0].id == name and isinstance(node.value, ast.Constant)
                and node.value.value == value):
            return True
    return False


def _is_our_shim(origin):
    if not origin or os.path.basename(origin) != "_lzma.py" or not os.path.isfile(origin):
        return False
    try:
        with open(origin, "rb") as source:
            return _declares(source.read(), *_SHIM_DECLARATION)
    except OSError:
        return False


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
