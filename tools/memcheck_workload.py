"""The workload tools/memcheck.sh runs under valgrind: every entry point (the block decoder's too), on its success and
failure paths, a few times over. Usage: python tools/memcheck_workload.py TESTS_DIR (for the sample helpers), with our package installed."""
import os
import sys

sys.path.insert(0, sys.argv[1])
import pylzma_native._lzma as m  # noqa: E402
from pylzma_native import read_index  # noqa: E402
from pylzma_native._block_decoder import BlockDecoder  # noqa: E402
from support.samples import lines  # noqa: E402

C, D, E = m.LZMACompressor, m.LZMADecompressor, m.LZMAError
DATA = lines(b"%05d: the quick brown fox jumps over the lazy dog\n", 2000)
SMALL = {"id": m.FILTER_LZMA2, "dict_size": 1 << 16, "preset": 0}
CHAIN = [{"id": m.FILTER_DELTA, "dist": 3}, {"id": m.FILTER_X86}, SMALL]


def fails(exc, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except exc:
        return
    raise AssertionError("%r did not raise %s" % (fn, exc.__name__))


def once():
    for ckw, dkw in [({"preset": 1}, {}), ({"check": m.CHECK_SHA256, "filters": CHAIN}, {"format": 1}),
                     ({"format": 2, "preset": 0}, {"format": 2}),
                     ({"format": 3, "filters": CHAIN}, {"format": 3, "filters": CHAIN})]:
        c = C(**ckw)
        stream = c.compress(DATA[:30000]) + c.compress(DATA[30000:]) + c.flush()
        fails(ValueError, c.compress, b"x")
        fails(ValueError, c.flush)
        assert D(**dkw).decompress(stream) == DATA
        d = D(**dkw)
        out = [d.decompress(stream[:500], 100)]  # leftover kept in the carry buffer
        out.append(d.decompress(stream[500:1000], 100))  # appended to it: the buffer grows
        pending = stream[1000:]
        while not d.eof:
            piece, pending = (pending, b"") if d.needs_input else (b"", pending)
            out.append(d.decompress(piece, 5000))
        assert b"".join(out) == DATA
        D(**dkw).decompress(stream[:300], 10)  # dropped while holding leftover input
    c = C(preset=0)
    stream = c.compress(DATA) + c.flush()
    d = D()
    assert d.decompress(stream + b"tail") == DATA and d.unused_data == b"tail"
    fails(EOFError, d.decompress, b"x")
    d.__init__(format=3, filters=[SMALL])  # re-initialised after the end
    fails(E, D().decompress, stream[:40] + bytes(80) + stream[120:])
    fails(E, D(memlimit=1024).decompress, stream)
    fails(E, D().decompress, DATA)
    c = C(preset=0)
    c.compress(DATA)
    c.__init__(format=3, filters=CHAIN)  # re-initialised mid-stream
    c.compress(DATA)  # and dropped unflushed
    fails(ValueError, C, format=3, filters=[{"id": 3}, {"id": 4}, {"id": 2}])
    fails(ValueError, C, format=3, filters=[SMALL, {"id": 33, "bogus": 1}])
    fails(ValueError, D, format=3, filters=[SMALL] * 5)
    fails(E, C, format=3, filters=[{"id": m.FILTER_LZMA2, "lc": 4, "lp": 1}])
    fails(E, C, format=2, preset=10)
    fails(E, C, check=3)
    fails(ValueError, C.__new__(C).compress, b"x")
    fails(ValueError, D.__new__(D).decompress, b"x")
    for specifier in [{"id": m.FILTER_LZMA1, "lc": 1, "dict_size": 1 << 20}, {"id": m.FILTER_LZMA2, "preset": 9},
                 {"id": m.FILTER_DELTA, "dist": 9}, {"id": m.FILTER_SPARC, "start_offset": 64},
                 {"id": m.FILTER_ARM}]:
        props = m._encode_filter_properties(specifier)
        assert m._encode_filter_properties(m._decode_filter_properties(specifier["id"], props)) == props
    fails(ValueError, m._decode_filter_properties, 10, b"")  # decoded by liblzma, unknown here
    fails(E, m._decode_filter_properties, m.FILTER_LZMA2, b"\xff")
    fails(ValueError, m._encode_filter_properties, {"id": 33, "dict_size": 2 ** 32})
    fails(E, m._encode_filter_properties, {"id": 33, "preset": 10})
    fails(TypeError, m.is_check_supported, 1.0)


def blocks_once():
    """The block decoder on every block of a stream whose blocks name a filter chain with options, and its refusals."""
    import io
    c = C(check=m.CHECK_CRC32, filters=CHAIN, threads=2, block_size=20000)
    stream = c.compress(DATA) + c.flush()
    for block in read_index(io.BytesIO(stream)).blocks():
        raw = stream[block.compressed_offset:block.compressed_offset + block.total_size]
        args = (raw, block.check, block.unpadded_size, block.uncompressed_size)
        d = BlockDecoder(*args)
        body = raw[d.header_size:]
        out = [d.decompress(body[:100], 1000), d.decompress(bytearray(body[100:200]), 10)]  # kept, then joined
        rest = body[200:] + b"after"
        while not d.eof:
            piece, rest = (rest, b"") if d.needs_input else (b"", rest)
            out.append(d.decompress(piece, 3000))
        assert b"".join(out) == DATA[block.uncompressed_offset:block.uncompressed_end] and d.unused_data == b"after"
        fails(EOFError, d.decompress, b"", 1)
        into = bytearray(block.uncompressed_size)
        d = BlockDecoder(*args)
        assert d.decompress_into(raw[d.header_size:], into) == block.uncompressed_size
        BlockDecoder(*args).decompress(raw[20:60], 10)  # dropped while holding input
        fails(E, BlockDecoder, raw, block.check, block.unpadded_size + 4, block.uncompressed_size)
        fails(E, BlockDecoder, raw[:1] + bytes([raw[1] ^ 1]) + raw[2:], *args[1:])
        fails(E, BlockDecoder, *args, memlimit=1000)
        damaged = BlockDecoder(*args)
        fails(E, damaged.decompress, raw[damaged.header_size:-3] + b"\xff\xff\xff", 1 << 20)
        fails(E, damaged.decompress, b"", 1)


for _ in range(int(os.environ.get("PYLZMA_MEMCHECK_ROUNDS", "5"))):
    once()
    blocks_once()
print("workload done")
