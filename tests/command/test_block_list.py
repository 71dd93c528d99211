"""pyxz's --block-list and --flush-timeout against xz: the same statuses, messages, folders and bytes, on one thread
and on several, with and without --block-size; and a sync flush that reaches a reader through a pipe."""
import os
import select
import subprocess
import time

import pytest

from pylzma_native import LZMADecompressor

from support.command import PYXZ, run, tool_env
from support.samples import made_up_words
from support.xz_made import twin_folders, xz_made

DATA = made_up_words(200 * 1024, seed=22)
SMALL = b"blocks where the list says\n" * 40


@pytest.fixture(scope="module")
def made(xz_tool, tmp_path_factory):
    return xz_made(xz_tool, tmp_path_factory.mktemp("made"), SMALL, {"small.xz": []})


@pytest.fixture
def twins(made, tmp_path):
    return twin_folders(tmp_path, {"data": DATA, "small": SMALL, **made})


# Block ends where xz makes them: byte-identical outputs and the same folders.
CODED = [
    ["--block-list=64KiB,100KiB", "-c", "data"], ["-T1", "--block-list=64KiB,100KiB", "-k", "data"],
    ["-T2", "--block-list=64KiB,100KiB", "-c", "data"], ["-T2", "--block-list=64KiB,0", "-c", "data"],
    ["-T1", "--block-size=30KiB", "--block-list=64KiB,100KiB", "-c", "data"],
    ["-T2", "--block-size=30KiB", "--block-list=64KiB,100KiB", "-c", "data"],
    ["-T1", "--block-size=64KiB", "-c", "data"], ["-T1", "--block-list=1000,,2000,0", "-c", "data"],
    ["-T1", "--block-list=5", "--block-list=100KiB", "-C", "sha256", "-c", "data"],
    ["-T3", "--block-list=8KiB,150KiB,1", "--x86", "--lzma2=preset=1", "-c", "data"],
    ["-T1", "--block-list=200KiB", "-c", "data"], ["-T1", "--block-list=1MiB", "-0", "-c", "small"],
    # chains of --filters1= ... --filters9= for the blocks that name them (the 5.6 line; xz 5.4 refuses them)
    ["-T1", "--filters1=lzma2:preset=1", "--filters2=delta:dist=2--lzma2:preset=0",
     "--block-list=1:64KiB,2:10KiB,,0:20KiB,1:0", "-c", "data"],
    ["-T2", "--filters1=lzma2:preset=1", "--filters2=x86--lzma2:preset=0", "--block-list=1:64KiB,2:10KiB,,0:20KiB,1:0",
     "-c", "data"],
    ["-T1", "--block-size=20KiB", "--filters3=lzma2:preset=1", "--block-list=3:64KiB,0:10KiB", "-k", "data"],
    # other formats and modes: ignored (warned from xz 5.6 on)
    ["-F", "lzma", "--block-list=64KiB", "-c", "data"], ["-F", "raw", "--block-list=64KiB", "-c", "data"],
    ["-dc", "--block-list=64KiB", "small.xz"], ["-t", "--block-list=0", "small.xz"],
    # --flush-timeout on a file, which never keeps a read waiting: no flushes; one thread, as xz says
    ["-T1", "--flush-timeout=10", "-c", "data"], ["-T2", "--flush-timeout=10", "-c", "data"],
    ["--flush-timeout=0", "-T2", "-c", "small"], ["-F", "raw", "--flush-timeout=5", "--delta", "--lzma2", "-c", "small"],
    ["-q", "-T2", "--flush-timeout=5", "-c", "small"], ["-vv", "-T2", "--flush-timeout=5", "-c", "small"],
    ["-vv", "-T1", "--block-list=64KiB,100KiB", "-c", "data"],
]
# What xz refuses, and what it says.
REFUSED = [
    ["--block-list=", "small"], ["--block-list=,5", "small"], ["--block-list=0,5", "small"],
    ["--block-list=5x", "small"], ["--block-list=64KiB,,abc", "small"], ["--block-list=99999999999999999999", "small"],
    ["--block-list=1:", "small"], ["--block-list=2:64KiB", "small"], ["--block-list=1:64KiB,x:1", "small"],
    ["--block", "small"], ["--block-list", "-k"], ["--flush-timeout=abc", "small"], ["--flush-timeout=-1", "small"],
    ["--flush-timeout=18446744073709551616", "small"], ["--flush-timeout=5", "-F", "lzma", "small"],
    ["--flush-timeout=5", "--x86", "--lzma2", "small"], ["-T2", "--flush-timeout=5", "--arm", "--lzma2", "small"],
    ["-vv", "--flush-timeout=5", "-F", "lzma", "small"],
    ["--filters1=x86--lzma2", "--block-list=1:64KiB", "--flush-timeout=5", "small"],
    ["--filters1=lzma2", "--block-list=1:64KiB,2:1", "small"],
]


@pytest.mark.parametrize("args", CODED + REFUSED, ids=" ".join)
def test_same_as_xz(xz_tool, twins, args):
    theirs, ours = twins().run(xz_tool, args)  # status, output, messages, folder
    assert ours == theirs


@pytest.mark.parametrize("args", [["-T1", "--block-list=64KiB,100KiB"], ["-T2", "--block-list=10KiB,0"],
                                  ["-T1", "--block-size=40KiB", "--block-list=100KiB,1KiB"]], ids=" ".join)
def test_listing_shows_the_blocks(xz, xz_tool, tmp_path, args):
    """pyxz -lv of pyxz's output shows the blocks that xz -lv shows of xz's."""
    (tmp_path / "data").write_bytes(DATA)
    status, ours, err = run([PYXZ, *args, "-c", "data"], tmp_path)
    assert status == 0, err
    (tmp_path / "data.xz").write_bytes(ours)
    listed = run([PYXZ, "-lv", "data.xz"], tmp_path)
    (tmp_path / "data.xz").write_bytes(xz.ok([*args, "-c", tmp_path / "data"]))
    assert listed == run([xz_tool, "-lv", "data.xz"], tmp_path)
    assert xz.describe(ours)["blocks"] > 1


@pytest.mark.parametrize("tool", ["xz", "pyxz"])
@pytest.mark.parametrize("threads", ["-T1", "-T2"])
def test_flush_timeout_reaches_the_reader(xz_tool, tool, threads):
    """A writer that pauses after a few bytes: the output so far decodes to them while the writer is still open."""
    command = [xz_tool if tool == "xz" else str(PYXZ), threads, "--flush-timeout=50", "-c"]
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=tool_env())
    try:
        decoder = LZMADecompressor()
        got = b""
        for piece in (b"first words\n", b"and a second line\n" * 100):
            proc.stdin.write(piece)
            proc.stdin.flush()
            want = got + piece
            deadline = time.monotonic() + 30
            while got != want and time.monotonic() < deadline:
                if select.select([proc.stdout], [], [], 1)[0]:
                    got += decoder.decompress(os.read(proc.stdout.fileno(), 65536))
            assert got == want
        proc.stdin.close()
        rest = proc.stdout.read()
        assert decoder.decompress(rest) == b"" and decoder.eof
        assert proc.wait(30) == 0
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()
