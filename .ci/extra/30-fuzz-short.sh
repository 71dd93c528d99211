#!/usr/bin/env bash
# A short fuzzing pass with a fixed seed (fuzz/run.sh): the regression inputs replayed, then libFuzzer
# over the harness for PYLZMA_FUZZ_SECONDS (default here 150) or PYLZMA_FUZZ_RUNS inputs (default 40000),
# whichever ends first. Installs clang and its libFuzzer runtime when missing.
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT.
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -x "$venv/bin/python" ] || pylzma_die "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset}); .ci/run makes it"

pylzma_apt_ensure clang libclang-rt-dev

PYLZMA_FUZZ_VENV=$venv PYLZMA_BUILD_ROOT=${PYLZMA_BUILD_ROOT:-$repo/build}/ci-fuzz PYLZMA_FUZZ_SEED=${PYLZMA_FUZZ_SEED:-1} \
  PYLZMA_FUZZ_SECONDS=${PYLZMA_FUZZ_SECONDS:-150} PYLZMA_FUZZ_RUNS=${PYLZMA_FUZZ_RUNS:-40000} \
  exec bash "$repo/fuzz/run.sh"
