"""The code under fuzzing: our _lzma as pylzma_native._lzma (the instrumented build when the driver names one), and the package over it.

fuzz/run.sh names the instrumented build in PYLZMA_BUILD; it is never installed, so it is loaded by path and
registered as pylzma_native._lzma before the package is imported: the package's functions and files then run on
the instrumented coders. Without PYLZMA_BUILD (fuzz/build_seeds.py) the installed package is used as it is.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import buildpaths  # noqa: E402
from support.coders import DECOMPRESSOR_FAILED  # noqa: E402,F401

if os.environ.get("PYLZMA_BUILD"):
    m = buildpaths.load_extension("pylzma_native._lzma", os.environ["PYLZMA_BUILD"])
import pylzma_native as lz  # noqa: E402

if not os.environ.get("PYLZMA_BUILD"):
    m = lz._lzma
lz._lzma = m  # an import that finds the submodule in sys.modules leaves the attribute unset
assert lz.LZMACompressor is m.LZMACompressor, "the package runs on another _lzma than the one fuzzed"
