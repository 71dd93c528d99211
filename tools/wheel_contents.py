"""The wheels and the sdist that .ci/extra/60-wheel.sh made: the wheel holds the package (with the pyxz command and
its console scripts), the _lzma.py shim and metadata only (a repaired wheel also the bundled liblzma), both carry the project metadata with its licence, and
the sdist holds the sources and no generated files.
Usage: python tools/wheel_contents.py WHEEL REPAIRED_WHEEL SDIST"""
import re
import sys
import tarfile
import zipfile

PACKAGE = {"pylzma_native/" + n for n in ("__init__.py", "__main__.py", "_arguments.py", "_blocks.py", "_file.py",
                                          "_index.py", "_oneshot.py", "_physmem.py", "_streams.py", "_lzma.pyi",
                                          "_coders.py", "_lzma_wide.pyi", "_liblzma_version.pyi", "_block_decoder.pyi", "_filter_strings.pyi",
                                          "py.typed")} | {"_lzma.py"}
PACKAGE |= {"pylzma_native/_cli/%s.py" % n for n in ("__init__", "options", "files", "coding", "progress", "main",
                                                     "listing", "units", "xztexts", "formats", "reporting", "job", "namelists",
                                                     "blockheaders")}
SCRIPTS = ("pyxz = pylzma_native._cli:main", "pyunxz = pylzma_native._cli:main", "pyxzcat = pylzma_native._cli:main")
MODULES = (r"pylzma_native/_lzma\.[^/]+\.so", r"pylzma_native/_lzma_wide\.[^/]+\.so",
           r"pylzma_native/_liblzma_version\.[^/]+\.so", r"pylzma_native/_block_decoder\.[^/]+\.so", r"pylzma_native/_filter_strings\.[^/]+\.so")
FIELDS = ("Metadata-Version: 2.4", "Name: pylzma-native", "Requires-Python: >=3.9", "Classifier: Typing :: Typed",
          "Classifier: Programming Language :: Python :: 3.13", "License-Expression: MIT", "License-File: LICENSE",
          "Author: The pylzma-native developers")


def check_wheel(path, repaired):
    names = [n for n in zipfile.ZipFile(path).namelist() if not n.endswith("/")]  # auditwheel lists folders
    modules = [n for n in names if any(re.fullmatch(m, n) for m in MODULES)]
    bundled = [n for n in names if re.fullmatch(r"pylzma_native\.libs/liblzma[^/]*\.so[.0-9]*", n)]
    others = set(names) - PACKAGE - set(modules) - set(bundled) - {n for n in names if ".dist-info/" in n}
    assert len(modules) == len(MODULES) and PACKAGE <= set(names) and not others, names
    assert len(bundled) == (1 if repaired else 0), names
    assert any(n.endswith(".dist-info/licenses/LICENSE") for n in names), names
    if repaired:
        assert re.search(r"-manylinux_2_\d+_x86_64(\.[^-]+)?\.whl$", path), path
    meta = zipfile.ZipFile(path).read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
    scripts = zipfile.ZipFile(path).read(next(n for n in names if n.endswith(".dist-info/entry_points.txt")))
    assert all(line in scripts.decode().splitlines() for line in SCRIPTS), scripts
    return meta, len(names)


wheel, repaired, sdist = sys.argv[1:]
meta, count = check_wheel(wheel, False)
_, repaired_count = check_wheel(repaired, True)
with tarfile.open(sdist, "r:gz") as tar:
    members = tar.getnames()
    root = members[0].split("/")[0]
    pkg_info = tar.extractfile(root + "/PKG-INFO").read().decode()
for text in (meta, pkg_info):
    for field in FIELDS:
        assert field in text, (field, text[:600])
    assert "Project-URL" not in text and "Home-page" not in text
inside = {m.split("/", 1)[1] for m in members if "/" in m}
for need in ("pyproject.toml", "CMakeLists.txt", "cmake/exports.map", "cmake/lzma_wide.map", "cmake/liblzma_version.map",
             "cmake/block_decoder.map", "src/block_decoder/module.cpp", "cmake/filter_strings.map",
             "src/filter_strings/filter_strings.cpp", "LICENSE", "src/version/liblzma_version.cpp", "python/_lzma.py",
             "python/pylzma_native/_lzma.pyi", "README.md", "CHANGELOG.md"):
    assert need in inside, need
junk = sorted(m for m in inside if m.startswith(("build/", ".venv", "dist/", ".mypy_cache/"))
              or "__pycache__/" in m or m.endswith((".so", ".o", ".pyc")))
assert not junk, "%d generated files in the sdist, such as %s" % (len(junk), junk[:5])
print("wheel: %s (%d files); repaired: %s (%d files); sdist: %s (%d files)" % (
    wheel.rsplit("/", 1)[1], count, repaired.rsplit("/", 1)[1], repaired_count, sdist.rsplit("/", 1)[1], len(inside)))
