"""How pyxz tells compressed input from plain input, against xz: on the first 13 bytes (or all of a shorter input)
however a pipe hands them out, with xz's own test of a .lzma header; what -dcf copies, and the texts for the rest."""
import fcntl
import os
import struct
import subprocess
import termios
import time

import pytest

from support import command
from support.command import PYXZ, Twins, plain

TEXT = b"hello"
MTIME = 1_600_000_000


@pytest.fixture(scope="module")
def streams(xz_tool, tmp_path_factory):
    """TEXT as .xz and as .lzma data, made by xz."""
    folder = tmp_path_factory.mktemp("streams")
    return {fmt: command.run([xz_tool, "-c", "--format=" + fmt], folder, TEXT)[1] for fmt in ("xz", "lzma")}


def _lzma(props=0x5D, dict_size=1 << 23, size=len(TEXT)):
    """A .lzma header with the given fields, followed by the compressed TEXT of xz's own header."""
    return lambda s: struct.pack("<BIQ", props, dict_size, size) + s["lzma"][13:]


# Inputs by name: plain data of 0 to 13 bytes with first bytes that could and could not start a .lzma header, the
# .xz magic bytes and a .lzma header cut short, and .lzma headers that xz's own test takes or refuses.
INPUTS = {
    "empty": lambda s: b"",
    "f": lambda s: b"f",
    "foo": lambda s: b"foo\n",
    "twelve": lambda s: b"twelve bytes",
    "thirteen": lambda s: b"thirteen byte",
    "zeros5": lambda s: bytes(5),
    "ff5": lambda s: b"\xff" * 5,
    "xz1": lambda s: s["xz"][:1],
    "xz5": lambda s: s["xz"][:5],
    "xz6": lambda s: s["xz"][:6],
    "lzma12": lambda s: s["lzma"][:12],
    "lzma13": lambda s: s["lzma"][:13],
    "lzma-dict0": _lzma(dict_size=0),
    "lzma-dict5": _lzma(dict_size=5),
    "lzma-dict6": _lzma(dict_size=6),
    "lzma-lclp5": _lzma(props=0x28),
    "lzma-256GiB": _lzma(size=1 << 38),
    "lzma-over256GiB": _lzma(size=(1 << 38) + 1),
    "lzma-unknown-size": _lzma(size=(1 << 64) - 1),
    "lzip3": lambda s: b"LZI",
    "lzip4": lambda s: b"LZIP",
}
PIPED = [["-dcf"], ["-dc"], ["-t"], ["-tf"], ["-dcf", "-F", "xz"], ["-dcf", "-F", "lzma"], ["-dc", "-F", "lzma"]]
FROM_FILE = [["-dcf", "in.xz"], ["-d", "in.xz"]]


def _compare(pairs):
    """The rows (status, messages, folder) of both tools, and whether each of our outputs is xz's (after an error: a
    prefix of it, as the piece of the failing decoder call is not handed out)."""
    theirs, ours, outputs = {}, {}, {}
    for key, (t, o) in pairs.items():
        theirs[key], ours[key] = (t[0], t[2], t[3]), (o[0], o[2], o[3])
        outputs[key] = o[1] == t[1] if o[0] == 0 else t[1].startswith(o[1])
    return theirs, ours, outputs


@pytest.mark.parametrize("name", INPUTS)
def test_decides_as_xz(xz_tool, streams, tmp_path, name):
    data = INPUTS[name](streams)

    def setup(folder):
        (folder / "in.xz").write_bytes(data)
        os.utime(folder / "in.xz", (MTIME, MTIME))  # the folders compare to the second

    pairs = {" ".join(args): Twins(tmp_path, setup).run(xz_tool, args, data) for args in PIPED}
    pairs.update({" ".join(args): Twins(tmp_path, setup).run(xz_tool, args) for args in FROM_FILE})
    theirs, ours, outputs = _compare(pairs)
    assert ours == theirs
    assert all(outputs.values()), outputs


def test_empty_and_short_plain_input(tmp_path):
    """Empty and short plain input is copied by -dcf, from a file and from a pipe; -df says what xz says."""
    (tmp_path / "empty").write_bytes(b"")
    assert command.run([PYXZ, "-dcf", "empty"], tmp_path) == (0, b"", [])
    assert command.run([PYXZ, "-dcf"], tmp_path, b"foo\n") == (0, b"foo\n", [])
    assert command.run([PYXZ, "-df"], tmp_path, b"foo\n") == (1, b"", ["pyxz: (stdin): File format not recognized"])


def _unread(fd):
    """Bytes written into the pipe `fd` and not yet read by the other end."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def _fed_in_two(argv, cwd, first, rest):
    """(status, stdout, messages) of a command whose input arrives in two writes, the second once it has read the
    first: its first read gets only `first`."""
    proc = subprocess.Popen([str(a) for a in argv], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=command.tool_env())
    proc.stdin.write(first)
    proc.stdin.flush()
    deadline = time.monotonic() + command.TIMEOUT
    while _unread(proc.stdin.fileno()) and proc.poll() is None:
        assert time.monotonic() < deadline, "the command never read its first bytes"
        time.sleep(0.01)
    try:
        proc.stdin.write(rest)
        proc.stdin.close()
    except BrokenPipeError:  # it ended on what it had: what it said is the result
        pass
    out, err = proc.stdout.read(), proc.stderr.read()  # a few bytes each: neither pipe fills
    return proc.wait(command.TIMEOUT), out, err.decode("utf-8", "replace").splitlines()


@pytest.mark.parametrize("name, split, args", [
    ("xz", 1, ["-dcf"]), ("xz", 5, ["-dc"]), ("xz", 6, ["-t"]), ("lzma", 1, ["-dcf"]), ("lzma", 12, ["-dc"]),
    ("foo", 1, ["-dcf"]), ("foo", 3, ["-df"]), ("lzip4", 2, ["-dc"]),
])
def test_input_that_arrives_in_pieces(xz_tool, streams, tmp_path, name, split, args):
    """A pipe that hands out the first bytes alone (as `(printf '\\375'; sleep 1; ...) |` does): the decision waits
    for the bytes it needs, the same as xz's."""
    data = streams[name] if name in streams else INPUTS[name](streams)
    results = [_fed_in_two([tool, *args], tmp_path, data[:split], data[split:]) for tool in (xz_tool, PYXZ)]
    (status, out, err), (our_status, our_out, our_err) = results
    assert (our_status, plain(our_err, "pyxz")) == (status, plain(err, xz_tool))
    assert our_out == out
    if name in streams and args != ["-t"]:
        assert out == TEXT
