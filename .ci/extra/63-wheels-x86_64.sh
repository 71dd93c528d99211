#!/usr/bin/env bash
# The x86_64 wheels of build/wheels/dist (stage 62), each installed by pip from that folder into a fresh guarded
# venv of its interpreter (pip picks the wheel whose tags it accepts), then: the round trips of a wheel that links
# liblzma in (tools/wheel_roundtrip.py --static: no liblzma library loaded, its version, the threaded decoder)
# and the suite's tests of the package and of the command, which must all run (no skip):
#   package: tests/package/ (the installed package, the shim, the one-shot functions, the file object, the index and
#   block reads, the argument checks) and the threaded coders (module/test_threaded_coders.py);
#   command: tests/command/test_command_lines.py and test_list.py (pyxz against xz in twin folders, --list).
# The module's own tests with the test-only hooks (allocation failures, internals) need a build of the same
# sources against the same liblzma and stay with the main suite. Then the start-up time of each
# (bench/wheel_startup.py).
# Logs and figures go to build/wheels/results/ (tools/wheel_figures.py makes the table).
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
dist=$repo/build/wheels/dist
results=$repo/build/wheels/results
[ -f "$dist/wheels.env" ] || pylzma_die "no wheels in $dist: stage 62 (tools/wheels.sh) makes them"
# shellcheck source=/dev/null
source "$dist/wheels.env"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PYLZMA_WHEEL_LIBLZMA
unset PYLZMA_TESTHOOKS
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-wheels-x86_64.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$results"
rm -f "$results"/x86_64-*
tests=(tests/package/test_installed_package.py tests/package/test_import_names.py tests/package/test_oneshot.py
  tests/package/test_file.py tests/package/test_file_safety.py tests/package/test_index.py tests/package/test_blocks.py
  tests/package/test_arguments.py tests/module/test_threaded_coders.py tests/command/test_command_lines.py
  tests/command/test_list.py)

# One interpreter: its venv, the wheel pip picks, the checks; output to its log, the pytest summary to $results.
check_one() {
  local ver=$1 exe=$2 xy venv site py wheel suffix
  xy=$(cut -d. -f1,2 <<<"$ver" | tr -d .)
  wheel=$(find "$dist" -name "pylzma_native-*-cp$xy-cp$xy-*manylinux_2_17_x86_64*.whl")
  [ -n "$wheel" ] || pylzma_die "no x86_64 wheel for cp$xy in $dist"
  echo "=== py$ver: $(basename "$wheel")"
  venv=$work/py$ver
  site=$(pylzma_guarded_venv "$exe" "$venv")
  py=$venv/bin/python
  "$py" -m ensurepip --default-pip >/dev/null
  "$py" -m pip install -q -r "$repo/tests/requirements.txt"
  "$py" -m pip install -q --no-index --find-links "$dist" pylzma-native
  "$py" -m pip show -f pylzma-native | grep -E "^ +pylzma_native/_lzma\.cpython-$xy-x86_64-linux-gnu\.so$" >/dev/null ||
    pylzma_die "pip did not install the cp$xy x86_64 wheel"
  suffix=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  "$py" "$repo/tools/wheel_roundtrip.py" "$repo/tests" "$site" --static="$PYLZMA_WHEEL_LIBLZMA"
  printf '%s\n' "$wheel" >"$venv/wheel-under-test"
  (cd "$repo" && PYLZMA_BUILD=$site/pylzma_native/_lzma$suffix PYLZMA_WHEEL=$wheel \
    "$py" -m pytest -p no:cacheprovider -q -rs --basetemp="$work/py$ver-tmp" "${tests[@]}") </dev/null
}

pylzma_pyenv_path
mapfile -t pythons < <(pylzma_find_pythons)
[ "${#pythons[@]}" -gt 0 ] || pylzma_die "no CPython 3.9 to 3.13 under pyenv"
# As many interpreters at a time as there are processors: most of the time goes to starting pyxz and xz.
slots=$(nproc 2>/dev/null || echo 2)
pids=()
for line in "${pythons[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  check_one "${line%% *}" "${line#* }" >"$results/x86_64-${line%% *}.log" 2>&1 &
  pids+=("$!")
done
failed=0
for i in "${!pythons[@]}"; do
  ver=${pythons[$i]%% *} log=$results/x86_64-${pythons[$i]%% *}.log
  wait "${pids[$i]}" && rc=0 || rc=$?
  summary=$(grep -E '^(=+ )?[0-9]+ (passed|failed)' "$log" | tail -n 1 | sed -E 's/^=+ //; s/ =+$//')
  grep -E '^(round trips|start-up)' "$log" || true
  echo "py$ver: ${summary:-no pytest summary} (log $log)"
  printf '%s\n' "${summary:-none}" >"$results/x86_64-$ver.summary"
  if [ "$rc" -ne 0 ] || [ -z "$summary" ] || grep -qE '[0-9]+ (skipped|errors?|failed)' <<<"$summary"; then
    tail -n 30 "$log"
    failed=1
  fi
done
# Start-up once the machine is quiet again, one interpreter after the other.
for line in "${pythons[@]}"; do
  venv=$work/py${line%% *}
  [ -f "$venv/wheel-under-test" ] || continue
  "$venv/bin/python" "$repo/bench/wheel_startup.py" --wheel "$(cat "$venv/wheel-under-test")" \
    --out "$results/x86_64-${line%% *}.startup.json" || failed=1
done
exit "$failed"
