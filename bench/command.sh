#!/usr/bin/env bash
# Usage: bench/command.sh [PYXZ]: times the pyxz command against xz (farm-bench, whole processes, paired runs) on
# a 64 MiB corpus: the start-up (-V), compression on one thread and on all, with a filter chain, decompression on
# one thread and on all, and --test.
# PYXZ defaults to the pyxz of .venv-bench (made by tools/bench.sh). Prints farm-bench's figures for each pair.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pyxz=${1:-$repo/.venv-bench/bin/pyxz}
[ -x "$pyxz" ] || { echo "no pyxz at $pyxz (run tools/bench.sh --quick first, or name one)" >&2; exit 2; }
command -v farm-bench >/dev/null || { echo "farm-bench is needed" >&2; exit 2; }
work=${PYLZMA_BENCH_DIR:-$repo/build/bench-command}
mkdir -p "$work"
corpus=$work/corpus
[ -f "$corpus" ] || python3 "$repo/bench/corpus.py" "$corpus" --size $((64 << 20))
[ -f "$corpus.xz" ] || xz -T1 -6 -k -c "$corpus" >"$corpus.xz"
[ -f "$corpus.mt.xz" ] || xz -T0 --block-size=4MiB -6 -k -c "$corpus" >"$corpus.mt.xz"

pair() {  # pair LABEL RUNS ARGS...: pyxz ARGS against xz ARGS, output to /dev/null
  local label=$1 runs=$2
  shift 2
  echo "== $label: pyxz $* (A) against xz $* (B)"
  farm-bench -n "$runs" --timeout 1800 --vs "sh -c 'exec xz $* >/dev/null'" -- sh -c "exec $pyxz $* >/dev/null" |
    grep -E '^(#|A wall|B wall|A peak|B peak|A/B wall|A/B cpu)'
}
pair "start-up: the version" 20 -V
pair "compress, 1 thread" 3 -T1 -6 -c "$corpus"
pair "compress, all threads, 4 MiB blocks" 5 -T0 --block-size=4MiB -6 -c "$corpus"
pair "compress, filter chain, 1 thread" 3 -T1 --x86 --lzma2=preset=6 -c "$corpus"
pair "decompress, 1 thread" 7 -T1 -dc "$corpus.xz"
pair "decompress, all threads" 7 -T0 -dc "$corpus.mt.xz"
pair "test" 7 -t "$corpus.xz"
(export XZ_OPT="-3e -T1"; pair "compress, settings from XZ_OPT=\"-3e -T1\"" 3 -c "$corpus")
