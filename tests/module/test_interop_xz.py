"""Interoperability with the xz tool (XZ Utils): xz reads what we write, and we read what xz writes.

The combinations are tables in support/interop.py; tools/conformance_counts.py runs the same checks and counts them.
"""
import pytest

from support import coders, interop
from support.drive import ONE_CALL, Feed, decode_file
from support.samples import SMALL_SAMPLES, sample


def _ident(combo):
    return combo.ident


def test_tables_name_the_module_constants(lzma_mod):
    assert {name: getattr(lzma_mod, name) for name in coders.MODULE_CONSTANTS} == coders.MODULE_CONSTANTS


def test_matrix_covers_every_check_preset_filter_option_and_reader():
    settings = [c.setting for c in interop.WRITE_COMBOS]
    xz_settings = [s for s in settings if s.container == "xz"]

    def used(container):
        return {entry["id"] for s in settings if s.container == container and s.chain for entry in s.filters}

    assert {s.effective_check for s in xz_settings if s.sample == "empty"} == set(coders.CHECK_WORDS)
    assert {s.preset for s in xz_settings if s.preset is not None} >= {
        level | extreme for level in range(10) for extreme in (0, coders.PRESET_EXTREME)}
    assert used("xz") == set(interop.BCJ_WORDS) | {coders.DELTA, coders.LZMA2}
    assert used("raw") == set(interop.BCJ_WORDS) | {coders.DELTA, coders.LZMA1, coders.LZMA2}
    assert used("alone") == {coders.LZMA1}
    assert {key for s in settings if s.chain for entry in s.filters for key in entry} == {
        "id", "preset", "dict_size", "lc", "lp", "pb", "mode", "nice_len", "mf", "depth", "dist", "start_offset"}
    assert {s.sample for s in settings} >= set(SMALL_SAMPLES) | {"text3m", "binary3m"}
    assert {(c.setting.container, c.reader) for c in interop.READ_COMBOS} == {
        (container, fmt) for container, formats in interop.READERS.items() for fmt in formats}


@pytest.mark.parametrize("combo", interop.WRITE_COMBOS, ids=_ident)
def test_xz_reads_what_we_write(lzma_mod, xz, combo):
    interop.check_written(lzma_mod, xz, combo)


@pytest.mark.parametrize("combo", interop.READ_COMBOS, ids=_ident)
def test_we_read_what_xz_writes(lzma_mod, xz, combo):
    interop.check_read(lzma_mod, xz, combo)


@pytest.mark.parametrize("combo", interop.MEMLIMIT_COMBOS, ids=_ident)
def test_memory_limit_judged_as_xz_judges_it(lzma_mod, xz, combo):
    interop.check_memlimit(lzma_mod, xz, combo)


def test_lzma1_in_an_xz_stream_is_refused_by_both(lzma_mod, xz):
    # liblzma's .xz encoder answers LZMA_PROG_ERROR: LZMA1's ID lies in the range that .xz headers cannot hold.
    with pytest.raises(lzma_mod.LZMAError, match="^Internal error$"):
        lzma_mod.LZMACompressor(lzma_mod.FORMAT_XZ, filters=[{"id": lzma_mod.FILTER_LZMA1}])
    code, _, err = xz.run(["-z", "-c", "--format=xz", "--lzma1"], b"data")
    assert code == 1 and "LZMA1 cannot be used with the .xz format" in err


def test_concatenated_xz_streams_with_padding(lzma_mod, xz):
    """Two streams of xz with stream padding after each: one decompressor stops after the first and keeps the
    rest as unused data; the careful client goes on with a new one and decodes both, as xz -dc does."""
    first, second = sample("text"), sample("onebyte")
    head = xz.ok(["-z", "-c", "--check=crc32"], first)
    tail = bytes(8) + xz.ok(["-z", "-c", "--check=sha256"], second) + bytes(4)
    assert xz.ok(["-d", "-c"], head + tail) == first + second
    decomp = lzma_mod.LZMADecompressor()
    assert decomp.decompress(head + tail) == first
    assert (decomp.eof, decomp.check, decomp.unused_data) == (True, lzma_mod.CHECK_CRC32, tail)
    for feed in (ONE_CALL, Feed.tiny(3)):
        result = decode_file(lzma_mod, head + tail, lzma_mod.FORMAT_XZ, feed=feed)
        assert (result.payload, result.checks) == (first + second, [lzma_mod.CHECK_CRC32, lzma_mod.CHECK_SHA256])
