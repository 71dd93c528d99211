"""`import _lzma` on an interpreter built without its own module of that name: pylzma_native._lzma, ours.

Where the interpreter has its own (in lib-dynload, ahead of site-packages on sys.path), a regular install
never reaches this file. An editable install's finder comes before the path, so this file first asks the
other finders, as the import would have without that finder, and hands out what they find: the same module
as a regular install gives."""
import importlib.util
import os
import sys

_NAME = "_lzma"
# What this file stands in for. The start-up guard of the project's test venvs reads (never runs) this
# declaration to tell this shim from any other file of the name.
SHIM_FOR = "pylzma_native._lzma"


def _found_elsewhere():
    """What another finder would load for the name, or None when ours is the only one."""
    here = os.path.realpath(__file__)
    for finder in sys.meta_path:
        find = getattr(finder, "find_spec", None)
        found = None if find is None else find(_NAME, None)
        if found is not None and found.loader is not None and (
                found.origin is None or os.path.realpath(found.origin) != here):
            return found
    return None


def _install():
    other = _found_elsewhere()
    if other is not None:
        module = importlib.util.module_from_spec(other)
        sys.modules[_NAME] = module
        other.loader.exec_module(module)
    else:
        import pylzma_native._lzma

        sys.modules[_NAME] = pylzma_native._lzma


if __name__ == _NAME:  # imported as the name it stands for, not looked at under another
    _install()
