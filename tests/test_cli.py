"""The pyxz command against xz: the same files, statuses, messages and outputs for the same command lines."""
import os
import signal
import subprocess
import sys

import pytest

import buildpaths
from support import command
from support.command import PYXZ, Twins, plain, run
from support.samples import made_up_words

DATA = made_up_words(200 * 1024, seed=16)
SMALL = b"a short line of text\n" * 40
MTIME = 1_600_000_000  # inputs' modification time: outputs must carry it


def _xz_tool(xz_tool, args, cwd):
    status, out, err = run([xz_tool, *args], cwd)
    assert status == 0, err
    return out


@pytest.fixture(scope="module")
def made(xz_tool, tmp_path_factory):
    """Compressed inputs made by xz itself."""
    folder = tmp_path_factory.mktemp("made")
    (folder / "data").write_bytes(DATA)
    (folder / "small").write_bytes(SMALL)
    xz = lambda *args: _xz_tool(xz_tool, args, folder)  # noqa: E731
    good = xz("-c", "data")
    return {
        "data.xz": good,
        "multi.xz": good + b"\0" * 8 + xz("-c", "-0", "small") + b"\0" * 4,
        "data.lzma": xz("-c", "--format=lzma", "data"),
        "data.txz": good,
        "trunc.xz": good[: len(good) // 2],
        "corrupt.xz": good[:300] + bytes([good[300] ^ 0x55]) + good[301:],
        "junk.xz": good + b"junk",
        "badpad.xz": good + b"\0\0\0",
        "empty.xz": b"",
        "two.lzma": xz("-c", "--format=lzma", "small") * 2,
    }


@pytest.fixture
def twins(made, tmp_path):
    def setup(folder):
        files = {"data": DATA, "small": SMALL, "notxz": SMALL, "x.foo": made["data.xz"], "exists": SMALL,
                 "exists.xz": b"old", **made}
        for name, blob in files.items():
            (folder / name).write_bytes(blob)
            os.chmod(folder / name, 0o640)
            os.utime(folder / name, (MTIME, MTIME))
        (folder / "dir.xz").mkdir()
        os.symlink("data", folder / "link")
        os.link(folder / "small", folder / "hard")
    return lambda: Twins(tmp_path, setup)


def assert_same_output(ours, theirs, status):
    """Byte-identical standard output; after an error, what we wrote is a prefix of what xz wrote (the piece that
    the failing decoder call produced is not handed out)."""
    if status == 0:
        assert ours == theirs
    else:
        assert theirs.startswith(ours)


def assert_alike(pair):
    theirs, ours = pair
    assert ours[0] == theirs[0], (ours[2], theirs[2])
    assert ours[2] == theirs[2]
    assert_same_output(ours[1], theirs[1], ours[0])
    assert ours[3] == theirs[3]


# Command lines where both tools must leave the same folders, statuses, messages and bytes: compression with
# matching settings (byte-identical output), decompression of what xz made, and each refusal.
CASES = [
    ["data"], ["-k", "data"], ["-0", "-Cnone", "-k", "data"], ["-9e", "--check=crc32", "small"],
    ["-C", "sha256", "-k", "data"], ["-F", "lzma", "-k", "data"], ["--format=alone", "small"],
    ["-T2", "--block-size=64KiB", "-k", "data"], ["-T0", "--block-size=100k", "data"],
    ["-c", "data"], ["-zc", "data", "small"], ["-3kv", "small"], ["-F", "raw", "-c", "data"],
    ["-d", "data.xz"], ["-dk", "multi.xz"], ["-df", "data.xz"], ["-d", "data.txz"], ["-d", "data.lzma"],
    ["-d", "two.lzma"], ["-d", "-S", ".foo", "x.foo"], ["-dc", "multi.xz", "data.lzma"], ["-dcf", "notxz"],
    ["-d", "notxz"], ["-d", "trunc.xz"], ["-d", "corrupt.xz"], ["-d", "junk.xz"], ["-d", "badpad.xz"],
    ["-d", "empty.xz"], ["-d", "dir.xz"], ["-d", "missing.xz"], ["-dc", "notxz"], ["-t", "multi.xz", "trunc.xz"],
    ["-z", "data.xz"], ["exists"], ["-f", "exists"], ["link"], ["-f", "link"], ["-k", "hard"], ["-c", "hard"],
    ["-d", "-F", "lzma", "data.xz"], ["-d", "-F", "xz", "data.lzma"], ["-q", "-d", "notxz"],
    ["-Q", "-d", "notxz"], ["-qq", "-d", "trunc.xz"], ["-d", "data.xz", "missing.xz", "multi.xz"],
    ["-dk", "corrupt.xz", "trunc.xz", "multi.xz", "data.lzma"],
    ["-d", "--memlimit=200%", "data.xz"], ["-d", "-M", "max", "data.xz"], ["-t", "-M50%", "multi.xz"],
    ["-y"], ["-T"], ["--foo"], ["--keep=1"], ["-T", "abc"], ["-T", "99999"], ["--threads=-1"],
    ["--block-size=1x", "data"], ["--block-size=1KiBx", "data"], ["--block-size=000000000000000000000000001k", "data"],
    ["-T", "9" * 5000], ["-T", "0" * 5000 + "4"], ["-F", "foo"], ["-C", "foo"],
    ["-F", "raw", "data"], ["-F", "raw", "-S", ".raw", "data"], ["-dF", "raw", "-S", ".raw", "data"], ["-q", "-y"], ["--", "-notanoption"],
]


@pytest.mark.parametrize("args", CASES, ids=" ".join)
def test_same_as_xz(xz_tool, twins, args):
    assert_alike(twins().run(xz_tool, args))


@pytest.mark.parametrize("args, stdin", [
    ([], SMALL), (["-"], DATA), (["-6e"], SMALL), (["-d"], None), (["-dc", "-"], None), (["-t"], None),
    (["-d"], b"not compressed"), (["-d", "-F", "raw"], b""),
], ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_standard_input_as_xz(xz_tool, twins, made, args, stdin):
    assert_alike(twins().run(xz_tool, args, made["multi.xz"] if stdin is None else stdin))


def test_the_other_tool_reads_ours(xz_tool, tmp_path):
    """Concatenated streams of ours, in every format, with padding, go through xz; xz's raw and .lzma through us."""
    (tmp_path / "data").write_bytes(DATA)
    (tmp_path / "small").write_bytes(SMALL)
    parts = [run([PYXZ, *args, "-c", name], tmp_path) for args, name in
             [([], "data"), (["-T3", "--block-size=8KiB"], "small"), (["-e0", "-Csha256"], "data")]]
    assert all(p[0] == 0 for p in parts)
    blob = parts[0][1] + b"\0" * 4 + parts[1][1] + parts[2][1] + b"\0" * 12
    status, out, err = run([xz_tool, "-dc"], tmp_path, blob)
    assert (status, err) == (0, []) and out == DATA + SMALL + DATA
    for fmt in (["--format=lzma"], ["--format=raw"], ["--format=raw", "-1e"]):
        ours = run([PYXZ, *fmt, "-c", "data"], tmp_path)
        assert run([xz_tool, *fmt, "-dc"], tmp_path, ours[1])[1] == DATA
        theirs = run([xz_tool, *fmt, "-c", "data"], tmp_path)
        assert theirs[1] == ours[1]
        assert run([PYXZ, *fmt, "-dc"], tmp_path, theirs[1])[1] == DATA


def test_single_thread_blocks_carry_sizes(xz, tmp_path):
    """With -T1, --block-size still starts a block every SIZE bytes; unlike xz's own single-thread blocks, each
    header carries the block's sizes (the multi-threaded encoder on one thread), so decoders can split the work."""
    (tmp_path / "data").write_bytes(DATA)
    status, blob, err = run([PYXZ, "-T1", "--block-size=64KiB", "-c", "data"], tmp_path)
    assert status == 0, err
    info = xz.describe(blob)
    assert info["blocks"] == -(-len(DATA) // 65536)
    assert all(flags == "cu" for flags in info["block_flags"])
    assert run([PYXZ, "-dc"], tmp_path, blob)[1] == DATA


@pytest.mark.skipif(not buildpaths.XZ_TEST_FILES.is_dir(), reason="no XZ Utils test files")
@pytest.mark.parametrize("name", sorted(p.name for p in buildpaths.XZ_TEST_FILES.glob("*")
                                        if p.suffix in (".xz", ".lzma", ".lz")))
def test_xz_test_files(xz_tool, name):
    """Each of XZ Utils' own test files: the same output, status and message as xz, decompressing and testing."""
    path = buildpaths.XZ_TEST_FILES / name
    for mode in ("-dc", "-t"):
        theirs = run([xz_tool, mode, path], path.parent)
        ours = run([PYXZ, mode, path], path.parent)
        assert (ours[0], plain(ours[2], "pyxz")) == (theirs[0], plain(theirs[2], str(xz_tool)))
        assert_same_output(ours[1], theirs[1], ours[0])


def test_output_file_is_new_and_complete(tmp_path):
    """A failed decompression leaves no output behind and the input in place; a good one copies permissions and
    times and removes the input; --keep keeps it."""
    (tmp_path / "data").write_bytes(DATA)
    os.chmod(tmp_path / "data", 0o604)
    os.utime(tmp_path / "data", (MTIME, MTIME + 5))
    assert run([PYXZ, "-k", "data"], tmp_path)[0] == 0
    st = os.stat(tmp_path / "data.xz")
    assert (st.st_mode & 0o777, st.st_mtime, st.st_atime) == (0o604, MTIME + 5, MTIME)
    blob = (tmp_path / "data.xz").read_bytes()
    (tmp_path / "bad.xz").write_bytes(blob[:-20])
    status, _, err = run([PYXZ, "-d", "bad.xz"], tmp_path)
    assert (status, err) == (1, ["pyxz: bad.xz: Unexpected end of input"])
    assert not (tmp_path / "bad").exists() and (tmp_path / "bad.xz").exists()
    os.unlink(tmp_path / "data")
    assert run([PYXZ, "-d", "data.xz"], tmp_path)[0] == 0
    assert (tmp_path / "data").read_bytes() == DATA and not (tmp_path / "data.xz").exists()


def test_memory_limit(made, tmp_path):
    (tmp_path / "data.xz").write_bytes(made["data.xz"])
    status, out, err = run([PYXZ, "-dc", "-M", "1MiB", "data.xz"], tmp_path)
    assert (status, out, err) == (1, b"", ["pyxz: data.xz: Memory usage limit reached"])


def test_write_error(xz_tool, made):
    """A full output device: status 1 and xz's message, for both tools."""
    results = []
    for tool in (xz_tool, PYXZ):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([str(tool), "-dc"], input=made["data.xz"], stdout=full, stderr=subprocess.PIPE,
                                  env=command.tool_env(), timeout=60)
        prog = "pyxz" if tool == PYXZ else str(tool)
        results.append((proc.returncode, plain(proc.stderr.decode().splitlines(), prog)))
    assert results[1] == results[0] == (1, ["(stdout): Write error: No space left on device"])


def _zeros_xz(path, mib):
    with open(path, "wb") as f:
        comp = subprocess.Popen([str(PYXZ), "-c", "-1"], stdin=subprocess.PIPE, stdout=f, env=command.tool_env())
        chunk = bytes(1 << 20)
        for _ in range(mib):
            comp.stdin.write(chunk)
        comp.stdin.close()
        assert comp.wait(timeout=300) == 0
    return path


def _peak_kib(*argv):
    """The peak resident memory of a command, in KiB (in a child of its own, so that no other child counts)."""
    script = ("import resource, subprocess, sys\n"
              "p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
              "print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    # Under AddressSanitizer (tools/sanitize.sh) freed blocks would wait in its quarantine instead of being reused.
    env = command.tool_env()
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    result = subprocess.run([sys.executable, "-c", script, *map(str, argv)], capture_output=True, text=True,
                            timeout=300, env=env)
    status, peak = map(int, result.stdout.split())
    assert status == 0
    return peak


def test_decompression_memory_is_bounded(tmp_path):
    """512 MiB of output from a 80 KiB input takes no more memory than 8 MiB of output does (a few MiB of noise
    aside): the command never holds the output."""
    large = _zeros_xz(tmp_path / "large.xz", 512)
    assert large.stat().st_size < 200_000
    small = _zeros_xz(tmp_path / "small.xz", 8)
    rise = _peak_kib(PYXZ, "-dc", large) - _peak_kib(PYXZ, "-dc", small)
    assert rise < 16 * 1024, rise


@pytest.mark.parametrize("argv", [[sys.executable, "-m", "pylzma_native"], [PYXZ]], ids=["-m", "script"])
def test_entry_points(argv, tmp_path, xz_tool):
    """python -m pylzma_native is the same command; --version names the package's and liblzma's versions; the
    names pyxzcat and pyunxz decompress to standard output and to a file."""
    import pylzma_native

    status, out, err = run([*argv, "--version"], tmp_path)
    assert (status, err) == (0, [])
    assert out.decode() == "pyxz (pylzma-native) %s\nliblzma %s\n" % (pylzma_native.__version__,
                                                                       pylzma_native.LIBLZMA_VERSION)
    status, out, err = run([*argv, "--help"], tmp_path)
    assert status == 0 and out.decode().startswith("Usage: pyxz [OPTION]... [FILE]...\n")
    assert run([*argv, "-c"], tmp_path, SMALL)[1] == run([xz_tool, "-c"], tmp_path, SMALL)[1]
    (tmp_path / "s.xz").write_bytes(run([*argv, "-c"], tmp_path, SMALL)[1])
    assert run([PYXZ.with_name("pyxzcat"), "s.xz"], tmp_path)[1] == SMALL
    assert run([PYXZ.with_name("pyunxz"), "s.xz"], tmp_path)[0] == 0
    assert (tmp_path / "s").read_bytes() == SMALL and not (tmp_path / "s.xz").exists()


def test_closed_pipe_ends_as_xz_does(tmp_path, xz_tool):
    """A reader that goes away (as `| head -c 10` does): both tools end by SIGPIPE, with nothing on stderr."""
    blob = run([PYXZ, "-c", "-0"], tmp_path, bytes(16 << 20))[1]
    for tool in (xz_tool, PYXZ):
        proc = subprocess.Popen([str(tool), "-dc"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=command.tool_env())
        proc.stdin.write(blob)
        proc.stdin.close()
        assert len(proc.stdout.read(10)) == 10
        proc.stdout.close()
        assert proc.wait(timeout=60) == -signal.SIGPIPE
        assert proc.stderr.read() == b""
