#!/usr/bin/env bash
# The aarch64 wheel of build/wheels/dist (stage 62) in a fresh guarded venv of Debian's arm64 CPython 3.11 under
# qemu-user (tools/wheel_arm64_root.sh), installed by pip running on that interpreter (so its tags are accepted
# there), then a short set of round trips against the host's x86_64 xz: the wheel's own checks
# (tools/wheel_roundtrip.py --static), XZ Utils' files, the threaded coders and the file object
# (tools/wheel_aarch64_checks.py), and the installed pyxz command: the same bytes as xz for the same settings,
# xz's files decoded and tested, the same --list. Its start-up time (under qemu) goes to build/wheels/results/.
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
dist=$repo/build/wheels/dist
results=$repo/build/wheels/results
root=$repo/build/wheels/arm64
[ -f "$dist/wheels.env" ] || pylzma_die "no wheels in $dist: stage 62 (tools/wheels.sh) makes them"
# shellcheck source=/dev/null
source "$dist/wheels.env"
wheel=$(find "$dist" -name 'pylzma_native-*-cp311-cp311-*manylinux_2_17_aarch64*.whl')
[ -n "$wheel" ] || pylzma_die "no aarch64 wheel for cp311 in $dist"
tests_files=$repo/../shared/xz-test-files
[ -d "$tests_files" ] || pylzma_die "no XZ Utils test files in $tests_files"
work=$(mktemp -d "${TMPDIR:-/tmp}/pylzma-wheels-aarch64.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$results"

bash "$repo/tools/wheel_arm64_root.sh" "$root"
run=$root/run
venv=$work/venv
site=$(PYLZMA_VENV_RUNNER=$run pylzma_guarded_venv "$root/python3.11" "$venv")
py=("$run" "$venv/bin/python")
# pip itself is pure Python: the copy that the default interpreter bundles runs on the arm64 one as well.
stdlib=$("$(pylzma_default_python)" -I -S -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
pip_wheel=$(find "$stdlib/ensurepip/_bundled" -name 'pip-*.whl' | head -n 1)
[ -f "$pip_wheel" ] || pylzma_die "no bundled pip wheel"
pylzma_log "pip (under qemu) installs pylzma-native from $dist"
"${py[@]}" "$pip_wheel/pip" install -q --disable-pip-version-check --no-index --find-links "$dist" pylzma-native
[ -f "$site/pylzma_native/_lzma.cpython-311-aarch64-linux-gnu.so" ] ||
  pylzma_die "pip did not install the aarch64 wheel"

"${py[@]}" "$repo/tools/wheel_roundtrip.py" "$repo/tests" "$site" --static="$PYLZMA_WHEEL_LIBLZMA"
"${py[@]}" "$repo/tools/wheel_aarch64_checks.py" "$repo/tests" "$tests_files" "$work"

# The installed console script, run by the arm64 interpreter, against xz in a twin folder.
pyxz=("${py[@]}" "$venv/bin/pyxz")
mkdir "$work/ours" "$work/xz"
"${py[@]}" -c 'import sys; sys.path.insert(0, sys.argv[1]); from support.samples import prose
sys.stdout.buffer.write(prose(1 << 20, seed=64))' "$repo/tests" >"$work/ours/sample"
cp "$work/ours/sample" "$work/xz/sample"
for settings in "" "-9e -C sha256" "-T4 --block-size=64KiB" "-F lzma -1"; do
  read -r -a words <<<"$settings"
  (cd "$work/ours" && "${pyxz[@]}" -kf "${words[@]}" sample)
  (cd "$work/xz" && xz -kf "${words[@]}" sample)
  suffix=.xz
  [ "$settings" != "-F lzma -1" ] || suffix=.lzma
  cmp "$work/ours/sample$suffix" "$work/xz/sample$suffix" || pylzma_die "pyxz $settings wrote other bytes than xz"
  "${pyxz[@]}" -dc "$work/xz/sample$suffix" | cmp - "$work/ours/sample" || pylzma_die "pyxz -dc of xz's sample$suffix"
done
"${pyxz[@]}" -t "$work/xz/sample.lzma" "$work/xz/sample.xz"
diff <("${pyxz[@]}" --robot -lv "$work/xz/sample.xz") <(xz --robot -lv "$work/xz/sample.xz") ||
  pylzma_die "pyxz --robot -lv differs from xz's"
echo "pyxz on aarch64 writes what the x86_64 xz writes (4 settings), reads and tests its files, lists as it does"

# Timed by a host interpreter of ours (the guarded tools venv of tools/wheels.sh), each run under qemu.
"$repo/build/wheels/tools/bin/python" "$repo/bench/wheel_startup.py" --wheel "$wheel" \
  --out "$results/aarch64-3.11.startup.json" --runs 5 -- "${py[@]}"
