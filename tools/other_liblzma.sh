#!/usr/bin/env bash
# Usage: tools/other_liblzma.sh: liblzma and xz of the release line the system does not have (xz-utils of Debian 13
# on a Debian 12 machine, of Debian 12 on a Debian 13 one), built from Debian's source package into a prefix.
#
# Fetches the source package through apt (a deb-src entry is added for it; nothing is installed from it), checks
# the .dsc against the signed Sources index and every other file against the .dsc's Checksums-Sha256, unpacks it
# with Debian's patches, and builds static liblzma (position-independent, for our modules) and a static xz into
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
sources_file=/etc/apt/sources.list.d/pylzma-native-deb-src.sources
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}
cache=${PYLZMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pylzma-native}/other-liblzma

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)

# The release line of the system's liblzma (its development files, as the ordinary build uses them).
system_version=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR pkg-config --modversion liblzma) ||
  pylzma_die "no liblzma development files (apt-get install liblzma-dev pkg-config)"
suite=${PYLZMA_OTHER_SUITE:-}
if [ -z "$suite" ]; then
  IFS=. read -r major minor _ <<<"$system_version"
  if [ "$major" -eq 5 ] && [ "$minor" -lt 6 ]; then suite=trixie; else suite=bookworm; fi
fi
pylzma_log "system liblzma $system_version: taking xz-utils from $suite"

# Source entries for both lines; only their Sources indexes are fetched, no other list is touched.
add_sources() {
  local wanted
  wanted=$(printf '%s\n' "# Source packages only: tools/other_liblzma.sh fetches xz-utils from here." \
    "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: trixie bookworm" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg")
  [ "$(cat "$sources_file" 2>/dev/null)" = "$wanted" ] && return 0
  pylzma_log "adding $sources_file (deb-src only)"
  printf '%s\n' "$wanted" | "${sudo[@]}" tee "$sources_file" >/dev/null
}
update_sources() {
  pylzma_log "apt-get update of the deb-src entries"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q -o Dir::Etc::sourcelist="$sources_file" \
    -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0 </dev/null >&2
}
# Lines "'URI' NAME SIZE SHA256:HASH" of the source package's files, from the (signed) Sources index.
print_uris() {
  apt-get source --print-uris -q "xz-utils/$suite" 2>/dev/null | grep "^'"
}

add_sources
# A stale index would name files the mirror no longer has; without the network, a cached build may still do.
update_sources || pylzma_log "apt-get update failed: going on with the Sources index there is"
uris=$(print_uris) || pylzma_die "no xz-utils source package in $suite (apt-get update of $sources_file)"
dsc_line=$(grep -E "^'[^ ]+' [^ ]+\.dsc [0-9]+ SHA256:[0-9a-f]{64}$" <<<"$uris") ||
  pylzma_die "apt names no .dsc with a SHA256 for xz-utils/$suite: $uris"
read -r _ dsc _ dsc_sha <<<"$dsc_line"
dsc_sha=${dsc_sha#SHA256:}
version=${dsc#xz-utils_}
version=${version%%-*}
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

pylzma_apt_ensure dpkg-dev >&2
work=$build_root/other-liblzma/work-$version
rm -rf "$work"
mkdir -p "$work/download"
pylzma_log "apt-get source --download-only xz-utils/$suite into $work/download"
(cd "$work/download" && apt-get source --download-only -q "xz-utils/$suite" </dev/null >&2) ||
  pylzma_die "apt-get source xz-utils/$suite failed"

# apt checked the files against the signed index; check again here, the .dsc first, then what the .dsc lists.
cd "$work/download"
echo "$dsc_sha  $dsc" | sha256sum -c --strict --quiet - || pylzma_die "$dsc does not match the Sources index"
listed=$(sed -n '/^Checksums-Sha256:$/,/^[^ ]/{/^ /p}' "$dsc")
[ -n "$listed" ] || pylzma_die "$dsc lists no Checksums-Sha256"
mapfile -t names < <(awk '{print $3}' <<<"$listed")
for name in *; do
  [ "$name" = "$dsc" ] || printf '%s\n' "${names[@]}" | grep -qxF "$name" || pylzma_die "apt fetched $name, which $dsc does not list"
done
while read -r sha size name; do
  [ "$(stat -c %s "$name")" = "$size" ] || pylzma_die "$name: size differs from $dsc"
  echo "$sha  $name" | sha256sum -c --strict --quiet - || pylzma_die "$name: SHA256 differs from $dsc"
done <<<"$listed"
pylzma_log "checked $dsc and the ${#names[@]} files it lists"

# dpkg-source applies Debian's patches (and checks the files against the .dsc once more).
dpkg-source -q -x "$dsc" "$work/src" >&2 || pylzma_die "dpkg-source -x $dsc failed"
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
