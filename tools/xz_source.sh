#!/usr/bin/env bash
# Usage: tools/xz_source.sh [--id] SUITE: XZ Utils' source tree as Debian's xz-utils source package of SUITE holds it
# (with Debian's patches), fetched through apt and checked; prints the folder, which is kept unchanged in a cache.
#
# A deb-src entry is added for the package (nothing is installed from it). The .dsc is checked against the signed
# Sources index and every other file against the .dsc's Checksums-Sha256. The unpacked tree is kept in
# $PYLZMA_CACHE/xz-utils-source (default ~/.cache/pylzma-native) under the .dsc's checksum: a later run, or a fresh
# clone, takes it from there. Callers copy it before they build in it.
# --id prints "VERSION DSC SHA256" of the package instead, fetching nothing.
#
# Env: PYLZMA_CACHE; PYLZMA_XZ_SOURCE_UPDATED=1  the deb-src index was just updated (no second apt-get update).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
id_only=
[ "${1:-}" != --id ] || { id_only=1; shift; }
[ "$#" -eq 1 ] || pylzma_die "usage: $0 [--id] SUITE"
suite=$1
sources_file=/etc/apt/sources.list.d/pylzma-native-deb-src.sources
cache=${PYLZMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pylzma-native}/xz-utils-source

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)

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
if [ -z "${PYLZMA_XZ_SOURCE_UPDATED:-}" ]; then
  # A stale index would name files the mirror no longer has; without the network, a cached tree may still do.
  update_sources || pylzma_log "apt-get update failed: going on with the Sources index there is"
fi
uris=$(print_uris) || pylzma_die "no xz-utils source package in $suite (apt-get update of $sources_file)"
dsc_line=$(grep -E "^'[^ ]+' [^ ]+\.dsc [0-9]+ SHA256:[0-9a-f]{64}$" <<<"$uris") ||
  pylzma_die "apt names no .dsc with a SHA256 for xz-utils/$suite: $uris"
read -r _ dsc _ dsc_sha <<<"$dsc_line"
dsc_sha=${dsc_sha#SHA256:}
version=${dsc#xz-utils_}
version=${version%%-*}
if [ -n "$id_only" ]; then
  printf '%s %s %s\n' "$version" "$dsc" "$dsc_sha"
  exit 0
fi

tree=$cache/$version-${dsc_sha:0:16}
stamp="xz-utils $dsc (sha256 $dsc_sha)"
if [ "$(cat "$tree/.pylzma-stamp" 2>/dev/null)" = "$stamp" ]; then
  pylzma_log "xz-utils $version source from the cache $tree"
  printf '%s\n' "$tree"
  exit 0
fi

pylzma_apt_ensure dpkg-dev >&2
mkdir -p "$cache"
# Fetched and unpacked under a temporary name: a run that stops half-way leaves no tree that looks finished.
work=$(mktemp -d "$cache/.work-$version.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/download"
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
printf '%s\n' "$stamp" >"$work/src/.pylzma-stamp"
cd /
rm -rf "$tree"
mv "$work/src" "$tree"
pylzma_log "xz-utils $version source ready in $tree"
printf '%s\n' "$tree"
