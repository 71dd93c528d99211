#!/usr/bin/env bash
# Build and run the main job on a fresh machine: Debian packages, .venv from the default python3, examples/demo.py.
# Env: PYLZMA_SKIP_TESTHOOKS (default 1 here: the demo needs no test hooks), PYLZMA_PIP_ARGS as for mkvenv.sh.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
pylzma_debian_prereqs
pylzma_pyenv_path
PYLZMA_SKIP_TESTHOOKS=${PYLZMA_SKIP_TESTHOOKS:-1} bash "$repo/tools/mkvenv.sh" "$(pylzma_default_python)" "$repo/.venv"
exec "$repo/.venv/bin/python" "$repo/examples/demo.py"
