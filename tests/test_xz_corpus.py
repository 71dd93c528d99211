"""The XZ Utils decoder test files (../shared/xz-test-files), read in place: our decoders must agree with xz -dc.

good-* files decode to exactly what `xz -dc` prints, with each stream's check; bad-* and unsupported-* files end
in LZMAError, in one call and fed in tiny pieces with small output limits. What each family must do, and the
few files whose outcome needs a word, are tables in support/interop.py: unsupported-check.xz decodes unverified
(the file format allows it); the four files that are bad only after their first stream fail in the client's later step;
.lz (lzip) files are recognised by FORMAT_AUTO, whose decoder stops after one member (no LZMA_CONCATENATED), so
the client decodes member after member and ignores trailing data that does not begin with "LZIP".
"""
import pytest

import buildpaths
from support import interop
from support.drive import decode_file

NAMES = [p.name for p in interop.corpus_files(buildpaths.XZ_TEST_FILES)] if buildpaths.XZ_TEST_FILES.is_dir() else []


def test_every_sample_file_is_in_the_corpus(xz_test_files):
    others = {p.name for p in xz_test_files.iterdir()} - set(NAMES)
    assert others == {"ABOUT.md"}
    named = set(interop.AFTER_FIRST_STREAM) | set(interop.DECODED_UNVERIFIED) | set(interop.SPLIT_INPUT_LIMITATION)
    assert named <= set(NAMES)
    assert {name.split("-")[0] for name in NAMES} == {"good", "bad", "unsupported"}


@pytest.mark.parametrize("name", NAMES or [pytest.param(None, marks=pytest.mark.skip(reason=buildpaths.XZ_TEST_FILES_MISSING))])
def test_corpus_file_agrees_with_xz(lzma_mod, xz, xz_test_files, name):
    interop.check_corpus_file(lzma_mod, xz, xz_test_files / name)


def test_one_decoder_stops_after_the_first_lzip_member(lzma_mod, xz_test_files):
    blob = (xz_test_files / "good-2-v1-v1.lz").read_bytes()
    decomp = lzma_mod.LZMADecompressor()
    first = decomp.decompress(blob)
    assert decomp.eof and decomp.check == lzma_mod.CHECK_CRC32
    assert decomp.unused_data.startswith(b"LZIP") and blob.endswith(decomp.unused_data)
    second = lzma_mod.LZMADecompressor().decompress(decomp.unused_data)
    assert first + second == decode_file(lzma_mod, blob).payload == b"Hello\nWorld!\n"


def test_trailing_data_after_an_lzip_member_is_left_unused(lzma_mod, xz_test_files):
    decomp = lzma_mod.LZMADecompressor()
    assert decomp.decompress((xz_test_files / "good-1-v1-trailing-1.lz").read_bytes()) == b"Hello\nWorld!\n"
    assert decomp.eof and decomp.unused_data == b"Trailing garbage\n"


@pytest.mark.parametrize("fmt", ["FORMAT_XZ", "FORMAT_ALONE"])
def test_lzip_is_recognised_only_by_the_automatic_decoder(lzma_mod, xz_test_files, fmt):
    with pytest.raises(lzma_mod.LZMAError):
        lzma_mod.LZMADecompressor(getattr(lzma_mod, fmt)).decompress((xz_test_files / "good-1-v1.lz").read_bytes())


def test_stream_with_an_unknown_check_decodes_unverified(lzma_mod, xz_test_files):
    decomp = lzma_mod.LZMADecompressor(lzma_mod.FORMAT_XZ)
    assert decomp.decompress((xz_test_files / "unsupported-check.xz").read_bytes()) == b"Hello\nWorld!\n"
    assert decomp.eof and decomp.check == 2 and not lzma_mod.is_check_supported(2)
