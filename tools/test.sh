#!/usr/bin/env bash
# The test suite. No arguments: the whole suite exactly as CI runs it (this execs .ci/run: every
# interpreter, fresh venvs, then .ci/extra). With VENVDIR (made by tools/mkvenv.sh): pytest in that
# venv, of tests/ (-q) or with the pytest arguments given after it; exits with pytest's code.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$#" -gt 0 ] || exec bash "$repo/.ci/run"

[ -x "$1/bin/python" ] || { echo "error: no venv at $1 (make it with tools/mkvenv.sh PYTHON $1)" >&2; exit 2; }
venv=$(cd "$1" && pwd)
shift
# The paths the venv was built with, unless the caller set them.
if [ -f "$venv/pylzma-paths.env" ]; then
  callers=$(declare -p PYLZMA_BUILD PYLZMA_TESTHOOKS PYLZMA_WHEEL 2>/dev/null || true)
  # shellcheck source=/dev/null
  source "$venv/pylzma-paths.env"
  eval "$callers"
  export PYLZMA_BUILD PYLZMA_TESTHOOKS PYLZMA_WHEEL
fi
# Own arguments are taken relative to the caller's folder; the default runs tests/ from the repo root.
[ "$#" -gt 0 ] || { cd "$repo" && set -- -q tests; }
exec "$venv/bin/python" -m pytest -p no:cacheprovider "$@"
