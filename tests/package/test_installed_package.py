"""The installed package as users import it: every name of the module, the version, liblzma's versions, the
distribution's metadata and licence, and no import-order rule."""
import inspect
import os
import re
import subprocess
import sys
from importlib import metadata

import pytest

import pylzma_native as lz
from support.coders import MODULE_CONSTANTS

MODULE_NAMES = {"LZMAError", "LZMACompressor", "LZMADecompressor", "is_check_supported", "_encode_filter_properties",
                "_decode_filter_properties", *MODULE_CONSTANTS}
PACKAGE_NAMES = {"compress", "decompress", "open", "LZMAFile", "LIBLZMA_VERSION", "LIBLZMA_COMPILED_VERSION",
                 "__version__", "read_index", "XzIndex", "XzStream", "XzBlock", "FILTER_ARM64", "FILTER_RISCV"}


def test_the_package_holds_every_name_of_the_module(lzma_mod):
    assert {n for n in vars(lzma_mod) if not n.startswith("__")} == MODULE_NAMES
    assert all(getattr(lz, name) is getattr(lzma_mod, name) for name in MODULE_NAMES)
    assert sorted(lz.__all__) == sorted(MODULE_NAMES | PACKAGE_NAMES)
    assert lzma_mod.__name__ == "pylzma_native._lzma" and lzma_mod.__spec__.parent == "pylzma_native"


def test_version_is_the_distributions():
    assert lz.__version__ == metadata.version("pylzma-native")


def test_liblzma_versions(xz):
    carried = os.environ.get("PYLZMA_WHEEL_LIBLZMA")
    if carried:  # a wheel of tools/wheels.sh: liblzma built from that release's source and linked in
        assert lz.LIBLZMA_VERSION == lz.LIBLZMA_COMPILED_VERSION == carried
        return
    # Both the build and the xz tool use the system's liblzma here (a repaired wheel bundles its own copy).
    assert "liblzma %s" % lz.LIBLZMA_VERSION in xz.ok(["--version"]).decode().splitlines()
    headers = subprocess.run(["pkg-config", "--modversion", "liblzma"], capture_output=True, text=True, check=True)
    assert lz.LIBLZMA_COMPILED_VERSION == headers.stdout.strip()


def test_distribution_metadata():
    dist = metadata.distribution("pylzma-native")
    meta = dist.metadata
    assert tuple(map(int, meta["Metadata-Version"].split("."))) >= (2, 2)
    assert (meta["License-Expression"], meta.get_all("License-File")) == ("MIT", ["LICENSE"])
    assert meta["Author"] == "The pylzma-native developers" and meta["Requires-Python"] == ">=3.9"
    assert "Typing :: Typed" in meta.get_all("Classifier") and meta.get_all("Project-URL") is None
    licence = [f for f in dist.files if f.name == "LICENSE"]
    assert len(licence) == 1 and licence[0].read_text().startswith("MIT License\n")
    installed = [str(f) for f in dist.files if ".dist-info" not in str(f) and "__pycache__" not in str(f)]
    scripts = {path.rsplit("/", 1)[1] for path in installed if path.startswith("..")}  # in the venv's bin/
    assert {path.split("/")[0] for path in installed if not path.startswith("..")} == {"pylzma_native", "_lzma.py"}
    assert scripts == {"pyxz", "pyunxz", "pyxzcat"}
    assert {e.name: e.value for e in dist.entry_points if e.group == "console_scripts"} == {
        name: "pylzma_native._cli:main" for name in scripts}


def test_no_import_order_rule():
    # The standard library's users of the name come first; nothing of theirs can shadow the package.
    code = ("import shutil, tarfile, tempfile, zipfile\nimport pylzma_native as lz\n"
            "print(lz.decompress(lz.compress(b'order')).decode(), lz._lzma.__name__)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=False)
    assert done.stdout.split() == ["order", "pylzma_native._lzma"], done.stderr


def test_help_texts_point_to_functions_that_exist(lzma_mod):
    for cls, function in ((lzma_mod.LZMACompressor, "compress"), (lzma_mod.LZMADecompressor, "decompress")):
        assert re.search(r"use the %s\(\) function instead" % function, cls.__doc__)
        assert callable(getattr(lz, function)) and getattr(lz, function).__module__ == "pylzma_native._oneshot"


# The signatures the README gives, as inspect.signature() reports them: (name, parameter, kind, default).
EMPTY = "<none>"
SIGNATURES = {
    "compress": [("data", "POSITIONAL_OR_KEYWORD", EMPTY), ("format", "POSITIONAL_OR_KEYWORD", 1),
                 ("check", "POSITIONAL_OR_KEYWORD", -1), ("preset", "POSITIONAL_OR_KEYWORD", None),
                 ("filters", "POSITIONAL_OR_KEYWORD", None), ("threads", "KEYWORD_ONLY", 1),
                 ("block_size", "KEYWORD_ONLY", 0), ("memlimit_threading", "KEYWORD_ONLY", None)],
    "decompress": [("data", "POSITIONAL_OR_KEYWORD", EMPTY), ("format", "POSITIONAL_OR_KEYWORD", 0),
                   ("memlimit", "POSITIONAL_OR_KEYWORD", None), ("filters", "POSITIONAL_OR_KEYWORD", None),
                   ("threads", "KEYWORD_ONLY", 1), ("memlimit_threading", "KEYWORD_ONLY", None)],
    "open": [("file", "POSITIONAL_OR_KEYWORD", EMPTY), ("mode", "POSITIONAL_OR_KEYWORD", "rb"),
             ("format", "KEYWORD_ONLY", None), ("check", "KEYWORD_ONLY", -1), ("preset", "KEYWORD_ONLY", None),
             ("filters", "KEYWORD_ONLY", None), ("threads", "KEYWORD_ONLY", 1), ("block_size", "KEYWORD_ONLY", 0),
             ("memlimit", "KEYWORD_ONLY", None), ("memlimit_threading", "KEYWORD_ONLY", None),
             ("encoding", "KEYWORD_ONLY", None),
             ("errors", "KEYWORD_ONLY", None), ("newline", "KEYWORD_ONLY", None)],
    "LZMAFile": [("file", "POSITIONAL_OR_KEYWORD", EMPTY), ("mode", "POSITIONAL_OR_KEYWORD", "r"),
                 ("format", "KEYWORD_ONLY", None), ("check", "KEYWORD_ONLY", -1), ("preset", "KEYWORD_ONLY", None),
                 ("filters", "KEYWORD_ONLY", None), ("threads", "KEYWORD_ONLY", 1), ("block_size", "KEYWORD_ONLY", 0),
                 ("memlimit", "KEYWORD_ONLY", None), ("memlimit_threading", "KEYWORD_ONLY", None)],
    "LZMADecompressor": [("format", "POSITIONAL_OR_KEYWORD", 0), ("memlimit", "POSITIONAL_OR_KEYWORD", None),
                         ("filters", "POSITIONAL_OR_KEYWORD", None), ("threads", "KEYWORD_ONLY", 1),
                         ("memlimit_threading", "KEYWORD_ONLY", None)],
}


def test_signatures_the_readme_gives():
    for name, want in SIGNATURES.items():
        got = [(p.name, p.kind.name, EMPTY if p.default is p.empty else p.default)
               for p in inspect.signature(getattr(lz, name)).parameters.values()]
        assert got == want, name
    # Its docstring opens with a call line but no signature block: the type has no text signature.
    with pytest.raises(ValueError):
        inspect.signature(lz.LZMACompressor)
