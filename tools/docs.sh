#!/usr/bin/env bash
# The docs (docs/: guide pages and the API reference from the installed package and its stubs): the HTML pages
# with warnings as errors into build/docs/html, then every example of the pages run by Sphinx's doctest builder
# (report in build/docs/doctest/output.txt). Both in a fresh guarded venv, build/docs/venv.
#
# Usage: tools/docs.sh [WHEEL]   the package from WHEEL (CI: the default venv's), else a wheel built from the tree
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
out=$repo/build/docs
venv=$out/venv
rm -rf "$out"
mkdir -p "$out"
pylzma_guarded_venv "$(pylzma_default_python)" "$venv" >/dev/null
py=$venv/bin/python
"$py" -m ensurepip --default-pip >/dev/null
"$py" -m pip install -q -r "$repo/docs/requirements.txt"
if [ "$#" -gt 0 ]; then
  [ -f "$1" ] || pylzma_die "no wheel $1"
  "$py" -m pip install -q --no-deps --no-index "$1"
else
  "$py" -m pip install -q "cmake>=3.20" ninja
  PATH=$venv/bin:$PATH "$py" -m pip install -q --no-deps "$repo" -C "build-dir=$out/build/{wheel_tag}"
fi

pylzma_log "sphinx-build -W -b html docs $out/html"
"$py" -m sphinx -W --keep-going -q -b html "$repo/docs" "$out/html"
pylzma_log "sphinx-build -W -b doctest docs $out/doctest"
"$py" -m sphinx -W --keep-going -q -b doctest "$repo/docs" "$out/doctest" ||
  { grep -B2 -A12 '^Failed example' "$out/doctest/output.txt" || true; pylzma_die "an example of the docs failed"; }
summary=$(sed -n '/^Doctest summary/,$p' "$out/doctest/output.txt")
tests=$(awk '/^ +[0-9]+ tests?$/ { print $1 }' <<<"$summary")
grep -qE '^ +0 failures in tests$' <<<"$summary" && [ "${tests:-0}" -gt 0 ] ||
  { printf '%s\n' "$summary"; pylzma_die "the doctest builder ran no examples, or some failed"; }
echo "docs: HTML in $out/html without warnings; $tests examples run, none failed"
