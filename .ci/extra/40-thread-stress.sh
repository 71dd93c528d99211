#!/usr/bin/env bash
# Thread stress on the default interpreter: tests/module/test_calls_from_threads_stress.py with more threads and
# rounds than the ordinary suite, and a traceback dump of every thread should a run hang.
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT. PYLZMA_STRESS_THREADS (default here 16),
# PYLZMA_STRESS_ROUNDS (default here 30).
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
venv=${PYLZMA_VENV_DEFAULT:-}
[ -x "$venv/bin/python" ] || { echo "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset})" >&2; exit 1; }
PYLZMA_STRESS_THREADS=${PYLZMA_STRESS_THREADS:-16} PYLZMA_STRESS_ROUNDS=${PYLZMA_STRESS_ROUNDS:-30} \
  exec bash "$repo/tools/test.sh" "$venv" -v -o faulthandler_timeout=400 "$repo/tests/module/test_calls_from_threads_stress.py"
