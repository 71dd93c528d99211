"""Finds and loads our builds (_lzma and the test-only _lzma_testhooks) by path, never another implementation."""
import glob
import importlib.machinery
import importlib.util
import os
import sys
import sysconfig
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SHARED = REPO.parent / "shared"
XZ_TEST_FILES = SHARED / "xz-test-files"
HINT = "make a venv with tools/mkvenv.sh PYTHON VENVDIR and run inside it (or set %s)"


class BuildNotFound(RuntimeError):
    """No build of ours where we look."""


class ForeignModule(RuntimeError):
    """Another implementation of the module is already loaded in this interpreter."""


def _ours(path):
    return [p for p in path if p.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))]


def _named(variable):
    """The real path of the file that environment variable `variable` names, or None when it is unset."""
    named = os.environ.get(variable)
    if not named:
        return None
    if not os.path.isfile(named):
        raise BuildNotFound("%s names no file: %s" % (variable, named))
    return os.path.realpath(named)


def find_build():
    """Path of our _lzma: $PYLZMA_BUILD, else _lzma<ext suffix> in the running interpreter's platlib."""
    named = _named("PYLZMA_BUILD")
    if named:
        return named
    platlib = sysconfig.get_paths()["platlib"]
    found = _ours(glob.glob(os.path.join(glob.escape(platlib), "_lzma.*")))
    if len(found) != 1:
        raise BuildNotFound("expected one _lzma build in %s, found %s; %s" % (platlib, found or "none", HINT % "PYLZMA_BUILD"))
    return os.path.realpath(found[0])


def find_testhooks():
    """Path of _lzma_testhooks: $PYLZMA_TESTHOOKS, else the newest under build/testhooks-pyXY of the repo."""
    named = _named("PYLZMA_TESTHOOKS")
    if named:
        return named
    bdir = REPO / "build" / ("testhooks-py%d%d" % sys.version_info[:2])
    found = _ours(glob.glob(os.path.join(glob.escape(str(bdir)), "**", "_lzma_testhooks*"), recursive=True))
    if not found:
        raise BuildNotFound("no _lzma_testhooks build under %s; %s" % (bdir, HINT % "PYLZMA_TESTHOOKS"))
    return os.path.realpath(max(found, key=os.path.getmtime))


def _load(name, path):
    """Loads the extension module `name` from file `path` (once), checking that no other file provides it."""
    present = sys.modules.get(name)
    if present is not None:
        origin = getattr(present, "__file__", None)
        if origin is None or os.path.realpath(origin) != path:
            raise ForeignModule("sys.modules[%r] is %r, not our %s; %s" % (name, origin or present, path, HINT % "PYLZMA_BUILD"))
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


def load_lzma():
    """Our _lzma module, registered as sys.modules["_lzma"]; refuses if another one, or stdlib lzma, is loaded."""
    if "lzma" in sys.modules:
        raise ForeignModule("the standard library's lzma is loaded (with a foreign _lzma); %s" % (HINT % "PYLZMA_BUILD"))
    return _load("_lzma", find_build())


def load_testhooks():
    """The test-only companion module _lzma_testhooks, registered in sys.modules."""
    return _load("_lzma_testhooks", find_testhooks())
