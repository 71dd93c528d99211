"""The code under fuzzing: our _lzma as pylzma_native._lzma and _block_decoder as pylzma_native._block_decoder (the
instrumented builds when the driver names them), and the package over them.

fuzz/run.sh names the instrumented builds in PYLZMA_BUILD and PYLZMA_BLOCK_DECODER_BUILD; they are never installed,
so they are loaded by path and registered under their names before the package is imported: the package's
functions, files and block reader then run on the instrumented coders. Without them (fuzz/build_seeds.py) the
installed package is used as it is.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import buildpaths  # noqa: E402
from support.coders import DECOMPRESSOR_FAILED  # noqa: E402,F401

if os.environ.get("PYLZMA_BUILD"):
    m = buildpaths.load_extension("pylzma_native._lzma", os.environ["PYLZMA_BUILD"])
if os.environ.get("PYLZMA_BLOCK_DECODER_BUILD"):
    buildpaths.load_extension("pylzma_native._block_decoder", os.environ["PYLZMA_BLOCK_DECODER_BUILD"])
import pylzma_native as lz  # noqa: E402

if not os.environ.get("PYLZMA_BUILD"):
    m = lz._lzma
lz._lzma = m  # an import that finds the submodule in sys.modules leaves the attribute unset
assert lz.LZMACompressor is m.LZMACompressor, "the package runs on another _lzma than the one fuzzed"
