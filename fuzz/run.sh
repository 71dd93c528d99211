#!/usr/bin/env bash
# Usage: fuzz/run.sh [LIBFUZZER ARGS...]: builds _lzma with libFuzzer coverage, ASan and UBSan (clang),
# the driver that embeds the interpreter, and the seeds; replays fuzz/regressions; then fuzzes.
#
# Env: PYLZMA_FUZZ_SECONDS  time to fuzz (default 600); PYLZMA_FUZZ_SEED  libFuzzer's -seed (default 0:
#      libFuzzer picks); PYLZMA_FUZZ_RUNS  stop after this many inputs (default: no limit);
#      PYLZMA_FUZZ_VENV  a venv made by tools/mkvenv.sh (default: one made at BUILD_ROOT/fuzz-venv from
#      python3); PYLZMA_BUILD_ROOT  build trees and the growing corpus (default build/ in the repo);
#      PYLZMA_FUZZ_JOBS  processes fuzzing at once (default 1; N > 1 runs libFuzzer's -fork=N, whose children
#      share the corpus, and then measures the corpus with one process).
# Prints "fuzz: ..." with the executions, coverage and crashes; exits non-zero on a crash.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
root=${PYLZMA_BUILD_ROOT:-$repo/build}
seconds=${PYLZMA_FUZZ_SECONDS:-600}
jobs=${PYLZMA_FUZZ_JOBS:-1}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || pylzma_die "PYLZMA_FUZZ_JOBS must be a positive integer, not '$jobs'"

command -v clang++ >/dev/null || pylzma_die "clang++ is needed (apt-get install clang libclang-rt-dev)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' >"$probe/p.cpp"
clang++ -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" 2>/dev/null ||
  pylzma_die "clang++ has no libFuzzer runtime (apt-get install libclang-rt-dev, matching this clang)"

venv=${PYLZMA_FUZZ_VENV:-}
if [ -z "$venv" ]; then
  venv=$root/fuzz-venv
  if [ ! -f "$venv/pylzma-paths.env" ]; then
    PYLZMA_SKIP_TESTHOOKS=1 PYLZMA_PIP_ARGS="-C build-dir=$root/fuzz-plain-{wheel_tag} ${PYLZMA_PIP_ARGS:-}" \
      bash "$repo/tools/mkvenv.sh" "$(pylzma_default_python)" "$venv"
  fi
fi
py=$venv/bin/python
[ -x "$py" ] || pylzma_die "no venv at $venv"
export PATH=$venv/bin:$PATH  # the venv's cmake and ninja
read -r pyxy include libdir pylib < <("$py" -c '
import sys, sysconfig
print("py%d%d" % sys.version_info[:2], sysconfig.get_paths()["include"], sysconfig.get_config_var("LIBDIR"),
      "python" + sysconfig.get_config_var("LDVERSION"))')
ext_suffix=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')

# The modules, instrumented for coverage and the sanitizers; their own tree, apart from ordinary builds.
mdir=$root/fuzz-module-$pyxy
pylzma_log "building the instrumented _lzma and _block_decoder in $mdir"
cmake -S "$repo" -B "$mdir" -G Ninja -DPython_EXECUTABLE="$py" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYLZMA_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$mdir" --target _lzma _block_decoder >/dev/null
module=$mdir/_lzma$ext_suffix block_module=$mdir/_block_decoder$ext_suffix
[ -f "$module" ] && [ -f "$block_module" ] || pylzma_die "no $module or $block_module"

fuzzer=$mdir/lzma_fuzzer
pylzma_log "building the driver $fuzzer"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$include" "$repo/fuzz/driver.cpp" -L"$libdir" -l"$pylib" -Wl,-rpath,"$libdir" -o "$fuzzer"

seeds=$root/fuzz-seeds corpus=$root/fuzz-corpus artifacts=$root/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"
rm -rf "$seeds"
# Seeds come from the venv's ordinary build: the instrumented one loads only under the driver.
(cd "$repo/fuzz" && "$py" build_seeds.py "$seeds")

export PYLZMA_FUZZ_PYTHON=$py PYLZMA_FUZZ_HARNESS=$repo/fuzz PYLZMA_BUILD=$module PYLZMA_BLOCK_DECODER_BUILD=$block_module
# No case needs a single allocation above 64 MiB (the harness keeps dictionaries small); a stream header that asks
# for more gets a MemoryError at once, rather than ASan poisoning the shadow of a dictionary that is never filled.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=64:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

mapfile -t regressions < <(find "$repo/fuzz/regressions" -type f ! -name '*.md' 2>/dev/null | sort)
if [ "${#regressions[@]}" -gt 0 ]; then
  pylzma_log "replaying ${#regressions[@]} regression inputs"
  "$fuzzer" "${regressions[@]}" >"$artifacts/regressions.log" 2>&1 ||
    { tail -n 40 "$artifacts/regressions.log"; pylzma_die "a regression input crashes again"; }
fi

# Each process keeps its own memory: with several at once, a lower ceiling keeps them all within the machine.
rss=$((jobs > 1 ? 1536 : 3072))
args=(-max_total_time="$seconds" -seed="${PYLZMA_FUZZ_SEED:-0}" -max_len=16384 -timeout=30 -rss_limit_mb="$rss"
  -malloc_limit_mb="$rss" -print_final_stats=1 -artifact_prefix="$artifacts/")
[ -z "${PYLZMA_FUZZ_RUNS:-}" ] || args+=(-runs="$PYLZMA_FUZZ_RUNS")
[ "$jobs" -eq 1 ] || args+=(-fork="$jobs")
log=$artifacts/fuzz.log
pylzma_log "fuzzing for up to ${seconds}s with $jobs process(es): $fuzzer ${args[*]} $* $corpus $seeds (log $log)"
started=$SECONDS
set +e
"$fuzzer" "${args[@]}" "$@" "$corpus" "$seeds" >"$log" 2>&1
rc=$?
set -e
elapsed=$((SECONDS - started))
# One process ends with libFuzzer's final stats; -fork=N prints "#N: cov: C ft: F corp: K exec/s E
# oom/timeout/crash: O/T/X time: Ts job: J" lines in which N sums the executions of all children so far. Its
# cov counts differently from one process's, so the corpus is then measured again with one process (-runs=0
# runs every input once and prints "INITED cov: C ft: F corp: K/..."), for figures that compare across runs.
if [ "$jobs" -eq 1 ]; then
  execs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
else
  forked=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
  execs=$(grep -oE '^#[0-9]+' <<<"$forked" | tr -d '#' || echo '?')
  faults=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' <<<"$forked" | grep -oE '[0-9/]+$' || echo '?/?/?')
  echo "fuzz: $jobs processes for ${elapsed}s; libFuzzer's own last line: ${forked:-none}"
  if [ "$rc" -eq 0 ] && [ "$faults" != "0/0/0" ]; then
    rc=1  # -fork goes on past out-of-memory and timeout faults: here they fail the run as crashes do
  fi
  measure=$artifacts/measure.log
  "$fuzzer" -runs=0 -max_len=16384 -timeout=30 -rss_limit_mb=3072 "$corpus" "$seeds" >"$measure" 2>&1 || true
  last=$(grep -E '^#[0-9]+[[:space:]]+INITED' "$measure" | tail -n 1 || true)
fi
cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo '?')
ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo '?')
units=$(grep -oE 'corp: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo '?')
echo "fuzz: ${execs} execs, cov ${cov} edges, ft ${ft} features, corpus ${units} inputs, exit ${rc}"
if [ "$rc" -ne 0 ]; then
  grep -E 'ERROR|runtime error|Traceback|Error|driver:' "$log" | head -n 20
  tail -n 60 "$log"
  echo "fuzz: crash input(s) in $artifacts"
fi
exit "$rc"
