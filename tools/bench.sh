#!/usr/bin/env bash
# The benchmarks (bench/): builds our _lzma in a guarded venv and the raw liblzma program, then runs
# bench/run.py, which prints the table and writes results.json, table.md and the plots.
#
# Usage: tools/bench.sh [--quick | --instructions | --soak] [--reuse-venv] [more bench/run.py arguments, e.g. --out DIR]
#   --quick       4 MiB corpus, presets 0 and 6, one repetition (a minute or two); its report goes to
#                 the work folder, so the figures of the full run in bench/ stay as they are
#   --reuse-venv  keep an existing venv instead of rebuilding our module from the current tree
#   --instructions  instead of timing, count each side's instructions for tasks 1-5 under callgrind
#                 (a few minutes; installs valgrind when missing); writes bench/instructions.{md,json}
#   --soak        instead, bench/soak.py: 8 GiB through compress -> decompress on one thread and 8 GiB with
#                 threads=4 (about 4 minutes), resident memory sampled; writes bench/soak.{json,png}; the
#                 other arguments go to bench/soak.py (--gib, --threads, --out ...); needs no raw program
# Env: PYLZMA_BENCH_PYTHON  interpreter (default: the default python3)
#      PYLZMA_BENCH_VENV    venv folder (default: .venv-bench in the repo)
#      PYLZMA_BENCH_WORK    corpus, streams and the raw program (default: ${TMPDIR:-/tmp}/pylzma-bench)
#      PYLZMA_PIP_ARGS, PYLZMA_BUILD_ROOT  as for tools/mkvenv.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"

reuse=0 soak=0 args=()
for arg in "$@"; do
  case $arg in
    --reuse-venv) reuse=1 ;;
    --soak) soak=1 ;;
    *) args+=("$arg") ;;
  esac
done

venv=${PYLZMA_BENCH_VENV:-$repo/.venv-bench}
work=${PYLZMA_BENCH_WORK:-${TMPDIR:-/tmp}/pylzma-bench}
mkdir -p "$work"

pylzma_debian_prereqs
case " ${args[*]:-} " in
  *" --instructions "*)
    pylzma_apt_ensure valgrind ;;
esac
if [ "$reuse" = 0 ] || [ ! -f "$venv/pylzma-paths.env" ]; then
  python=${PYLZMA_BENCH_PYTHON:-$(pylzma_default_python)}
  PYLZMA_SKIP_TESTHOOKS=1 bash "$repo/tools/mkvenv.sh" "$python" "$venv"
fi
# shellcheck source=/dev/null
set -a && source "$venv/pylzma-paths.env" && set +a
"$PYLZMA_PYTHON" -c 'import matplotlib' 2>/dev/null || {
  pylzma_log "installing matplotlib in $venv"
  "$PYLZMA_PYTHON" -m pip install -q matplotlib
}

if [ "$soak" = 1 ]; then
  cd "$repo"
  exec "$PYLZMA_PYTHON" "$repo/bench/soak.py" "${args[@]+"${args[@]}"}"
fi

raw=$work/raw_lzma
if [ ! -x "$raw" ] || [ "$repo/bench/raw_lzma.cpp" -nt "$raw" ]; then
  pylzma_log "building $raw"
  # shellcheck disable=SC2046  # pkg-config prints several words
  g++ -std=c++20 -O2 -g -Wall -Wextra -pthread "$repo/bench/raw_lzma.cpp" -o "$raw.part" \
    $(pkg-config --cflags --libs liblzma)
  mv "$raw.part" "$raw"
fi

cd "$repo"
exec "$PYLZMA_PYTHON" "$repo/bench/run.py" --raw "$raw" --work "$work" "${args[@]+"${args[@]}"}"
