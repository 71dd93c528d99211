#!/usr/bin/env bash
# Packaging: `pip wheel .` and `python -m build --sdist` with the default interpreter's CI venv; the
# wheel, installed into a fresh guarded venv, loads and round-trips (also through examples/xzpipe.py);
# the unpacked sdist alone builds a module that works.
#
# Every Python process here runs inside a guarded venv, pip's isolated build back-ends included (they
# start from the venv's interpreter, whose guard is in place before pip trims sys.path). build's own
# isolation would make a venv without the guard, so the sdist is made with --no-isolation instead.
#
# Env: PYLZMA_VENV_DEFAULT  the CI venv to build with (set by .ci/run).
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -n "$venv" ] && [ -x "$venv/bin/python" ] || pylzma_die "no CI venv (PYLZMA_VENV_DEFAULT=${venv:-unset})"
py=$venv/bin/python
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PATH=$venv/bin:$PATH  # cmake and ninja of the venv
unset PYLZMA_BUILD PYLZMA_TESTHOOKS
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$repo"

pylzma_log "pip wheel ."
"$py" -m pip wheel . --no-deps -q -w "$work/dist" -C "build-dir=$work/build/{wheel_tag}"
wheels=("$work"/dist/*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || pylzma_die "expected one wheel, got: ${wheels[*]}"
wheel=${wheels[0]}

pylzma_log "python -m build --sdist"
"$py" -m pip install -q build "scikit-build-core>=0.10"
"$py" -m build --sdist --no-isolation --outdir "$work/dist" . >"$work/build-sdist.log" 2>&1 ||
  { cat "$work/build-sdist.log"; pylzma_die "python -m build --sdist failed"; }
sdists=("$work"/dist/*.tar.gz)
[ "${#sdists[@]}" -eq 1 ] && [ -f "${sdists[0]}" ] || pylzma_die "expected one sdist, got: ${sdists[*]}"
sdist=${sdists[0]}

# Contents: the wheel holds the module, its stub and metadata only; both carry the project metadata.
"$py" - "$wheel" "$sdist" <<'EOF'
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
EOF

# A fresh venv with the guard, made as tools/mkvenv.sh makes one, and our wheel installed into it.
base=$(pylzma_default_python)
fresh=$work/fresh
"$base" -I -S -c '
import sys
sys.path.insert(0, sys.argv[1])
import _pylzma_guard
import venv
venv.EnvBuilder(with_pip=False, symlinks=True).create(sys.argv[2])
' "$repo/tools/venv_guard" "$fresh"
site=$("$fresh/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
case "$(realpath -e "$site")/" in "$(realpath -e "$fresh")"/*) ;; *) pylzma_die "site-packages $site is outside $fresh" ;; esac
cp "$repo/tools/venv_guard/_pylzma_guard.py" "$repo/tools/venv_guard/00-pylzma-guard.pth" "$site/"
pylzma_log "installing $(basename "$wheel") into a fresh venv"
"$py" -m pip --python "$fresh/bin/python" install -q --no-index --no-deps "$wheel"
[ -f "$site/_lzma.pyi" ] || pylzma_die "the wheel installed no _lzma.pyi in $site"

# Round trip with the build that the wheel installed, loaded by path ($1: the build's expected folder).
roundtrip() {
  "$fresh/bin/python" - "$repo/tests" "$1" <<'EOF'
import os
import sys

sys.path.insert(0, sys.argv[1])
import buildpaths

lz = buildpaths.load_lzma()
assert os.path.dirname(os.path.realpath(lz.__file__)) == os.path.realpath(sys.argv[2]), lz.__file__
data = b"".join(b"line %d of the packaging check\n" % i for i in range(20000))
for fmt, filters in ((lz.FORMAT_XZ, None), (lz.FORMAT_ALONE, None), (lz.FORMAT_RAW, [{"id": lz.FILTER_LZMA2}])):
    comp = lz.LZMACompressor(fmt, filters=filters)
    blob = comp.compress(data) + comp.flush()
    dec = lz.LZMADecompressor(fmt, filters=filters)
    pieces = [dec.decompress(blob, max_length=4096)]
    while not dec.eof:
        pieces.append(dec.decompress(b"", max_length=4096))
    assert b"".join(pieces) == data and max(map(len, pieces)) == 4096 and len(blob) < len(data) // 10, fmt
print("round trip in 3 formats with %s" % lz.__file__)
EOF
}
roundtrip "$site"

# The example program, as a user runs it from that venv, against the xz tool.
sample=$work/sample
"$fresh/bin/python" -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 3000 + b"tail\n" * 5000)' >"$sample"
"$fresh/bin/python" "$repo/examples/xzpipe.py" -v "$sample" >"$work/sample.xz"
xz -dc "$work/sample.xz" | cmp - "$sample"
xz -c "$sample" | "$fresh/bin/python" "$repo/examples/xzpipe.py" -d | cmp - "$sample"
echo "examples/xzpipe.py interoperates with xz from the fresh venv"

# The sdist on its own: unpack it, build a wheel from nothing else, and use that build.
mkdir "$work/unpacked"
tar -xzf "$sdist" -C "$work/unpacked"
src=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
pylzma_log "pip wheel of the unpacked sdist"
"$py" -m pip wheel "$src" --no-deps -q -w "$work/from-sdist" -C "build-dir=$work/build-sdist/{wheel_tag}"
mkdir "$work/from-sdist/files"
"$py" -m zipfile -e "$work"/from-sdist/*.whl "$work/from-sdist/files"
built=$(find "$work/from-sdist/files" -maxdepth 1 -name '_lzma.*.so')
[ -n "$built" ] || pylzma_die "the wheel built from the sdist holds no _lzma module"
PYLZMA_BUILD=$built roundtrip "$work/from-sdist/files"
echo "packaging checks passed"
