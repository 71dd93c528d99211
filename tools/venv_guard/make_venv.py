"""Creates the venv argv[2] with the start-up guard (the folder argv[1]) already in front.

Run with -I -S: the venv module imports shutil, which would otherwise load the interpreter's own _lzma.
"""
import sys

sys.path.insert(0, sys.argv[1])
import _pylzma_guard  # noqa: E402,F401  (the guard goes first)
import venv  # noqa: E402

venv.EnvBuilder(with_pip=False, symlinks=True).create(sys.argv[2])
assert "_lzma" not in sys.modules, "the interpreter loaded its own _lzma"
