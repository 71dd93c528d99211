#!/usr/bin/env bash
# liblzma for the wheels: XZ Utils' release tarball from Debian's source package, checked, built static.
#
# Usage: tools/wheel_liblzma.sh fetch DIR
#          Debian's xz-utils source through apt (a deb-src entry of its own, never a new `deb` suite) into
#          the empty folder DIR; the upstream tarball must match the SHA-256 that the source
#          description (.dsc) gives. Prints the tarball's path; DIR/liblzma-source.env records what was fetched.
#        tools/wheel_liblzma.sh build SOURCE PREFIX
#          liblzma alone, static, position-independent, every symbol hidden, into PREFIX (lib/liblzma.a,
#          include/), from SOURCE: the tarball, or the folder that `fetch` filled (checked against its .dsc
#          once more, as after a copy between machines). $CC (and $AR, $RANLIB) and $PYLZMA_LIBLZMA_HOST
#          (configure's --host) pick the target.
#          Under MSYS/MinGW (Windows) it builds with XZ Utils' CMake files and the compiler CMake finds.
#
# Env: PYLZMA_LIBLZMA_SUITE  Debian suite to take the source from (default: the Debian release this machine runs,
#                            whose xz the tests compare with: bookworm, XZ Utils 5.4.1, on Debian 12; else bookworm).
#      PYLZMA_LIBLZMA_BUILD  configure or cmake (default: cmake on Windows, configure elsewhere).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
usage="usage: $0 fetch DIR | build SOURCE PREFIX"
host_suite() {
  (. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && [ -n "${VERSION_CODENAME:-}" ] &&
    printf '%s\n' "$VERSION_CODENAME") || echo bookworm
}
suite=${PYLZMA_LIBLZMA_SUITE:-$(host_suite)}
sources_file=/etc/apt/sources.list.d/pylzma-wheels-liblzma-src.sources

# The SHA-256 that the .dsc file $1 gives for file name $2.
dsc_sha256() {
  awk -v name="$2" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 == name { print $1 }' "$1"
}

apt_update() { DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >/dev/null; }
apt_source() {
  (cd "$1" && apt-get source -q --download-only -o APT::Sandbox::User=root "xz-utils/$suite" </dev/null) \
    >"$1/apt-source.log" 2>&1
}

# The upstream tarball of the fetched folder $1, checked against the SHA-256 of the .dsc there.
checked_tarball() {
  local dir=$1 dsc tarball want got
  dsc=$(find "$dir" -maxdepth 1 -name 'xz-utils_*.dsc')
  tarball=$(find "$dir" -maxdepth 1 -name 'xz-utils_*.orig.tar.*' ! -name '*.asc')
  [ -f "$dsc" ] && [ -f "$tarball" ] || pylzma_die "no .dsc or orig tarball in $dir"
  want=$(dsc_sha256 "$dsc" "$(basename "$tarball")")
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  [ -n "$want" ] && [ "$want" = "$got" ] ||
    pylzma_die "$(basename "$tarball"): SHA-256 $got, the .dsc says ${want:-nothing}"
  pylzma_log "$(basename "$tarball") matches $(basename "$dsc") (SHA-256 $got)"
  printf '%s\n' "$tarball"
}

fetch() {
  local dir=$1 tarball
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -z "$(ls -A "$dir")" ] || pylzma_die "$dir is not empty"
  # apt checks each file against the signed Sources index; the tarball is checked against the .dsc below. The
  # entry of our own is written only when apt knows no source of that suite yet (two entries for one suite warn).
  if ! apt_source "$dir"; then
    pylzma_log "writing the deb-src entry $sources_file"
    printf '%s\n' "# Source packages only: tools/wheel_liblzma.sh takes XZ Utils' release tarball from here." \
      "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $suite" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$sources_file"
    apt_update || pylzma_die "apt-get update failed"
    apt_source "$dir" || { cat "$dir/apt-source.log" >&2; pylzma_die "apt-get source xz-utils/$suite failed"; }
  fi
  rm -f "$dir/apt-source.log"
  tarball=$(checked_tarball "$dir")
  printf 'PYLZMA_LIBLZMA_DSC=%q\nPYLZMA_LIBLZMA_TARBALL=%q\nPYLZMA_LIBLZMA_SHA256=%q\n' \
    "$(basename "$(find "$dir" -maxdepth 1 -name 'xz-utils_*.dsc')")" "$(basename "$tarball")" \
    "$(sha256sum "$tarball" | cut -d' ' -f1)" >"$dir/liblzma-source.env"
  printf '%s\n' "$tarball"
}

# Only liblzma: no tools, scripts, translations or documentation. HAVE_VISIBILITY stays 0 (the cache answer
# below), so that -fvisibility=hidden covers liblzma's API too: nothing of it is exported from our modules.
configure_build() {
  local src=$1 prefix=$2 host=()
  [ -z "${PYLZMA_LIBLZMA_HOST:-}" ] || host=(--host="$PYLZMA_LIBLZMA_HOST")
  (cd "$src" && ./configure -q "${host[@]}" --prefix="$prefix" --enable-static --disable-shared --with-pic \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts \
    --disable-doc --disable-nls --disable-dependency-tracking gl_cv_cc_visibility=no \
    CFLAGS="${CFLAGS:--O2} -fvisibility=hidden")
  make -C "$src/src/liblzma" -s -j"$(nproc 2>/dev/null || echo 2)" install
}

cmake_build() {
  local src=$1 prefix=$2
  # A static build has HAVE_VISIBILITY=0 there, so the preset hides liblzma's API too (where symbols have one).
  cmake -S "$src" -B "$src/_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_VISIBILITY_PRESET=hidden -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$src/_build" --config Release --target liblzma
  cmake --install "$src/_build" --config Release --component liblzma_Development
}

build() {
  local tarball=$1 prefix=$2 work src
  [ ! -d "$tarball" ] || tarball=$(checked_tarball "$tarball")
  [ -f "$tarball" ] || pylzma_die "no tarball $tarball"
  mkdir -p "$prefix"
  prefix=$(cd "$prefix" && pwd)
  work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-liblzma.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  tar -xf "$tarball" -C "$work"
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
  pylzma_log "building liblzma $(basename "$src") into $prefix"
  local how=${PYLZMA_LIBLZMA_BUILD:-}
  case "$(uname -s)" in
    MINGW* | MSYS* | CYGWIN*) how=${how:-cmake} ;;
  esac
  case ${how:-configure} in
    configure) configure_build "$src" "$prefix" ;;
    cmake) cmake_build "$src" "$prefix" ;;
    *) pylzma_die "PYLZMA_LIBLZMA_BUILD is configure or cmake, not $how" ;;
  esac
}

case "${1:-}" in
  fetch) [ "$#" -eq 2 ] || pylzma_die "$usage"; fetch "$2" ;;
  build) [ "$#" -eq 3 ] || pylzma_die "$usage"; build "$2" "$3" ;;
  *) pylzma_die "$usage" ;;
esac
