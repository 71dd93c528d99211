"""Memory usage limits as xz applies them: the compression limit lowers the threads and then the LZMA dictionary
(with xz's notes) unless --no-adjust; a decompression limit that stops the decoder says how much is needed."""
import pytest

from support.command import PYXZ, run
from support.samples import made_up_words
from support.xz_made import twin_folders, xz_made

DATA = made_up_words(120 * 1024, seed=41)


@pytest.fixture(scope="module")
def made(xz_tool, tmp_path_factory):
    return xz_made(xz_tool, tmp_path_factory.mktemp("made"), DATA, {
        "data9.xz": ["-9"], "data.lzma": ["-F", "lzma"],
        "delta.raw": ["-F", "raw", "--delta=dist=4", "--lzma1=preset=0"]})


@pytest.fixture
def twins(made, tmp_path):
    return twin_folders(tmp_path, {"data": DATA, **made})


@pytest.mark.parametrize("args, stdin", [
    # the dictionary, in whole MiB, down to what fits (LZMA2, and LZMA1 in .lzma; raw data keeps its chain)
    (["-T1", "-M", "20MiB", "-9", "-c", "data"], b""), (["-T1", "-M", "20MiB", "-vv", "-9", "-c", "data"], b""),
    (["-T1", "--memlimit-compress=30MiB", "--x86", "--lzma2=preset=9", "-c", "data"], b""),
    (["-F", "lzma", "-M", "20MiB", "-9", "-k", "data"], b""),
    (["-F", "raw", "--memlimit-compress=30MiB", "--lzma1=preset=6", "-c", "data"], b""),
    (["-T1", "--memlimit-compress=9000KiB", "--lzma2=dict=1500KiB", "-c", "data"], b""),
    # more than one thread: first down to one
    (["-T2", "-M", "20MiB", "-9", "-c", "data"], b""), (["-T2", "-M", "20MiB", "--no-adjust", "-9", "data"], b""),
    (["-T3", "-vv", "-M", "200MiB", "-9", "-c", "data"], b""), (["-T2", "-M", "40MiB", "-3", "-c", "data"], b""),
    # what fits is left alone; what cannot fit, or may not be changed, is an error before any file
    (["-T1", "--memlimit-compress=5MiB", "--lzma2=dict=64KiB", "-c", "data"], b""),
    (["-T1", "-M", "20MiB", "--no-adjust", "-9", "data"], b""),
    (["-T1", "--delta=dist=4", "--lzma2=dict=64KiB", "-M", "1KiB", "data"], b""),
    (["-T1", "--memlimit-compress=5MiB", "-M", "1MiB", "-1", "data"], b""),
    (["-T1", "--memlimit-compress=48MiB", "--memlimit-decompress=5MiB", "--no-adjust", "--check=crc32",
      "--check=crc64", "-c", "--delta=dist=4", "--lzma2=dict=64KiB,nice=32,mode=fast", "data"], b""),
    # decompression: the figure liblzma's decoder gives
    (["-dc", "-M", "1MiB", "data9.xz"], b""), (["-t", "-M", "30MiB", "data9.xz"], b""),
    (["-dc", "-M", "1KiB", "data.lzma"], b""), (["-dc", "-M", "1KiB"], "data.lzma"),
    (["-dc", "--memlimit-decompress=100KiB", "data.lzma", "data9.xz"], b""),
    (["-dc", "-M", "200MiB", "data9.xz"], b""), (["-d", "-M", "20MiB", "data9.xz"], b""),
    (["-dc", "-F", "raw", "-M", "10KiB", "--delta=dist=4", "--lzma1=preset=0", "delta.raw"], b""),
    (["-dc", "-F", "raw", "-M", "2MiB", "-vv", "--delta=dist=4", "--lzma1=preset=0", "delta.raw"], b""),
], ids=lambda v: " ".join(v) if isinstance(v, list) else str(v))
def test_same_as_xz(xz_tool, twins, made, args, stdin):
    theirs, ours = twins().run(xz_tool, args, made[stdin] if isinstance(stdin, str) else stdin)
    assert ours[:3] == theirs[:3]
    assert ours[3] == theirs[3]


def test_adjusted_output_decodes_within_the_limit(tmp_path):
    """The lowered dictionary is the one the stream holds: it decodes under a limit the preset's would break."""
    (tmp_path / "data").write_bytes(DATA)
    status, blob, err = run([PYXZ, "-T1", "-M", "20MiB", "-9", "-c", "data"], tmp_path)
    assert (status, err) == (0, ["pyxz: Adjusted LZMA2 dictionary size from 64 MiB to 1 MiB to not exceed the "
                                 "memory usage limit of 20 MiB"])
    assert run([PYXZ, "-dc", "-M", "3MiB"], tmp_path, blob) == (0, DATA, [])


@pytest.mark.parametrize("args", [
    ["--info-memory"], ["--robot", "--info-memory"], ["-M", "1GiB", "--info-memory"],
    ["--memlimit-mt=max", "--robot", "--info-memory"],
    ["--memlimit-compress=50%", "--memlimit-decompress=1", "--info-memory"],
    ["--memlimit-mt-decompress=7000MiB", "-M", "100MiB", "--robot", "--info-memory"], ["--memlimit-mt=0", "--info-memory"],
    ["--info-memory", "-M", "1x"], ["--memlimit-mt=1x", "--info-memory"], ["--info-memory=1"], ["--info-m", "-V"],
    ["-dc", "-T2", "--memlimit-mt=1", "data9.xz"], ["-t", "-T0", "--memlimit-mt=max", "-M", "200MiB", "data9.xz"],
], ids=" ".join)
def test_limits_as_xz_tells_them(xz_tool, twins, args):
    """--info-memory acts where it stands, with the limits given before it (--memlimit-mt never above the
    decompression limit); --memlimit-mt lets threaded decompression go on with fewer threads."""
    theirs, ours = twins().run(xz_tool, args)
    assert ours[:3] == theirs[:3]
    assert ours[3] == theirs[3]
