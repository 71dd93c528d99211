#!/usr/bin/env bash
# Type stubs: mypy's stubtest checks the installed package (pylzma_native, its _lzma, _lzma_wide, _liblzma_version
# and _block_decoder, _filter_strings) against its stubs, in every CI venv.
#
# mypy finds the stubs of the installed package by itself (py.typed), with no MYPYPATH: that run is the
# check. A second run takes the stubs from a copy on MYPYPATH whose _lzma.pyi has a canary line added, and
# must fail on it: that proves our stubs and our module are the pair being compared.
#
# Env: PYLZMA_CI_VENVS  folder of the venvs, one per interpreter version (default .venv-ci of the repo).
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
unset PYLZMA_BUILD PYLZMA_TESTHOOKS MYPYPATH
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-stubtest.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '[mypy]\n' >"$work/mypy.ini"  # no configuration of the caller's applies

# Runs stubtest in venv $1 from the empty folder $2 on the package in folder $3; more words go to env.
stubtest() {
  local venv=$1 dir=$2 package=$3
  shift 3
  (cd "$dir" && env "$@" "$venv/bin/python" "$repo/tools/stubtest_ours.py" "$package" --mypy-config-file "$work/mypy.ini")
}

failed=0 checked=0
mapfile -t pythons < <(pylzma_find_pythons)
for line in "${pythons[@]}"; do
  ver=${line%% *} venv=${PYLZMA_CI_VENVS:-$repo/.venv-ci}/${line%% *}
  echo "--- py$ver"
  if [ ! -x "$venv/bin/python" ]; then
    echo "py$ver: no CI venv at $venv"
    failed=1
    continue
  fi
  "$venv/bin/python" -c 'import mypy.stubtest' 2>/dev/null || "$venv/bin/python" -m pip install -q mypy
  "$venv/bin/python" -m mypy --version
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  package=$site/pylzma_native
  for stub in py.typed _lzma.pyi _lzma_wide.pyi _liblzma_version.pyi _block_decoder.pyi _filter_strings.pyi __init__.py; do
    [ -f "$package/$stub" ] || { echo "py$ver: no $package/$stub"; failed=1; continue 2; }
  done
  plain=$work/$ver canary=$work/$ver-canary
  mkdir -p "$plain" "$canary/pylzma_native"
  cp "$package"/*.py "$package"/*.pyi "$package/py.typed" "$canary/pylzma_native/"
  echo "PYLZMA_CANARY: int" >>"$canary/pylzma_native/_lzma.pyi"

  if stubtest "$venv" "$plain" "$package"; then
    checked=$((checked + 1))
  else
    echo "py$ver: stubtest found differences between the stubs and the build in $package"
    failed=1
    continue
  fi
  if out=$(stubtest "$venv" "$plain" "$package" MYPYPATH="$canary" 2>&1) ||
    ! grep -q "pylzma_native._lzma.PYLZMA_CANARY is not present at runtime" <<<"$out"; then
    printf '%s\n' "$out"
    echo "py$ver: stubtest did not read our stubs (the canary went unnoticed)"
    failed=1
  fi
done
echo "stubtest passed on $checked of ${#pythons[@]} interpreters"
[ "$checked" -gt 0 ] || failed=1
exit "$failed"
