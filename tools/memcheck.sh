#!/usr/bin/env bash
# Usage: tools/memcheck.sh [VENVDIR]: a representative workload of our _lzma under valgrind's memcheck
# (PYTHONMALLOC=malloc, so that every Python object is a malloc block valgrind tracks). Fails when a
# definitely lost block, or a memory error, has our module or liblzma on its stack.
#
# VENVDIR: a venv made by tools/mkvenv.sh (default $PYLZMA_VENV_DEFAULT, else .venv-ci/<python3's version>).
# Env: PYLZMA_MEMCHECK_ROUNDS  repetitions of the workload (default 5). Prints a "memcheck: ..." summary;
# the full valgrind log is kept beside the venv as memcheck.log.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${1:-${PYLZMA_VENV_DEFAULT:-}}
if [ -z "$venv" ]; then
  read -r _ version < <(pylzma_py_info python3)
  venv=$repo/.venv-ci/$version
fi
[ -x "$venv/bin/python" ] || pylzma_die "no venv at $venv (make it with tools/mkvenv.sh PYTHON $venv)"
command -v valgrind >/dev/null || pylzma_die "valgrind is needed (apt-get install valgrind)"
# shellcheck source=/dev/null
[ ! -f "$venv/pylzma-paths.env" ] || { set -a; source "$venv/pylzma-paths.env"; set +a; }

log=$venv/memcheck.log
pylzma_log "valgrind memcheck of the workload with $venv/bin/python (log $log)"
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 --log-file="$log" \
  "$venv/bin/python" "$repo/tools/memcheck_workload.py" "$repo/tests"

# Records of the log that involve our code: definite leaks and memory errors with a frame in our
# module (by file name, or by its sources when it has debug information) or in liblzma.
"$venv/bin/python" "$repo/tools/memcheck_report.py" "$log"
