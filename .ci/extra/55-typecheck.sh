#!/usr/bin/env bash
# Type checking as users do it: plain mypy and basedpyright (from PyPI, with its own node runtime) on a correct
# program and on one with typical misuses, in the default interpreter's CI venv, where the package is installed;
# no MYPYPATH: both tools must find the package's stubs through py.typed. Also mypy --strict on the sources.
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT.
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -x "$venv/bin/python" ] || pylzma_die "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset}); .ci/run makes it"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
unset MYPYPATH
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-typecheck.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$venv/bin/python" -m pip install -q mypy basedpyright
"$venv/bin/python" -m mypy --version
"$venv/bin/basedpyright" --version
exec "$venv/bin/python" "$repo/tools/typecheck_samples.py" "$work"
