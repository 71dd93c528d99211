#!/usr/bin/env bash
# Memory checks on the default interpreter: the whole test suite under ASan + UBSan (tools/sanitize.sh),
# a valgrind memcheck of a representative workload (tools/memcheck.sh), and the leak tests with many
# more repetitions than the ordinary suite gives them.
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT. PYLZMA_LEAK_ROUNDS (default here 10000).
# ci: beside
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -x "$venv/bin/python" ] || pylzma_die "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset}); .ci/run makes it"

# Debian packages that a fresh machine may lack: the ASan runtime comes with g++.
pylzma_apt_ensure g++ valgrind

failed=0
echo "=== tools/sanitize.sh (whole suite under ASan + UBSan)"
PYLZMA_SANITIZE_VENV=$repo/.venv-ci/sanitize bash "$repo/tools/sanitize.sh" "$(pylzma_default_python)" || failed=1
echo "=== tools/memcheck.sh $venv"
bash "$repo/tools/memcheck.sh" "$venv" || failed=1
echo "=== leak tests, PYLZMA_LEAK_ROUNDS=${PYLZMA_LEAK_ROUNDS:-10000}"
PYLZMA_LEAK_ROUNDS=${PYLZMA_LEAK_ROUNDS:-10000} bash "$repo/tools/test.sh" "$venv" -q "$repo/tests/module/test_leaks.py" || failed=1
exit "$failed"
