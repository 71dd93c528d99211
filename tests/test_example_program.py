"""The example program examples/xzpipe.py: formats, interoperability with xz, bounded memory, errors."""
import importlib.util
import io
import os
import re
import subprocess
import sys
from importlib import metadata

import pytest

import buildpaths
from support.samples import made_up_words

EXAMPLE = buildpaths.REPO / "examples" / "xzpipe.py"
XZ_FORMAT_ARGS = {"xz": ["--format=xz"], "lzma": ["--format=lzma"], "raw": ["--format=raw", "--lzma2=preset=6"]}
TEST_FILES = sorted(p.name for p in buildpaths.XZ_TEST_FILES.glob("*") if p.suffix in (".xz", ".lzma"))


@pytest.fixture(scope="module")
def xzpipe():
    """The example program as a module (its functions are called in-process)."""
    spec = importlib.util.spec_from_file_location("xzpipe", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def sample():
    """200 KiB of text-like data: several input chunks, compressible but not trivially."""
    return made_up_words(200 * 1024, seed=9)


@pytest.fixture(scope="module")
def sample_xz(lzma_mod, xzpipe, sample):
    return compressed(lzma_mod, xzpipe, sample)


def run(args, stdin=b"", env=None):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], input=stdin, capture_output=True,
                          env=env, timeout=60, check=False)


def compressed(lzma_mod, xzpipe, data, fmt="xz"):
    """`data` compressed by the example's own stream function."""
    blob = []
    xzpipe.compress_stream(lzma_mod, io.BytesIO(data), blob.append, fmt)
    return b"".join(blob)


class Recorder:
    """A binary source that records the size of every read, and a sink that records every write."""

    def __init__(self, data):
        self.src, self.reads, self.writes = io.BytesIO(data), [], []

    def read(self, size):
        self.reads.append(size)
        return self.src.read(size)

    def write(self, data):
        self.writes.append(data)

    def output(self):
        return b"".join(self.writes)


# -- interoperability with the xz tool --------------------------------------------------------


@pytest.mark.parametrize("fmt", ["xz", "lzma", "raw"])
@pytest.mark.parametrize("empty", [False, True], ids=["sample", "empty"])
def test_xz_tool_reads_what_we_write(xz, sample, fmt, empty):
    data = b"" if empty else sample
    ours = run(["-F", fmt], stdin=data)
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert xz.ok(["-dc", *XZ_FORMAT_ARGS[fmt]], ours.stdout) == data


@pytest.mark.parametrize("fmt,our_args", [("xz", []), ("xz", ["-F", "xz"]), ("lzma", []),
                                          ("lzma", ["-F", "lzma"]), ("raw", ["-F", "raw"])])
def test_we_read_what_xz_tool_writes(xz, sample, fmt, our_args):
    ours = run(["-d", *our_args], stdin=xz.ok(["-c", *XZ_FORMAT_ARGS[fmt]], sample))
    assert (ours.returncode, ours.stderr, ours.stdout == sample) == (0, b"", True)


@pytest.mark.parametrize("args, blocks", [(["-T2", "--block-size=32KiB"], 7), (["--threads=0", "--block-size", "64k"], 4),
                                          (["-T", "3"], 1)])
def test_threads_and_blocks_as_xz_spells_them(xz, sample, args, blocks):
    ours = run(args, stdin=sample)
    assert (ours.returncode, ours.stderr) == (0, b"")
    info = xz.describe(ours.stdout)
    assert info["blocks"] == blocks and all(flags.startswith("cu") for flags in info["block_flags"])
    back = run(["-d", *args[:1], *(["3"] if args == ["-T", "3"] else [])], stdin=ours.stdout)
    assert (back.returncode, back.stdout == sample) == (0, True)


@pytest.mark.parametrize("args, message", [
    (["-T", "x"], "argument -T/--threads: 'x' is not a number of threads"),
    (["-T-1"], "argument -T/--threads: '-1' is not a number of threads"),
    (["--block-size=4XB"], "argument --block-size: '4XB' is not a size (a number, optionally with KiB, MiB or GiB)"),
    (["--block-size=-1"], "argument --block-size: '-1' is not a size (a number, optionally with KiB, MiB or GiB)"),
])
def test_bad_thread_and_block_options_are_refused(args, message):
    done = run(args, stdin=b"data")
    assert done.returncode == 2 and done.stderr.decode().endswith("xzpipe: error: %s\n" % message)


@pytest.mark.skipif(not TEST_FILES, reason="no XZ Utils sample files beside the repo")
@pytest.mark.parametrize("name", TEST_FILES)
def test_sample_files_judged_like_xz_tool(lzma_mod, xzpipe, xz, name):
    path = buildpaths.XZ_TEST_FILES / name
    parts = []
    with open(path, "rb") as src:
        if name.startswith("good-"):
            xzpipe.decompress_stream(lzma_mod, src, parts.append)
            assert b"".join(parts) == xz.ok(["-dc", str(path)])
        elif name == "unsupported-check.xz":  # the format lets a decoder refuse or decode it; liblzma decodes
            xzpipe.decompress_stream(lzma_mod, src, parts.append)
        else:
            with pytest.raises((xzpipe.InputError, lzma_mod.LZMAError)):
                xzpipe.decompress_stream(lzma_mod, src, parts.append)


# -- settings and streams ---------------------------------------------------------------------


@pytest.mark.parametrize("fmt,preset,check", [
    ("xz", 0, "none"), ("xz", 6, "crc32"), ("xz", 1, "crc64"), ("xz", 9 | 0x80000000, "sha256"),
    ("lzma", 0, None), ("lzma", 6 | 0x80000000, None), ("raw", 1, None), ("raw", 9, None),
])
def test_round_trip_in_every_format_and_setting(lzma_mod, xzpipe, sample, fmt, preset, check):
    blob = []
    xzpipe.compress_stream(lzma_mod, io.BytesIO(sample), blob.append, fmt, preset, check or "crc64")
    blob = b"".join(blob)
    back = []
    assert xzpipe.decompress_stream(lzma_mod, io.BytesIO(blob), back.append, fmt, preset) == 1
    assert b"".join(back) == sample
    if check:  # the .xz stream carries the check that was asked for
        dec = lzma_mod.LZMADecompressor()
        dec.decompress(blob)
        assert dec.check == getattr(lzma_mod, "CHECK_" + check.upper())


def test_memory_stays_bounded(lzma_mod, xzpipe, sample):
    data = bytes(3 << 20) + sample  # 3 MiB of zeros compress to almost nothing
    comp = Recorder(data)
    xzpipe.compress_stream(lzma_mod, comp, comp.write)
    dec = Recorder(comp.output())
    xzpipe.decompress_stream(lzma_mod, dec, dec.write)
    assert dec.output() == data
    assert max(comp.reads + dec.reads) == xzpipe.CHUNK
    sizes = [len(piece) for piece in dec.writes]
    assert max(sizes) == xzpipe.MAX_LENGTH
    assert len(sizes) >= len(data) // xzpipe.MAX_LENGTH


@pytest.mark.parametrize("padding", [0, 4, 8, 1024])
def test_concatenated_xz_streams_with_padding(lzma_mod, xzpipe, sample, padding):
    one, two = (compressed(lzma_mod, xzpipe, part) for part in (sample[:1000], sample[1000:]))
    for fmt in ("auto", "xz"):
        parts = []
        data = one + bytes(padding) + two + bytes(padding)
        assert xzpipe.decompress_stream(lzma_mod, io.BytesIO(data), parts.append, fmt) == 2
        assert b"".join(parts) == sample


def test_several_inputs_concatenate(xz, tmp_path, sample):
    first, second = tmp_path / "first", tmp_path / "second"
    first.write_bytes(sample[:5000])
    second.write_bytes(sample[5000:])
    packed = run([str(first), "-", str(second)], stdin=b"from stdin")
    assert packed.returncode == 0
    assert xz.ok(["-dc"], packed.stdout) == sample[:5000] + b"from stdin" + sample[5000:]
    (tmp_path / "first.xz").write_bytes(xz.ok(["-c"], first.read_bytes()))
    (tmp_path / "second.lzma").write_bytes(xz.ok(["-c", "--format=lzma"], second.read_bytes()))
    unpacked = run(["-d", str(tmp_path / "first.xz"), str(tmp_path / "second.lzma")])
    assert (unpacked.returncode, unpacked.stdout == sample) == (0, True)


# -- errors -----------------------------------------------------------------------------------


@pytest.mark.parametrize("case,args,message", [
    ("empty", ["-d"], "unexpected end of input"),
    ("truncated", ["-d"], "unexpected end of input"),
    ("corrupt", ["-d"], "Corrupt input data"),
    ("not compressed", ["-d"], "Input format not supported by decoder"),
    ("lzma then more", ["-d"], "trailing data after the end of the stream"),
    ("raw then more", ["-d", "-F", "raw"], "trailing data after the end of the stream"),
    ("odd padding", ["-d"], "stream padding of 3 bytes is not a multiple of four"),
    ("xz read as lzma", ["-d", "-F", "lzma"], "Input format not supported by decoder"),
])
def test_bad_input_is_reported(lzma_mod, xzpipe, sample, sample_xz, case, args, message):
    blob = sample_xz
    data = {
        "empty": b"",
        "truncated": blob[:-20],
        "corrupt": blob[:len(blob) // 2] + bytes(64) + blob[len(blob) // 2 + 64:],
        "not compressed": sample[:100],
        "lzma then more": compressed(lzma_mod, xzpipe, b"one", "lzma") * 2,
        "raw then more": compressed(lzma_mod, xzpipe, b"one", "raw") + b"x",
        "odd padding": blob + bytes(3) + blob,
        "xz read as lzma": blob,
    }[case]
    done = run(args, stdin=data)
    assert (done.returncode, done.stderr.decode()) == (1, "xzpipe: (stdin): %s\n" % message)


def test_bad_input_does_not_stop_the_others(tmp_path, sample, sample_xz):
    good = tmp_path / "good.xz"
    good.write_bytes(sample_xz)
    missing, garbage = tmp_path / "missing.xz", tmp_path / "garbage.xz"
    garbage.write_bytes(b"garbage")
    done = run(["-d", str(good), str(missing), str(garbage), str(good)])
    assert (done.returncode, done.stdout == sample * 2) == (1, True)
    assert done.stderr.decode().splitlines() == [
        "xzpipe: %s: No such file or directory" % missing,
        "xzpipe: %s: Input format not supported by decoder" % garbage,
    ]


def test_closed_pipe_ends_quietly(lzma_mod, xzpipe):
    blob = compressed(lzma_mod, xzpipe, bytes(8 << 20))
    proc = subprocess.Popen([sys.executable, str(EXAMPLE), "-d"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdin.write(blob)
    proc.stdin.close()
    assert proc.stdout.read(10) == bytes(10)
    proc.stdout.close()
    assert proc.wait(timeout=60) == 1
    assert proc.stderr.read() == b""
    proc.stderr.close()


# -- progress bar -----------------------------------------------------------------------------


@pytest.mark.parametrize("args,from_file,expect", [
    (["--progress"], True, r"\[#+\] 100\.0% 200\.0 KiB / 200\.0 KiB"),
    (["--progress"], False, r"\(stdin\) 200\.0 KiB"),
    ([], True, None),
    (["--no-progress"], True, None),
])
def test_progress_bar_on_standard_error(tmp_path, sample, args, from_file, expect):
    path = tmp_path / "sample.bin"
    path.write_bytes(sample)
    done = run(args + ([str(path)] if from_file else []), stdin=b"" if from_file else sample)
    assert done.returncode == 0
    err = done.stderr.decode()
    if expect is None:
        assert err == ""
    else:
        last = err.split("\r")[-1]
        assert re.search(expect + r"\n$", last), err
        assert len(last) <= 81


@pytest.mark.parametrize("flag,size,tty,shown", [
    (None, 8 << 20, True, True), (None, (8 << 20) - 1, True, False), (None, 8 << 20, False, False),
    (None, None, True, False), (True, None, False, True), (False, 8 << 20, True, False),
])
def test_progress_bar_by_default_for_large_files_on_a_terminal(xzpipe, monkeypatch, flag, size, tty, shown):
    class Stderr:
        def isatty(self):
            return tty

    monkeypatch.setattr(xzpipe.sys, "stderr", Stderr())
    args = xzpipe.parse_args([] if flag is None else ["--progress" if flag else "--no-progress"])
    assert xzpipe._want_progress(args, size) is shown


def test_progress_bar_fills_its_width(xzpipe):
    out = io.StringIO()
    bar = xzpipe.Progress("name", 4000, out, width=60)
    bar.advance(1000)
    bar.advance(1000)  # within the redraw interval: not drawn
    assert out.getvalue() == "\rname [" + "#" * 7 + "." * 21 + "]  25.0% 1000 B / 3.9 KiB"
    bar.advance(2000)
    bar.finish()
    lines = out.getvalue().split("\r")
    assert lines[-1] == "name [" + "#" * 27 + "] 100.0% 3.9 KiB / 3.9 KiB\n"
    # One column short of the width, so that no terminal wraps the line.
    assert [len(line.rstrip("\n")) for line in lines[1:]] == [59, 59]


# -- the package it uses ---------------------------------------------------------------------


def test_source_imports_the_package_by_name():
    source = EXAMPLE.read_text(encoding="utf-8")
    assert not re.search(r"^\s*(import|from)\s+_?lzma\b", source, re.MULTILINE)
    assert re.search(r"^\s+import pylzma_native as lz$", source, re.MULTILINE)


def test_reports_the_installed_package(lzma_mod, sample):
    found = run(["-v"], stdin=sample)
    assert found.returncode == 0
    head, folder = found.stderr.decode().splitlines()[0].split(" from ")
    assert head == "xzpipe: pylzma_native %s" % metadata.version("pylzma-native")
    assert os.path.realpath(folder) == os.path.dirname(os.path.realpath(lzma_mod.__file__))
