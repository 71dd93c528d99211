#!/usr/bin/env bash
# Usage: tools/xz_scripts.sh VENV WORK SOURCE [SUFFIX_SOURCE]: XZ Utils' own command-line test scripts, unchanged,
# against the venv's pyxz (as xz) and pyxzcat (as xzdec), in a scratch build tree WORK.
#
# SOURCE is an XZ Utils source tree (tools/xz_source.sh); its scripts among Makefile.am's TESTS run (not
# test_scripts.sh: the xzgrep/xzdiff scripts, which pyxz does not bring). SUFFIX_SOURCE lends test_suffix.sh when
# SOURCE has none. WORK gets what an automake build gives them: ../src/xz/xz and ../src/xzdec/xzdec (wrappers that
# exec pyxz and pyxzcat), ../config.h with the HAVE_* lines for what the liblzma found by pkg-config codes
# (asked through tools/xz_features.c; it must be the venv's), create_compress_files built from SOURCE with cc, and
# srcdir. Prints a row per script and the output of each that did not pass; exits 1 if any did not pass. Exit 77
# (skipped) passes only when the script says each thing it skipped is a HAVE_* that this liblzma lacks.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
[ "$#" -ge 3 ] && [ "$#" -le 4 ] || pylzma_die "usage: $0 VENV WORK SOURCE [SUFFIX_SOURCE]"
venv=$(realpath -e "$1") work=$2 src=$(realpath -e "$3") suffix_src=${4:-}
for tool in pyxz pyxzcat; do [ -x "$venv/bin/$tool" ] || pylzma_die "no $venv/bin/$tool"; done

rm -rf "$work"
mkdir -p "$work/src/xz" "$work/src/xzdec" "$work/tests" "$work/logs"
work=$(realpath -e "$work")
printf '#!/bin/sh\nexec %q "$@"\n' "$venv/bin/pyxz" >"$work/src/xz/xz"
printf '#!/bin/sh\nexec %q "$@"\n' "$venv/bin/pyxzcat" >"$work/src/xzdec/xzdec"
chmod +x "$work/src/xz/xz" "$work/src/xzdec/xzdec"

# config.h from liblzma itself; the probe is linked as our modules are (static for a prefix's liblzma).
read -r -a lzma_flags < <(pkg-config --static --cflags --libs liblzma) || pylzma_die "pkg-config finds no liblzma"
probe=(cc -O1 -o "$work/xz_features" "$repo/tools/xz_features.c" "${lzma_flags[@]}")
printf 'int main(void) { return lzma_lzip_decoder(0, 0, 0) != LZMA_PROG_ERROR; }\n' >"$work/lzip.c"
if cc -include lzma.h -o "$work/lzip" "$work/lzip.c" "${lzma_flags[@]}" 2>/dev/null; then
  probe+=(-DXZ_FEATURES_LZIP)
fi
"${probe[@]}" || pylzma_die "could not build tools/xz_features.c"
"$work/xz_features" >"$work/config.h" || pylzma_die "tools/xz_features.c failed"
ours=$("$venv/bin/python" -c 'import pylzma_native as lz; print(lz.LIBLZMA_VERSION)')
[ "$(head -n 1 "$work/config.h")" = "/* liblzma $ours */" ] ||
  pylzma_die "pkg-config's liblzma ($(head -n 1 "$work/config.h")) is not the venv's ($ours)"
cc -O2 -DHAVE_CONFIG_H -I"$work" -I"$src/src/common" -o "$work/tests/create_compress_files" \
  "$src/tests/create_compress_files.c" || pylzma_die "could not build create_compress_files"

# The script tests of Makefile.am: TESTS entries that are files in tests/ (the rest are C programs).
mapfile -t names < <(sed -n '/^TESTS *=/,/^$/p' "$src/tests/Makefile.am" | tr -d '\\' | tr -s ' \t' '\n' |
  grep -vE '^(TESTS|=|\+=|)$' | grep -vxF test_scripts.sh)
scripts=()
for name in "${names[@]}"; do [ -f "$src/tests/$name" ] && scripts+=("$src/tests/$name"); done
if [ ! -f "$src/tests/test_suffix.sh" ] && [ -n "$suffix_src" ]; then
  scripts+=("$(realpath -e "$suffix_src")/tests/test_suffix.sh")
fi
[ "${#scripts[@]}" -gt 0 ] || pylzma_die "no test scripts in $src/tests/Makefile.am"
pylzma_log "liblzma $ours, pyxz of $venv; $(grep -c '^#define HAVE_' "$work/config.h") defines in $work/config.h"

failed=0
for script in "${scripts[@]}"; do
  name=${script##*/}
  from=$(sed -n "s/^PACKAGE_VERSION='\(.*\)'$/\1/p" "$(dirname "$script")/../configure")
  log=$work/logs/$name.log t0=$SECONDS
  rc=0
  (cd "$work/tests" && srcdir=$(dirname "$script") timeout -k 10 300 "$script") >"$log" 2>&1 </dev/null || rc=$?
  result=PASS
  if [ "$rc" -eq 77 ]; then
    # Explained only when every feature it skipped is one config.h (that is, liblzma) lacks.
    lacking=$(grep -oE 'because HAVE_[A-Z0-9_]+ is not enabled' "$log" | awk '{print $2}' | sort -u)
    result="SKIP (exit 77)"
    if [ -n "$lacking" ] && ! grep -qxF -f <(sed 's/^/#define /; s/$/ 1/' <<<"$lacking") "$work/config.h"; then
      result="SKIP (liblzma lacks $(paste -sd ' ' <<<"$lacking"))"
    else
      failed=1
    fi
  elif [ "$rc" -ne 0 ]; then
    result="FAIL (exit $rc)" failed=1
  fi
  printf '%-34s %-6s %4ss  %s\n' "$name" "$from" "$((SECONDS - t0))" "$result"
  if [ "${result#SKIP (liblzma}" != "$result" ]; then
    grep 'because HAVE_' "$log" | sed 's/^/    | /'
  elif [ "$result" != PASS ]; then
    sed 's/^/    | /' "$log"
  fi
done
exit "$failed"
