#!/usr/bin/env bash
# Formatting: every C and C++ source that git tracks against .clang-format, with clang-format pinned to one
# release (from PyPI, in a guarded venv of its own) so that the verdict does not follow the machine's version.
#
# Env (from .ci/run): PYLZMA_REPO. PYLZMA_CLANG_FORMAT_VENV  the tool's venv (default .venv-ci/clang-format).
# To format the files instead: "$PYLZMA_CLANG_FORMAT_VENV"/bin/clang-format -i FILE...
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
version=19.1.7
venv=${PYLZMA_CLANG_FORMAT_VENV:-$repo/.venv-ci/clang-format}
tool=$venv/bin/clang-format

if ! "$tool" --version 2>/dev/null | grep -q "clang-format version $version\b"; then
  rm -rf "$venv"
  pylzma_guarded_venv "$(pylzma_default_python)" "$venv" >/dev/null
  "$venv/bin/python" -m ensurepip --default-pip >/dev/null
  "$venv/bin/python" -m pip install -q "clang-format==$version"
fi
"$tool" --version

cd "$repo"
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp')
[ "${#files[@]}" -gt 0 ] || pylzma_die "git lists no C or C++ sources in $repo"
echo "checking ${#files[@]} files against .clang-format"
"$tool" --style=file --dry-run -Werror "${files[@]}"
echo "all formatted"
