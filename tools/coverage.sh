#!/usr/bin/env bash
# Usage: tools/coverage.sh [PYTHON] [-- PYTEST ARGS...]: line and branch coverage of src/ and of python/pylzma_native,
# under the whole test suite and under a replay of the fuzz corpus.
#
# Builds _lzma and _liblzma_version (through tools/mkvenv.sh, -C cmake.define.PYLZMA_COVERAGE=ON, debug build)
# and _lzma_testhooks the same way into a venv of their own, with coverage.py beside them; then
#   suite/  runs tests/ (or the given pytest arguments): gcc's counters measure src/, coverage.py the package
#           in every Python process of the venv (the installed copy is reported under python/pylzma_native);
#   fuzz/   writes the seeds of fuzz/build_seeds.py and replays them, with the corpus of fuzz/run.sh when there
#           is one, through fuzz/harness.py's one_input() in a plain interpreter of the venv (no libFuzzer).
# Each folder gets report.md (a table per file for src/ and for the package, what is not reached, and the
# reasons from tools/coverage_notes.txt) and html/ (src/ in html/src/index.html, the package in html/python/).
# gcovr runs from a guarded tool venv of its own. Prints the totals; exits with pytest's code.
#
# PYTHON defaults to the default python3. Env: PYLZMA_COVERAGE_VENV  venv to (re)make (default .venv-coverage
# in the repo); PYLZMA_BUILD_ROOT  build trees and the output (default build/ in the repo); PYLZMA_FUZZ_CORPUS
# corpus to replay (default BUILD_ROOT/fuzz-corpus); PYLZMA_COVERAGE_JOBS  cores for builds and gcov (4).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

pylzma_python_and_pytest_args "$0" "$@"
set -- "${pytest_args[@]}"
venv=${PYLZMA_COVERAGE_VENV:-$repo/.venv-coverage}
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}
corpus=${PYLZMA_FUZZ_CORPUS:-$build_root/fuzz-corpus}
jobs=${PYLZMA_COVERAGE_JOBS:-4}
out=$build_root/coverage
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
command -v gcov >/dev/null || pylzma_die "gcov is needed (it comes with gcc)"
start=$SECONDS

pylzma_log "coverage build for Python $version into $venv"
PYLZMA_PIP_ARGS="-C build-dir=$build_root/coverage-{wheel_tag} -C cmake.build-type=Debug -C cmake.define.PYLZMA_COVERAGE=ON ${PYLZMA_PIP_ARGS:-}" \
  PYLZMA_SKIP_TESTHOOKS=1 bash "$repo/tools/mkvenv.sh" "$python" "$venv"
py=$venv/bin/python
export PATH=$venv/bin:$PATH  # the venv's cmake and ninja
"$py" -m pip install -q coverage
site=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
# Every Python process of the venv measures itself when COVERAGE_PROCESS_START names a configuration
# (the guard's .pth sorts first, so it is in place before coverage.py imports anything).
printf 'import coverage; coverage.process_startup()\n' >"$site/zz-pylzma-coverage.pth"

tdir=$build_root/coverage-testhooks-$pyxy
pylzma_log "building the instrumented _lzma_testhooks in $tdir"
cmake -S "$repo" -B "$tdir" -G Ninja -DPython_EXECUTABLE="$py" -DPYLZMA_TESTHOOKS=ON \
  -DPYLZMA_WERROR=ON -DPYLZMA_COVERAGE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$tdir" --target _lzma_testhooks >/dev/null
ext_suffix=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
testhooks=$tdir/_lzma_testhooks$ext_suffix
[ -f "$testhooks" ] || pylzma_die "no $testhooks"
printf 'PYLZMA_TESTHOOKS=%q\n' "$testhooks" >>"$venv/pylzma-paths.env"
wheel_tree=$("$py" -c 'import sys, sysconfig
print("coverage-cp%d%d-cp%d%d-%s" % (*sys.version_info[:2], *sys.version_info[:2],
      sysconfig.get_platform().replace("-", "_").replace(".", "_")))')
trees=("$build_root/$wheel_tree" "$tdir")
for tree in "${trees[@]}"; do
  [ -n "$(find "$tree" -name '*.gcno' -print -quit)" ] || pylzma_die "no coverage notes (*.gcno) under $tree"
done

tools_venv=$build_root/coverage-tools
if ! "$tools_venv/bin/gcovr" --version >/dev/null 2>&1; then
  pylzma_log "gcovr into its own guarded venv $tools_venv"
  rm -rf "$tools_venv"
  tools_site=$(pylzma_guarded_venv "$base_exe" "$tools_venv")
  cp "$repo/tools/coverage_lzma_stub.py" "$tools_site/_pylzma_lzma_stub.py"
  printf 'import _pylzma_lzma_stub\n' >"$tools_site/01-pylzma-lzma-stub.pth"
  "$tools_venv/bin/python" -m ensurepip --default-pip >/dev/null
  "$tools_venv/bin/python" -m pip install -q gcovr
fi
"$tools_venv/bin/python" -c 'import sys, gcovr.__main__
assert "_lzma" not in sys.modules, "gcovr loaded the interpreter _lzma"' || pylzma_die "gcovr does not load in $tools_venv"

reset_counters() { find "${trees[@]}" -name '*.gcda' -delete; }

# Writes the configuration of coverage.py for run $1 (its data files and the mapping back to the sources).
coverage_config() {
  mkdir -p "$out/$1"
  rm -f "$out/$1"/.coverage*
  cat >"$out/$1/coveragerc" <<EOF
[run]
branch = True
parallel = True
source_pkgs = pylzma_native
data_file = $out/$1/.coverage
[paths]
package =
    $repo/python/pylzma_native
    $site/pylzma_native
EOF
}

# Turns the counters of run $1 into its report.md and html/ (the title is $2).
report() {
  local dir=$out/$1
  rm -rf "$dir/html" && mkdir -p "$dir/html/src"
  pylzma_log "gcovr for $1"
  "$tools_venv/bin/gcovr" --root "$repo" --filter "$repo/src/" -j "$jobs" --gcov-executable gcov \
    --exclude-unreachable-branches --merge-mode-functions=separate \
    --json "$dir/gcovr.json" --html-details "$dir/html/src/index.html" --html-title "src/ under $2" \
    "${trees[@]}" >"$dir/gcovr.log" 2>&1 || { tail -n 20 "$dir/gcovr.log"; pylzma_die "gcovr failed"; }
  (cd "$repo" && "$py" -m coverage combine --rcfile="$dir/coveragerc" -q &&
    "$py" -m coverage json --rcfile="$dir/coveragerc" -q -o "$dir/python.json" &&
    "$py" -m coverage html --rcfile="$dir/coveragerc" -q -d "$dir/html/python" --title "pylzma_native under $2")
  "$py" "$repo/tools/coverage_report.py" --title "$2" --repo "$repo" --notes "$repo/tools/coverage_notes.txt" \
    --native "$dir/gcovr.json" --python "$dir/python.json" --host "${version%.*}" ${3:+--remark "$3"} >"$dir/report.md"
  grep -E '^\*\*Total' "$dir/report.md" | sed "s|^|$1: |"
}

# The suite: every Python process that the tests start in this venv reports too.
coverage_config suite
reset_counters
[ "$#" -gt 0 ] || set -- -q tests
pylzma_log "pytest $* with coverage"
set +e
(cd "$repo" && COVERAGE_PROCESS_START=$out/suite/coveragerc bash "$repo/tools/test.sh" "$venv" "$@")
rc=$?
set -e
report suite "the test suite" "pytest $* exited with $rc"
suite_secs=$((SECONDS - start))

# The fuzz replay: the seeds are made first (that run is not counted), then replayed with the corpus.
fuzz_start=$SECONDS
coverage_config fuzz
seeds=$out/fuzz/seeds
rm -rf "$seeds"
(cd "$repo/fuzz" && env -u PYLZMA_BUILD "$py" build_seeds.py "$seeds")
inputs=("$seeds")
remark="replayed the seeds of fuzz/build_seeds.py and the corpus $corpus"
if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
  inputs+=("$corpus")
else
  remark="replayed the seeds of fuzz/build_seeds.py only: there is no corpus at $corpus (fuzz/run.sh grows it)"
fi
reset_counters
pylzma_log "replaying ${inputs[*]} through fuzz/harness.py"
(cd "$repo/fuzz" && env -u PYLZMA_BUILD COVERAGE_PROCESS_START="$out/fuzz/coveragerc" \
  "$py" "$repo/tools/coverage_replay.py" "$repo/fuzz" "${inputs[@]}") 2>&1 | tee "$out/fuzz/replay.log"
remark="$remark; $(tail -n 1 "$out/fuzz/replay.log")"
fuzz_secs=$((SECONDS - fuzz_start))

report fuzz "the fuzz replay" "$remark"
reset_counters
pylzma_log "reports: $out/suite/report.md, $out/fuzz/report.md (html/ beside each)"
pylzma_log "time: build and suite ${suite_secs}s, fuzz replay ${fuzz_secs}s, total $((SECONDS - start))s"
exit "$rc"
