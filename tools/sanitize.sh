#!/usr/bin/env bash
# Usage: tools/sanitize.sh [PYTHON] [-- PYTEST ARGS...]: the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds _lzma (through tools/mkvenv.sh, -C cmake.define.PYLZMA_SANITIZE=ON,
# debug build) and _lzma_testhooks the same way into a venv of their own, then runs tests/ (or the
# given pytest arguments) with the ASan runtime preloaded, since the interpreter itself is not
# sanitized, and PYTHONMALLOC=malloc, so that every Python object lives in ASan's heap.
#
# PYTHON defaults to the default python3. Env: PYLZMA_SANITIZE_VENV  venv to (re)make (default
# .venv-sanitize in the repo); PYLZMA_BUILD_ROOT  build trees (default build/ in the repo);
# PYLZMA_PIP_ARGS  further words for pip install, after ours. Exits with pytest's code.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"

pylzma_python_and_pytest_args "$0" "$@"
set -- "${pytest_args[@]}"
venv=${PYLZMA_SANITIZE_VENV:-$repo/.venv-sanitize}
build_root=${PYLZMA_BUILD_ROOT:-$repo/build}

command -v g++ >/dev/null || pylzma_die "g++ is needed (apt-get install g++)"
libasan=$(g++ -print-file-name=libasan.so)
[ -f "$libasan" ] || pylzma_die "no ASan runtime for g++ (apt-get install libasan8 or the gcc that ships it)"

# The sanitizers' runtime settings, for every process that loads the sanitized module. The
# interpreter frees little of its own at exit, so leak detection is left to tests/module/test_leaks.py
# and tools/memcheck.sh.
asan_env=(
  LD_PRELOAD="$libasan"
  ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  PYTHONMALLOC=malloc
)

# mkvenv.sh imports the installed build once, so it runs with the runtime preloaded too; a separate
# build-dir keeps the sanitized CMake cache away from ordinary builds.
pylzma_log "sanitized build for Python $version into $venv"
env "${asan_env[@]}" \
  PYLZMA_PIP_ARGS="-C build-dir=$build_root/sanitize-{wheel_tag} -C cmake.build-type=Debug -C cmake.define.PYLZMA_SANITIZE=ON ${PYLZMA_PIP_ARGS:-}" \
  PYLZMA_SKIP_TESTHOOKS=1 bash "$repo/tools/mkvenv.sh" "$python" "$venv"

export PATH=$venv/bin:$PATH  # the venv's cmake and ninja
bdir=$build_root/sanitize-testhooks-$pyxy
pylzma_log "building the sanitized _lzma_testhooks in $bdir"
cmake -S "$repo" -B "$bdir" -G Ninja -DPython_EXECUTABLE="$venv/bin/python" -DPYLZMA_TESTHOOKS=ON \
  -DPYLZMA_WERROR=ON -DPYLZMA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$bdir" --target _lzma_testhooks
ext_suffix=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
testhooks=$bdir/_lzma_testhooks$ext_suffix
[ -f "$testhooks" ] || pylzma_die "no $testhooks"
printf 'PYLZMA_TESTHOOKS=%q\n' "$testhooks" >>"$venv/pylzma-paths.env"

# Every library the sanitized builds need must resolve to the one runtime that is preloaded.
for so in "$testhooks" "$venv"/lib/python*/site-packages/pylzma_native/_*.so; do
  # Not `ldd | grep -q`: grep leaving at the first match can kill ldd with SIGPIPE, failing the pipeline.
  grep -q libasan <<<"$(ldd "$so")" || pylzma_die "$so is not linked with the ASan runtime"
done

[ "$#" -gt 0 ] || set -- -q tests
# Only sys-level capture: a sanitizer report is written to file descriptor 2 just before the process
# aborts, and pytest's descriptor capture would swallow it.
set -- --capture=sys "$@"
pylzma_log "pytest $* under ASan + UBSan (LD_PRELOAD=$libasan, PYTHONMALLOC=malloc)"
cd "$repo"
PYLZMA_TESTHOOKS=$testhooks exec env "${asan_env[@]}" bash "$repo/tools/test.sh" "$venv" "$@"
