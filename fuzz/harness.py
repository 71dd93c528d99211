"""Fuzz targets for our _lzma: one_input(data) interprets the fuzzer's bytes as one case.

The first byte picks the target; the bytes after it are read by a Reader, which returns zeros once
they run out, so every input is valid. A target raises (and the driver aborts, which the fuzzer
records as a crash) when the module misbehaves: an exception outside the documented ones, a result
that breaks an invariant, or output that differs from what the same stream gives another way.
The encode_* functions build inputs for given cases; fuzz/build_seeds.py uses them.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import buildpaths  # noqa: E402
from support.coders import DECOMPRESSOR_FAILED  # noqa: E402

# fuzz/run.sh names the instrumented build, which is never installed; seeds come from the installed package.
if os.environ.get("PYLZMA_BUILD"):
    m = buildpaths.load_extension("_lzma", os.environ["PYLZMA_BUILD"])
else:
    import pylzma_native._lzma as m
C, D, LZMAError = m.LZMACompressor, m.LZMADecompressor, m.LZMAError

LZMA1, LZMA2, DELTA = m.FILTER_LZMA1, m.FILTER_LZMA2, m.FILTER_DELTA
BCJ = [m.FILTER_X86, m.FILTER_POWERPC, m.FILTER_IA64, m.FILTER_ARM, m.FILTER_ARMTHUMB, m.FILTER_SPARC]
EXTREME = m.PRESET_EXTREME
OUTPUT_CAP = 1 << 22  # output a case may produce before it stops decoding
OMIT = object()  # an argument left out of the call

# Decoder chains for FORMAT_RAW (dictionary sizes kept small, so a case stays fast).
RAW_CHAINS = [
    [{"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}],
    [{"id": DELTA, "dist": 1}, {"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": DELTA, "dist": 256}, {"id": LZMA2, "dict_size": 1 << 20}],
    *[[{"id": bcj}, {"id": LZMA2, "dict_size": 1 << 16}] for bcj in BCJ],
    [{"id": m.FILTER_X86, "start_offset": 16}, {"id": DELTA, "dist": 4}, {"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": LZMA1, "dict_size": 4096, "lc": 0, "lp": 4, "pb": 4}],
]
FORMATS = [m.FORMAT_AUTO, m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW]
MEMLIMITS = [1 << 24, None, 1 << 16, 1, 1 << 30]
MAX_LENGTHS = [OMIT, -1, 0, 1, 7, 64, 100, 1000, 8191, 8192, 8193, 20000, -5]

IDS = [LZMA1, LZMA2, DELTA, *BCJ, 2, 0, 10, 2 ** 64 - 1, -1, "x", 2 ** 64]
OPTION_VALUES = {
    "preset": [0, 1, 2, 1 | EXTREME, 10, 2 ** 32, -1, "6", None],
    "dict_size": [4096, 1 << 16, 1 << 20, 0, 1, 2 ** 32, -1, "x"],
    "lc": [0, 1, 3, 4, 5, 8, 9],
    "lp": [0, 1, 2, 4, 5],
    "pb": [0, 2, 4, 5],
    "mode": [1, 2, 0, 3, 2 ** 32],
    "nice_len": [2, 8, 64, 273, 274, 1, 0],
    "mf": [3, 4, 18, 19, 20, 0, 99, 2 ** 32],
    "depth": [0, 1, 16, 200],
    "dist": [1, 2, 256, 257, 0, 2 ** 32],
    "start_offset": [0, 4, 16, 3, 2 ** 32, -1],
    "id": IDS,
    "bogus": [1],
}
KEYS = sorted(OPTION_VALUES)
DECODED_KEYS = {LZMA1: ["id", "lc", "lp", "pb", "dict_size"], LZMA2: ["id", "dict_size"],
                DELTA: ["id", "dist"], **{bcj: ["id", "start_offset"] for bcj in BCJ}}
CONSTRUCTOR_ERRORS = (ValueError, TypeError, OverflowError, LZMAError, MemoryError)


class Reader:
    """Reads the fuzzer's bytes; zeros once they run out."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        value = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return value

    def number(self, size):
        return int.from_bytes(bytes(self.byte() for _ in range(size)), "little")

    def pick(self, options):
        return options[self.byte() % len(options)]

    def take(self, size):
        piece = self.data[self.pos:self.pos + size]
        self.pos += size
        return piece

    def rest(self):
        return self.take(max(0, len(self.data) - self.pos))


def call(fn, args, kwargs):
    return fn(*args, **{k: v for k, v in kwargs.items() if v is not OMIT})


def gen_specifier(r):
    if r.byte() % 16 == 0:
        return r.pick([5, None, "specifier", [1], b"id"])
    specifier = {} if r.byte() % 32 == 0 else {"id": r.pick(IDS)}
    for _ in range(r.byte() % 4):
        key = r.pick(KEYS)
        specifier[key] = r.pick(OPTION_VALUES[key])
    return specifier


def gen_chain(r):
    count = r.byte() % 6
    return [gen_specifier(r) for _ in range(count)]


def decoder_kwargs(r, fmt):
    if fmt == m.FORMAT_RAW:
        return {"format": fmt, "filters": r.pick(RAW_CHAINS)}
    return {"format": fmt, "memlimit": r.pick(MEMLIMITS)}


# Target 0: decompress, in pieces and with limits the fuzzer chooses, against one decode in one call.

def encode_decompress_case(fmt, chain=0, memlimit=0, calls=(), payload=b""):
    """Bytes of a decompress case; calls are (piece size, index into MAX_LENGTHS)."""
    head = bytes([0, fmt, chain if fmt == m.FORMAT_RAW else memlimit, len(calls)])
    return head + b"".join(size.to_bytes(2, "little") + bytes([ml]) for size, ml in calls) + payload


def decompress_once(kwargs, payload):
    d = D(**kwargs)
    try:
        out = d.decompress(payload, OUTPUT_CAP)
    except (LZMAError, MemoryError):
        return None
    return out, d.eof


def check_after_call(d, out, max_length):
    assert type(out) is bytes
    assert type(d.eof) is bool and type(d.needs_input) is bool
    assert 0 <= d.check <= m.CHECK_UNKNOWN
    if max_length is not OMIT and max_length >= 0:
        assert len(out) <= max_length, (len(out), max_length)
    if d.eof:
        assert d.needs_input is False
    else:
        # The loop stops short of the limit only once all input is consumed with room to spare.
        limit = -1 if max_length is OMIT else max_length
        assert d.needs_input is (len(out) != limit), (len(out), limit, d.needs_input)
        assert d.unused_data == b""


def fuzz_decompress(r):
    fmt = r.pick(FORMATS)
    kwargs = decoder_kwargs(r, fmt)
    calls = [(r.number(2) % 4096, r.pick(MAX_LENGTHS)) for _ in range(r.byte() % 8)]
    payload = r.rest()
    once = decompress_once(kwargs, payload)

    d = D(**kwargs)
    out, pos, ended = [], 0, False
    try:
        for size, max_length in calls + [(len(payload), 65536)] * 2:
            piece, pos = payload[pos:pos + size], pos + size
            for _ in range(64):
                was_eof = d.eof
                try:
                    if max_length is OMIT:
                        got = d.decompress(piece) if size % 2 else d.decompress(data=piece)
                    elif size % 3 == 0:
                        got = d.decompress(data=piece, max_length=max_length)
                    elif size % 3 == 1:
                        got = d.decompress(piece, max_length=max_length)
                    else:
                        got = d.decompress(piece, max_length)
                except EOFError as exc:
                    assert was_eof and str(exc) == "Already at end of stream"
                    ended = True
                    break
                check_after_call(d, got, max_length)
                out.append(got)
                piece = b""
                if d.eof or d.needs_input or sum(map(len, out)) > OUTPUT_CAP:
                    break
            if ended or d.eof or sum(map(len, out)) > OUTPUT_CAP:
                break
    except LZMAError as exc:
        if str(exc) == "Insufficient buffer space":
            return  # repeated calls with no output room may legitimately stall
        # liblzma decodes the same bytes the same way however they are cut: an error in pieces
        # where one call reached the end of the stream is the module's fault.
        assert once is None or not once[1], "pieces failed (%s) where one call reached the end" % exc
        # After liblzma refused the data the stream stays failed.
        try:
            d.decompress(b"")
        except LZMAError as again:
            assert str(again) == DECOMPRESSOR_FAILED, again
        else:
            raise AssertionError("a failed stream went on")
        return
    except MemoryError:
        return
    got = b"".join(out)
    if once is not None:
        expect, eof = once
        common = min(len(expect), len(got))
        assert got[:common] == expect[:common], "pieces and one call decode differently"
        if eof and d.eof:
            assert got == expect


# Target 1: the compressor's constructor arguments, then a round trip through a matching decoder.

def fuzz_compressor(r):
    fmt = r.pick([m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW, OMIT, 0, 4, -1, 2 ** 31])
    check = r.pick([OMIT, -1, 0, 1, 4, 10, 2, 15, 16, "4"])
    preset = r.pick([OMIT, None, 0, 1, 2, 1 | EXTREME, 3, 10, -1, 2 ** 32, "6", 6.0])
    filters = r.pick([OMIT, OMIT, None, "chain"])
    if filters == "chain":
        filters = gen_chain(r)
    split = r.number(2)
    data = r.take(8192)
    kwargs = {"format": fmt, "check": check, "preset": preset, "filters": filters}
    try:
        c = call(C, (), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    try:
        stream = c.compress(data[:split]) + c.compress(memoryview(data[split:])) + c.flush()
    except (LZMAError, MemoryError):
        return
    if fmt in (OMIT, m.FORMAT_XZ):
        d = D()
    elif fmt == m.FORMAT_ALONE:
        d = D(format=m.FORMAT_ALONE)
    else:
        try:
            d = D(format=m.FORMAT_RAW, filters=filters)
        except LZMAError:
            return  # a chain the encoder took may still be one the decoder refuses
    assert d.decompress(stream) == data
    assert d.eof or fmt == m.FORMAT_RAW


# Target 2: filter specifiers through the property encoder, and back through the decoder.

def fuzz_encode_properties(r):
    specifier = gen_specifier(r)
    try:
        props = m._encode_filter_properties(specifier)
    except CONSTRUCTOR_ERRORS:
        return
    assert type(props) is bytes
    fid = specifier["id"]
    decoded = m._decode_filter_properties(fid, props)
    assert list(decoded) == DECODED_KEYS[fid]
    assert m._encode_filter_properties(decoded) == props


# Target 3: the property decoder on arbitrary bytes.

def fuzz_decode_properties(r):
    fid = r.pick(IDS[:12]) if r.byte() % 4 else r.number(8)
    props = r.take(r.byte() % 10)
    try:
        specifier = m._decode_filter_properties(fid, props)
    except (LZMAError, MemoryError):
        return
    except ValueError as exc:
        assert str(exc) == "Invalid filter ID: %d" % fid
        return
    assert list(specifier) == DECODED_KEYS[fid] and specifier["id"] == fid
    try:
        again = m._encode_filter_properties(specifier)
    except LZMAError:
        return  # the specifier is accepted; liblzma's encoder may still refuse the options
    assert m._decode_filter_properties(fid, again) == specifier


# Target 4: is_check_supported, the decompressor's constructor arguments, then one decompress call.

def fuzz_decompressor(r):
    check = r.pick([r.byte(), -1, 2 ** 31, -2 ** 31 - 1, 4.0, "4", None, True])
    try:
        assert m.is_check_supported(check) in (True, False)
    except (TypeError, OverflowError):
        assert type(check) not in (int, bool) or not -2 ** 31 <= check < 2 ** 31
    fmt = r.pick([OMIT, *FORMATS, 4, -1, 1.0, "1", 2 ** 40, None])
    memlimit = r.pick([OMIT, None, 0, 1, 1 << 20, 2 ** 64 - 1, 2 ** 64, -1, 1.5, "x"])
    filters = r.pick([OMIT, None, "raw", "chain"])
    if filters == "raw":
        filters = r.pick(RAW_CHAINS)
    elif filters == "chain":
        filters = gen_chain(r)
    positional = r.byte() % 2
    kwargs = {"format": fmt, "memlimit": memlimit, "filters": filters}
    try:
        if positional:
            args = [fmt if fmt is not OMIT else m.FORMAT_AUTO, memlimit if memlimit is not OMIT else None,
                    filters if filters is not OMIT else None]
            d = D(*args)
        else:
            d = call(D, (), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    assert d.check in (m.CHECK_NONE, m.CHECK_UNKNOWN) and d.eof is False and d.unused_data == b""
    try:
        check_after_call(d, d.decompress(r.rest(), 4096), 4096)
    except (LZMAError, MemoryError):
        pass


TARGETS = [fuzz_decompress, fuzz_compressor, fuzz_encode_properties, fuzz_decode_properties, fuzz_decompressor]


def one_input(data):
    r = Reader(data)
    TARGETS[r.byte() % len(TARGETS)](r)
