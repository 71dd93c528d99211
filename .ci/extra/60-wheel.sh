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
"$py" "$repo/tools/wheel_contents.py" "$wheel" "$sdist"

# A fresh venv with the guard, made as tools/mkvenv.sh makes one, and our wheel installed into it.
base=$(pylzma_default_python)
fresh=$work/fresh
site=$(pylzma_guarded_venv "$base" "$fresh")
pylzma_log "installing $(basename "$wheel") into a fresh venv"
"$py" -m pip --python "$fresh/bin/python" install -q --no-index --no-deps "$wheel"
[ -f "$site/_lzma.pyi" ] || pylzma_die "the wheel installed no _lzma.pyi in $site"

# Round trip with the build that the wheel installed, loaded by path ($1: the build's expected folder).
roundtrip() {
  "$fresh/bin/python" "$repo/tools/wheel_roundtrip.py" "$repo/tests" "$1"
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
