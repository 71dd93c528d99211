"""--ignore-check against xz: .xz files whose stored checks (CRC32, CRC64, SHA-256) are wrong decode and test
without complaint, on one thread and with -T; damaged headers still fail; .lzma and raw data are unaffected."""
import pathlib

import pytest

from support.command import PYXZ, run
from support.samples import made_up_words
from support.xz_made import twin_folders, xz_made

DATA = made_up_words(200 * 1024, seed=25)
CHECK_SIZES = {"crc32": 4, "crc64": 8, "sha256": 32}


def _varint(blob, at):
    value = shift = 0
    while True:
        byte = blob[at]
        value |= (byte & 0x7F) << shift
        at, shift = at + 1, shift + 7
        if byte < 0x80:
            return value, at


def blocks(blob):
    """(start, unpadded size) of each block of a one-stream .xz file, read from its index."""
    index_size = (int.from_bytes(blob[-8:-4], "little") + 1) * 4
    count, at = _varint(blob, len(blob) - 12 - index_size + 1)
    found, start = [], 12
    for _ in range(count):
        unpadded, at = _varint(blob, at)
        _, at = _varint(blob, at)
        found.append((start, unpadded))
        start += (unpadded + 3) & ~3
    return found


def flipped(blob, *offsets):
    damaged = bytearray(blob)
    for offset in offsets:
        damaged[offset] ^= 0x01
    return bytes(damaged)


def check_byte(blob, block, size):
    """The last byte of the stored check of block number `block`."""
    start, unpadded = blocks(blob)[block]
    assert unpadded > size
    return start + unpadded - 1


def header_crc_byte(blob, block):
    """The last byte of the CRC32 of block number `block`'s header."""
    start, _ = blocks(blob)[block]
    return start + (blob[start] + 1) * 4 - 1


@pytest.fixture(scope="module")
def made(xz_tool, tmp_path_factory):
    """Three-block files made by xz (sizes in the block headers, so that -T2 decodes them in parallel), damaged."""
    good = xz_made(xz_tool, tmp_path_factory.mktemp("made"), DATA, {
        **{name: ["-T2", "--block-size=80KiB", "--check=" + name] for name in CHECK_SIZES},
        "data.lzma": ["-F", "lzma", "-1"], "data.raw": ["-F", "raw", "--lzma1=preset=0"]})
    files = {"bad-%s.xz" % name: flipped(good[name], check_byte(good[name], -1, size))
             for name, size in CHECK_SIZES.items()}
    crc64 = good["crc64"]
    # with the checks ignored, the decoder gets as far as the third block's header, and no further
    files["bad-check-and-header.xz"] = flipped(crc64, check_byte(crc64, 0, 8), header_crc_byte(crc64, 2))
    files["bad-block-header.xz"] = flipped(crc64, header_crc_byte(crc64, 1))
    files["bad-stream-header.xz"] = flipped(crc64, 11)
    files["bad-index.xz"] = flipped(crc64, len(crc64) - 12 - 1)  # the index's CRC32
    lzma = good["data.lzma"]
    files["bad.lzma"] = flipped(lzma, len(lzma) // 2)
    files["data.raw"] = good["data.raw"]
    return files


@pytest.fixture
def twins(made, tmp_path):
    return twin_folders(tmp_path, {"data": DATA, **made})


def _runs():
    for name in ("bad-crc32.xz", "bad-crc64.xz", "bad-sha256.xz"):
        for mode in (["-dc"], ["-t"], ["-d"]):
            for threads in ("-T1", "-T2"):
                yield [*mode, threads, name]
                yield [*mode, threads, "--ignore-check", name]
    for name in ("bad-check-and-header.xz", "bad-block-header.xz", "bad-stream-header.xz", "bad-index.xz"):
        for threads in ("-T1", "-T2"):
            yield ["-dc", threads, "--ignore-check", name]
            yield ["-t", threads, "--ignore-check", name]
    yield ["-dc", "-T1", "bad-check-and-header.xz"]
    # the automatic format and an explicit one; .lzma and raw data are decoded as without the option
    yield ["-dc", "-F", "xz", "--ignore-check", "bad-crc64.xz"]
    yield ["-dc", "--ignore-check", "bad.lzma"]
    yield ["-dc", "-F", "raw", "--lzma1=preset=0", "--ignore-check", "data.raw"]
    yield ["-zc", "-T1", "--ignore-check", "data"]  # compression does not look at it
    # xz's parsing: an abbreviation, an argument it takes none of, an ambiguous prefix
    yield ["-dc", "--ign", "bad-crc64.xz"]
    yield ["-dc", "--ignore-check=yes", "bad-crc64.xz"]
    yield ["-dc", "--i", "bad-crc64.xz"]


@pytest.mark.parametrize("args", list(_runs()), ids=" ".join)
def test_same_as_xz(xz_tool, twins, args):
    theirs, ours = twins().run(xz_tool, args)
    assert ours[:3] == theirs[:3]
    assert ours[3] == theirs[3]


@pytest.mark.parametrize("args", [["-dc", "--ignore-check"], ["-dc", "-T2", "--ignore-check"],
                                  ["-t", "--ignore-check"], ["-t", "-T2"]], ids=" ".join)
def test_from_standard_input(xz_tool, twins, made, args):
    theirs, ours = twins().run(xz_tool, args, made["bad-sha256.xz"])
    assert ours[:3] == theirs[:3]


@pytest.mark.parametrize("name, args", [
    # xz warns of a check it cannot verify only when it verifies checks
    ("unsupported-check.xz", ["-t"]), ("unsupported-check.xz", ["-t", "--ignore-check"]),
    ("unsupported-check.xz", ["-dc", "--ignore-check", "-T2"]),
    ("bad-1-check-crc32-2.xz", ["-t", "--ignore-check"]),
    # an lzip member's CRC32 is its check
    ("bad-1-v1-crc32.lz", ["-dc"]), ("bad-1-v1-crc32.lz", ["-dc", "--ignore-check"]),
    ("bad-1-v1-crc32.lz", ["-t", "-F", "lzip", "--ignore-check", "-T2"]),
], ids=lambda v: " ".join(v) if isinstance(v, list) else v)
def test_xz_utils_files(xz_tool, xz_test_files, tmp_path, name, args):
    blob = (pathlib.Path(xz_test_files) / name).read_bytes()
    twins = twin_folders(tmp_path, {name: blob})()
    theirs, ours = twins.run(xz_tool, [*args, name])
    assert ours[:3] == theirs[:3]


def test_help_line(tmp_path, xz_tool):
    theirs = run([xz_tool, "--long-help"], tmp_path)[1].decode().splitlines()
    ours = run([PYXZ, "--help"], tmp_path)[1].decode().splitlines()
    line = [text for text in theirs if text.startswith("      --ignore-check")]
    assert len(line) == 1 and line[0] in ours
