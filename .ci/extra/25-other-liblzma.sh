#!/usr/bin/env bash
# The whole suite against the other liblzma release line: liblzma and xz of it built from Debian's source package
# (tools/other_liblzma.sh: 5.8 on a Debian 12 machine, 5.4 on a Debian 13 one), the package built against that
# liblzma in a venv of its own, and its xz as the tests' reference.
#
# Env (from .ci/run): PYLZMA_REPO. PYLZMA_OTHER_VENV  venv to (re)make (default .venv-ci/other-liblzma);
# PYLZMA_BUILD_ROOT (default build/ in the repo); PYLZMA_OTHER_SUITE, PYLZMA_CACHE as for tools/other_liblzma.sh.
# ci: beside
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}
venv=${PYLZMA_OTHER_VENV:-$repo/.venv-ci/other-liblzma}

# Under the apt lock: it updates apt's source lists, and 20-sanitize may install packages beside it.
prefix=$(pylzma_apt_locked bash "$repo/tools/other_liblzma.sh")
version=$(basename "$prefix")
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig PATH=$prefix/bin:$PATH
[ "$(pkg-config --modversion liblzma)" = "$version" ] || pylzma_die "pkg-config does not find liblzma $version in $prefix"

# Build trees of their own for each release: a CMake cache keeps the liblzma it found first.
trees=$build_root/other-liblzma/build-$version
pylzma_log "the package against liblzma $version, in $venv"
PYLZMA_BUILD_ROOT=$trees PYLZMA_PIP_ARGS="-C build-dir=$trees/wheel-{wheel_tag} ${PYLZMA_PIP_ARGS:-}" \
  bash "$repo/tools/mkvenv.sh" "$(pylzma_default_python)" "$venv"

# The run must use that liblzma and that xz, not the system's.
loaded=$("$venv/bin/python" -c 'import pylzma_native as lz; print(lz.LIBLZMA_VERSION, lz.LIBLZMA_COMPILED_VERSION)')
[ "$loaded" = "$version $version" ] || pylzma_die "the package reports liblzma $loaded, not $version"
[ "$(command -v xz)" = "$prefix/bin/xz" ] || pylzma_die "xz on PATH is $(command -v xz), not $prefix/bin/xz"
xz --version | grep -qxF "xz (XZ Utils) $version" || pylzma_die "$prefix/bin/xz is not xz $version"
pylzma_log "liblzma $version loaded, xz $version the reference"

exec bash "$repo/tools/test.sh" "$venv" -q "$repo/tests"
