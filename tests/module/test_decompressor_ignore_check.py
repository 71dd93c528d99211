"""_lzma_wide's decompressor takes ignore_check=True (keyword-only, a bool): .xz input decodes without its check
being verified, on one thread and with workers, while damaged headers still fail; .lzma and raw decoding is
unchanged; _lzma's decompressor takes no such argument."""
import pytest

from pylzma_native import _lzma_wide

CHECKS = {"crc32": _lzma_wide.CHECK_CRC32, "crc64": _lzma_wide.CHECK_CRC64, "sha256": _lzma_wide.CHECK_SHA256}
SETTINGS = [{"format": _lzma_wide.FORMAT_AUTO}, {"format": _lzma_wide.FORMAT_XZ},
            {"format": _lzma_wide.FORMAT_AUTO, "threads": 2}, {"format": _lzma_wide.FORMAT_XZ, "threads": 2}]


def decode(blob, step=None, **kwargs):
    """All the output of one decompressor fed `blob` whole, or `step` bytes a call with as small an output
    limit; the decompressor is returned with it."""
    dec = _lzma_wide.LZMADecompressor(**kwargs)
    if step is None:
        return dec.decompress(blob), dec
    out, fed = [], 0
    while not dec.eof:
        data = blob[fed:fed + step] if dec.needs_input else b""
        fed += len(data)
        out.append(dec.decompress(data, step))
    return b"".join(out), dec


@pytest.mark.parametrize("settings", SETTINGS, ids=str)
@pytest.mark.parametrize("check", sorted(CHECKS))
@pytest.mark.parametrize("step", [None, 7])
def test_wrong_check_decodes(xz_test_files, settings, check, step):
    bad = (xz_test_files / ("bad-1-check-%s.xz" % check)).read_bytes()
    good = (xz_test_files / ("good-1-check-%s.xz" % check)).read_bytes()
    with pytest.raises(_lzma_wide.LZMAError, match="^Corrupt input data$"):
        decode(bad, step, **settings)
    out, dec = decode(bad, step, ignore_check=True, **settings)
    assert out == decode(good, step, **settings)[0] and out
    assert dec.eof and dec.check == CHECKS[check] and dec.unused_data == b""


@pytest.mark.parametrize("settings", SETTINGS, ids=str)
@pytest.mark.parametrize("name", ["bad-1-block_header-1.xz", "bad-1-block_header-6.xz", "bad-1-stream_flags-1.xz",
                                  "bad-2-index-1.xz"])
def test_damaged_headers_still_fail(xz_test_files, settings, name):
    with pytest.raises(_lzma_wide.LZMAError):
        decode((xz_test_files / name).read_bytes(), ignore_check=True, **settings)


@pytest.mark.parametrize("value", [1, 0, "yes", None, 1.0])
def test_only_a_bool(value):
    with pytest.raises(TypeError):
        _lzma_wide.LZMADecompressor(ignore_check=value)


def test_keyword_only():
    with pytest.raises(TypeError):
        _lzma_wide.LZMADecompressor(0, None, None, True)
    assert "ignore_check=False" in _lzma_wide.LZMADecompressor.__text_signature__


def test_narrow_decompressor_takes_no_such_argument(lzma_mod):
    with pytest.raises(TypeError):
        lzma_mod.LZMADecompressor(ignore_check=True)
    assert "ignore_check" not in lzma_mod.LZMADecompressor.__text_signature__
    assert "ignore_check" not in lzma_mod.LZMADecompressor.__doc__


RAW_CHAIN = [{"id": _lzma_wide.FILTER_DELTA, "dist": 2}, {"id": _lzma_wide.FILTER_LZMA2, "preset": 1}]


@pytest.mark.parametrize("fmt, filters", [(_lzma_wide.FORMAT_ALONE, None), (_lzma_wide.FORMAT_AUTO, None),
                                          (_lzma_wide.FORMAT_RAW, RAW_CHAIN)], ids=["alone", "auto", "raw"])
@pytest.mark.parametrize("ignore_check", [False, True])
def test_lzma_and_raw_unchanged(fmt, filters, ignore_check):
    data = bytes(range(256)) * 64
    written = _lzma_wide.FORMAT_RAW if fmt == _lzma_wide.FORMAT_RAW else _lzma_wide.FORMAT_ALONE
    comp = _lzma_wide.LZMACompressor(written, filters=filters or [{"id": _lzma_wide.FILTER_LZMA1, "preset": 1}])
    blob = comp.compress(data) + comp.flush()
    out, dec = decode(blob, format=fmt, filters=filters, ignore_check=ignore_check)
    assert out == data and dec.check == _lzma_wide.CHECK_NONE
    damaged = bytearray(blob)
    damaged[len(blob) // 2] ^= 0x10
    with pytest.raises(_lzma_wide.LZMAError, match="^Corrupt input data$"):
        decode(bytes(damaged), format=fmt, filters=filters, ignore_check=ignore_check)
