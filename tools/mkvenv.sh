#!/usr/bin/env bash
# Usage: tools/mkvenv.sh PYTHON VENVDIR: a fresh guarded venv with our package installed and _lzma_testhooks built.
#
# Env: PYLZMA_PIP_ARGS  extra words for `pip wheel <repo>` (e.g. "-C cmake.define.PYLZMA_SANITIZE=ON")
#      PYLZMA_SKIP_TESTHOOKS=1  skip the CMake build of the test-only module
# The wheel is built first and kept in VENVDIR/wheelhouse (tests install it elsewhere too), then installed.
# Writes VENVDIR/pylzma-paths.env (shell syntax): PYLZMA_BUILD (the installed pylzma_native/_lzma), PYLZMA_WHEEL,
# PYLZMA_TESTHOOKS, PYLZMA_PYTHON, PYLZMA_VENV.
set -euo pipefail

[ "$#" -eq 2 ] || { echo "usage: $0 PYTHON VENVDIR" >&2; exit 2; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

read -r base_exe version < <(pylzma_py_info "$1") || pylzma_die "cannot run $1"
[[ $version =~ ^3\.(9|[1-9][0-9])\. ]] || pylzma_die "$1 is Python $version; 3.9 or later needed"
pyxy=py$(cut -d. -f1,2 <<<"$version" | tr -d .)

rm -rf "$2"
mkdir -p "$(dirname "$2")"
venv=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
py=$venv/bin/python

pylzma_log "creating venv $venv from $base_exe ($version)"
site=$(pylzma_guarded_venv "$base_exe" "$venv")

"$py" -c '
import sys
assert "_pylzma_guard" in sys.modules, "the .pth hook did not run"
import shutil, tempfile
assert "lzma" not in sys.modules and "_lzma" not in sys.modules, "the guard let lzma load"
try:
    import _lzma
except ImportError as exc:
    assert "refusing" in str(exc), exc
else:
    raise SystemExit("the guard let %s load" % _lzma.__file__)'
pylzma_log "guard active in $site"

"$py" -m ensurepip --default-pip >/dev/null
"$py" -m pip install -q --upgrade pip
"$py" -m pip install -q -r "$repo/tests/requirements.txt"
# Build tools inside the venv: their entry points then run under the guard, unlike a base interpreter's.
"$py" -m pip install -q "cmake>=3.20" ninja
export PATH=$venv/bin:$PATH

read -r -a extra <<<"${PYLZMA_PIP_ARGS:-}"
pylzma_log "pip wheel $repo -C cmake.define.PYLZMA_WERROR=ON ${extra[*]}"
"$py" -m pip wheel "$repo" --no-deps -w "$venv/wheelhouse" -C cmake.define.PYLZMA_WERROR=ON "${extra[@]}"
wheels=("$venv"/wheelhouse/pylzma_native-*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || pylzma_die "expected one wheel in $venv/wheelhouse: ${wheels[*]}"
wheel=${wheels[0]}
"$py" -m pip install -q --no-deps --no-index "$wheel"

ext_suffix=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
build=$site/pylzma_native/_lzma$ext_suffix
[ -f "$build" ] || pylzma_die "pip installed no $build"
loaded=$("$py" -c 'import pylzma_native._lzma as m; print(m.__file__)')
[ "$(realpath "$loaded")" = "$(realpath "$build")" ] || pylzma_die "import pylzma_native._lzma gave $loaded, not $build"

testhooks=
if [ "${PYLZMA_SKIP_TESTHOOKS:-0}" != 1 ]; then
  bdir=${PYLZMA_BUILD_ROOT:-$repo/build}/testhooks-$pyxy
  # Reuse the tree only when it was configured with this interpreter and this cmake.
  stamp="$py $(cmake --version | head -n 1)"
  [ "$(cat "$bdir/.pylzma-stamp" 2>/dev/null)" = "$stamp" ] || rm -rf "$bdir"
  pylzma_log "building _lzma_testhooks in $bdir"
  cmake -S "$repo" -B "$bdir" -G Ninja -DPython_EXECUTABLE="$py" -DPYLZMA_TESTHOOKS=ON \
    -DPYLZMA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  printf '%s\n' "$stamp" >"$bdir/.pylzma-stamp"
  cmake --build "$bdir" --target _lzma_testhooks
  testhooks=$(find "$bdir" -name "_lzma_testhooks$ext_suffix" -type f -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
  [ -n "$testhooks" ] || pylzma_die "no _lzma_testhooks$ext_suffix under $bdir"
fi

{
  printf '# Written by tools/mkvenv.sh: absolute paths of the builds this venv tests.\n'
  printf 'PYLZMA_VENV=%q\nPYLZMA_PYTHON=%q\nPYLZMA_BUILD=%q\nPYLZMA_WHEEL=%q\n' "$venv" "$py" "$build" "$wheel"
  [ -z "$testhooks" ] || printf 'PYLZMA_TESTHOOKS=%q\n' "$testhooks"
} >"$venv/pylzma-paths.env"
pylzma_log "ready: $venv (paths in $venv/pylzma-paths.env)"
