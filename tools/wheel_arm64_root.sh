#!/usr/bin/env bash
# Debian's arm64 CPython 3.11 unpacked into a folder of its own: its headers build the aarch64 wheel, and the
# interpreter runs that wheel under qemu-user. Nothing is installed for arm64 (that would replace the host's
# python3 and upgrade its libc to match): the packages are downloaded and unpacked into ROOT only.
#
# Usage: tools/wheel_arm64_root.sh ROOT
#   Writes ROOT/python3.11 (the interpreter under qemu; other arm64 programs run as `ROOT/run PROGRAM ARGS`) and
#   ROOT/include/python3.11 (the headers, with the arm64 pyconfig.h). Kept as it is when ROOT/.stamp matches.
set -euo pipefail

[ "$#" -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
mkdir -p "$1"
root=$(cd "$1" && pwd)

# The interpreter with its standard library, its headers, and the libraries they need (apt's dependency
# closure, arm64 packages only). Left out: dpkg, tar and install-info, which the closure drags in, and
# liblzma5, so that nothing in this interpreter can load a liblzma other than the one our wheel carries.
wanted=(python3.11-minimal:arm64 libpython3.11-stdlib:arm64)
dropped='^(dpkg|tar|install-info|liblzma5):arm64$'

pylzma_apt_ensure qemu-user-static
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  pylzma_log "dpkg --add-architecture arm64 (package lists only; nothing arm64 is installed)"
  dpkg --add-architecture arm64
  DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >/dev/null || pylzma_die "apt-get update failed"
fi
mapfile -t packages < <({
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances --no-pre-depends "${wanted[@]}" | grep -E '^[a-z0-9].*:arm64$' | grep -vE "$dropped"
  echo libpython3.11-dev:arm64
} | sort -u)
[ "${#packages[@]}" -gt 10 ] || pylzma_die "apt-cache gave too few arm64 packages: ${packages[*]}"
stamp="${packages[*]} $(apt-cache policy python3.11-minimal:arm64 | awk '/Candidate:/ { print $2 }')"
stamp+=" $(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)"
if [ "$(cat "$root/.stamp" 2>/dev/null)" = "$stamp" ] && [ -x "$root/python3.11" ]; then
  pylzma_log "arm64 CPython in $root is up to date"
  exit 0
fi

find "$root" -mindepth 1 -delete
mkdir "$root/debs"
pylzma_log "downloading ${#packages[@]} arm64 packages"
(cd "$root/debs" && apt-get download -q -o APT::Sandbox::User=root "${packages[@]}" </dev/null >/dev/null) ||
  pylzma_die "apt-get download of the arm64 packages failed"
for deb in "$root"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root/sysroot"
done
rm -rf "$root/debs"

# Debian's pyconfig.h only picks the architecture's own one; the copy here is that one.
mkdir -p "$root/include"
cp -r "$root/sysroot/usr/include/python3.11" "$root/include/"
cp "$root/sysroot/usr/include/aarch64-linux-gnu/python3.11/pyconfig.h" "$root/include/python3.11/pyconfig.h"

qemu=$(command -v qemu-aarch64-static) || pylzma_die "no qemu-aarch64-static"
printf '#!/bin/sh\n# An arm64 program of this root under qemu-user, with the loader and libraries of the root.\n%s\n' \
  "$(printf 'exec %q -L %q "$@"' "$qemu" "$root/sysroot")" >"$root/run"
printf '#!/bin/sh\nexec %q %q "$@"\n' "$root/run" "$root/sysroot/usr/bin/python3.11" >"$root/python3.11"
chmod +x "$root/run" "$root/python3.11"
"$root/python3.11" -I -S -c 'import platform, sys; assert platform.machine() == "aarch64"; print(sys.version)' ||
  pylzma_die "the arm64 interpreter does not run under qemu"
printf '%s\n' "$stamp" >"$root/.stamp"
pylzma_log "arm64 CPython ready: $root/python3.11"
