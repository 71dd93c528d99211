"""pyxz -l: what xz -l, -lv, --robot -l and --robot -lv print about .xz files, their errors and exit codes.

Every case runs xz on the same files and compares output, messages and exit code byte for byte: through
list_files, and through the installed command on a mix of them; only the program name in messages differs.
"""
import os
import pty
import random
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

import buildpaths
from support.indexed import MAGIC, vli
from support.listings import listed, messages, xz_listed

MODES = {"-l": (False, 0), "-lv": (False, 1), "--robot -l": (True, 0), "--robot -lv": (True, 1)}
DATA = b"".join(b"line %d of the sample, %s\n" % (n, b"x" * (n % 37)) for n in range(400))
CHECKS = ["none", "crc32", "crc64", "sha256"]

# Files made by xz (name: xz arguments), and files built from them.
XZ_MADE = {"one.xz": [], "empty.xz": [], "blocks.xz": ["--block-size=1000"],
           **{check + ".xz": ["--check=" + check] for check in CHECKS}}
CASES = {
    "single": ["one.xz"],
    "every check, totals": [c + ".xz" for c in CHECKS],
    "blocks and streams with padding": ["blocks.xz", "multi.xz", "empty.xz"],
    "empty input": ["empty.xz"],
    "errors among files": ["missing.xz", "one.xz", "folder", "zero", "small", "truncated.xz", "bad-index.xz",
                           "bad-footer.xz", "bad-header.xz", "x.lzma", "pad3.xz", "pad5.xz", "-", "/dev/null",
                           "multi.xz"],
    "warnings only": ["folder", "/dev/null", "one.xz"],
    "standard input": ["-"],
    "no file": [],
}


def _index_stream(records, *, check=1):
    """A stream of one index recording `records` (unpadded, uncompressed sizes), its blocks null bytes: a file
    whose sizes xz shows without decoding it."""
    flags = bytes([0, check])
    index = b"\0" + vli(len(records)) + b"".join(vli(u) + vli(c) for u, c in records)
    index += b"\0" * (-len(index) % 4)
    index += struct.pack("<I", zlib.crc32(index))
    footer = struct.pack("<I", len(index) // 4 - 1) + flags
    blocks = sum((u + 3) & ~3 for u, _ in records)
    return (MAGIC + flags + struct.pack("<I", zlib.crc32(flags)), blocks,
            index + struct.pack("<I", zlib.crc32(footer)) + footer + b"YZ")


def _write_sparse(path, pieces, padding=0):
    """Writes (header, block bytes, tail) pieces with the block bytes and `padding` left as holes."""
    with open(path, "wb") as out:
        for header, blocks, tail in pieces:
            out.write(header)
            out.seek(blocks, os.SEEK_CUR)
            out.write(tail)
        out.truncate(out.tell() + padding)


# Sizes around the points where xz changes unit or rounds up: bytes below 10000, then one decimal up to 9999.9
# of a unit, KiB to TiB and beyond; ratios of 0, above 9.999 and none.
SIZES = [0, 1, 9999, 10000, 10188, 10189, 10239897, 10239898, 10485760, 2**30, 10485760 * 1024 - 1, 2**40,
         10 * 2**40, 10**16, 2**62, 2**63 - 1]
BLOCK_SIZES = [9988, 10240, 10239888, 10 * 2**30]
PADDINGS = [9996, 12000]


@pytest.fixture(scope="session")
def samples(tmp_path_factory, xz):
    folder = tmp_path_factory.mktemp("listing")
    for name, args in XZ_MADE.items():
        (folder / name).write_bytes(xz.ok(["-z", "-c", *args], b"" if name == "empty.xz" else DATA))
    one, blocks = (folder / "one.xz").read_bytes(), (folder / "blocks.xz").read_bytes()
    files = {
        "multi.xz": (folder / "none.xz").read_bytes() + b"\0" * 4 + blocks + (folder / "sha256.xz").read_bytes()
        + b"\0" * 8 + (folder / "empty.xz").read_bytes(),
        "zero": b"", "small": one[:20], "truncated.xz": one[:-4], "pad3.xz": one + b"\0" * 3,
        "pad5.xz": one + b"\0" * 5, "x.lzma": xz.ok(["-z", "-c", "--format=lzma"], DATA),
        # the index's last record, the footer's CRC32 and the header's flags byte
        "bad-index.xz": _flip(blocks, len(blocks) - 12 - 5), "bad-footer.xz": _flip(one, len(one) - 12),
        "bad-header.xz": _flip(one, 7),
    }
    for name, blob in files.items():
        (folder / name).write_bytes(blob)
    (folder / "folder").mkdir()
    for size in SIZES:
        _write_sparse(folder / ("u%d.xz" % size), [_index_stream([(8, size)])])
    for size in BLOCK_SIZES:
        _write_sparse(folder / ("c%d.xz" % size), [_index_stream([(size, 5)])])
    for padding in PADDINGS:
        _write_sparse(folder / ("p%d.xz" % padding), [_index_stream([(8, 100)], check=4)], padding)
    return folder


def _flip(blob, at):
    return blob[:at] + bytes([blob[at] ^ 0x01]) + blob[at + 1:]


def _paths(folder, names):
    return [name if name in ("-", "/dev/null") else str(folder / name) for name in names]


_messages, _xz = messages, xz_listed


def _ours(mode, paths):
    return listed(paths, *MODES[mode])


def _corpus():
    return sorted(str(p) for p in buildpaths.XZ_TEST_FILES.glob("*") if p.suffix in (".xz", ".lzma", ".lz"))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", CASES)
def test_list_files_prints_what_xz_prints(samples, xz, case, mode):
    paths = _paths(samples, CASES[case])
    assert _ours(mode, paths) == _xz(xz, mode, paths)


@pytest.mark.parametrize("mode", MODES)
def test_sizes_ratios_and_units_as_xz_rounds_them(samples, xz, mode):
    names = ["u%d.xz" % s for s in SIZES] + ["c%d.xz" % s for s in BLOCK_SIZES] + ["p%d.xz" % p for p in PADDINGS]
    paths = _paths(samples, names)
    assert _ours(mode, paths) == _xz(xz, mode, paths)


@pytest.mark.parametrize("mode", MODES)
def test_xz_test_files_listed_as_xz_lists_them(xz_test_files, xz, mode):
    paths = _corpus()
    assert any("/good-" in p for p in paths) and any("/bad-" in p for p in paths)
    assert _ours(mode, paths) == _xz(xz, mode, paths)


def _damaged(blob, rng):
    """`blob` with its last stream's index changed at random, its CRC32 and (mostly) the footer made to agree, so
    that the damage reaches the checks behind them."""
    size = len(blob)
    index_size = (struct.unpack_from("<I", blob, size - 8)[0] + 1) * 4
    start = size - 12 - index_size
    body = bytearray(blob[start:size - 16])
    at = rng.randrange(len(body))
    kind = rng.randrange(3)
    if kind == 0:
        body[at] ^= 1 << rng.randrange(8)
    elif kind == 1:
        body[at:at] = bytes([rng.randrange(256)]) * rng.randint(1, 4)
    else:
        del body[at:at + rng.randint(1, 4)]
    index = bytes(body) + struct.pack("<I", zlib.crc32(body))
    footer = blob[size - 12:]
    if len(index) % 4 == 0 and rng.random() < 0.8:
        fields = struct.pack("<I", len(index) // 4 - 1) + footer[8:10]
        footer = struct.pack("<I", zlib.crc32(fields)) + fields + b"YZ"
    return blob[:start] + index + footer


@pytest.mark.parametrize("mode", ["-l", "--robot -lv"])
def test_damaged_indexes_refused_or_listed_as_xz_does(samples, xz, mode, tmp_path):
    rng = random.Random(7)
    blobs = [(samples / name).read_bytes() for name in ("multi.xz", "blocks.xz", "one.xz")]
    paths = []
    for number in range(300):
        path = tmp_path / ("damaged-%d.xz" % number)
        path.write_bytes(_damaged(rng.choice(blobs), rng))
        paths.append(str(path))
    ours, theirs = _ours(mode, paths), _xz(xz, mode, paths)
    assert "name" in theirs[1] or "Strms" in theirs[1]  # some damage leaves a file that xz still lists
    assert ours == theirs


def _command(launcher, mode, paths, env):
    proc = subprocess.run([*launcher, *mode.split(), *paths], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=60, check=False)
    return proc.returncode, proc.stdout.decode(), _messages(proc.stderr.decode(), "pyxz")


PYXZ = [str(Path(sys.executable).with_name("pyxz"))]


@pytest.mark.parametrize("command", ["pyxz", "-m"])
@pytest.mark.parametrize("mode", MODES)
def test_the_command_lists_as_xz(samples, xz, mode, command):
    names = ["one.xz", "multi.xz", "folder", "missing.xz", "bad-index.xz", "-", "blocks.xz"]
    paths = _paths(samples, names)
    launcher = PYXZ if command == "pyxz" else [sys.executable, "-m", "pylzma_native"]
    assert _command(launcher, mode, paths, xz.env) == _xz(xz, mode, paths)


# -q drops the warnings, -qq the errors too, -Q keeps the warnings out of the exit status: an error counts
# whatever they say.
QUIET_MODES = ["-lQ", "-lq", "-lqq", "-lqQ", "-lvQ", "--robot -lQ"]
QUIET_CASES = {
    "a folder": ["folder"],
    "a special file": ["/dev/null"],
    "a missing file": ["missing.xz"],
    "not an .xz file": ["x.lzma"],
    "an empty file": ["zero"],
    "a warning beside a listing": ["folder", "one.xz"],
    "a warning beside an error": ["folder", "small"],
    "standard input": ["-"],
}


@pytest.mark.parametrize("mode", QUIET_MODES)
@pytest.mark.parametrize("case", QUIET_CASES)
def test_quiet_and_no_warn_give_the_status_xz_gives(samples, xz, mode, case):
    paths = _paths(samples, QUIET_CASES[case])
    assert _command(PYXZ, mode, paths, xz.env) == _xz(xz, mode, paths)


def _shared_output(argv, env, terminal):
    """(exit code, what `argv` shows) with its output and its messages going to one terminal, or one pipe."""
    if not terminal:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=env, timeout=60, check=False)
        return proc.returncode, proc.stdout.decode()
    master, slave = pty.openpty()
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=env) as proc:
        os.close(slave)
        shown = b""
        while True:
            try:
                piece = os.read(master, 65536)
            except OSError:  # the terminal's other side has closed
                break
            if not piece:
                break
            shown += piece
        code = proc.wait(timeout=60)
    os.close(master)
    return code, shown.decode()


@pytest.mark.parametrize("terminal", [True, False], ids=["terminal", "pipe"])
@pytest.mark.parametrize("mode", ["-l", "-lv"])
def test_messages_fall_between_the_lines_where_xz_puts_them(samples, xz, mode, terminal):
    paths = _paths(samples, ["one.xz", "missing.xz", "folder", "multi.xz", "-"])
    env = {k: v for k, v in xz.env.items() if k != "PYTHONUNBUFFERED"}  # output buffered as a user's is
    code, shown = _shared_output([*PYXZ, *mode.split(), *paths], env, terminal)
    xz_code, xz_shown = _shared_output([xz.path, *mode.split(), *paths], env, terminal)
    assert (code, shown.replace("pyxz: ", "xz: ")) == (xz_code, xz_shown.replace(xz.path + ": ", "xz: "))
