"""The wide build's LZMADecompressor.decompress_to_fault(): what the decoder made before it refused damaged data is
returned, and the refusal (decompress()'s own exception) comes from the next call, with one thread and with
several; a call that made nothing raises at once; the stream cannot go on after the refusal."""
import re

import pytest

from pylzma_native import _lzma_wide
from support.coders import DECOMPRESSOR_FAILED
from support.samples import made_up_words

DATA = made_up_words(200 * 1024, seed=25)
CORRUPT = "Corrupt input data"
BLOCK = 64 * 1024


def exactly(text):
    return "^%s$" % re.escape(text)


def _varint(blob, at):
    value = shift = 0
    while True:
        byte = blob[at]
        value |= (byte & 0x7F) << shift
        at += 1
        if byte < 0x80:
            return value, at
        shift += 7


def block_checks(blob):
    """Where each block's CRC64 lies in a one-stream .xz file, with the size of the data up to that block's end."""
    index = len(blob) - 12 - (int.from_bytes(blob[-8:-4], "little") + 1) * 4
    count, at = _varint(blob, index + 1)
    start, ends, found = 12, 0, []
    for _ in range(count):
        unpadded, at = _varint(blob, at)
        size, at = _varint(blob, at)
        ends += size
        found.append((start + unpadded - 8, ends))
        start += (unpadded + 3) & ~3
    return found


@pytest.fixture(scope="module")
def blocks(xz):
    """DATA in blocks of 64 KiB whose headers carry their sizes, as threads decode them side by side."""
    blob = xz.ok(["-c", "-6", "-T2", "--block-size=%d" % BLOCK], DATA)
    assert len(block_checks(blob)) == len(DATA) // BLOCK + 1
    return blob


def damaged(blob, at):
    bad = bytearray(blob)
    bad[at] ^= 0x20
    return bytes(bad)


def refusal(data, **kwargs):
    """What decompress() raises for `data`, given whole."""
    with pytest.raises(Exception) as caught:
        _lzma_wide.LZMADecompressor(**kwargs).decompress(data)
    return caught.value


def to_fault(decoder, data, max_length):
    """Every piece decompress_to_fault() returns for `data` until it raises; (the pieces' bytes, the exception)."""
    out = []
    with pytest.raises(Exception) as caught:
        while True:
            out.append(decoder.decompress_to_fault(data if not out else b"", max_length))
    return b"".join(out), caught.value


@pytest.mark.parametrize("threads", [1, 2, 4])
@pytest.mark.parametrize("max_length", [-1, 5000, 1 << 20])
@pytest.mark.parametrize("block", [0, 2, -1])
def test_output_before_a_wrong_check(blocks, threads, max_length, block):
    """A block with a wrong check: the data up to that block's end comes out, then decompress()'s error."""
    check_at, end = block_checks(blocks)[block]
    bad = damaged(blocks, check_at + 2)
    expected = refusal(bad, threads=threads)
    decoder = _lzma_wide.LZMADecompressor(threads=threads)
    out, error = to_fault(decoder, bad, max_length)
    assert out == DATA[:end]
    assert (type(error), str(error)) == (type(expected), str(expected)) == (_lzma_wide.LZMAError, CORRUPT)
    with pytest.raises(_lzma_wide.LZMAError, match=exactly(DECOMPRESSOR_FAILED)):
        decoder.decompress_to_fault(b"", max_length)


@pytest.mark.parametrize("threads", [1, 2])
def test_kept_fault_takes_no_input(blocks, threads):
    """After the output, the decoder wants no input: the next call raises, keeps none of its data, and after that
    the stream is failed (decompress() says so too) until __init__() starts a new one."""
    check_at, end = block_checks(blocks)[1]
    decoder = _lzma_wide.LZMADecompressor(threads=threads)
    assert decoder.decompress_to_fault(damaged(blocks, check_at)) == DATA[:end]
    assert (decoder.needs_input, decoder.eof) == (False, False)
    with pytest.raises(_lzma_wide.LZMAError, match=exactly(CORRUPT)):
        decoder.decompress(b"more input")
    assert decoder.unused_data == b""
    for call in (decoder.decompress, decoder.decompress_to_fault):
        with pytest.raises(_lzma_wide.LZMAError, match=exactly(DECOMPRESSOR_FAILED)):
            call(b"")
    decoder.__init__(threads=threads)
    assert decoder.decompress_to_fault(blocks) == DATA and decoder.eof


@pytest.mark.parametrize("head, kwargs", [
    (None, {"format": _lzma_wide.FORMAT_XZ}),
    (None, {"format": _lzma_wide.FORMAT_XZ, "threads": 2}),
    (11, {}),  # the stream header's CRC32
    (11, {"threads": 2}),
], ids=["not-xz", "not-xz-threads", "header", "header-threads"])
def test_fault_before_any_output_raises_at_once(blocks, head, kwargs):
    bad = b"not compressed at all" if head is None else damaged(blocks, head)
    expected = refusal(bad, **kwargs)
    decoder = _lzma_wide.LZMADecompressor(**kwargs)
    with pytest.raises(type(expected)) as caught:
        decoder.decompress_to_fault(bad)
    assert str(caught.value) == str(expected)
    with pytest.raises(_lzma_wide.LZMAError, match=exactly(DECOMPRESSOR_FAILED)):
        decoder.decompress_to_fault(b"")


@pytest.mark.parametrize("threads", [1, 2])
def test_good_input_as_decompress(xz, blocks, threads):
    """Without damage it is decompress(): pieces within max_length, needs_input, the end and what follows it."""
    decoder = _lzma_wide.LZMADecompressor(threads=threads)
    out = []
    data = blocks + b"after"
    while not decoder.eof:
        piece = decoder.decompress_to_fault(data, 70_000)
        data = b""
        assert len(piece) <= 70_000
        out.append(piece)
        if decoder.needs_input:
            break
    assert (b"".join(out), decoder.eof, decoder.unused_data) == (DATA, True, b"after")
    with pytest.raises(EOFError, match=exactly("Already at end of stream")):
        decoder.decompress_to_fault(b"")
    alone = xz.ok(["-c", "-F", "lzma", "-0"], DATA[:5000])
    assert _lzma_wide.LZMADecompressor().decompress_to_fault(alone) == DATA[:5000]


@pytest.mark.parametrize("args, error", [
    ((), TypeError), ((b"data", 1, 2), TypeError), ((bytearray(b"x"), 1.5), TypeError), (("text",), TypeError),
    ((b"x", "1"), TypeError), ((memoryview(b"abcd")[::2],), BufferError),
], ids=["none", "three", "float", "str", "str-limit", "strided"])
def test_argument_errors(args, error):
    """decompress()'s refusals, for positional arguments."""
    for call in (_lzma_wide.LZMADecompressor().decompress, _lzma_wide.LZMADecompressor().decompress_to_fault):
        with pytest.raises(error):
            call(*args)


def test_positional_only():
    with pytest.raises(TypeError):
        _lzma_wide.LZMADecompressor().decompress_to_fault(data=b"")


def test_uninitialised_object():
    decoder = _lzma_wide.LZMADecompressor.__new__(_lzma_wide.LZMADecompressor)
    with pytest.raises(ValueError, match=exactly("LZMADecompressor object is not initialized")):
        decoder.decompress_to_fault(b"")


def test_only_the_wide_build_has_it(lzma_mod):
    assert not hasattr(lzma_mod.LZMADecompressor, "decompress_to_fault")
