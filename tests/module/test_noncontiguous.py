"""Views that are not C-contiguous are refused by every entry point that reads a caller's buffer.

Standard exporters already refuse a simple request for a strided view, so the fixture hands out
one from a deliberately careless exporter of the test-only module."""
import pytest

import pylzma_native as lz


@pytest.fixture
def strided(testhooks):
    return testhooks.strided_buffer(b"abcdefgh")


def test_compress_refuses_strided_view(lzma_mod, strided):
    c = lzma_mod.LZMACompressor()
    with pytest.raises(TypeError, match="contiguous buffer"):
        c.compress(strided)
    # Refused before the object lock was taken: the compressor still works.
    assert lzma_mod.LZMADecompressor().decompress(c.compress(b"x") + c.flush()) == b"x"


def test_decompress_refuses_strided_view(lzma_mod, strided):
    d = lzma_mod.LZMADecompressor()
    with pytest.raises(TypeError, match="contiguous buffer"):
        d.decompress(strided)
    with pytest.raises(TypeError, match="contiguous buffer"):
        d.decompress(data=strided, max_length=10)
    assert d.needs_input and not d.eof


def test_decode_filter_properties_refuses_strided_view(lzma_mod, strided):
    with pytest.raises(TypeError, match="contiguous buffer"):
        lzma_mod._decode_filter_properties(lzma_mod.FILTER_DELTA, strided)


def test_package_entry_points_refuse_strided_view(strided, tmp_path):
    with lz.open(tmp_path / "out.xz", "wb") as f:
        for call in (lz.compress, lz.decompress, f.write):
            with pytest.raises(TypeError, match=r"^(compress|decompress)\(\) argument .*must be contiguous buffer, not "):
                call(strided)
    assert lz.decompress((tmp_path / "out.xz").read_bytes()) == b""
