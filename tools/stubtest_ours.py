"""mypy's stubtest on the package and its extension modules, once they are seen to be the build named
(.ci/extra/50-stubtest.sh).

Usage: python tools/stubtest_ours.py PACKAGE_DIR [STUBTEST ARGS...]. Run it from a folder that holds no
copy of the package: mypy takes the stubs from MYPYPATH when set, else from the installed package."""
import os
import sys

import pylzma_native._block_decoder
import pylzma_native._filter_strings
import pylzma_native._liblzma_version
import pylzma_native._lzma
import pylzma_native._lzma_wide

# stubtest goes on into the submodules: _lzma, _lzma_wide, _liblzma_version, _block_decoder, _filter_strings and the Python ones.
MODULES = ["pylzma_native"]

expected = os.path.realpath(sys.argv.pop(1))
for module in (pylzma_native._lzma, pylzma_native._lzma_wide, pylzma_native._liblzma_version, pylzma_native._block_decoder,
               pylzma_native._filter_strings):
    if os.path.dirname(os.path.realpath(module.__file__)) != expected:
        sys.exit("stubtest would load %s, not our build in %s" % (module.__file__, expected))
from mypy import stubtest  # noqa: E402  (after the check)

allowlist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubtest_allowlist.txt")
sys.argv[1:1] = MODULES + ["--allowlist", allowlist, "--ignore-unused-allowlist"]
sys.exit(stubtest.main())
