"""The package's own checks of compress() and decompress() arguments: texts that name the argument and what it
accepts, ValueError for a value and TypeError for a type; values that are right alone and wrong together keep the
module's texts."""
import pytest

import pylzma_native as lz

BLOB = lz.compress(b"data")

# (function, keyword arguments, exception, text)
REFUSED = {
    "compress-preset-10": (lz.compress, {"preset": 10}, ValueError,
                           "preset must be None or a level from 0 to 9, optionally OR-ed with PRESET_EXTREME, not 10"),
    "compress-preset-negative": (lz.compress, {"preset": -1}, ValueError,
                                 "preset must be None or a level from 0 to 9, optionally OR-ed with PRESET_EXTREME, "
                                 "not -1"),
    "compress-preset-extreme-10": (lz.compress, {"preset": lz.PRESET_EXTREME | 10}, ValueError,
                                   "preset must be None or a level from 0 to 9, optionally OR-ed with PRESET_EXTREME, "
                                   "not 2147483658"),
    "compress-preset-alone-10": (lz.compress, {"format": lz.FORMAT_ALONE, "preset": 10}, ValueError,
                                 "preset must be None or a level from 0 to 9, optionally OR-ed with PRESET_EXTREME, "
                                 "not 10"),
    "compress-preset-str": (lz.compress, {"preset": "6"}, TypeError, "preset must be None or an int, not str"),
    "compress-check-99": (lz.compress, {"check": 99}, ValueError,
                          "check must be -1 (the format's default), CHECK_NONE, CHECK_CRC32, CHECK_CRC64 or "
                          "CHECK_SHA256, not 99"),
    "compress-check-2": (lz.compress, {"check": 2}, ValueError,
                         "check must be -1 (the format's default), CHECK_NONE, CHECK_CRC32, CHECK_CRC64 or "
                         "CHECK_SHA256, not 2"),
    "compress-check-float": (lz.compress, {"check": 4.0}, TypeError, "check must be an int, not float"),
    "compress-format-7": (lz.compress, {"format": 7}, ValueError,
                          "format must be FORMAT_XZ, FORMAT_ALONE or FORMAT_RAW when compressing, not 7"),
    "compress-format-auto": (lz.compress, {"format": lz.FORMAT_AUTO}, ValueError,
                             "format must be FORMAT_XZ, FORMAT_ALONE or FORMAT_RAW when compressing, not 0"),
    "compress-format-str": (lz.compress, {"format": "xz"}, TypeError, "format must be an int, not str"),
    "compress-threads-negative": (lz.compress, {"threads": -1}, ValueError,
                                  "threads must be 0 (one per processor) or a count from 1 to 16384, not -1"),
    "compress-threads-too-many": (lz.compress, {"threads": 16385}, ValueError,
                                  "threads must be 0 (one per processor) or a count from 1 to 16384, not 16385"),
    "compress-threads-str": (lz.compress, {"threads": "2"}, TypeError, "threads must be an int, not str"),
    "compress-block-size-negative": (lz.compress, {"block_size": -1}, ValueError,
                                     "block_size must be 0 (the encoder chooses) or a size in bytes below 2**64, "
                                     "not -1"),
    "compress-block-size-2**64": (lz.compress, {"block_size": 2 ** 64}, ValueError,
                                  "block_size must be 0 (the encoder chooses) or a size in bytes below 2**64, "
                                  "not 18446744073709551616"),
    "compress-block-size-float": (lz.compress, {"block_size": 1.0}, TypeError, "block_size must be an int, not float"),
    "decompress-format-7": (lz.decompress, {"format": 7}, ValueError,
                            "format must be FORMAT_AUTO, FORMAT_XZ, FORMAT_ALONE or FORMAT_RAW when decompressing, "
                            "not 7"),
    "decompress-format-float": (lz.decompress, {"format": 1.0}, TypeError, "format must be an int, not float"),
    "decompress-memlimit-negative": (lz.decompress, {"memlimit": -1}, ValueError,
                                     "memlimit must be None (no limit) or a size in bytes below 2**64, not -1"),
    "decompress-memlimit-2**64": (lz.decompress, {"memlimit": 2 ** 64}, ValueError,
                                  "memlimit must be None (no limit) or a size in bytes below 2**64, "
                                  "not 18446744073709551616"),
    "decompress-memlimit-str": (lz.decompress, {"memlimit": "1 MiB"}, TypeError,
                                "memlimit must be None or an int, not str"),
    "decompress-threads-negative": (lz.decompress, {"threads": -1}, ValueError,
                                    "threads must be 0 (one per processor) or a count from 1 to 16384, not -1"),
    # Right alone, wrong together: the module's own texts.
    "check-with-alone": (lz.compress, {"format": lz.FORMAT_ALONE, "check": lz.CHECK_CRC32}, ValueError,
                         "Integrity checks are only supported by FORMAT_XZ"),
    "preset-and-filters": (lz.compress, {"preset": 10, "filters": [{"id": lz.FILTER_LZMA2}]}, ValueError,
                           "Cannot specify both preset and filter chain"),
    "threads-with-alone": (lz.compress, {"format": lz.FORMAT_ALONE, "threads": 2}, ValueError,
                           "threads other than 1, or a nonzero block_size, need FORMAT_XZ"),
    "memlimit-with-raw": (lz.decompress, {"format": lz.FORMAT_RAW, "memlimit": 1 << 20}, ValueError,
                          "Cannot specify memory limit with FORMAT_RAW"),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_refused_arguments_are_named(name):
    function, kwargs, error, text = REFUSED[name]
    with pytest.raises(error) as caught:
        function(b"data" if function is lz.compress else BLOB, **kwargs)
    assert type(caught.value) is error and str(caught.value) == text


class Index:
    """An integer that is no int: what the module takes through __index__, the package takes too."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("kwargs", [
    {"preset": Index(1)}, {"preset": 3 | lz.PRESET_EXTREME}, {"check": Index(lz.CHECK_SHA256)}, {"check": -1},
    {"format": Index(lz.FORMAT_ALONE)}, {"threads": Index(2)}, {"threads": 0}, {"block_size": Index(1 << 16)},
    {"preset": True},
])
def test_accepted_compress_arguments(kwargs):
    fmt = kwargs.get("format", lz.FORMAT_XZ)
    assert lz.decompress(lz.compress(b"data" * 100, **kwargs), fmt) == b"data" * 100


@pytest.mark.parametrize("kwargs", [{"memlimit": Index(1 << 30)}, {"memlimit": 2 ** 64 - 1}, {"threads": Index(0)},
                                    {"format": Index(lz.FORMAT_XZ)}])
def test_accepted_decompress_arguments(kwargs):
    assert lz.decompress(BLOB, **kwargs) == b"data"


def test_the_module_keeps_its_own_texts(lzma_mod):
    with pytest.raises(lzma_mod.LZMAError) as caught:
        lzma_mod.LZMACompressor(preset=10)
    assert str(caught.value) == "Invalid or unsupported options"
    with pytest.raises(ValueError) as caught:
        lzma_mod.LZMADecompressor(format=7)
    assert str(caught.value) == "Invalid container format: 7"
