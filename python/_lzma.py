"""`import _lzma` on an interpreter built without its own module of that name: pylzma_native._lzma, ours.

Where the interpreter has its own (in lib-dynload, ahead of site-packages on sys.path), a regular install
never reaches this file. An editable install's finder comes before the path, so this file first asks the
other finders, as the import would have without that finder, and hands out what they find: the same module
as a regular install gives."""
import importlib.util
import os
import sys


def _found_elsewhere():
    here = os.path.realpath(__file__)
    for finder in sys.meta_path:
        find = getattr(finder, "find_spec", None)
        found = None if find is None else find(__name__, None)
        if found is not None and found.loader is not None and (
                found.origin is None or os.path.realpath(found.origin) != here):
            return found
    return None


_other = _found_elsewhere()
if _other is not None:
    _module = importlib.util.module_from_spec(_other)
    sys.modules[__name__] = _module
    _other.loader.exec_module(_module)
else:
    import pylzma_native._lzma

    sys.modules[__name__] = pylzma_native._lzma
