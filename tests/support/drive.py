"""Stream drivers: a compressor fed in pieces, and a decompressor fed in pieces under output limits, its contract
checked on every call, for one stream or, as a careful client reads them, for a whole file."""
import itertools
import random
from dataclasses import dataclass, field

import pylzma_native._lzma as _ours
from support.coders import FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ

# drain() raises the LZMAError of our build (imported above).

XZ_MAGIC = b"\xfd7zXZ\x00"
LZIP_MAGIC = b"LZIP"
# Messages of the careful client's own refusals: a decoder stops at the end of one stream and never learns
# where the input ends, so the client judges truncation, padding and what follows a stream.
TRUNCATED = "Compressed data ended before the end-of-stream marker was reached"
BAD_PADDING = "Stream padding is not a multiple of four bytes"
TRAILING = "Data follows the end of a stream that allows none"


class Disagreement(AssertionError):
    """Our module and xz, or our module and what the driver expects of it, differ."""


# ---------------------------------------------------------------------------------------------- compressing

def cut(data, offsets):
    """`data` cut at those of `offsets` that lie within it."""
    bounds = [0] + sorted(o for o in offsets if 0 <= o <= len(data)) + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def split(data, sizes):
    """`data` in pieces of `sizes`, then what is left (all of it in one piece when `sizes` is empty)."""
    out, pos = [], 0
    for size in sizes:
        out.append(data[pos:pos + size])
        pos += size
    if pos < len(data) or not sizes:
        out.append(data[pos:])
    return out


def piece_sizes(length, seed):
    """Deterministic uneven piece sizes, empty pieces included, that add up to `length`."""
    rng = random.Random(seed)
    sizes, left = [], length
    while left > 0:
        size = min(left, rng.choice((0, 1, 7, 100, 4096, 20000, 65536)))
        sizes.append(size)
        left -= size
    return sizes


def compress(mod, data, offsets=(), sizes=None, **kwargs):
    """A whole stream from one LZMACompressor(**kwargs) fed `data` cut at `offsets`, or in pieces of `sizes`."""
    comp = mod.LZMACompressor(**kwargs)
    pieces = cut(data, offsets) if sizes is None else split(data, sizes)
    return b"".join([comp.compress(piece) for piece in pieces]) + comp.flush()


def decompress_all(mod, stream, **kwargs):
    """What one LZMADecompressor(**kwargs) makes of `stream` in one call, which must end exactly with the stream."""
    dec = mod.LZMADecompressor(**kwargs)
    out = dec.decompress(stream)
    assert dec.eof and dec.unused_data == b""
    return out


# ---------------------------------------------------------------------------------------------- decoding

@dataclass
class Feed:
    """How a decoder is driven: input piece sizes and `max_length` values, each taken in turn from an iterable
    until it runs out (then the rest of the input and no limit); with `eager`, the next piece is also given
    while the decoder still holds output (`needs_input` False), so that it lands behind the leftover input."""

    pieces: object = ()
    max_lengths: object = ()
    eager: bool = False

    @classmethod
    def tiny(cls, seed):
        """Tiny pieces (1 to 11 bytes) and small limits (1 to 100 bytes), cycling; eager for odd seeds."""
        rng = random.Random(seed)
        return cls(itertools.cycle([rng.choice((1, 1, 2, 3, 5, 7, 11)) for _ in range(97)]),
                   itertools.cycle([rng.choice((1, 2, 3, 8, 13, 64, 100)) for _ in range(89)]), bool(seed & 1))

    @classmethod
    def moderate(cls):
        """Irregular pieces up to 4 KiB and limits up to 64 KiB, a few of them tiny."""
        return cls(itertools.cycle((4096, 1, 333, 0, 2048)), itertools.cycle((10000, 7, 65536, 1, 300)), True)


ONE_CALL = Feed()
STALL_LIMIT = 10000


def decode_stream(mod, decomp, data, feed=ONE_CALL):
    """Drives `decomp` over `data` to the end of one stream: (payload, the bytes of `data` after the stream).

    The decoder's errors pass through; input that ends before the stream does raises LZMAError(TRUNCATED)."""
    pieces, limits = iter(feed.pieces), iter(feed.max_lengths)
    out, pos, stalls, got = [], 0, 0, b"-"
    while not decomp.eof:
        if decomp.needs_input or (feed.eager and pos < len(data)):
            if pos >= len(data):
                raise mod.LZMAError(TRUNCATED)
            chunk = data[pos:pos + next(pieces, len(data) - pos)]
            pos += len(chunk)
        else:
            chunk = b""
        limit = next(limits, -1)
        if limit == 0 and not got:
            # lzma_code reports LZMA_BUF_ERROR for a second call in a row that can make no progress, and without
            # output space that is an error ("Insufficient buffer space"): never ask twice running for nothing.
            limit = -1
        got = decomp.decompress(chunk, limit)
        if not isinstance(got, bytes) or 0 <= limit < len(got):
            raise Disagreement("decompress(max_length=%d) returned %r bytes" % (limit, len(got)))
        # More input is wanted exactly when the output stopped short of the limit, and never after the end.
        if decomp.needs_input != (not decomp.eof and (limit < 0 or len(got) < limit)):
            raise Disagreement("needs_input %r after %d bytes with max_length=%d (eof %r)"
                               % (decomp.needs_input, len(got), limit, decomp.eof))
        stalls = stalls + 1 if not (got or chunk) and limit != 0 else 0
        if stalls > STALL_LIMIT:
            raise Disagreement("the decoder makes no progress (needs_input=%r)" % decomp.needs_input)
        out.append(got)
    return b"".join(out), decomp.unused_data + data[pos:]


def drain(dec, pieces, lengths=(-1,)):
    """decode_stream() of `dec` handed `pieces` in turn, each one drained before the next, with max_length values
    taken from `lengths` again and again; returns the output. Input left after the end of the stream is refused."""
    assert any(limit != 0 for limit in lengths), "a drain loop needs a limit that lets output through"
    feed = Feed([len(piece) for piece in pieces], itertools.cycle(lengths))
    out, rest = decode_stream(_ours, dec, b"".join(pieces), feed)
    assert rest == dec.unused_data, "input left after the end of the stream"
    return out


def container_of(blob):
    if blob.startswith(XZ_MAGIC):
        return "xz"
    return "lzip" if blob.startswith(LZIP_MAGIC) else "alone"


@dataclass
class Decoded:
    payload: bytes = b""
    checks: list = field(default_factory=list)


def decode_file(mod, blob, fmt=FORMAT_AUTO, filters=None, feed=ONE_CALL):
    """Decodes a whole file as a careful client does with single-stream decoders.

    Each stream gets a new decompressor, fed from where the previous one's `unused_data` begins. An .xz stream
    may be followed by stream padding (null bytes, a multiple of four) and further .xz streams; an lzip member
    by further members (they begin with "LZIP") or by trailing data, which is ignored; an .lzma or raw stream by
    nothing. Raises the module's LZMAError for the decoder's errors and for the client's own findings."""
    kind = "raw" if fmt == FORMAT_RAW else container_of(blob)
    result, parts, rest = Decoded(), [], blob
    while True:
        decomp = mod.LZMADecompressor(fmt) if filters is None else mod.LZMADecompressor(fmt, filters=filters)
        payload, rest = decode_stream(mod, decomp, rest, feed)
        parts.append(payload)
        result.checks.append(decomp.check)
        if kind == "xz":
            stripped = rest.lstrip(b"\0")
            if (len(rest) - len(stripped)) % 4:
                raise mod.LZMAError(BAD_PADDING)
            rest, fmt = stripped, FORMAT_XZ
            if not rest:
                break
        elif kind == "lzip":
            if not rest.startswith(LZIP_MAGIC):
                break
        elif rest:
            raise mod.LZMAError(TRAILING)
        else:
            break
    result.payload = b"".join(parts)
    return result
