"""Helpers shared by the stream types: status translation, the output buffer and the allocator bridge."""
import random

import pytest

from support.coders import LIBRARY_MESSAGES

# liblzma status -> LZMAError message; None marks the success-like statuses.
STATUS_MESSAGES = {
    0: None,  # LZMA_OK
    1: None,  # LZMA_STREAM_END
    2: None,  # LZMA_NO_CHECK
    4: None,  # LZMA_GET_CHECK
    **LIBRARY_MESSAGES,
    12: "Unrecognized error from liblzma: 12",
    13: "Unrecognized error from liblzma: 13",
    0x7FFFFFFF: "Unrecognized error from liblzma: 2147483647",
    0x80000000: "Unrecognized error from liblzma: -2147483648",
    0xFFFFFFFF: "Unrecognized error from liblzma: -1",
}


@pytest.mark.parametrize("status, message", sorted(STATUS_MESSAGES.items()))
def test_status_translation(testhooks, status, message):
    if message is None:
        # A pending exception here would surface as SystemError from the hook.
        assert testhooks.catch_lzma_error(status) == 0
        return
    with pytest.raises(testhooks.LZMAError) as info:
        testhooks.catch_lzma_error(status)
    assert type(info.value) is testhooks.LZMAError
    assert info.value.args == (message,)


def test_out_of_memory_status_is_memory_error(testhooks):
    with pytest.raises(MemoryError) as info:
        testhooks.catch_lzma_error(5)
    assert type(info.value) is MemoryError
    assert not isinstance(info.value, testhooks.LZMAError)


# Output sizes at the edges of the output buffer: the first object (8192 bytes), the first raw block
# behind it (32 KiB), the largest block (1 MiB) and the move into one growing object (at 4 MiB).
FIRST, BLOCK = 8192, 32 << 10
EDGES = [0, 1, FIRST - 1, FIRST, FIRST + 1, FIRST + BLOCK - 1, FIRST + BLOCK, FIRST + BLOCK + 1,
         (4 << 20) - 1, 4 << 20, (4 << 20) + 1, (6 << 20) + 17, 13 << 20]


def payload(size):
    """`size` bytes that liblzma codes quickly: one random 4 KiB unit, repeated."""
    unit = random.Random(size).randbytes(4096)
    return (unit * (size // len(unit) + 1))[:size]


@pytest.mark.parametrize("size", EDGES)
def test_output_edges_decompress(lzma_mod, size):
    data = payload(size)
    c = lzma_mod.LZMACompressor(preset=0)
    stream = c.compress(data) + c.flush()
    assert lzma_mod.LZMADecompressor().decompress(stream) == data
    # Under a limit that falls on each edge, and one byte short of it.
    for limit in {max(size, 1), max(size - 1, 1), FIRST + BLOCK}:
        d = lzma_mod.LZMADecompressor()
        out = [d.decompress(stream, limit)]
        while not d.eof:
            out.append(d.decompress(b"", limit))
        assert all(len(o) == limit for o in out[:-2]) and all(len(o) <= limit for o in out)
        assert b"".join(out) == data


@pytest.mark.parametrize("size", [1, FIRST + BLOCK, 6 << 20])
def test_output_edges_compress(lzma_mod, size):
    data = random.Random(size).randbytes(size)  # incompressible: one call's output is about its size
    c = lzma_mod.LZMACompressor(preset=0)
    out = c.compress(data)
    assert len(out) >= size - (1 << 20)  # the encoder holds back at most a block's worth
    assert lzma_mod.LZMADecompressor().decompress(out + c.flush()) == data


@pytest.mark.parametrize("items, size, returned_null", [
    (2**62, 2, True),  # count x size exceeds the largest signed machine word
    (2**63, 1, True),
    (2**64 - 1, 2**64 - 1, True),
    (2**62 - 1, 2, True),  # fits the word, but no allocator has that much
    (3, 0, False),  # element size 0: a 0-byte request, whatever the count
    (2**64 - 1, 0, False),
    (0, 8, False),
    (16, 8, False),
])
def test_allocator_bridge(testhooks, items, size, returned_null):
    assert testhooks.malloc_probe(items, size) == (returned_null, False)
