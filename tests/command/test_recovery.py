"""What -dc writes of cut or damaged input, against xz -dc: every byte xz writes before its error, the same message
and status, with one thread and with several, from files and from pipes; and --single-stream."""
import random

import pytest

from support.command import Twins
from support.samples import made_up_words, noise
from twin_runs import assert_same

DATA = made_up_words(200 * 1024, seed=27) + noise(150 * 1024, seed=27) + made_up_words(200 * 1024, seed=28)
SMALL = b"a short line of text\n" * 400


@pytest.fixture(scope="module")
def made(xz, tmp_path_factory):
    folder = tmp_path_factory.mktemp("recovery")
    (folder / "data").write_bytes(DATA)
    (folder / "small").write_bytes(SMALL)
    return {"one": xz.ok(["-c", "-6", folder / "data"]),
            "blocks": xz.ok(["-c", "-T2", "--block-size=128KiB", folder / "data"]),
            "lzma": xz.ok(["-c", "-F", "lzma", folder / "data"]),
            "small": xz.ok(["-c", "-0", folder / "small"])}


def _twins(tmp_path, files):
    def setup(folder):
        for name, blob in files.items():
            (folder / name).write_bytes(blob)
    return Twins(tmp_path, setup)


@pytest.mark.parametrize("source", ["one", "blocks", "lzma"])
@pytest.mark.parametrize("threads", ["-T1", "-T4"])
def test_cut_at_many_points(xz_tool, tmp_path, made, source, threads):
    good = made[source]
    points = sorted({13, 40, 100, 4096, 65536 + 17, 106_504} | {len(good) * k // 9 for k in range(1, 9)}
                    | {len(good) - 1, len(good) - 12})
    files = {"cut%d.xz" % n: good[:n] for n in points if n < len(good)}
    twins = _twins(tmp_path, files)
    for name in files:
        assert_same(twins, xz_tool, ["-dc", threads, name])


@pytest.mark.parametrize("threads", ["-T1", "-T3"])
def test_good_file_then_a_cut_one(xz_tool, tmp_path, made, threads):
    good = made["one"]
    twins = _twins(tmp_path, {"good.xz": made["small"], "cut.xz": good[: len(good) // 3],
                              "joined.xz": made["small"] + good[: len(good) // 2]})
    assert_same(twins, xz_tool, ["-dc", threads, "good.xz", "cut.xz"])
    assert_same(twins, xz_tool, ["-dc", threads, "joined.xz"])
    assert_same(twins, xz_tool, ["-d", threads, "-k", "joined.xz"])


def _check_and_index(blob):
    """Where the last block's check and the index of a one-stream .xz file are."""
    index_size = (int.from_bytes(blob[-8:-4], "little") + 1) * 4
    index = len(blob) - 12 - index_size
    return index - 8, index


@pytest.mark.parametrize("source", ["small", "one", "blocks"])
@pytest.mark.parametrize("threads", ["-T1", "-T3"])
def test_wrong_check_or_index(xz_tool, tmp_path, made, source, threads):
    """A flipped byte in the last block's check or in the index: xz writes all of the data before its error."""
    good = made[source]
    check, index = _check_and_index(good)
    files = {}
    for name, at in (("check", check + 3), ("index", index + 2)):
        bad = bytearray(good)
        bad[at] ^= 0x10
        files[name + ".xz"] = bytes(bad)
    twins = _twins(tmp_path, files)
    for name in files:
        assert_same(twins, xz_tool, ["-dc", threads, name])


@pytest.mark.parametrize("source", ["one", "blocks"])
@pytest.mark.parametrize("threads", ["-T1", "-T4"])
def test_damaged_data(xz_tool, tmp_path, made, source, threads):
    """A flipped bit inside the compressed data: the same message and status, and every byte xz writes."""
    good = made[source]
    check, _ = _check_and_index(good)
    files = {}
    # (near a block's end xz's decoder still writes what the flipped bit made of its last bytes)
    for at in (200, len(good) // 3, len(good) // 2 + 7, check * 3 // 4, check - 3):
        bad = bytearray(good)
        bad[at] ^= 0x04
        files["bad%d.xz" % at] = bytes(bad)
    twins = _twins(tmp_path, files)
    for name in files:
        assert_same(twins, xz_tool, ["-dc", threads, name])


FLIPS = 4  # random single-bit flips of each file (tools/recovery_flips.py runs many more)


def _flipped(good, seed):
    rng = random.Random(seed)
    files = {}
    for _ in range(FLIPS):
        bad = bytearray(good)
        at = rng.randrange(len(good))
        bad[at] ^= 1 << rng.randrange(8)
        files["flip%d.xz" % at] = bytes(bad)
    return files


@pytest.mark.parametrize("source", ["one", "blocks", "small", "lzma"])
@pytest.mark.parametrize("threads", ["-T1", "-T2"])
@pytest.mark.parametrize("piped", [False, True], ids=["file", "pipe"])
def test_flipped_bits(xz_tool, tmp_path, made, source, threads, piped):
    """A bit flipped anywhere, read from a file or from standard input: every byte xz writes, its message, its
    status."""
    files = _flipped(made[source], seed=sorted(made).index(source))
    twins = _twins(tmp_path, {} if piped else files)
    for name, bad in files.items():
        if piped:
            assert_same(twins, xz_tool, ["-dc", threads], stdin=bad)
        else:
            assert_same(twins, xz_tool, ["-dc", threads, name])


@pytest.mark.parametrize("args", [
    ["-dc", "--single-stream", "two.xz"], ["-d", "--single-stream", "two.xz"], ["-dc", "--single-stream", "junk.xz"],
    ["-t", "--single-stream", "junk.xz"], ["-dc", "--single-stream", "cut.xz"], ["-dc", "junk.xz"],
    ["-dc", "--single-stream", "-T2", "two.xz"], ["-dc", "--single", "data.lzma"],
], ids=" ".join)
def test_single_stream(xz_tool, tmp_path, made, args):
    twins = _twins(tmp_path, {"two.xz": made["small"] + made["one"], "junk.xz": made["small"] + b"junk" * 9,
                              "cut.xz": made["small"][:-20], "data.lzma": made["lzma"] + b"more"})
    assert_same(twins, xz_tool, args)
