"""Helpers shared by the stream types: status translation, output growth and the allocator bridge."""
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


@pytest.mark.parametrize("start, max_length, steps, sizes", [
    (8192, -1, 4, [9222, 10380, 11683, 13149]),
    (0, -1, 3, [6, 12, 19]),
    (8192, 0, 1, [9222]),
    (8192, -2**63, 1, [9222]),
    (8192, 9000, 2, [9000, 9000]),
    (8192, 9222, 2, [9222, 9222]),
    (8192, 10000, 2, [9222, 10000]),
    (1, 1, 1, [1]),
    (7, -1, 2, [13, 20]),
])
def test_grow_buffer_sequence(testhooks, start, max_length, steps, sizes):
    assert testhooks.grow_sequence(start, max_length, steps) == sizes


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
