"""Fuzz targets of random access: the index reader on .xz files made from the input and damaged where it says (or
on its bytes as they are), and block reads at the positions it picks, checked against the data the file holds."""
import io

from arguments import CHECKS
from subject import lz, m
from pylzma_native import _index
from pylzma_native._blocks import BlockReader

LZMAError = m.LZMAError
PLAIN_LIMIT = 4096  # bytes of data in one stream
BLOCK_SIZES = [0, 64, 300, 1000, 4096]
PADDINGS = [0, 0, 4, 8, 12, 3]
# The refusals of the index reader (a damaged file may meet any of them).
INDEX_TEXTS = {_index.EMPTY, _index.TOO_SMALL, _index.NOT_XZ, _index.BAD_PADDING, _index.BAD_HEADER,
               _index.BAD_FOOTER, _index.BAD_INDEX, _index.BAD_FLAGS, _index.TOO_MANY_BLOCKS}
SIZES = [0, 1, 7, 100, 4096, 5000, 1 << 20]


def encode_file_case(target, streams, damage=b"\0", ops=b""):
    """Bytes of a case of target 12 or 13 on a file: streams are (data, check index, block size index, padding
    index); `damage` and `ops` the bytes that damage() and the reads take."""
    head = bytes([target]) + (b"\1" if target == 12 else b"") + bytes([len(streams) - 1])
    body = b"".join(len(d).to_bytes(2, "little") + d + bytes([c, b, p]) for d, c, b, p in streams)
    return head + body + damage + ops


def gen_file(r):
    """(file, data, padded) of one to three streams of the input's bytes in blocks of a size it picks, with stream
    padding (not always a multiple of four: `padded` tells whether every padding is one)."""
    parts, data, padded = [], [], True
    for _ in range(1 + r.byte() % 3):
        plain = r.take(r.number(2) % (PLAIN_LIMIT + 1))
        check, block_size, padding = r.pick(CHECKS), r.pick(BLOCK_SIZES), r.pick(PADDINGS)
        stream = lz.compress(plain, check=check, preset=0, block_size=block_size)
        padded = padded and padding % 4 == 0
        parts += [stream, b"\0" * padding]
        data.append(plain)
    return b"".join(parts), b"".join(data), padded


def damage(r, blob, spans):
    """`blob` with bytes changed where the input says, inside one of `spans` ((start, end) offsets); the span hit
    (None when nothing was changed)."""
    count = r.byte() % 4
    if not count or not spans:
        return blob, None
    start, end = r.pick(spans)
    changed = bytearray(blob)
    for _ in range(count):
        at = start + r.number(2) % max(1, end - start)
        if at < len(changed):
            changed[at] ^= r.byte() or 1
    return bytes(changed), (start, end)


def check_layout(index, blob):
    """The streams tile the file from its start to its end, and the blocks their streams, in both offsets."""
    assert index.start == 0 and index.compressed_size == len(blob)
    offset = uncompressed = 0
    number = 1
    for position, stream in enumerate(index.streams, 1):
        assert (stream.number, stream.compressed_offset, stream.uncompressed_offset, stream.first_block) == \
            (position, offset, uncompressed, number)
        block_offset = offset + 12
        for block in stream.blocks():
            assert (block.number, block.stream, block.check) == (number, position, stream.check)
            assert (block.compressed_offset, block.uncompressed_offset) == (block_offset, uncompressed)
            assert index.block(number) == block
            if block.uncompressed_size:
                assert index.find_block(uncompressed) == block == index.find_block(block.uncompressed_end - 1)
            block_offset += block.total_size
            uncompressed += block.uncompressed_size
            number += 1
        assert block_offset + 12 + 8 <= offset + stream.compressed_size and stream.padding % 4 == 0
        offset += stream.compressed_size + stream.padding
    assert (offset, index.uncompressed_size, index.block_count) == (len(blob), uncompressed, number - 1)
    assert index.find_block(uncompressed) is None


def _decoded(blob):
    try:
        return lz.decompress(blob, lz.FORMAT_XZ)
    except LZMAError:
        return None


# Target 12: read_index on a file made from the input, damaged in its headers, indexes and footers, or on bytes.

def fuzz_index(r):
    if r.byte() % 4 == 0:
        blob, data = r.rest(), None
    else:
        blob, data, padded = gen_file(r)
        if padded:
            tails = [(max(0, s.compressed_offset + s.compressed_size - 64), s.compressed_offset + s.compressed_size)
                     for s in lz.read_index(io.BytesIO(blob)).streams]
            blob, hit = damage(r, blob, tails + [(0, 12)])
            data = data if hit is None else None
        else:
            data = None  # stream padding that is no multiple of four: no .xz file
    try:
        index = lz.read_index(io.BytesIO(blob))
    except LZMAError as exc:
        assert str(exc) in INDEX_TEXTS, exc
        assert data is None and _decoded(blob) is None, "a file that decodes has an index that reads"
        return
    check_layout(index, blob)
    decoded = _decoded(blob) if data is None else data
    if decoded is not None:
        assert index.uncompressed_size == len(decoded)


# Target 13: block reads at positions the input picks, against the data; damage inside one block stays there.

def fuzz_block_reads(r):
    blob, data, padded = gen_file(r)
    if not padded:
        return
    index = lz.read_index(io.BytesIO(blob))
    blocks = list(index.blocks())
    blob, hit = damage(r, blob, [(b.compressed_offset, b.compressed_offset + b.total_size) for b in blocks])
    spoilt = None  # the data of the damaged block
    if hit is not None:
        block = next(b for b in blocks if b.compressed_offset == hit[0])
        spoilt = (block.uncompressed_offset, block.uncompressed_end)
    reader = BlockReader(io.BytesIO(blob), index)
    edges = [b.uncompressed_offset for b in blocks] + [len(data)]
    for _ in range(r.byte() % 12):
        kind = r.byte() % 3
        position = max(0, r.pick(edges) + r.pick([0, 0, 1, -1, 100])) if r.byte() % 2 else r.number(2)
        size = r.pick(SIZES)
        want = data[position:position + size]
        extent = 4 * max(size, 1) if kind == 2 else max(size, 1)
        touched = spoilt is not None and position < spoilt[1] and position + extent > spoilt[0]
        try:
            if kind == 0:
                got = reader.read_at(position, size)
            elif kind == 1:
                buffer = bytearray(size)
                got = bytes(buffer[:reader.readinto_at(position, buffer)])
            else:
                pieces = [piece for _, piece in zip(range(4), reader.pieces(position, max(size, 1)))]
                assert all(0 < len(piece) <= max(size, 1) for piece in pieces)
                assert bool(pieces) == (position < len(data))
                got = b"".join(pieces)
                want = data[position:position + len(got)]
        except LZMAError:
            assert touched, "a read outside the damaged block failed"
            continue
        assert got == want or (touched and len(got) == len(want)), (position, size)


# Target 14: LZMAFile over such a file, seeks of every kind and reads where the input says, against the data.

WHENCES = [io.SEEK_SET, io.SEEK_CUR, io.SEEK_END]


def fuzz_file_seeks(r):
    blob, data, padded = gen_file(r)
    if not padded:
        return
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    blob, hit = damage(r, blob, [(b.compressed_offset, b.compressed_offset + b.total_size) for b in blocks])
    f = lz.LZMAFile(io.BytesIO(blob))
    position = 0
    edges = [b.uncompressed_offset for b in blocks] + [len(data)]
    for _ in range(r.byte() % 12):
        whence = r.pick(WHENCES)
        offset = r.pick(edges) + r.pick([0, 0, 1, -1, 100, -100]) if r.byte() % 2 else r.number(2) - 1000
        base = {io.SEEK_SET: 0, io.SEEK_CUR: position, io.SEEK_END: len(data)}[whence]
        want_at = min(max(0, offset + base), len(data))
        kind, size = r.byte() % 3, r.pick(SIZES[:-1])
        try:
            assert f.seek(offset, whence) == want_at == f.tell(), (offset, whence)
            position = want_at
            if kind == 0:
                got = f.read(size)
            elif kind == 1:
                got = f.readline(size)
            else:
                buffer = bytearray(size)
                got = bytes(buffer[:f.readinto(buffer)])
        except LZMAError:
            assert hit is not None, "an undamaged file failed"
            f.close()
            f = lz.LZMAFile(io.BytesIO(blob))  # a fresh reader, as a caller goes on after a failure
            position = 0
            continue
        want = data[position:position + size]
        if kind == 1 and b"\n" in want:
            want = want[:want.index(b"\n") + 1]
        assert hit is not None or got == want, (position, kind, size)
        assert len(got) == len(want)
        position += len(got)
        assert f.tell() == position
    f.close()
