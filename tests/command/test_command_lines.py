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
# Names that a terminal would take for control sequences, or that are no text in the C locale (the tests' locale):
# xz 5.8 shows what the locale cannot print as "?", older releases show the bytes.
ODD_NAMES = ["esc\x1bname", "tab\tname.xz", "byte\udcffname", "\u00e9t\u00e9", "nel\u0085name"]
ODD_XZ = "list\x1bme.xz"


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
        # chains given as filter options, which every xz release takes
        "x86.raw": xz("-c", "--format=raw", "--x86", "--lzma1=preset=1", "small"),
        "arm64.xz": xz("-c", "--arm64", "--lzma2=preset=1", "data"),
    }


@pytest.fixture
def twins(made, tmp_path):
    def setup(folder):
        files = {"data": DATA, "small": SMALL, "notxz": SMALL, "x.foo": made["data.xz"], "exists": SMALL,
                 "exists.xz": b"old", **made, **{name: SMALL for name in ODD_NAMES}, ODD_XZ: made["data.xz"]}
        for name, blob in files.items():
            (folder / name).write_bytes(blob)
            os.chmod(folder / name, 0o640)
            os.utime(folder / name, (MTIME, MTIME))
        (folder / "dir.xz").mkdir()
        os.symlink("data", folder / "link")
        os.link(folder / "small", folder / "hard")
        for name, mode in (("setuid", 0o4640), ("sticky", 0o1640), ("dirout", 0o640)):
            (folder / name).write_bytes(SMALL)
            os.chmod(folder / name, mode)
            os.utime(folder / name, (MTIME, MTIME))
        (folder / "dirout.xz").mkdir()
        os.mkfifo(folder / "fifo")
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
    ["setuid"], ["-k", "setuid"], ["sticky"], ["-f", "sticky"], ["fifo"], ["dirout"], ["-f", "dirout"],
    ["-d", "-F", "lzma", "data.xz"], ["-d", "-F", "xz", "data.lzma"], ["-q", "-d", "notxz"],
    ["-Q", "-d", "notxz"], ["-qq", "-d", "trunc.xz"], ["-d", "data.xz", "missing.xz", "multi.xz"],
    ["-dk", "corrupt.xz", "trunc.xz", "multi.xz", "data.lzma"],
    ["-d", "--memlimit=200%", "data.xz"], ["-d", "-M", "max", "data.xz"], ["-t", "-M50%", "multi.xz"],
    ["-y"], ["-T"], ["--foo"], ["--keep=1"], ["-T", "abc"], ["-T", "99999"], ["--threads=-1"],
    ["--block-size=1x", "data"], ["--block-size=1KiBx", "data"], ["--block-size=000000000000000000000000001k", "data"],
    ["-T", "9" * 5000], ["-T", "0" * 5000 + "4"], ["-F", "foo"], ["-C", "foo"],
    ["-F", "raw", "data"], ["-F", "raw", "-S", ".raw", "data"], ["-dF", "raw", "-S", ".raw", "data"], ["-q", "-y"], ["--", "-notanoption"],
    ["--foo=bar"], ["--robot", "-V"], ["-d", "arm64.xz"],
]

# Where xz releases differ (pyxz follows the xz of the liblzma it runs on): the default threading, the
# quoting, the order of the command line's checks, and the options of the newer releases, which the older
# ones refuse as unknown.
RELEASE_CASES = [
    ["-c", "data"], ["-T1", "-c", "data"], ["-T0", "-1", "-c", "data"], ["-T2", "-9e", "-c", "small"],
    ["-F", "raw", "-k", "data", "small"], ["-dF", "raw", "small"], ["-F", "raw", "-", "small"],
    ["-l", "-F", "raw", "data.xz"], ["-l", "-F", "lzma", "data.lzma"], ["-qq", "-l", "-F", "lzma", "data.lzma"],
    ["-qq", "-S", "/", "small"], ["--filt=lzma2"], ["--no-s"], ["--r=1"],
    ["--filters=lzma2:preset=1", "-k", "data"], ["--filters", "x86 lzma2:dict=64KiB,lc=0", "-c", "data"],
    ["--filters=-3e", "-T1", "-c", "small"], ["-3", "--filters=lzma2:preset=1", "-e", "-k", "small"],
    ["-9", "--filters=lzma2:preset=1", "-k", "small"], ["--filters=delta:dist=4--lzma2", "-k", "-C", "sha256", "data"],
    ["--filters=lzma2 x86", "small"], ["--filters=", "small"], ["--filters=lzma2:lc=4,lp=1", "small"],
    ["--filters=lzma2:preset=10", "small"], ["--filters=foo", "--filters=lzma2", "small"], ["--filters"],
    ["--filters=lzma1", "small"], ["-F", "lzma", "--filters=lzma1:lc=1", "-k", "small"],
    ["-F", "lzma", "--filters=lzma2", "small"], ["-F", "raw", "--filters=x86 lzma1", "-S", ".raw", "data"],
    ["-F", "raw", "--filters=lzma2", "data"], ["-dcF", "raw", "--filters=x86 lzma1:preset=1", "x86.raw"],
    ["-dc", "--filters=lzma1", "data.xz"], ["--filters1=lzma1", "small"], ["--filters9=lzma2:pb=5", "small"],
    ["--filters1=lzma2:preset=1", "-k", "small"], ["--filters-help"], ["--robot", "--filters-help"],
    ["--filters-help=1"], ["--filters-help", "-V"], ["--riscv", "small"], ["--riscv=start=4", "-c", "small"],
    ["--riscv=foo", "small"], ["--riscv=start", "small"], ["--riscv==4", "small"], ["--riscv=start=1x", "small"],
    ["--riscv=start=4294967296", "small"], ["--riscv=dist=1", "small"], ["--riscv=,start=8,", "small"],
    ["--riscv", "-e", "-k", "small"], ["--riscv", "--filters=lzma2:preset=0", "-k", "small"],
    ["--filters=lzma2", "--riscv", "small"], ["--riscv"] * 5 + ["small"], ["-F", "raw", "--riscv", "-c", "small"],
    ["-tF", "raw", "--riscv", "x86.raw"], ["-F", "lzma", "--riscv", "small"], ["-d", "--riscv", "data.xz"],
    ["-qq", "--riscv", "small"], ["--no-sync", "data"], ["--no-sync", "-k", "small"],
    ["-t", *ODD_NAMES], ["-k", *ODD_NAMES], ["-vk", ODD_NAMES[0], ODD_NAMES[3]], ["-d", ODD_XZ, *ODD_NAMES[:2]],
    ["-l", ODD_XZ, *ODD_NAMES], ["-lv", ODD_XZ, ODD_NAMES[2]], ["--robot", "-lv", ODD_XZ, ODD_NAMES[1]],
]


@pytest.mark.parametrize("args", CASES + RELEASE_CASES, ids=" ".join)
def test_same_as_xz(xz_tool, twins, args):
    assert_alike(twins().run(xz_tool, args))


@pytest.mark.parametrize("args, stdin", [
    ([], SMALL), (["-"], DATA), (["-6e"], SMALL), (["-d"], None), (["-dc", "-"], None), (["-t"], None),
    (["-d"], b"not compressed"), (["-d", "-F", "raw"], b""),
], ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_standard_input_as_xz(xz_tool, twins, made, args, stdin):
    assert_alike(twins().run(xz_tool, args, made["multi.xz"] if stdin is None else stdin))


@pytest.mark.parametrize("name", ["arm64", "riscv"])
def test_arm64_and_riscv_chains(xz_tool, tmp_path, name):
    """Where the xz followed compresses with such a chain, pyxz does too, through the package's wider coders, and
    each tool reads the other's stream; where the liblzma lacks the filter, both refuse it alike."""
    (tmp_path / "data").write_bytes(DATA)
    args = ["--filters=%s lzma2:preset=1" % name, "-c", "data"]
    theirs, ours = run([xz_tool, *args], tmp_path), run([PYXZ, *args], tmp_path)
    if theirs[0] == 0:
        assert ours[0] == 0 and ours[2] == []
        assert run([xz_tool, "-dc"], tmp_path, ours[1])[:2] == (0, DATA)
    else:  # a release without --filters
        assert (ours[0], plain(ours[2], "pyxz")) == (theirs[0], plain(theirs[2], xz_tool))
    status, blob, err = run([xz_tool, "--%s" % name, "--lzma2=preset=1", "-c", "data"], tmp_path)
    if status == 0:
        assert run([PYXZ, "-dc"], tmp_path, blob) == (0, DATA, [])
    else:  # a release without the filter
        assert run([PYXZ, "--%s" % name, "-c", "data"], tmp_path)[0] == status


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


def test_single_thread_blocks_as_xz(xz, tmp_path):
    """With -T1, --block-size starts a block every SIZE bytes as xz's single-thread encoder does: the same bytes,
    with no sizes in the block headers."""
    (tmp_path / "data").write_bytes(DATA)
    status, blob, err = run([PYXZ, "-T1", "--block-size=64KiB", "-c", "data"], tmp_path)
    assert status == 0, err
    info = xz.describe(blob)
    assert info["blocks"] == -(-len(DATA) // 65536)
    assert all(flags == "--" for flags in info["block_flags"])
    assert blob == xz.ok(["-T1", "--block-size=64KiB", "-c", tmp_path / "data"])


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
    assert (status, out, err) == (1, b"", ["pyxz: data.xz: Memory usage limit reached",
                                           "pyxz: 1 MiB of memory is required. The limit is 1 MiB."])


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
    aside): the command never holds the output. On one thread: the multi-threaded decoder (xz 5.6's default)
    holds a block per thread, whatever the output's size."""
    large = _zeros_xz(tmp_path / "large.xz", 512)
    assert large.stat().st_size < 200_000
    small = _zeros_xz(tmp_path / "small.xz", 8)
    rise = _peak_kib(PYXZ, "-T1", "-dc", large) - _peak_kib(PYXZ, "-T1", "-dc", small)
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


def test_help_follows_xz(tmp_path, xz_tool):
    """pyxz's help (its own text, for its options) words what it shares with xz's long help as that xz does: the
    default threading, the quotes, and the options of the newer releases where the xz followed has them."""
    theirs = run([xz_tool, "--long-help"], tmp_path)[1].decode().splitlines()
    ours = run([PYXZ, "--help"], tmp_path)[1].decode().splitlines()
    threads = next(n for n, line in enumerate(theirs) if line.startswith("  -T, --threads=NUM"))
    shared = theirs[threads:threads + 2] + [line for line in theirs if line.startswith(("  -S, --suffix", "Mandatory"))]
    assert len(shared) == 4 and all(line in ours for line in shared), shared
    for option in ("--filters=FILTERS", "--filters1=FILTERS ... --filters9=FILTERS", "--filters-help", "--riscv",
                   "--no-sync"):
        assert any(option in line for line in ours) == any(option in line for line in theirs), option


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
