"""Random access a block at a time: BlockReader's reads checked byte for byte against the data of files that xz -T,
xz --block-list, our writer and appending made; damage found at the block where it sits; and the BlockDecoder of
the _block_decoder module on its own."""
import io
import random
import threading

import pytest

import pylzma_native as lz
from pylzma_native._block_decoder import BlockDecoder
from pylzma_native._blocks import BlockReader
from support import indexed

CORRUPT = "Corrupt input data"
TRUNCATED = "Compressed data ended before the end-of-stream marker was reached"


@pytest.fixture(scope="session")
def files(xz):
    return indexed.build(xz)


def _opened(kind, blob, tmp_path):
    if kind == "bytesio":
        return io.BytesIO(blob)
    path = tmp_path / "f.xz"
    path.write_bytes(blob)
    return open(path, "rb", buffering=0 if kind == "raw-file" else -1)


@pytest.mark.parametrize("kind", ["bytesio", "buffered-file", "raw-file"])
@pytest.mark.parametrize("name", sorted(indexed.LAYOUTS))
def test_random_reads_give_the_data(files, tmp_path, name, kind):
    blob, data = files[name]
    rng = random.Random(name)
    with _opened(kind, blob, tmp_path) as f:
        reader = BlockReader(f)
        assert reader.size == len(data)
        edges = [b.uncompressed_offset + d for b in reader.index.blocks() for d in (-1, 0, 1)]
        positions = [max(p, 0) for p in edges + [len(data) + d for d in (-1, 0, 1, 1000)]]
        positions += [rng.randrange(len(data) + 1) for _ in range(60)]
        rng.shuffle(positions)
        for position in positions:
            size = rng.choice([0, 1, 4096, 70_000, 300_000])
            assert reader.read_at(position, size) == data[position:position + size], (position, size)


@pytest.mark.parametrize("name", ["xz-threads", "appended-with-padding", "empty-blocks"])
def test_reading_on_into_buffers_and_in_pieces(files, name):
    blob, data = files[name]
    reader = BlockReader(io.BytesIO(blob), lz.read_index(io.BytesIO(blob)))
    buffer = bytearray(50_000)
    position = 0
    while True:  # each read goes on where the last one ended
        done = reader.readinto_at(position, buffer)
        assert bytes(buffer[:done]) == data[position:position + done]
        if done < len(buffer):
            break
        position += done
    assert position + done == len(data)
    for start, piece_size in [(0, 1 << 16), (12_345, 1000), (len(data) // 2, 7)]:
        pieces = list(reader.pieces(start, piece_size))
        assert b"".join(pieces) == data[start:] and all(0 < len(p) <= piece_size for p in pieces)


def _damaged_at(blob, block, where):
    """`blob` with one bit flipped in `block`: in its header, in the middle of its data, or in its check."""
    at = {"header": block.compressed_offset + 1, "data": block.compressed_offset + block.total_size // 2,
          "check": block.compressed_offset + block.unpadded_size - 1}[where]
    return blob[:at] + bytes([blob[at] ^ 0x10]) + blob[at + 1:]


@pytest.mark.parametrize("where", ["header", "data", "check"])
def test_a_damaged_block_fails_where_it_sits(files, where):
    blob, data = files["ours-threads"]
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    bad = blocks[3]
    reader = BlockReader(io.BytesIO(_damaged_at(blob, bad, where)))
    # The same reader reads on after the failure, and fails alike where it reads the damaged block again.
    for block in blocks[:3] + [bad] + blocks[4:] + [bad] + blocks[:1]:
        offset, size = block.uncompressed_offset, block.uncompressed_size
        if block is bad:
            with pytest.raises(lz.LZMAError) as caught:
                reader.read_at(offset, size)
            assert str(caught.value) == CORRUPT
        else:
            assert reader.read_at(offset, size) == data[offset:offset + size]


@pytest.mark.parametrize("change", [-1, 1], ids=["smaller", "larger"])
def test_an_index_that_lies_about_a_block_fails_at_that_block(change):
    data = indexed.DATA[:100_000]
    blocks = indexed.blocks_of(lz.compress(data, check=lz.CHECK_CRC64, block_size=25_000))
    raw, unpadded, size = blocks[1]
    blob = indexed.stream(lz.CHECK_CRC64, [blocks[0], (raw, unpadded, size + change), *blocks[2:]])
    reader = BlockReader(io.BytesIO(blob))
    assert reader.read_at(0, 25_000) == data[:25_000]
    with pytest.raises(lz.LZMAError) as caught:
        reader.read_at(25_000, 25_000 + change)
    assert str(caught.value) == CORRUPT
    assert reader.read_at(50_000 + change, 1000) == data[50_000:51_000]


def test_a_file_shorter_than_its_index():
    blob = lz.compress(indexed.DATA[:100_000], block_size=25_000)
    reader = BlockReader(io.BytesIO(blob[:len(blob) // 2]), lz.read_index(io.BytesIO(blob)))
    assert reader.read_at(0, 1000) == indexed.DATA[:1000]
    with pytest.raises(lz.LZMAError) as caught:
        reader.read_at(99_000, 1000)
    assert str(caught.value) == TRUNCATED


def test_memory_limit_refuses_blocks_whose_filters_need_more():
    blob = lz.compress(indexed.DATA[:10_000], preset=6)
    with pytest.raises(lz.LZMAError) as caught:
        BlockReader(io.BytesIO(blob), memlimit=1 << 20).read_at(0, 10)
    assert str(caught.value) == "Memory usage limit exceeded"
    assert BlockReader(io.BytesIO(blob), memlimit=1 << 30).read_at(0, 10) == indexed.DATA[:10]


@pytest.mark.parametrize("call, error, text", [
    (lambda r: r.read_at(-1, 10), ValueError, "position must not be negative, not -1"),
    (lambda r: r.read_at(0, -1), ValueError, "size must not be negative, not -1"),
    (lambda r: next(r.pieces(0, 0)), ValueError, "piece_size must be positive, not 0"),
])
def test_reader_arguments(call, error, text):
    reader = BlockReader(io.BytesIO(lz.compress(b"data")))
    with pytest.raises(error) as caught:
        call(reader)
    assert str(caught.value) == text


def test_sources_that_cannot_seek_are_refused():
    class Unseekable(io.RawIOBase):
        def readable(self):
            return True

    with pytest.raises(io.UnsupportedOperation) as caught:
        BlockReader(Unseekable())
    assert str(caught.value) == "Random access needs a file that can seek"


# -- the decoder of one block

def _one_block(check=lz.CHECK_CRC64, size=20_000, *, sizes_in_header=False):
    """(block bytes with padding, unpadded size, data) of a one-block stream; a block_size makes liblzma write the
    block's sizes into its header."""
    data = indexed.DATA[:size]
    [(raw, unpadded, _)] = indexed.blocks_of(lz.compress(data, check=check, block_size=size if sizes_in_header else 0))
    return raw, unpadded, data


def _decode_all(decoder, data, max_length=1 << 20):
    out = [decoder.decompress(data, max_length)]
    while not decoder.eof:
        out.append(decoder.decompress(b"", max_length))
    return b"".join(out)


@pytest.mark.parametrize("check", [lz.CHECK_NONE, lz.CHECK_CRC32, lz.CHECK_CRC64, lz.CHECK_SHA256])
@pytest.mark.parametrize("piece, max_length", [(1 << 20, 1 << 20), (1, 1), (7, 100), (5000, 4096)])
def test_a_block_decoded_in_pieces(check, piece, max_length):
    raw, unpadded, data = _one_block(check)
    decoder = BlockDecoder(raw, check, unpadded, len(data))
    rest = raw[decoder.header_size:]
    starts = iter(range(0, len(rest), piece))
    out = []
    while not decoder.eof:  # input only when the decoder asks for it
        if decoder.needs_input:
            at = next(starts)
            got = decoder.decompress(rest[at:at + piece], max_length)
        else:
            got = decoder.decompress(b"", max_length)
            assert got or decoder.needs_input or decoder.eof
        assert len(got) <= max_length
        out.append(got)
    assert next(starts, None) is None
    assert b"".join(out) == data and decoder.unused_data == b"" and not decoder.needs_input
    with pytest.raises(EOFError) as caught:
        decoder.decompress(b"", 1)
    assert str(caught.value) == "Already at end of block"


def test_no_room_keeps_the_input():
    raw, unpadded, data = _one_block()
    decoder = BlockDecoder(raw, lz.CHECK_CRC64, unpadded, len(data))
    rest = raw[decoder.header_size:]
    assert [decoder.decompress(rest[at:at + 100], 0) for at in range(0, len(rest), 100)] == [b""] * (-(-len(rest) // 100))
    assert not decoder.needs_input and not decoder.eof
    assert _decode_all(decoder, b"", 1000) == data


def test_input_after_the_block_is_unused_data():
    raw, unpadded, data = _one_block()
    decoder = BlockDecoder(raw, lz.CHECK_CRC64, unpadded, len(data))
    assert _decode_all(decoder, raw[decoder.header_size:] + b"after") == data
    assert decoder.unused_data == b"after"


def test_decompress_into_a_buffer():
    raw, unpadded, data = _one_block()
    decoder = BlockDecoder(memoryview(raw), lz.CHECK_CRC64, unpadded, len(data))
    buffer = bytearray(3000)
    out, given = [], bytearray(raw[decoder.header_size:])
    while not decoder.eof:
        n = decoder.decompress_into(given, buffer)
        given = b""
        out.append(bytes(buffer[:n]))
    assert b"".join(out) == data


def _header_zero(raw):
    return b"\0" + raw[1:]


# Header bytes, unpadded and uncompressed size given in place of the block's own (its header with or without the
# sizes in it), and when the refusal comes: when the decoder is made, or at the end of the block.
REFUSED = {
    "unpadded-larger": (False, lambda r, u, n: (r, u + 4, n), "end"),
    "unpadded-larger-than-the-header-says": (True, lambda r, u, n: (r, u + 4, n), "set-up"),
    "unpadded-too-small": (False, lambda r, u, n: (r, 5, n), "set-up"),
    "uncompressed-larger": (False, lambda r, u, n: (r, u, n + 1), "end"),
    "uncompressed-smaller": (False, lambda r, u, n: (r, u, n - 1), "end"),
    "uncompressed-other-than-the-header-says": (True, lambda r, u, n: (r, u, n - 1), "set-up"),
    "header-cut-short": (False, lambda r, u, n: (r[:5], u, n), "set-up"),
    "index-indicator-for-a-header": (False, lambda r, u, n: (_header_zero(r), u, n), "set-up"),
    "no-header": (False, lambda r, u, n: (b"", u, n), "set-up"),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_what_the_header_and_the_index_disagree_on(name):
    sizes_in_header, change, when = REFUSED[name]
    raw, unpadded, data = _one_block(sizes_in_header=sizes_in_header)
    header, unpadded, size = change(raw, unpadded, len(data))
    if when == "set-up":
        with pytest.raises(lz.LZMAError) as caught:
            BlockDecoder(header, lz.CHECK_CRC64, unpadded, size)
        assert str(caught.value) == CORRUPT
        return
    decoder = BlockDecoder(header, lz.CHECK_CRC64, unpadded, size)
    with pytest.raises(lz.LZMAError) as caught:
        _decode_all(decoder, raw[decoder.header_size:])
    assert str(caught.value) == CORRUPT
    with pytest.raises(lz.LZMAError) as caught:
        decoder.decompress(b"", 10)
    assert str(caught.value) == "BlockDecoder cannot go on after an earlier error; make a new one for the block"


@pytest.mark.parametrize("kwargs, error, text", [
    ({"check": 16}, ValueError, "check must be a check id from 0 to 15, not 16"),
    ({"check": -1}, ValueError, "check must be a check id from 0 to 15, not -1"),
    ({"unpadded_size": -1}, ValueError, "unpadded_size must be an integer from 0 to 9223372036854775807"),
    ({"uncompressed_size": 2 ** 63}, ValueError, "uncompressed_size must be an integer from 0 to 9223372036854775807"),
    ({"memlimit": -1}, ValueError, "memlimit must be an integer from 0 to 18446744073709551615"),
    ({"memlimit": 1000}, lz.LZMAError, "Memory usage limit exceeded"),
    ({"unpadded_size": 1.5}, TypeError, None),
    ({"header": "text"}, TypeError, None),
])
def test_decoder_arguments(kwargs, error, text):
    raw, unpadded, data = _one_block()
    given = {"header": raw, "check": lz.CHECK_CRC64, "unpadded_size": unpadded, "uncompressed_size": len(data),
             **kwargs}
    with pytest.raises(error) as caught:
        BlockDecoder(**given)
    assert text is None or str(caught.value) == text


@pytest.mark.parametrize("args, error", [((b"",), TypeError), ((b"", -1), ValueError), (("text", 10), TypeError),
                                         ((b"", 1.0), TypeError)])
def test_decompress_arguments(args, error):
    raw, unpadded, data = _one_block()
    decoder = BlockDecoder(raw, lz.CHECK_CRC64, unpadded, len(data))
    with pytest.raises(error):
        decoder.decompress(*args)


def test_one_decoder_called_from_several_threads_loses_nothing():
    raw, unpadded, data = _one_block(size=600_000)
    decoder = BlockDecoder(raw, lz.CHECK_CRC64, unpadded, len(data))
    assert decoder.decompress(raw[decoder.header_size:], 0) == b""  # the input is kept; threads take the output
    taken = []

    def take():
        while True:
            try:
                piece = decoder.decompress(b"", 997)
            except EOFError:
                return
            taken.append(len(piece))

    threads = [threading.Thread(target=take) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert decoder.eof and sum(taken) == len(data)


def test_readers_in_threads_at_once(files):
    blob, data = files["xz-threads"]
    index = lz.read_index(io.BytesIO(blob))
    failures = []

    def read(seed):
        rng = random.Random(seed)
        reader = BlockReader(io.BytesIO(blob), index)
        for _ in range(20):
            position = rng.randrange(len(data))
            if reader.read_at(position, 5000) != data[position:position + 5000]:
                failures.append(position)

    threads = [threading.Thread(target=read, args=(seed,)) for seed in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
