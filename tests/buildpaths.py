"""Paths of the repository and the sample files, and the test-only module _lzma_testhooks, loaded by path
(it is never installed)."""
import glob
import importlib.machinery
import importlib.util
import os
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SHARED = REPO.parent / "shared"
XZ_TEST_FILES = SHARED / "xz-test-files"
# Why the XZ Utils test files cannot be read (None when they can): the reason their tests are skipped, and under
# CI (CI set) a failure of the whole run instead (conftest.py).
XZ_TEST_FILES_MISSING = None if XZ_TEST_FILES.is_dir() else (
    "no XZ Utils test files: %s is missing (a clone without the shared folder beside it)" % XZ_TEST_FILES)
HINT = "make a venv with tools/mkvenv.sh PYTHON VENVDIR and run inside it (or set %s)"


class BuildNotFound(RuntimeError):
    """No build of ours where we look."""


class ForeignModule(RuntimeError):
    """Another file than the one expected already provides the module in this interpreter."""


def _extensions(paths):
    return [p for p in paths if p.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))]


def _named(variable):
    """The real path of the file that environment variable `variable` names, or None when it is unset."""
    named = os.environ.get(variable)
    if not named:
        return None
    if not os.path.isfile(named):
        raise BuildNotFound("%s names no file: %s" % (variable, named))
    return os.path.realpath(named)


def find_testhooks():
    """Path of _lzma_testhooks: $PYLZMA_TESTHOOKS, else the newest under build/testhooks-pyXY of the repo."""
    named = _named("PYLZMA_TESTHOOKS")
    if named:
        return named
    bdir = REPO / "build" / ("testhooks-py%d%d" % sys.version_info[:2])
    found = _extensions(glob.glob(os.path.join(glob.escape(str(bdir)), "**", "_lzma_testhooks*"), recursive=True))
    if not found:
        raise BuildNotFound("no _lzma_testhooks build under %s; %s" % (bdir, HINT % "PYLZMA_TESTHOOKS"))
    return os.path.realpath(max(found, key=os.path.getmtime))


def load_extension(name, path):
    """Loads the extension module `name` from file `path` (once), checking that no other file provides it."""
    path = os.path.realpath(path)
    present = sys.modules.get(name)
    if present is not None:
        origin = getattr(present, "__file__", None)
        if origin is None or os.path.realpath(origin) != path:
            raise ForeignModule("sys.modules[%r] is %r, not our %s" % (name, origin or present, path))
        return present
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    found = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    try:
        found.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    if os.path.realpath(module.__file__) != path:
        raise ForeignModule("loaded %s from %s, expected %s" % (name, module.__file__, path))
    return module


def load_testhooks():
    """The test-only companion module _lzma_testhooks, registered in sys.modules."""
    return load_extension("_lzma_testhooks", find_testhooks())
