"""Leaks: every success and failure path of every entry point, repeated thousands of times, holds no
more references and no more memory (tracemalloc, and the process's resident size) than before.

PYLZMA_LEAK_ROUNDS (default 1000) sets the repetitions per path (a path slower than 20 microseconds
gets fewer, down to a tenth, so that each path takes about the same time); .ci/extra raises it."""
import itertools
import os
from collections.abc import Mapping

import pytest

from support.coders import LZMA1
from support.drive import Feed, decode_stream
from support.leaks import leaking_paths, raises, resident_bytes, resident_growth, returns, under_address_sanitizer
from support.samples import lines

ROUNDS = int(os.environ.get("PYLZMA_LEAK_ROUNDS", "1000"))
SMALL = {"id": 33, "dict_size": 4096, "preset": 0}
DATA = lines(b"record %04d: the quick brown fox\n", 200)


class FailingMapping(Mapping):
    """A mapping whose lookup of one key raises something other than KeyError."""

    def __init__(self, entries, failing):
        self.entries, self.failing = entries, failing

    def __getitem__(self, key):
        if key == self.failing:
            raise RuntimeError("lookup refused")
        return self.entries[key]

    def __iter__(self):
        return iter(self.entries)

    def __len__(self):
        return len(self.entries)


def build_paths(m):
    """Name -> (path, objects whose reference counts the path must leave as they were)."""
    C, D, E = m.LZMACompressor, m.LZMADecompressor, m.LZMAError
    c = C(preset=0)
    xz = c.compress(DATA) + c.flush()
    c = C(format=2, preset=0)
    alone = c.compress(DATA) + c.flush()
    c = C(format=3, filters=[SMALL])
    raw = c.compress(DATA) + c.flush()
    tail = b"left over"
    corrupt = xz[:40] + bytes(b ^ 0x55 for b in xz[40:80]) + xz[80:]
    chain4 = [{"id": 3, "dist": 2}, {"id": 4}, {"id": 7, "start_offset": 8}, SMALL]
    bad_third = [{"id": 3}, {"id": 4}, {"id": 2}]
    specifiers = {
        "lzma1": {"id": LZMA1, "lc": 1, "lp": 2, "pb": 1, "dict_size": 1 << 20},
        "lzma2": {"id": 33, "preset": 9, "dict_size": 1 << 22, "mode": 1, "mf": 0x14},
        "delta": {"id": 3, "dist": 7},
        "bcj": {"id": 9, "start_offset": 32},
    }
    noncontig = memoryview(bytes(64))[::2]  # refuses a simple buffer request
    buf = bytearray(xz)

    def used_compressor():
        obj = C(format=3, filters=[SMALL])
        obj.compress(DATA)
        return obj

    def flushed():
        obj = C(format=3, filters=[SMALL])
        obj.flush()
        return obj

    def reinit_compressor():
        obj = used_compressor()
        obj.__init__(format=3, filters=chain4)
        obj.compress(DATA)
        obj.flush()

    def reinit_compressor_failing():
        obj = used_compressor()
        try:
            obj.__init__(format=3, filters=bad_third)
        except ValueError:
            pass
        try:
            obj.compress(DATA)
        except ValueError:
            return
        raise AssertionError("a failed re-initialisation left the compressor usable")

    def with_leftover():
        d = D()
        d.decompress(xz, 50)
        return d

    def held(stream):
        d = D()
        d.decompress(stream, 20)
        assert not d.needs_input
        return d

    def pieces(stream, max_length, **kwargs):
        def path():
            feed = Feed(itertools.repeat(97), itertools.repeat(max_length), eager=True)
            assert decode_stream(m, D(**kwargs), stream, feed) == (DATA, b"")
        return path

    def eof_with_unused():
        d = D()
        d.decompress(xz + tail)
        assert d.unused_data == tail
        return d

    def reinit_decompressor():
        d = with_leftover()
        d.__init__(format=3, filters=[SMALL])
        d.decompress(raw)

    def reinit_decompressor_failing():
        d = eof_with_unused()
        try:
            d.__init__(format=3, filters=bad_third)
        except ValueError:
            return
        raise AssertionError("re-initialisation with a bad chain succeeded")

    def read_members():
        d = eof_with_unused()
        return d.check, d.eof, d.needs_input, d.unused_data

    def bytearray_input():
        D().decompress(buf)
        C(format=3, filters=[SMALL]).compress(buf)
        buf.append(0)  # BufferError if a view of it were still held
        buf.pop()

    paths = {
        # is_check_supported
        "check-supported": (returns(m.is_check_supported, 4), []),
        "check-float": (raises(TypeError, m.is_check_supported, 4.0), []),
        "check-overflow": (raises(OverflowError, m.is_check_supported, 2 ** 40), []),
        # _encode_filter_properties
        "encode-not-mapping": (raises(TypeError, m._encode_filter_properties, 5), []),
        "encode-no-id": (raises(ValueError, m._encode_filter_properties, {}), []),
        "encode-id-lookup": (raises(RuntimeError, m._encode_filter_properties, FailingMapping({"id": 33}, "id")), []),
        "encode-id-type": (raises(TypeError, m._encode_filter_properties, {"id": "x"}), []),
        "encode-bad-id": (raises(ValueError, m._encode_filter_properties, {"id": 2}), []),
        "encode-delta-key": (raises(ValueError, m._encode_filter_properties, {"id": 3, "preset": 1}), []),
        "encode-bcj-key": (raises(ValueError, m._encode_filter_properties, {"id": 4, "dist": 1}), []),
        "encode-preset-lookup": (raises(RuntimeError, m._encode_filter_properties,
                                        FailingMapping({"id": 33}, "preset")), []),
        "encode-preset-type": (raises(TypeError, m._encode_filter_properties, {"id": 33, "preset": "x"}), []),
        "encode-preset-overflow": (raises(OverflowError, m._encode_filter_properties,
                                          {"id": 33, "preset": 2 ** 32}), []),
        "encode-preset-invalid": (raises(E, m._encode_filter_properties, {"id": 33, "preset": 10}), []),
        "encode-lzma-key": (raises(ValueError, m._encode_filter_properties, {"id": 33, "dict_size": 2 ** 32}), []),
        "encode-refused": (raises(E, m._encode_filter_properties, {"id": LZMA1, "lc": 4, "lp": 4}), []),
        # _decode_filter_properties
        "decode-arity": (raises(TypeError, m._decode_filter_properties, 33), []),
        "decode-bad-id": (raises(OverflowError, m._decode_filter_properties, -1, b""), []),
        "decode-no-buffer": (raises(TypeError, m._decode_filter_properties, 33, "x"), []),
        "decode-noncontiguous": (raises(BufferError, m._decode_filter_properties, 33, noncontig), [noncontig]),
        "decode-refused": (raises(E, m._decode_filter_properties, 33, b"\xff"), []),
        "decode-unknown-to-module": (raises(ValueError, m._decode_filter_properties, 10, b""), []),
        "decode-bcj-no-block": (returns(m._decode_filter_properties, m.FILTER_ARM, b""), []),
        # LZMACompressor construction
        "compressor-xz": (returns(C, preset=0), []),
        "compressor-xz-chain": (returns(C, filters=chain4), chain4),
        "compressor-alone": (returns(C, format=2, filters=[dict(SMALL, id=LZMA1)]), []),
        "compressor-raw": (returns(C, format=3, filters=chain4), chain4),
        "compressor-bad-keyword": (raises(TypeError, C, level=1), []),
        "compressor-check-format": (raises(ValueError, C, format=2, check=1), []),
        "compressor-preset-and-filters": (raises(ValueError, C, preset=1, filters=[SMALL]), []),
        "compressor-preset-type": (raises(TypeError, C, preset="x"), []),
        "compressor-preset-overflow": (raises(OverflowError, C, preset=2 ** 32), []),
        "compressor-format": (raises(ValueError, C, format=7), []),
        "compressor-raw-no-filters": (raises(ValueError, C, format=3), []),
        "compressor-too-many-filters": (raises(ValueError, C, format=3, filters=[SMALL] * 5), []),
        "compressor-bad-third-filter": (raises(ValueError, C, format=3, filters=bad_third), bad_third),
        "compressor-alone-chain": (raises(ValueError, C, format=2, filters=[SMALL]), []),
        "compressor-alone-preset": (raises(E, C, format=2, preset=10), []),
        "compressor-unsupported-check": (raises(E, C, check=3), []),
        "compressor-options-refused": (raises(E, C, format=3, filters=[{"id": 33, "lc": 5}]), []),
        "compressor-reinit": (reinit_compressor, chain4),
        "compressor-reinit-failing": (reinit_compressor_failing, bad_third),
        # compress / flush
        "compress-flush": (lambda: used_compressor().flush(), []),
        "compress-str": (raises(TypeError, lambda: C(format=3, filters=[SMALL]).compress("x")), []),
        "compress-noncontiguous": (raises(BufferError, lambda: C(format=3, filters=[SMALL]).compress(noncontig)),
                                   [noncontig]),
        "compress-after-flush": (raises(ValueError, lambda: flushed().compress(DATA)), [DATA]),
        "flush-repeated": (raises(ValueError, lambda: flushed().flush()), []),
        "compress-uninitialised": (raises(ValueError, lambda: C.__new__(C).compress(DATA)), [DATA]),
        "flush-uninitialised": (raises(ValueError, lambda: C.__new__(C).flush()), []),
        "compressor-dropped-mid-stream": (used_compressor, []),
        # LZMADecompressor construction
        "decompressor-auto": (returns(D), []),
        "decompressor-xz-memlimit": (returns(D, format=1, memlimit=1 << 24), []),
        "decompressor-alone": (returns(D, format=2), []),
        "decompressor-raw": (returns(D, format=3, filters=chain4), chain4),
        "decompressor-bad-keyword": (raises(TypeError, D, fmt=1), []),
        "decompressor-positional": (raises(TypeError, D, 0, None, None, None), []),
        "decompressor-format-float": (raises(TypeError, D, format=1.0), []),
        "decompressor-memlimit-negative": (raises(OverflowError, D, memlimit=-1), []),
        "decompressor-raw-memlimit": (raises(ValueError, D, format=3, memlimit=1, filters=[SMALL]), []),
        "decompressor-filters-not-raw": (raises(ValueError, D, format=1, filters=[SMALL]), []),
        "decompressor-raw-no-filters": (raises(ValueError, D, format=3), []),
        "decompressor-format": (raises(ValueError, D, format=4), []),
        "decompressor-bad-third-filter": (raises(ValueError, D, format=3, filters=bad_third), bad_third),
        "decompressor-options-refused": (raises(E, D, format=3, filters=[{"id": 3, "dist": 0}]), []),
        "decompressor-reinit": (reinit_decompressor, [xz, raw]),
        "decompressor-reinit-failing": (reinit_decompressor_failing, [xz, tail]),
        # decompress
        "decompress-xz": (returns(lambda: D().decompress(xz)), [xz]),
        "decompress-keywords": (returns(lambda: D().decompress(data=xz, max_length=100)), [xz]),
        "decompress-pieces-xz": (pieces(xz, 70), [xz]),
        "decompress-pieces-alone": (pieces(alone, 500, format=2), [alone]),
        "decompress-pieces-raw": (pieces(raw, 3000, format=3, filters=[SMALL]), [raw]),
        "decompress-unused-data": (eof_with_unused, [xz, tail]),
        "decompress-after-eof": (raises(EOFError, lambda: eof_with_unused().decompress(b"")), []),
        "decompress-corrupt": (raises(E, lambda: D().decompress(corrupt)), [corrupt]),
        "decompress-format-error": (raises(E, lambda: D().decompress(DATA)), [DATA]),
        "decompress-memlimit": (raises(E, lambda: D(memlimit=1024).decompress(xz)), [xz]),
        "decompress-leftover-then-corrupt": (raises(E, lambda: held(corrupt).decompress(b"")), [corrupt]),
        "decompress-float-limit": (raises(TypeError, lambda: D().decompress(xz, 1.5)), [xz]),
        "decompress-bad-limit": (raises(TypeError, lambda: D().decompress(xz, "x")), [xz]),
        "decompress-huge-limit": (raises(OverflowError, lambda: D().decompress(xz, 2 ** 70)), [xz]),
        "decompress-no-buffer": (raises(TypeError, lambda: D().decompress("x")), []),
        "decompress-noncontiguous": (raises(BufferError, lambda: D().decompress(noncontig)), [noncontig]),
        "decompress-missing-data": (raises(TypeError, lambda: D().decompress(max_length=1)), []),
        "decompress-uninitialised": (raises(ValueError, lambda: D.__new__(D).decompress(xz)), [xz]),
        "decompressor-dropped-with-leftover": (with_leftover, [xz]),
        "decompressor-members": (read_members, [xz, tail]),
        "buffer-views-released": (bytearray_input, [buf]),
    }
    for name, specifier in specifiers.items():
        paths["encode-" + name] = (returns(m._encode_filter_properties, specifier), [specifier, *specifier.values()])
        props = m._encode_filter_properties(specifier)
        paths["decode-" + name] = (returns(m._decode_filter_properties, specifier["id"], props), [props])
    return paths


@pytest.fixture(scope="module")
def paths(lzma_mod):
    return build_paths(lzma_mod)


def test_every_path_leaks_nothing(lzma_mod, paths):
    """All paths in one test, so that a failure names every leaking path."""
    assert not leaking_paths(paths, ROUNDS, shared=[lzma_mod.LZMAError])


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="resident size is read from /proc")
def test_resident_size_stays_flat(paths):
    """The resident size also covers memory that tracemalloc does not see, such as the options block
    that liblzma's property decoder allocates with libc malloc (and the module frees with libc free)."""
    if under_address_sanitizer():
        pytest.skip("AddressSanitizer's quarantine keeps freed memory resident")
    grown = {}
    for name, (path, _) in sorted(paths.items()):
        if name.startswith("decode-"):
            for _ in range(100):
                path()
            before = resident_bytes()
            for _ in range(ROUNDS * 50):  # a 32-byte block lost per call would show as 1.5 MiB
                path()
            grown[name] = resident_bytes() - before
    grown["all paths"] = resident_growth([path for path, _ in paths.values()], max(1, ROUNDS // 10))
    assert {name: size for name, size in grown.items() if size >= 1 << 20} == {}
