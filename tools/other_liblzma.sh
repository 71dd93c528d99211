#!/usr/bin/env bash
# Usage: tools/other_liblzma.sh: liblzma and xz of the release line the system does not have (xz-utils of Debian 13
# on a Debian 12 machine, of Debian 12 on a Debian 13 one), built from Debian's source package into a prefix.
#
# Takes the source package's checked and patched tree from tools/xz_source.sh (through apt; cached), and builds
# static liblzma (position-independent, for our modules) and a static xz into
# PREFIX = $PYLZMA_BUILD_ROOT/other-liblzma/VERSION. Prints PREFIX on stdout; use it as
#   PKG_CONFIG_PATH=PREFIX/lib/pkgconfig  to build the package against that liblzma (tools/mkvenv.sh),
#   PATH=PREFIX/bin:$PATH                 to make its xz the tests' reference.
# A finished prefix is kept in $PYLZMA_CACHE/other-liblzma (default ~/.cache/pylzma-native) under the .dsc's checksum, so that a
# fresh clone copies it instead of building again.
#
# Env: PYLZMA_OTHER_SUITE  Debian suite to take xz-utils from (default: trixie when the system's liblzma is older
#      than 5.6, else bookworm); PYLZMA_BUILD_ROOT (default build/ in the repo); PYLZMA_CACHE.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
# Bump when the way of building changes: a cached prefix of another recipe is not reused.
recipe=1
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}
cache=${PYLZMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pylzma-native}/other-liblzma

# The release line of the system's liblzma (its development files, as the ordinary build uses them).
system_version=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR pkg-config --modversion liblzma) ||
  pylzma_die "no liblzma development files (apt-get install liblzma-dev pkg-config)"
suite=${PYLZMA_OTHER_SUITE:-}
[ -n "$suite" ] || read -r _ suite < <(pylzma_xz_suites)
pylzma_log "system liblzma $system_version: taking xz-utils from $suite"

# The package's version and .dsc checksum name the prefix; the source itself is fetched only to build.
read -r version dsc dsc_sha < <(bash "$repo/tools/xz_source.sh" --id "$suite") ||
  pylzma_die "no xz-utils source package in $suite"
key=$version-${dsc_sha:0:16}-r$recipe
prefix=$build_root/other-liblzma/$version
stamp="xz-utils $dsc (sha256 $dsc_sha), recipe $recipe"

if [ "$(cat "$prefix/.pylzma-stamp" 2>/dev/null)" = "$stamp" ]; then
  pylzma_log "liblzma and xz $version already built in $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
if [ "$(cat "$cache/$key/.pylzma-stamp" 2>/dev/null)" = "$stamp" ]; then
  pylzma_log "liblzma and xz $version from the cache $cache/$key"
  cp -a "$cache/$key" "$prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

src=$(PYLZMA_XZ_SOURCE_UPDATED=1 bash "$repo/tools/xz_source.sh" "$suite")
work=$build_root/other-liblzma/work-$version
rm -rf "$work"
mkdir -p "$work"
cp -a "$src" "$work/src"
cd "$work/src"
pylzma_log "building liblzma and xz $version (static) into $prefix"
./configure -q --prefix="$prefix" --disable-shared --enable-static --with-pic --enable-threads --disable-nls \
  --disable-doc --disable-scripts --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; pylzma_die "configure failed"; }
make -s -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 50 "$work/make.log" >&2; pylzma_die "make failed"; }
make -s install >>"$work/make.log" 2>&1 || { tail -n 50 "$work/make.log" >&2; pylzma_die "make install failed"; }
# Relocatable: the .pc file finds the prefix from its own place, libtool's archive record goes.
rm -f "$prefix"/lib/*.la
sed -i "s|$prefix|\${pcfiledir}/../..|g" "$prefix/lib/pkgconfig/liblzma.pc"
"$prefix/bin/xz" --version | grep -qxF "liblzma $version" || pylzma_die "the xz built does not report liblzma $version"
printf '%s\n' "$stamp" >"$prefix/.pylzma-stamp"
cd "$repo"
rm -rf "$work"

# Into the cache under a temporary name first: a run that stops half-way leaves no prefix that looks finished.
store_in_cache() {
  local tmp
  mkdir -p "$cache" && tmp=$(mktemp -d "$cache/.$key.XXXXXX") || return 1
  cp -a "$prefix/." "$tmp/" && rm -rf "${cache:?}/$key" && mv "$tmp" "$cache/$key" || { rm -rf "$tmp"; return 1; }
}
if store_in_cache; then
  pylzma_log "ready: $prefix (cached in $cache/$key)"
else
  pylzma_log "ready: $prefix (could not cache it in $cache)"
fi
printf '%s\n' "$prefix"
