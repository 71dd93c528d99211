#!/usr/bin/env bash
# Usage: tools/memcheck.sh [VENVDIR]: a representative workload of our _lzma under valgrind's memcheck
# (PYTHONMALLOC=malloc, so that every Python object is a malloc block valgrind tracks). Fails when a
# definitely lost block, or a memory error, has our module or liblzma on its stack.
#
# VENVDIR: a venv made by tools/mkvenv.sh (default $PYLZMA_VENV_DEFAULT, else .venv-ci/<python3's version>).
# Env: PYLZMA_MEMCHECK_ROUNDS  repetitions of the workload (default 5). Prints a "memcheck: ..." summary;
# the full valgrind log is kept beside the venv as memcheck.log.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
venv=${1:-${PYLZMA_VENV_DEFAULT:-}}
if [ -z "$venv" ]; then
  read -r _ version < <(pylzma_py_info python3)
  venv=$repo/.venv-ci/$version
fi
[ -x "$venv/bin/python" ] || pylzma_die "no venv at $venv (make it with tools/mkvenv.sh PYTHON $venv)"
command -v valgrind >/dev/null || pylzma_die "valgrind is needed (apt-get install valgrind)"
# shellcheck source=/dev/null
[ ! -f "$venv/pylzma-paths.env" ] || { set -a; source "$venv/pylzma-paths.env"; set +a; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/workload.py" <<'EOF'
"""Every entry point, on its success and failure paths, a few times over."""
import os
import sys

sys.path.insert(0, sys.argv[1])
import buildpaths

m = buildpaths.load_lzma()
C, D, E = m.LZMACompressor, m.LZMADecompressor, m.LZMAError
DATA = b"".join(b"%05d: the quick brown fox jumps over the lazy dog\n" % i for i in range(2000))
SMALL = {"id": m.FILTER_LZMA2, "dict_size": 1 << 16, "preset": 0}
CHAIN = [{"id": m.FILTER_DELTA, "dist": 3}, {"id": m.FILTER_X86}, SMALL]


def fails(exc, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except exc:
        return
    raise AssertionError("%r did not raise %s" % (fn, exc.__name__))


def once():
    for ckw, dkw in [({"preset": 1}, {}), ({"check": m.CHECK_SHA256, "filters": CHAIN}, {"format": 1}),
                     ({"format": 2, "preset": 0}, {"format": 2}),
                     ({"format": 3, "filters": CHAIN}, {"format": 3, "filters": CHAIN})]:
        c = C(**ckw)
        stream = c.compress(DATA[:30000]) + c.compress(DATA[30000:]) + c.flush()
        fails(ValueError, c.compress, b"x")
        fails(ValueError, c.flush)
        assert D(**dkw).decompress(stream) == DATA
        d = D(**dkw)
        out = [d.decompress(stream[:500], 100)]  # leftover kept in the carry buffer
        out.append(d.decompress(stream[500:1000], 100))  # appended to it: the buffer grows
        pending = stream[1000:]
        while not d.eof:
            piece, pending = (pending, b"") if d.needs_input else (b"", pending)
            out.append(d.decompress(piece, 5000))
        assert b"".join(out) == DATA
        D(**dkw).decompress(stream[:300], 10)  # dropped while holding leftover input
    c = C(preset=0)
    stream = c.compress(DATA) + c.flush()
    d = D()
    assert d.decompress(stream + b"tail") == DATA and d.unused_data == b"tail"
    fails(EOFError, d.decompress, b"x")
    d.__init__(format=3, filters=[SMALL])  # re-initialised after the end
    fails(E, D().decompress, stream[:40] + bytes(80) + stream[120:])
    fails(E, D(memlimit=1024).decompress, stream)
    fails(E, D().decompress, DATA)
    c = C(preset=0)
    c.compress(DATA)
    c.__init__(format=3, filters=CHAIN)  # re-initialised mid-stream
    c.compress(DATA)  # and dropped unflushed
    fails(ValueError, C, format=3, filters=[{"id": 3}, {"id": 4}, {"id": 2}])
    fails(ValueError, C, format=3, filters=[SMALL, {"id": 33, "bogus": 1}])
    fails(ValueError, D, format=3, filters=[SMALL] * 5)
    fails(E, C, format=3, filters=[{"id": m.FILTER_LZMA2, "lc": 4, "lp": 1}])
    fails(E, C, format=2, preset=10)
    fails(E, C, check=3)
    fails(ValueError, C.__new__(C).compress, b"x")
    fails(ValueError, D.__new__(D).decompress, b"x")
    for specifier in [{"id": m.FILTER_LZMA1, "lc": 1, "dict_size": 1 << 20}, {"id": m.FILTER_LZMA2, "preset": 9},
                 {"id": m.FILTER_DELTA, "dist": 9}, {"id": m.FILTER_SPARC, "start_offset": 64},
                 {"id": m.FILTER_ARM}]:
        props = m._encode_filter_properties(specifier)
        assert m._encode_filter_properties(m._decode_filter_properties(specifier["id"], props)) == props
    fails(ValueError, m._decode_filter_properties, 10, b"")  # decoded by liblzma, unknown here
    fails(E, m._decode_filter_properties, m.FILTER_LZMA2, b"\xff")
    fails(ValueError, m._encode_filter_properties, {"id": 33, "dict_size": 2 ** 32})
    fails(E, m._encode_filter_properties, {"id": 33, "preset": 10})
    fails(TypeError, m.is_check_supported, 1.0)


for _ in range(int(os.environ.get("PYLZMA_MEMCHECK_ROUNDS", "5"))):
    once()
print("workload done")
EOF

log=$venv/memcheck.log
pylzma_log "valgrind memcheck of the workload with $venv/bin/python (log $log)"
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 --log-file="$log" \
  "$venv/bin/python" "$work/workload.py" "$repo/tests"

# Records of the log that involve our code: definite leaks and memory errors with a frame in our
# module (by file name, or by its sources when it has debug information) or in liblzma.
"$venv/bin/python" - "$log" <<'EOF'
import re
import sys

ours = re.compile(r"(/_lzma[.][^ )]*[.]so|liblzma[.]so|/src/(module|filters|compressor|decompressor)/)")
records, current = [], None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    text = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
    if not text.strip():
        current = None
        continue
    if current is None and not text.startswith((" ", "\t")):
        current = [text]
        records.append(current)
    elif current is not None:
        current.append(text)
leaks = [r for r in records if "definitely lost in loss record" in r[0]]
errors = [r for r in records if re.match(r"(Invalid (read|write|free)|Conditional jump|Use of uninitialised|"
                                         r"Syscall param|Mismatched free|Source and destination overlap)", r[0])]
lost = sum(int(r[0].split()[0].replace(",", "")) for r in leaks)
our_leaks = [r for r in leaks if any(ours.search(f) for f in r[1:])]
our_errors = [r for r in errors if any(ours.search(f) for f in r[1:])]
for r in our_leaks + our_errors:
    print("\n".join(r) + "\n")
print("memcheck: definitely lost %d bytes in %d records, %d of them from our code; %d memory errors, "
      "%d in our code" % (lost, len(leaks), len(our_leaks), len(errors), len(our_errors)))
sys.exit(1 if our_leaks or our_errors else 0)
EOF
