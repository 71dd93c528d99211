"""pyxz -lvv and --robot -lvv: each block's check value, header size, flags, compressed size, memory usage and
filter chain, and the memory / sizes-in-headers / minimum-version lines, byte for byte as xz prints them.

The files are made by xz (threads, presets, every check, BCJ and delta chains), joined into streams with padding,
given block headers xz would not write, or damaged at random; listed through list_files and through the command.
"""
import io
import random
import struct
import zlib

import pytest

import buildpaths
from pylzma_native._index import read_index
from support.listings import listed, xz_listed
from support.samples import made_up_words
from support.xz_made import twin_folders, xz_made
from twin_runs import assert_same

MODES = {"-lvv": (False, 2), "--robot -lvv": (True, 2), "-lvvv": (False, 3)}
DATA = made_up_words(120_000, seed=22)
CHECKS = ["none", "crc32", "crc64", "sha256"]

RECIPES = {
    "threads.xz": ["-T2", "--block-size=30000"],  # sizes in every header
    "one-thread.xz": ["-T1", "--check=crc32"],  # no sizes in its header (the xz of 5.6 on writes them by default)
    "preset0.xz": ["-0"], "preset6e.xz": ["-6e"], "blocks.xz": ["--block-size=50000", "--check=crc32"],
    **{check + ".xz": ["--check=" + check] for check in CHECKS},
    "x86.xz": ["--arm", "--x86", "--lzma2=preset=1"],
    "delta.xz": ["--check=sha256", "--delta=dist=4", "--lzma2=preset=1,dict=65537"],
    "starts.xz": ["--sparc=start=3145728", "--powerpc=start=2048", "--x86=start=1000", "--lzma2=preset=0"],
    "four.xz": ["--armthumb", "--ia64=start=1073741824", "--delta", "--lzma2=preset=0"],
    "arm64.xz": ["--arm64=start=1024", "--lzma2=preset=0", "--block-size=40000"],
}
RISCV = {"riscv.xz": ["--riscv=start=4096", "--lzma2=preset=0"]}


def _header_swap(blob, header):
    """`blob` with its first block header replaced by `header` (its size kept, its CRC32 made to agree)."""
    old = (blob[12] + 1) * 4
    assert len(header) == old - 4
    return blob[:12] + header + struct.pack("<I", zlib.crc32(header)) + blob[12 + old:]


# Headers xz does not write, each of one LZMA2 block's 12-byte size: the largest dictionary the header can name,
# one beyond it, a chain that does not end in LZMA2, two LZMA2 filters, padding that is not zero, a compressed
# size that disagrees with the index, the index indicator in the size byte.
CRAFTED = {
    "dict-max.xz": bytes([2, 0, 0x21, 1, 40, 0, 0, 0]), "dict-beyond.xz": bytes([2, 0, 0x21, 1, 41, 0, 0, 0]),
    "delta-only.xz": bytes([2, 0, 0x03, 1, 0, 0, 0, 0]), "two-lzma2.xz": bytes([2, 1, 0x21, 1, 8, 0x21, 1, 8]),
    "padding.xz": bytes([2, 0, 0x21, 1, 8, 0, 1, 0]), "wrong-size.xz": bytes([2, 0x40, 5, 0x21, 1, 8, 0, 0]),
    "unknown-filter.xz": bytes([2, 0, 0x77, 0, 0, 0, 0, 0]), "reserved-flags.xz": bytes([2, 4, 0x21, 1, 8, 0, 0, 0]),
    "indicator.xz": bytes([0, 0, 0x21, 1, 8, 0, 0, 0]),
}


@pytest.fixture(scope="module")
def samples(xz_tool, xz, tmp_path_factory):
    folder = tmp_path_factory.mktemp("details")
    riscv = xz.run(["--riscv", "-c"], b"x")[0] == 0
    files = xz_made(xz_tool, folder, DATA, {**RECIPES, **(RISCV if riscv else {})})
    files["empty.xz"] = xz.ok(["-c"])
    files["streams.xz"] = (files["none.xz"] + b"\0" * 4 + files["threads.xz"] + files["empty.xz"]
                           + files["arm64.xz"] + b"\0" * 8)
    files.update({name: _header_swap(files["one-thread.xz"], header) for name, header in CRAFTED.items()})
    for name, blob in files.items():
        (folder / name).write_bytes(blob)
    return folder, sorted(files)


def _damaged(blob, rng):
    """`blob` with one of its block headers changed at random, and (mostly) its CRC32 made to agree, so that the
    damage reaches the checks behind it."""
    blob = bytearray(blob)
    index = read_index(io.BytesIO(bytes(blob)))
    block = index.block(1 + rng.randrange(index.block_count))
    start = block.compressed_offset
    at = start + rng.randrange((blob[start] + 1) * 4 - 4)
    blob[at] = rng.choice([blob[at] ^ 1 << rng.randrange(8), rng.randrange(256), 0, 0x80, 0x21, 0x0A, 0x0B, 0x40])
    size = (blob[start] + 1) * 4
    if rng.random() < 0.85 and start + size <= len(blob):
        struct.pack_into("<I", blob, start + size - 4, zlib.crc32(bytes(blob[start:start + size - 4])))
    return bytes(blob)


def _ours(mode, paths):
    return listed(paths, *MODES[mode])


_xz = xz_listed


@pytest.mark.parametrize("mode", MODES)
def test_each_file_alone(samples, xz, mode):
    folder, names = samples
    for name in names:
        paths = [str(folder / name)]
        assert _ours(mode, paths) == _xz(xz, mode, paths), name


@pytest.mark.parametrize("mode", MODES)
def test_all_files_at_once_with_their_totals(samples, xz, mode):
    folder, names = samples
    paths = [str(folder / name) for name in names]
    theirs = _xz(xz, mode, paths)
    assert theirs[0] == 1 and "Unsupported options" in " ".join(theirs[2])  # the crafted headers fail
    assert _ours(mode, paths) == theirs


@pytest.mark.parametrize("mode", MODES)
def test_xz_test_files(xz_test_files, xz, mode):
    paths = sorted(str(p) for p in buildpaths.XZ_TEST_FILES.glob("*.xz"))
    assert _ours(mode, paths) == _xz(xz, mode, paths)


@pytest.mark.parametrize("mode", ["-lvv", "--robot -lvv"])
def test_damaged_block_headers_refused_or_listed_as_xz_does(samples, xz, mode, tmp_path):
    folder, _ = samples
    rng = random.Random(22)
    blobs = [(folder / name).read_bytes() for name in ("threads.xz", "delta.xz", "arm64.xz", "starts.xz")]
    paths = []
    for number in range(300):
        path = tmp_path / ("damaged-%d.xz" % number)
        path.write_bytes(_damaged(rng.choice(blobs), rng))
        paths.append(str(path))
    theirs = _xz(xz, mode, paths)
    reasons = {line.rsplit(": ", 1)[1] for line in theirs[2]}
    assert reasons == {"Compressed data is corrupt", "Unsupported options"}
    assert _ours(mode, paths) == theirs


@pytest.mark.parametrize("args", [
    ["-lvv", "threads.xz", "streams.xz", "four.xz"], ["--robot", "-lvv", "streams.xz", "x86.xz"],
    ["-lvv", "padding.xz", "sha256.xz", "missing.xz"], ["--robot", "-lvv", "dict-max.xz", "wrong-size.xz"],
    ["-lvv", "delta.xz"],
], ids=" ".join)
def test_the_command(samples, xz_tool, tmp_path, args):
    folder, names = samples
    twins = twin_folders(tmp_path, {name: (folder / name).read_bytes() for name in names})
    assert_same(twins(), xz_tool, args)
