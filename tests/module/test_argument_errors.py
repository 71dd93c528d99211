"""Argument errors of the module's own parsers (decompress(), LZMADecompressor(), _decode_filter_properties()).

Up to 3.12 the host's argument helpers write these messages; from 3.13 on, where the host no longer publishes
them, the module's replacements do, in the words of that host's own helpers."""
import sys

import pytest

import pylzma_native as lz

OURS = sys.version_info >= (3, 13)  # the messages come from the module's replacements


def decompressor():
    return lz.LZMADecompressor()


# (call, the message of the replacements)
CASES = {
    "too-many-positional": (lambda: decompressor().decompress(b"", 1, 2),
                            "decompress() takes at most 2 arguments (3 given)"),
    "too-many-keywords": (lambda: decompressor().decompress(data=b"", max_length=1, x=1),
                          "decompress() takes at most 2 keyword arguments (3 given)"),
    "missing-data": (lambda: decompressor().decompress(max_length=1),
                     "decompress() missing required argument 'data' (pos 1)"),
    "data-twice": (lambda: decompressor().decompress(b"", data=b""),
                   "argument for decompress() given by name ('data') and position (1)"),
    "unknown-keyword": (lambda: decompressor().decompress(b"", bogus=1),
                        "decompress() got an unexpected keyword argument 'bogus'"),
    "init-four-positional": (lambda: lz.LZMADecompressor(1, None, None, 1),
                             "LZMADecompressor() takes at most 3 positional arguments (4 given)"),
    "init-six-arguments": (lambda: lz.LZMADecompressor(0, None, None, threads=1, memlimit_threading=None, x=1),
                           "LZMADecompressor() takes at most 5 arguments (6 given)"),
    "init-six-keywords": (lambda: lz.LZMADecompressor(format=0, memlimit=None, filters=None, threads=1,
                                                      memlimit_threading=None, x=1),
                          "LZMADecompressor() takes at most 5 keyword arguments (6 given)"),
    "init-unknown-keyword": (lambda: lz.LZMADecompressor(fmt=0),
                             "LZMADecompressor() got an unexpected keyword argument 'fmt'"),
    "properties-one": (lambda: lz._decode_filter_properties(lz.FILTER_LZMA2),
                       "_decode_filter_properties expected 2 arguments, got 1"),
    "properties-three": (lambda: lz._decode_filter_properties(lz.FILTER_LZMA2, b"", 3),
                         "_decode_filter_properties expected 2 arguments, got 3"),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_argument_errors(name):
    call, message = CASES[name]
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    if OURS:
        assert str(caught.value) == message

