"""pyxz's filter options (--lzma1, --lzma2, the BCJ filters, --delta) against xz: the same statuses, messages,
folders and bytes, for .xz, .lzma and raw, compressing and decompressing."""
import pytest

from support.command import PYXZ, plain, run
from support.samples import made_up_words
from support.xz_made import twin_folders, xz_made

DATA = made_up_words(150 * 1024, seed=25)
SMALL = b"filter chains, one option at a time\n" * 30


@pytest.fixture(scope="module")
def made(xz_tool, tmp_path_factory):
    """Inputs that xz compressed with filter options."""
    return xz_made(xz_tool, tmp_path_factory.mktemp("made"), DATA, {
        "delta.raw": ["-F", "raw", "--delta=dist=4", "--lzma1=preset=0"],
        "x86.xz": ["--x86=start=16", "--lzma2=preset=1"], "lc.lzma": ["-F", "lzma", "--lzma1=preset=2,lc=0,lp=2"]})


@pytest.fixture
def twins(made, tmp_path):
    return twin_folders(tmp_path, {"data": DATA, "small": SMALL, **made})


def assert_alike(pair):
    theirs, ours = pair
    assert ours[:3] == theirs[:3]
    assert ours[3] == theirs[3]


# Compression where the settings match: byte-identical outputs and the same folders.
CODED = [
    ["-F", "raw", "--lzma1=preset=6", "-c", "data"], ["--lzma2=preset=1,dict=64KiB,lc=4,pb=0", "-k", "data"],
    ["--delta=dist=4", "--lzma2", "-c", "data"], ["--x86", "--lzma2", "-k", "data"],
    ["-zk", "--suffix=.foo", "-Fraw", "--lzma1=preset=0", "data"],
    ["--check=crc32", "--x86", "--lzma2=preset=6", "small"],
    ["--powerpc=start=16", "--lzma2=preset=0", "-c", "data"], ["--ia64", "--lzma2=preset=0", "-c", "data"],
    ["--arm", "--armthumb", "--lzma2=preset=0", "-c", "data"], ["--sparc=start=4096", "--lzma2=preset=0", "-c", "data"],
    ["--x86=start=0,start=4", "--lzma2=mode=fast,mf=hc3,depth=3,lp=1,lc=0,pb=4", "-c", "data"],
    ["--lzma2=preset=3e,dict=4100", "-c", "small"], ["--lzma2=dict=1MiB,preset=1", "-c", "small"],
    ["-9", "--lzma2", "-c", "small"], ["--lzma2=preset=1", "-9", "-c", "small"], ["--lzma2", "-e", "-c", "small"],
    ["-F", "lzma", "--lzma1=preset=1,lc=0", "-k", "data"], ["--x86", "--x86", "--lzma2=preset=0", "-c", "small"],
    ["--delta", "--lzma2=dict=4k,,lc=1", "-c", "small"], ["--lzma2=mf=bt2,nice=2", "-c", "small"],
    ["-T1", "--delta=dist=4", "--lzma2=dict=64KiB,nice=32,mode=fast", "-C", "crc32", "-C", "crc64", "-c", "data"],
    ["-T2", "--block-size=64KiB", "--x86", "--lzma2=preset=1", "-c", "data"],
]
# Chains and option values that xz refuses, and what it says.
REFUSED = [
    ["--lzma2=foo=1", "small"], ["--lzma2=dict=1", "small"], ["--lzma2=lc=4,lp=1", "small"],
    ["--lzma2=preset=10", "small"], ["--lzma2=preset=9x", "small"], ["--lzma2=mode=x", "small"],
    ["--lzma2=mf=x", "small"], ["--lzma2=nice=1", "small"], ["--lzma2=dict", "small"], ["--lzma2=depth=", "small"],
    ["--lzma2=preset=6,preset", "small"], ["--lzma2=dict=1x", "small"], ["--lzma2=pb=5", "small"],
    ["--delta=dist=0", "small"], ["--delta=dist=257", "small"], ["--delta=foo=1", "small"], ["--x86=start=x", "small"],
    ["--sparc=start=4294967296", "small"], ["--lzma1", "small"], ["--x86", "small"], ["--lzma2", "--x86", "small"],
    ["--lzma2", "--lzma2", "small"], ["--x86", "--x86", "--x86", "--x86", "--lzma2", "small"],
    ["-F", "lzma", "--lzma2", "small"], ["-F", "lzma", "--x86", "--lzma1", "small"],
    ["--lzma1=preset=1", "-F", "raw", "small"],
    ["--arm64=start=1x", "small"], ["--lzma", "small"], ["--ar", "small"],
]
# Decompression: raw input needs its chain again; .xz and .lzma input carry their own.
DECODED = [
    ["-dc", "-F", "raw", "--delta=dist=4", "--lzma1=preset=0", "delta.raw"],
    ["-d", "-F", "raw", "-S", ".raw", "--delta=dist=4", "--lzma1=preset=0", "delta.raw"],
    ["-t", "-F", "raw", "--lzma1=preset=0", "delta.raw"], ["-dc", "-F", "raw", "--delta", "--lzma2", "delta.raw"],
    ["-dc", "--x86", "--lzma2", "x86.xz"], ["-dk", "x86.xz"], ["-dc", "--lzma1=lc=4", "lc.lzma"],
]
# -vv: the chain and its memory figures.
VERBOSE = [
    ["-T1", "-vv", "--x86", "--lzma2=preset=1", "-c", "data"], ["-T1", "-vv", "-c", "small"],
    ["-T1", "-vv", "-9e", "-c", "small"], ["-T1", "-vv", "-0", "-c", "small"],
    ["-T1", "-vv", "--x86=start=16", "--delta", "--lzma2=mf=bt2,nice=2,dict=4100", "-c", "small"],
    ["-vv", "-F", "lzma", "--lzma1=preset=1", "-c", "small"],
    ["-dc", "-F", "raw", "-vv", "--delta=dist=4", "--lzma1=preset=0", "delta.raw"], ["-dc", "-vv", "x86.xz"],
    # threads: the threaded encoder's figure for the threads asked
    ["-T2", "-vv", "-1", "-c", "small"], ["-T0", "-vv", "-9e", "-c", "small"],
    ["-T4", "--block-size=1MiB", "-vv", "--x86", "--lzma2=preset=3", "-c", "data"],
]


@pytest.mark.parametrize("args", CODED + REFUSED + DECODED + VERBOSE, ids=" ".join)
def test_same_as_xz(xz_tool, twins, args):
    assert_alike(twins().run(xz_tool, args))


def test_arm64_streams_of_xz_decode(xz_tool, tmp_path):
    """The .xz decoder reads the chain from the stream: xz's arm64 files decode, given the chain or not."""
    (tmp_path / "data").write_bytes(DATA)
    status, blob, err = run([xz_tool, "--arm64=start=64", "--lzma2=preset=1", "-c", "data"], tmp_path)
    assert status == 0, err
    assert run([PYXZ, "-dc"], tmp_path, blob) == (0, DATA, [])
    assert run([PYXZ, "-dc", "--arm64", "--lzma2"], tmp_path, blob) == (0, DATA, [])


def test_arm64_compression_as_xz(xz_tool, twins):
    assert_alike(twins().run(xz_tool, ["--arm64", "--lzma2=preset=1", "-c", "data"]))


def test_arm64_options_checked_as_xz(xz_tool, tmp_path):
    (tmp_path / "small").write_bytes(SMALL)
    theirs = run([xz_tool, "--arm64=start=x", "small"], tmp_path)
    ours = run([PYXZ, "--arm64=start=x", "small"], tmp_path)
    assert (ours[0], plain(ours[2], "pyxz")) == (theirs[0], plain(theirs[2], xz_tool))
    assert (tmp_path / "small").exists()
