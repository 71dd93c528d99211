"""_lzma_wide's compressor methods that end a block, sync-flush and change the chain at a block start: what they
make decodes, the blocks and chains show in xz's listing, and the calls in a state that cannot take them are
refused with the stream left as it was."""
import pytest

from pylzma_native import _lzma, _lzma_wide
from pylzma_native import LZMADecompressor, LZMAError

from support.samples import made_up_words

W = _lzma_wide
PIECES = [made_up_words(40_000, seed=n) for n in range(3)]
LZMA2 = {"id": W.FILTER_LZMA2, "preset": 1}
DELTA_LZMA2 = [{"id": W.FILTER_DELTA, "dist": 2}, {"id": W.FILTER_LZMA2, "preset": 0}]


@pytest.mark.parametrize("kwargs", [{}, {"threads": 2}, {"block_size": 1 << 20}, {"check": W.CHECK_SHA256}],
                         ids=str)
def test_end_block_makes_a_block_per_piece(xz, kwargs):
    comp = W.LZMACompressor(**kwargs)
    out = comp.end_block()  # nothing given yet: no empty block
    for piece in PIECES:
        out += comp.compress(piece) + comp.end_block() + comp.end_block()
    out += comp.flush()
    assert xz.describe(out)["blocks"] == len(PIECES)
    assert xz.ok(["-dc"], out) == b"".join(PIECES)


@pytest.mark.parametrize("kwargs", [{}, {"format": W.FORMAT_RAW, "filters": DELTA_LZMA2},
                                    {"filters": [LZMA2]}], ids=str)
def test_sync_flush_makes_the_input_so_far_decodable(kwargs):
    comp = W.LZMACompressor(**kwargs)
    decoder = LZMADecompressor(**({"format": W.FORMAT_RAW, "filters": kwargs["filters"]}
                                  if kwargs.get("format") == W.FORMAT_RAW else {}))
    given = b""
    for piece in PIECES:
        given += piece
        assert decoder.decompress(comp.compress(piece) + comp.sync_flush()) == given[len(given) - len(piece):]
    assert decoder.decompress(comp.flush()) == b""
    assert decoder.eof or kwargs.get("format") == W.FORMAT_RAW


@pytest.mark.parametrize("threads", [1, 2])
def test_change_filters_codes_the_next_blocks_with_the_chain(xz, threads):
    comp = W.LZMACompressor(threads=threads)
    out = comp.compress(PIECES[0]) + comp.end_block()
    comp.change_filters(DELTA_LZMA2)
    out += comp.compress(PIECES[1]) + comp.end_block()
    comp.change_filters([LZMA2])
    out += comp.compress(PIECES[2]) + comp.flush()
    chains = xz.describe(out)["chains"]
    assert len(chains) == 3 and chains[1].startswith("--delta=dist=2 --lzma2") and chains[0] != chains[2]
    assert xz.ok(["-dc"], out) == b"".join(PIECES)


X86_LZMA2 = [{"id": W.FILTER_X86}, LZMA2]
END_NEEDS_XZ = "end_block() needs a FORMAT_XZ compressor"
SYNC_NEEDS = ("sync_flush() needs a single-threaded FORMAT_XZ or FORMAT_RAW compressor whose filters are LZMA2 and "
              "delta only")
CHANGE_NEEDS_XZ = "change_filters() needs a FORMAT_XZ compressor"
MID_BLOCK = "change_filters() needs a block start: call end_block() first"


@pytest.mark.parametrize("kwargs, call, message", [
    ({"format": W.FORMAT_ALONE}, "end_block", END_NEEDS_XZ),
    ({"format": W.FORMAT_RAW, "filters": [LZMA2]}, "end_block", END_NEEDS_XZ),
    ({"format": W.FORMAT_ALONE}, "sync_flush", SYNC_NEEDS), ({"threads": 2}, "sync_flush", SYNC_NEEDS),
    ({"block_size": 1 << 16}, "sync_flush", SYNC_NEEDS), ({"filters": X86_LZMA2}, "sync_flush", SYNC_NEEDS),
    ({"format": W.FORMAT_RAW, "filters": X86_LZMA2}, "sync_flush", SYNC_NEEDS),
    ({"format": W.FORMAT_RAW, "filters": [LZMA2]}, "change_filters", CHANGE_NEEDS_XZ),
    ({}, "change_filters", MID_BLOCK), ({"threads": 2}, "change_filters", MID_BLOCK),
], ids=str)
def test_refusals_leave_the_stream_going(xz, kwargs, call, message):
    comp = W.LZMACompressor(**kwargs)
    out = comp.compress(PIECES[0])
    if call == "change_filters":
        out += comp.sync_flush() if kwargs == {} else b""  # a sync flush does not end the block
    args = [[LZMA2]] if call == "change_filters" else []
    with pytest.raises(ValueError) as caught:
        getattr(comp, call)(*args)
    assert str(caught.value) == message
    out += comp.compress(PIECES[1]) + comp.flush()
    decoder = LZMADecompressor(**({"format": W.FORMAT_RAW, "filters": kwargs["filters"]}
                                  if kwargs.get("format") == W.FORMAT_RAW else {}))
    assert decoder.decompress(out) == PIECES[0] + PIECES[1]


@pytest.mark.parametrize("call", ["end_block", "sync_flush", "change_filters"])
def test_after_flush(call):
    comp = W.LZMACompressor()
    comp.compress(PIECES[0])
    comp.flush()
    with pytest.raises(ValueError, match="^Compressor has been flushed$"):
        getattr(comp, call)(*([[LZMA2]] if call == "change_filters" else []))


def test_a_chain_liblzma_refuses_ends_the_stream():
    comp = W.LZMACompressor()
    with pytest.raises(LZMAError):
        comp.change_filters([{"id": W.FILTER_LZMA1}])
    with pytest.raises(LZMAError, match="cannot go on after an earlier error"):
        comp.compress(b"more")


def test_a_bad_chain_is_refused_before_the_encoder_sees_it():
    comp = W.LZMACompressor()
    with pytest.raises(LZMAError, match="^Invalid compression preset: 99$"):
        comp.change_filters([{"id": W.FILTER_LZMA2, "preset": 99}])
    assert LZMADecompressor().decompress(comp.compress(PIECES[0]) + comp.flush()) == PIECES[0]


def test_not_in_the_plain_module():
    """_lzma's compressor stays as it is."""
    assert not any(hasattr(_lzma.LZMACompressor, name) for name in ("end_block", "sync_flush", "change_filters"))
