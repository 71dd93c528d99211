"""What `import _lzma` gives in a venv of ours (.ci/extra/60-wheel.sh), for regular and editable installs alike.

Usage: python tools/import_names.py VENV_PYTHON guarded|plain. In a guarded venv the name is refused while the
interpreter's own module is on the path; in a plain one it is the interpreter's own. With lib-dynload hidden
(an interpreter built without _lzma) it is pylzma_native._lzma in both, through the shim."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from support import names  # noqa: E402

python, kind = sys.argv[1:]
seen = names.resolve(python)
if kind == "guarded":
    assert seen["error"] == names.REFUSED % seen["path_finds"], seen
else:
    assert seen["error"] is None and seen["is_package_module"] is False, seen
    assert os.path.dirname(seen["file"]) == seen["dynload"][0], seen
print("%s, lib-dynload in place: %s" % (kind, seen["error"] or seen["file"]))
with tempfile.TemporaryDirectory() as links:
    hidden = names.resolve(python, links)
assert hidden["dynload"] == [] and hidden["is_package_module"] is True, hidden
assert os.path.basename(hidden["path_finds"] or "_lzma.py") == "_lzma.py", hidden
print("%s, lib-dynload hidden: %s (the shim at %s)" % (kind, hidden["file"], hidden["path_finds"]))
