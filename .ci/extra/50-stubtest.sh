#!/usr/bin/env bash
# Type stub: mypy's stubtest checks the installed _lzma.pyi against the installed build, in every CI venv.
#
# mypy's bundled stubs already name a module _lzma and site-packages cannot override them, so stubtest
# runs with a copy of our installed stub on MYPYPATH. Before it runs, the venv's guard must answer
# `_lzma` with our build, and a canary line added to the stub must make stubtest fail: both prove that
# our stub and our module are the pair being compared.
#
# Env: PYLZMA_CI_VENVS  folder of the venvs, one per interpreter version (default .venv-ci of the repo).
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
unset PYLZMA_BUILD PYLZMA_TESTHOOKS  # the guard then loads the build installed beside the stub
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-stubtest.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '[mypy]\n' >"$work/mypy.ini"  # no configuration of the caller's applies

# Runs stubtest on _lzma in venv $1 with the stub in folder $2, after checking that `_lzma` is build $3.
stubtest() {
  (cd "$2" && MYPYPATH=$2 "$1/bin/python" "$repo/tools/stubtest_ours.py" "$3" --mypy-config-file "$work/mypy.ini")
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
  ext=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  if [ ! -f "$site/_lzma.pyi" ] || [ ! -f "$site/_lzma$ext" ]; then
    echo "py$ver: _lzma.pyi and _lzma$ext are not both installed in $site"
    failed=1
    continue
  fi
  stubs=$work/$ver canary=$work/$ver-canary
  mkdir -p "$stubs" "$canary"
  cp "$site/_lzma.pyi" "$stubs/"
  { cat "$site/_lzma.pyi"; echo "PYLZMA_CANARY: int"; } >"$canary/_lzma.pyi"

  if stubtest "$venv" "$stubs" "$site/_lzma$ext"; then
    checked=$((checked + 1))
  else
    echo "py$ver: stubtest found differences between $site/_lzma.pyi and $site/_lzma$ext"
    failed=1
    continue
  fi
  if out=$(stubtest "$venv" "$canary" "$site/_lzma$ext" 2>&1) || ! grep -q "_lzma.PYLZMA_CANARY is not present at runtime" <<<"$out"; then
    printf '%s\n' "$out"
    echo "py$ver: stubtest did not read our stub (the canary went unnoticed)"
    failed=1
  fi
done
echo "stubtest passed on $checked of ${#pythons[@]} interpreters"
[ "$checked" -gt 0 ] || failed=1
exit "$failed"
