"""Leaks of the package layer: one-shot compress()/decompress(), LZMAFile and open() in every mode, the threaded
coders through them, the index reader and block reads, and their refusals, each repeated many times, hold no more references and no more memory
(tracemalloc, the C library's heap, the resident size) than before.

PYLZMA_LEAK_ROUNDS (default 1000) sets the repetitions per path, as for tests/test_leaks.py."""
import io
import os

import pytest

import pylzma_native as lz
from pylzma_native._block_decoder import BlockDecoder
from pylzma_native._blocks import BlockReader
from support.leaks import LIBC_SLACK, growth, leaking_paths, raises, resident_growth, returns, under_address_sanitizer
from support.samples import lines

ROUNDS = int(os.environ.get("PYLZMA_LEAK_ROUNDS", "1000"))
DATA = lines(b"entry %04d: a line of the package leak check\n", 400)
TEXT = DATA.decode("ascii")
SMALL = {"id": lz.FILTER_LZMA2, "dict_size": 1 << 16, "preset": 0}
THREADED = {"threads": 2, "block_size": 4096}


class _Unseekable(io.RawIOBase):
    def readable(self):
        return True


def build_paths(tmp_path):
    """Name -> (path, objects whose reference counts the path must leave as they were)."""
    xz = lz.compress(DATA, preset=0)
    alone = lz.compress(DATA, format=lz.FORMAT_ALONE, preset=0)
    raw = lz.compress(DATA, format=lz.FORMAT_RAW, filters=[SMALL])
    threaded = lz.compress(DATA, preset=0, **THREADED)
    multi = xz + bytes(8) + threaded + bytes(4)
    corrupt = xz[:40] + bytes(b ^ 0x55 for b in xz[40:80]) + xz[80:]
    truncated = xz[:-20]
    on_disk = tmp_path / "sample.xz"
    on_disk.write_bytes(xz)
    written = tmp_path / "written.xz"

    def read_all(blob, expect, **kwargs):
        def path():
            with lz.LZMAFile(io.BytesIO(blob), **kwargs) as f:
                assert f.read() == expect
        return path

    def read_pieces():
        with lz.LZMAFile(io.BytesIO(multi)) as f:
            while f.read(1000):
                pass

    def read_lines():
        with lz.LZMAFile(io.BytesIO(xz)) as f:
            assert sum(1 for _ in f) == 400
            f.seek(0)
            assert f.readline() == DATA[:DATA.index(b"\n") + 1]

    def seek_around():
        with lz.LZMAFile(io.BytesIO(multi)) as f:
            f.seek(len(DATA) + 100)
            f.read(50)
            f.seek(10)  # backward: decodes again from the start
            f.peek(10)
            f.read1(20)
            f.seek(0, io.SEEK_END)

    def write_close(**kwargs):
        def path():
            with lz.LZMAFile(io.BytesIO(), "w", **kwargs) as f:
                f.write(DATA[:7000])
                f.write(memoryview(DATA)[7000:])
        return path

    def by_path():
        with lz.open(written, "wb", preset=0) as f:
            f.write(DATA)
        with lz.open(written, "ab", preset=0) as f:
            f.write(DATA[:100])
        with lz.open(on_disk) as f:
            f.read()

    def text_read():
        with lz.open(io.BytesIO(xz), "rt", encoding="ascii") as f:
            assert f.read() == TEXT

    def text_write():
        with lz.open(io.BytesIO(), "wt", encoding="utf-8", newline="\r\n") as f:
            f.write(TEXT)

    def closed(mode):
        f = lz.LZMAFile(io.BytesIO(xz) if mode == "r" else io.BytesIO(), mode)
        f.close()
        return f

    def read_blocks(blob, expect, positions):
        def path():
            reader = BlockReader(io.BytesIO(blob))
            for position in positions:
                assert reader.read_at(position, 3000) == expect[position:position + 3000]
        return path

    index = lz.read_index(io.BytesIO(threaded))
    damaged_block = bytearray(threaded)
    damaged_block[index.block(3).compressed_offset + 20] ^= 1
    damaged_block = bytes(damaged_block)
    block = index.block(2)
    block_bytes = threaded[block.compressed_offset:block.compressed_offset + block.total_size]

    def decode_block():
        decoder = BlockDecoder(block_bytes, block.check, block.unpadded_size, block.uncompressed_size)
        assert len(decoder.decompress(block_bytes[decoder.header_size:], 1 << 20)) == block.uncompressed_size

    def read_broken(blob, exc_type):
        def path():
            with lz.LZMAFile(io.BytesIO(blob)) as f:
                try:
                    f.read()
                except exc_type:
                    return
            raise AssertionError("reading did not raise %s" % exc_type.__name__)
        return path

    paths = {
        # one-shot functions
        "compress-xz": (returns(lz.compress, DATA, preset=0), [DATA]),
        "compress-alone": (returns(lz.compress, DATA, format=lz.FORMAT_ALONE, preset=0), [DATA]),
        "compress-raw": (returns(lz.compress, DATA, format=lz.FORMAT_RAW, filters=[SMALL]), [DATA, SMALL]),
        "compress-threads": (returns(lz.compress, DATA, preset=0, **THREADED), [DATA]),
        "decompress-xz": (returns(lz.decompress, xz), [xz]),
        "decompress-multi-stream": (returns(lz.decompress, multi), [multi]),
        "decompress-alone": (returns(lz.decompress, alone, format=lz.FORMAT_ALONE), [alone]),
        "decompress-raw": (returns(lz.decompress, raw, format=lz.FORMAT_RAW, filters=[SMALL]), [raw, SMALL]),
        "decompress-threads": (returns(lz.decompress, multi, threads=2), [multi]),
        "compress-bad-format": (raises(ValueError, lz.compress, DATA, format=9), [DATA]),
        "compress-bad-check": (raises(ValueError, lz.compress, DATA, format=lz.FORMAT_ALONE, check=1), [DATA]),
        "compress-bad-threads": (raises(ValueError, lz.compress, DATA, threads=-1), [DATA]),
        "compress-not-buffer": (raises(TypeError, lz.compress, TEXT), [TEXT]),
        "decompress-corrupt": (raises(lz.LZMAError, lz.decompress, corrupt), [corrupt]),
        "decompress-truncated": (raises(lz.LZMAError, lz.decompress, truncated), [truncated]),
        "decompress-bad-padding": (raises(lz.LZMAError, lz.decompress, xz + bytes(3)), [xz]),
        "decompress-after-alone": (raises(lz.LZMAError, lz.decompress, alone + b"x"), [alone]),
        "decompress-garbage-after": (raises(lz.LZMAError, lz.decompress, xz + DATA[:64]), [xz]),
        "decompress-memlimit": (raises(lz.LZMAError, lz.decompress, xz, memlimit=1024), [xz]),
        "decompress-threads-corrupt": (raises(lz.LZMAError, lz.decompress, corrupt, threads=2), [corrupt]),
        # files
        "file-read": (read_all(xz, DATA), [xz]),
        "file-read-threads": (read_all(multi, DATA * 2, threads=2), [multi]),
        "file-read-pieces": (read_pieces, [multi]),
        "file-readline": (read_lines, [xz]),
        "file-seek": (seek_around, [multi]),
        "file-write": (write_close(preset=0), [DATA]),
        "file-write-threads": (write_close(preset=0, **THREADED), [DATA]),
        "file-write-raw": (write_close(format=lz.FORMAT_RAW, filters=[SMALL]), [DATA, SMALL]),
        "file-by-path": (by_path, [DATA, xz]),
        "open-text-read": (text_read, [xz]),
        "open-text-write": (text_write, [TEXT]),
        "file-read-corrupt": (read_broken(corrupt, lz.LZMAError), [corrupt]),
        "file-read-truncated": (read_broken(truncated, lz.LZMAError), [truncated]),
        "file-closed-read": (raises(ValueError, lambda: closed("r").read()), []),
        "file-closed-write": (raises(ValueError, lambda: closed("w").write(DATA)), [DATA]),
        "file-closed-seek": (raises(ValueError, lambda: closed("r").seek(0)), []),
        "file-read-on-writer": (raises(io.UnsupportedOperation, lambda: lz.LZMAFile(io.BytesIO(), "w").read()), []),
        "file-write-on-reader": (raises(io.UnsupportedOperation,
                                        lambda: lz.LZMAFile(io.BytesIO(xz)).write(DATA)), [xz, DATA]),
        "file-bad-mode": (raises(ValueError, lz.LZMAFile, io.BytesIO(), "rw"), []),
        "file-bad-argument": (raises(ValueError, lz.LZMAFile, io.BytesIO(xz), "r", preset=1), [xz]),
        "file-missing": (raises(FileNotFoundError, lz.open, tmp_path / "missing.xz"), []),
        # the index and block reads
        "index-read": (lambda: lz.read_index(io.BytesIO(multi)), [multi]),
        "index-by-path": (returns(lz.read_index, on_disk), []),
        "index-damaged": (raises(lz.LZMAError, lambda: lz.read_index(io.BytesIO(multi[:-8]))), [multi]),
        "index-unseekable": (raises(io.UnsupportedOperation, lambda: lz.read_index(io.BufferedReader(_Unseekable()))),
                             []),
        "blocks-read": (read_blocks(threaded, DATA, [9000, 100, 14000, 0, 5000]), [threaded, DATA]),
        "blocks-damaged": (raises(lz.LZMAError, lambda: BlockReader(io.BytesIO(damaged_block)).read_at(
            index.block(3).uncompressed_offset, 4096)), [damaged_block]),
        "block-decoder": (decode_block, [block_bytes]),
        "block-decoder-refused": (raises(lz.LZMAError, BlockDecoder, block_bytes, block.check, block.unpadded_size + 4,
                                         block.uncompressed_size + 1), [block_bytes]),
        "open-text-bad-argument": (raises(ValueError, lz.open, io.BytesIO(xz), "rb", encoding="ascii"), [xz]),
    }
    return paths


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    return build_paths(tmp_path_factory.mktemp("leaks"))


def text_slack(name):
    """The interpreter's io.TextIOWrapper and codec caches keep a varying few KiB (up to about 8 KiB whatever the
    number of rounds, more with PYTHONMALLOC=malloc); the text layer is ours only in how open() builds it."""
    return 16384 if name.startswith("open-text") else 4096


def test_every_package_path_leaks_nothing(paths):
    """All paths in one test, so that a failure names every leaking path."""
    assert not leaking_paths(paths, ROUNDS, shared=[lz.LZMAError], slack=text_slack)


def test_threaded_paths_leave_the_heap_as_it_was(paths):
    """The threaded coders' workers allocate through the same bridge; malloc's own figure covers what
    tracemalloc cannot attribute."""
    grown = {}
    for name, (path, _) in sorted(paths.items()):
        if "threads" in name:
            for _ in range(20):
                path()
            grown[name] = growth(path, max(100, ROUNDS // 2))  # a 32-byte block lost per call shows
    assert {name: g for name, g in grown.items() if g[0] > 4096 or g[1] > LIBC_SLACK} == {}


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="resident size is read from /proc")
def test_package_resident_size_stays_flat(paths):
    if under_address_sanitizer():
        pytest.skip("AddressSanitizer's quarantine keeps freed memory resident")
    assert resident_growth([path for path, _ in paths.values()], max(1, ROUNDS // 10)) < 1 << 20
