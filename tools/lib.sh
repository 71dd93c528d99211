# Shell helpers shared by .ci/run, tools/mkvenv.sh and tools/demo.sh (source it; it defines functions only).
# shellcheck shell=bash

pylzma_log() { printf '>> %s\n' "$*" >&2; }
pylzma_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Installs those of the named Debian packages that are missing (non-interactive; apt-get update first).
pylzma_apt_ensure() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  command -v apt-get >/dev/null 2>&1 || pylzma_die "missing packages ${missing[*]} and no apt-get"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  pylzma_log "installing Debian packages: ${missing[*]}"
  pylzma_apt_locked "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null ||
    pylzma_die "apt-get update failed"
  pylzma_apt_locked "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null || pylzma_die "apt-get install ${missing[*]} failed"
}

# Runs "$@" holding our apt lock: CI stages that run side by side would otherwise meet on apt's own locks,
# which make the second apt-get fail at once instead of waiting. Commands run under it take it no further.
pylzma_apt_locked() {
  if [ -n "${PYLZMA_APT_LOCKED:-}" ]; then
    "$@"
  else
    PYLZMA_APT_LOCKED=1 flock "${TMPDIR:-/tmp}/pylzma-apt.lock" "$@"
  fi
}

# The Debian packages that the build and the tests need.
pylzma_debian_prereqs() {
  local want=(liblzma-dev xz-utils pkg-config ca-certificates)
  command -v c++ >/dev/null 2>&1 || want+=(g++)
  pylzma_apt_ensure "${want[@]}"
}

# Prints "EXECUTABLE X.Y.Z" of interpreter $1, started with -I -S so that it loads no site configuration
# (a base interpreter's site configuration may import its own _lzma).
pylzma_py_info() {
  "$1" -I -S -c 'import sys; print(sys.executable, "%d.%d.%d" % sys.version_info[:3])'
}

# The real executable behind the default `python3`.
pylzma_default_python() {
  local info
  info=$(pylzma_py_info python3) || pylzma_die "no working python3 on PATH"
  printf '%s\n' "${info% *}"
}

# The pyenv root that holds the interpreters: $PYENV_ROOT, by default ~/.pyenv (as pyenv itself has it).
pylzma_pyenv_root() {
  printf '%s\n' "${PYENV_ROOT:-$HOME/.pyenv}"
}

# Puts the pyenv root's shims on PATH when missing, so that `python3` means pyenv's default.
pylzma_pyenv_path() {
  local root
  root=$(pylzma_pyenv_root)
  [ -d "$root/shims" ] || return 0
  case ":$PATH:" in *":$root/shims:"*) ;; *) export PATH=$root/shims:$PATH ;; esac
}

# Lines "X.Y.Z PATH" for each CPython 3.9 to 3.13 under the pyenv root, sorted by version.
pylzma_find_pythons() {
  local dir ver
  for dir in "$(pylzma_pyenv_root)"/versions/3.*; do
    ver=${dir##*/}
    [[ $ver =~ ^3\.(9|1[0-3])\.[0-9]+$ ]] && [ -x "$dir/bin/python" ] || continue
    printf '%s %s\n' "$ver" "$dir/bin/python"
  done | sort -t. -k1,1n -k2,2n -k3,3n
}

# Makes the venv $2 from interpreter $1 with our start-up guard in its site-packages; prints that folder.
# Env: PYLZMA_VENV_RUNNER  words that run the venv's interpreter (qemu for a foreign one; default none).
pylzma_guarded_venv() {
  local guard site runner=()
  read -r -a runner <<<"${PYLZMA_VENV_RUNNER:-}"
  guard=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/venv_guard
  "$1" -I -S -B "$guard/make_venv.py" "$guard" "$2" || pylzma_die "could not make the venv $2"
  # Started normally (with -S it would name the base interpreter's folder); sysconfig loads no _lzma.
  site=$("${runner[@]}" "$2/bin/python" -c '
import sys, sysconfig
assert "_lzma" not in sys.modules, "the new venv loaded the interpreter _lzma at start-up"
print(sysconfig.get_paths()["platlib"])') || pylzma_die "the venv $2 does not start"
  case "$(realpath -e "$site")/" in "$(realpath -e "$2")"/*) ;; *) pylzma_die "site-packages $site is outside $2" ;; esac
  cp "$guard/_pylzma_guard.py" "$guard/00-pylzma-guard.pth" "$site/"
  printf '%s\n' "$site"
}

# Reads the arguments "[PYTHON] [-- PYTEST ARGS...]" of $2... for script $1: sets `python` (the default
# python3's executable when none is given), `base_exe`, `version`, `pyxy` (py311) and the array `pytest_args`.
pylzma_python_and_pytest_args() {
  local usage="usage: $1 [PYTHON] [-- PYTEST ARGS...]"
  shift
  python=
  if [ "$#" -gt 0 ] && [ "$1" != -- ]; then
    python=$1
    shift
  fi
  [ "$#" -eq 0 ] || { [ "$1" = -- ] && shift; } || pylzma_die "$usage"
  pytest_args=("$@")
  [ -n "$python" ] || python=$(pylzma_default_python)
  read -r base_exe version < <(pylzma_py_info "$python") || pylzma_die "cannot run $python"
  pyxy=py$(cut -d. -f1,2 <<<"$version" | tr -d .)
}

# Prints "SYSTEM OTHER": the Debian suites whose xz-utils is the release line of the system's liblzma (its
# development files, as the ordinary build uses them) and the other line (5.4 is Debian 12's, 5.8 Debian 13's).
pylzma_xz_suites() {
  local version major minor
  version=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR pkg-config --modversion liblzma) ||
    pylzma_die "no liblzma development files (apt-get install liblzma-dev pkg-config)"
  IFS=. read -r major minor _ <<<"$version"
  if [ "$major" -eq 5 ] && [ "$minor" -lt 6 ]; then echo "bookworm trixie"; else echo "trixie bookworm"; fi
}
