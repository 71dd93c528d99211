"""mypy's stubtest on _lzma, once `import _lzma` is seen to give the build named first (.ci/extra/50-stubtest.sh).

Usage: python tools/stubtest_ours.py BUILD [STUBTEST ARGS...], in the folder of the stub to check."""
import importlib
import os
import sys

# The working directory (the stub's folder) heads the path, as for a script read from stdin, not tools/.
sys.path[0] = ""

expected = sys.argv.pop(1)
module = importlib.import_module("_lzma")
if os.path.realpath(module.__file__) != os.path.realpath(expected):
    sys.exit("stubtest would load %s, not our build %s" % (module.__file__, expected))
from mypy import stubtest

sys.argv[1:1] = ["_lzma"]
sys.exit(stubtest.main())
