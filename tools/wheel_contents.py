"""The wheel and the sdist that .ci/extra/60-wheel.sh made: the wheel holds the module, its stub and metadata only,
both carry the project metadata, and the sdist holds the sources and no generated files.
Usage: python tools/wheel_contents.py WHEEL SDIST"""
import re
import sys
import tarfile
import zipfile

wheel, sdist = sys.argv[1:]
names = zipfile.ZipFile(wheel).namelist()
module = [n for n in names if re.fullmatch(r"_lzma\.[^/]+\.so", n)]
others = [n for n in names if n not in module and n != "_lzma.pyi" and ".dist-info/" not in n]
assert len(module) == 1 and "_lzma.pyi" in names and not others, names
meta = zipfile.ZipFile(wheel).read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
with tarfile.open(sdist, "r:gz") as tar:
    members = tar.getnames()
    root = members[0].split("/")[0]
    pkg_info = tar.extractfile(root + "/PKG-INFO").read().decode()
for text in (meta, pkg_info):
    for field in ("Name: pylzma-native", "Requires-Python: >=3.9", "Classifier: Typing :: Typed",
                  "Classifier: Programming Language :: Python :: 3.13", "License: MIT"):
        assert field in text, (field, text[:400])
inside = {m.split("/", 1)[1] for m in members if "/" in m}
for need in ("pyproject.toml", "CMakeLists.txt", "cmake/exports.map", "_lzma.pyi", "README.md", "CHANGELOG.md"):
    assert need in inside, need
junk = sorted(m for m in inside if m.startswith(("build/", ".venv", "dist/", ".mypy_cache/"))
              or "__pycache__/" in m or m.endswith((".so", ".o", ".pyc")))
assert not junk, "%d generated files in the sdist, such as %s" % (len(junk), junk[:5])
print("wheel: %s (%d files); sdist: %s (%d files)" % (wheel.rsplit("/", 1)[1], len(names),
                                                     sdist.rsplit("/", 1)[1], len(inside)))
