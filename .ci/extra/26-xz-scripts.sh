#!/usr/bin/env bash
# XZ Utils' own command-line test scripts, unchanged, against pyxz (tools/xz_scripts.sh) on both liblzma release
# lines: those of the system line's source package with the default venv, and those of the other line's with a
# venv built against that line's liblzma (tools/other_liblzma.sh). test_suffix.sh, which only the 5.8 source has,
# runs on the 5.4 line too (xz 5.4 passes it). The sources come through apt (tools/xz_source.sh; cached).
#
# Env (from .ci/run): PYLZMA_REPO, PYLZMA_VENV_DEFAULT. PYLZMA_BUILD_ROOT (default build/ in the repo);
# PYLZMA_CACHE as for tools/xz_source.sh.
# ci: beside
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${PYLZMA_VENV_DEFAULT:-}
[ -x "$venv/bin/pyxz" ] || pylzma_die "no default venv (PYLZMA_VENV_DEFAULT=${venv:-unset}); .ci/run makes it"
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}
work=$build_root/xz-scripts
mkdir -p "$work"

read -r system_suite other_suite < <(pylzma_xz_suites)
# Under the apt lock: these update apt's source lists, and other stages may use apt beside this one.
system_src=$(pylzma_apt_locked bash "$repo/tools/xz_source.sh" "$system_suite")
other_src=$(PYLZMA_XZ_SOURCE_UPDATED=1 pylzma_apt_locked bash "$repo/tools/xz_source.sh" "$other_suite")
prefix=$(PYLZMA_XZ_SOURCE_UPDATED=1 pylzma_apt_locked bash "$repo/tools/other_liblzma.sh")
other_version=$(basename "$prefix")
# The 5.8 tree lends test_suffix.sh to the 5.4 one, whichever of them is the system's.
suffix_src=$system_src
[ -f "$system_src/tests/test_suffix.sh" ] || suffix_src=$other_src

# A venv of its own for the other line (the one of 25-other-liblzma.sh may be half made beside this stage), built
# while the system line's scripts run.
other_venv=$work/venv-$other_version trees=$work/build-$other_version
pylzma_log "the package against liblzma $other_version, in $other_venv (log $work/mkvenv-$other_version.log)"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig PYLZMA_SKIP_TESTHOOKS=1 PYLZMA_BUILD_ROOT=$trees \
  PYLZMA_PIP_ARGS="-C build-dir=$trees/wheel-{wheel_tag} ${PYLZMA_PIP_ARGS:-}" \
  bash "$repo/tools/mkvenv.sh" "$(pylzma_default_python)" "$other_venv" >"$work/mkvenv-$other_version.log" 2>&1 &
build=$!
trap '[ -z "$build" ] || kill "$build" 2>/dev/null || true' EXIT

failed=0
pylzma_log "system liblzma: the scripts of $system_src"
env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR bash "$repo/tools/xz_scripts.sh" "$venv" "$work/system" "$system_src" \
  "$suffix_src" || failed=1

wait "$build" ||
  { build=; tail -n 40 "$work/mkvenv-$other_version.log"; pylzma_die "could not build the package against liblzma $other_version"; }
build=
pylzma_log "liblzma $other_version: the scripts of $other_src"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig bash "$repo/tools/xz_scripts.sh" "$other_venv" "$work/other" "$other_src" \
  "$suffix_src" || failed=1
exit "$failed"
