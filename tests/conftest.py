"""Pytest fixtures: our installed package and its _lzma (checked before any test), the test hooks, the xz tool and its samples."""
import os
import re
import shutil
import sys

import pytest
from hypothesis import HealthCheck, settings

import buildpaths
from support.xz import Xz

settings.register_profile("dev", deadline=None)
settings.register_profile("ci", deadline=None, database=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE") or ("ci" if os.environ.get("CI") else "dev"))


def _check_ours(module):
    """Fails the session unless the guard is in place, pylzma_native._lzma is the build this venv tests, and
    neither a foreign _lzma nor the stdlib lzma has been loaded."""
    if not any(getattr(finder, "__name__", None) == "PylzmaGuard" for finder in sys.meta_path):
        raise pytest.UsageError("the start-up guard is missing: run inside a venv made by tools/mkvenv.sh")
    expected = os.environ.get("PYLZMA_BUILD")
    if expected and os.path.realpath(module.__file__) != os.path.realpath(expected):
        raise pytest.UsageError("pylzma_native._lzma is %s, not the build %s (PYLZMA_BUILD)" % (module.__file__, expected))
    present = sys.modules.get("_lzma")
    if present is not None and present is not module:
        raise pytest.UsageError("a foreign _lzma got loaded: %s" % getattr(present, "__file__", present))
    if "lzma" in sys.modules:
        raise pytest.UsageError("the standard library's lzma got loaded; tests must use the lzma_mod fixture")


_ours = None  # pylzma_native._lzma, imported when pytest starts


def pytest_configure(config):
    global _ours
    if os.environ.get("CI") and buildpaths.XZ_TEST_FILES_MISSING:
        raise pytest.UsageError("%s; CI must not skip their tests" % buildpaths.XZ_TEST_FILES_MISSING)
    try:
        import pylzma_native._lzma
    except ImportError as exc:
        raise pytest.UsageError("cannot import pylzma_native (tools/mkvenv.sh installs it): %s" % exc)
    _ours = pylzma_native._lzma
    _check_ours(_ours)


def pytest_report_header(config):
    return "our _lzma: %s" % _ours.__file__


# An import statement would pick the module by search path: tests take it from the lzma_mod fixture.
_IMPORT_LINE = re.compile(r"^\s*(import|from)\s+_?lzma\b", re.MULTILINE)


def pytest_collection_finish(session):
    # Test modules have been imported by now: none of them may have brought in another implementation.
    _check_ours(_ours)
    for path in sorted({str(item.path) for item in session.items if item.path.suffix == ".py"}):
        with open(path, encoding="utf-8") as source:
            if _IMPORT_LINE.search(source.read()):
                raise pytest.UsageError("%s imports _lzma or lzma by name; use the lzma_mod fixture" % path)


@pytest.fixture(scope="session")
def lzma_mod():
    """Our _lzma module, pylzma_native._lzma."""
    return _ours


@pytest.fixture(scope="session")
def testhooks():
    """The test-only companion module _lzma_testhooks; a missing build is a failure, never a skip."""
    try:
        return buildpaths.load_testhooks()
    except (buildpaths.BuildNotFound, buildpaths.ForeignModule, ImportError) as exc:
        pytest.fail("cannot load _lzma_testhooks (tools/mkvenv.sh builds it): %s" % exc, pytrace=False)


@pytest.fixture(scope="session")
def repo_root():
    return buildpaths.REPO


@pytest.fixture(scope="session")
def xz_test_files():
    """Folder of the XZ Utils sample files (../shared/xz-test-files beside the repo); skipped without it."""
    if buildpaths.XZ_TEST_FILES_MISSING:
        pytest.skip(buildpaths.XZ_TEST_FILES_MISSING)
    return buildpaths.XZ_TEST_FILES


@pytest.fixture(scope="session")
def xz_tool():
    """Path of the xz command-line tool (package xz-utils)."""
    path = shutil.which("xz")
    if path is None:
        pytest.fail("no xz on PATH: install xz-utils (.ci/run does)", pytrace=False)
    return path


@pytest.fixture(scope="session")
def xz(xz_tool):
    """The xz tool, run through support.xz."""
    return Xz(xz_tool)
