#!/usr/bin/env bash
# The test suite. Usage: tools/test.sh [VENVDIR [PYTEST ARGS...]]
# No arguments: a fresh guarded venv of the default python3 (.venv-test in the repo, or
# $PYLZMA_TEST_VENV), made by tools/mkvenv.sh, and tests/ in it; the whole of CI (every interpreter,
# then .ci/extra) is .ci/run. With VENVDIR (made by tools/mkvenv.sh): pytest in that venv, of tests/
# (-q) or with the pytest arguments given after it. Exits with pytest's code.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$#" -eq 0 ]; then
  # shellcheck source=tools/lib.sh
  source "$repo/tools/lib.sh"
  pylzma_pyenv_path
  venv=${PYLZMA_TEST_VENV:-$repo/.venv-test}
  bash "$repo/tools/mkvenv.sh" "$(pylzma_default_python)" "$venv"
  exec bash "$repo/tools/test.sh" "$venv"
fi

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
