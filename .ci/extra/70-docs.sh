#!/usr/bin/env bash
# The docs: HTML with warnings as errors, and every example of the pages run (tools/docs.sh), with the package
# of the default interpreter's CI venv (its wheel, as tools/mkvenv.sh built it).
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT.
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -f "$venv/pylzma-paths.env" ] || pylzma_die "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset}); .ci/run makes it"
# shellcheck source=/dev/null
source "$venv/pylzma-paths.env"
exec bash "$repo/tools/docs.sh" "$PYLZMA_WHEEL"
