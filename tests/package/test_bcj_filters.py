"""The BCJ filters for arm64 and RISC-V code in the package: chains for .xz and raw data against xz's --arm64 and
--riscv, start offsets, the property codec, LZMAFile, the refusals, and _lzma's own table left as it is."""
import io
import random
import struct
import subprocess
import sys

import pytest

import pylzma_native as lz
from pylzma_native import _coders

LZMA2 = {"id": lz.FILTER_LZMA2, "preset": 6}


def _instructions(words):
    return struct.pack("<%dI" % len(words), *words)


def arm64_code(count, seed=1):
    """AArch64-like code: BL calls to a few functions and ADRP loads of a few pages, among common instructions."""
    rng = random.Random(seed)
    functions = [rng.randrange(0, 1 << 20) * 4 for _ in range(40)]
    pages = [rng.randrange(0, 1 << 18) for _ in range(20)]
    others = [0xD503201F, 0xA9BF7BFD, 0x910003FD, 0xA8C17BFD, 0xD65F03C0, 0xF9400000, 0xB9400421, 0x52800000]
    words = []
    for i in range(count):
        pick = rng.random()
        if pick < 0.25:  # BL: the target relative to this instruction, in words
            words.append(0x94000000 | (((rng.choice(functions) - 4 * i) >> 2) & 0x3FFFFFF))
        elif pick < 0.35:  # ADRP x(rd): the page relative to this instruction's page
            delta = (rng.choice(pages) - ((4 * i) >> 12)) & 0x1FFFFF
            words.append(0x90000000 | (delta & 3) << 29 | (delta >> 2) << 5 | rng.randrange(8))
        else:
            words.append(rng.choice(others))
    return _instructions(words)


def riscv_code(count, seed=1):
    """RISC-V-like code: JAL calls and AUIPC+JALR pairs to a few functions, among common instructions."""
    rng = random.Random(seed)
    functions = [rng.randrange(0, 1 << 18) * 2 for _ in range(40)]
    others = [0x00000013, 0xFF010113, 0x00113423, 0x00813083, 0x01010113, 0x00008067, 0x00050513, 0x00A12023]
    words = []
    while len(words) < count:
        pick = rng.random()
        here = 4 * len(words)
        if pick < 0.2:  # JAL ra: a 21-bit offset from this instruction
            imm = (rng.choice(functions) - here) & 0x1FFFFF
            words.append((imm >> 20) << 31 | ((imm >> 1) & 0x3FF) << 21 | ((imm >> 11) & 1) << 20
                         | ((imm >> 12) & 0xFF) << 12 | 1 << 7 | 0x6F)
        elif pick < 0.3:  # AUIPC ra + JALR ra, lo(ra): a 32-bit offset from the AUIPC
            offset = (rng.choice(functions) << 6) - here
            hi, lo = ((offset + 0x800) >> 12) & 0xFFFFF, offset & 0xFFF
            words += [hi << 12 | 1 << 7 | 0x17, lo << 20 | 1 << 15 | 1 << 7 | 0x67]
        else:
            words.append(rng.choice(others))
    return _instructions(words[:count])


# (constant's name, xz's option, sample); RISC-V only where the liblzma in use (and so its xz) has it.
RISCV_MISSING = "this liblzma has no RISC-V BCJ filter (liblzma 5.6.0 brings it)"
FILTERS = [
    pytest.param("FILTER_ARM64", "--arm64", arm64_code(16384), id="arm64"),
    pytest.param("FILTER_RISCV", "--riscv", riscv_code(16384), id="riscv", marks=pytest.mark.skipif(
        lz.FILTER_RISCV not in _coders.supported_wide_filters(), reason=RISCV_MISSING)),
]


# A start offset that is not a multiple of the filter's instruction alignment (4 for arm64, 2 for RISC-V).
MISALIGNED = {"FILTER_ARM64": 4098, "FILTER_RISCV": 4097}


def chain(name, start_offset=None):
    spec = {"id": getattr(lz, name)}
    if start_offset is not None:
        spec["start_offset"] = start_offset
    return [spec, LZMA2]


def xz_option(option, start_offset):
    return option if start_offset is None else "%s=start=%d" % (option, start_offset)


@pytest.mark.parametrize("start_offset", [None, 0, 4096, 0x7FFFF000])
@pytest.mark.parametrize("name, option, code", FILTERS)
def test_xz_chains_match_xz_byte_for_byte(xz, lzma_mod, name, option, code, start_offset):
    ours = lz.compress(code, filters=chain(name, start_offset))
    theirs = xz.ok(["-z", "-c", "-T1", xz_option(option, start_offset), "--lzma2=preset=6"], code)
    assert ours == theirs
    assert xz.ok(["-d", "-c"], ours) == code
    assert lz.decompress(theirs) == code
    # liblzma reads the chain from the stream: _lzma's own decoder takes these files as they are.
    assert lzma_mod.LZMADecompressor().decompress(theirs) == code


@pytest.mark.parametrize("name, option, code", FILTERS)
def test_the_filter_shrinks_its_code_and_only_its_offset_decodes_raw_data(xz, name, option, code):
    plain = lz.compress(code, filters=[LZMA2])
    assert len(lz.compress(code, filters=chain(name))) < len(plain) * 0.9
    raw = lz.compress(code, lz.FORMAT_RAW, filters=chain(name, 8192))
    assert xz.ok(["-d", "-c", "-F", "raw", xz_option(option, 8192), "--lzma2=preset=6"], raw) == code
    assert lz.decompress(raw, lz.FORMAT_RAW, filters=chain(name, 8192)) == code
    assert lz.decompress(raw, lz.FORMAT_RAW, filters=chain(name, 0)) != code


@pytest.mark.parametrize("name, option, code", FILTERS)
def test_raw_data_of_xz_read_back_in_one_call_and_through_a_file(xz, name, option, code):
    raw = xz.ok(["-z", "-c", "-F", "raw", option, "--lzma2=preset=6"], code)
    assert lz.decompress(raw, lz.FORMAT_RAW, filters=chain(name)) == code
    with lz.open(io.BytesIO(raw), format=lz.FORMAT_RAW, filters=chain(name)) as f:
        assert f.read(1000) == code[:1000] and f.read() == code[1000:]


@pytest.mark.parametrize("fmt, xz_args", [(lz.FORMAT_XZ, []), (lz.FORMAT_RAW, ["-F", "raw"])])
@pytest.mark.parametrize("name, option, code", FILTERS)
def test_lzmafile_writes_what_xz_reads(xz, name, option, code, fmt, xz_args):
    out = io.BytesIO()
    with lz.LZMAFile(out, "wb", format=fmt, filters=chain(name, 4096)) as f:
        f.write(code[:5000])
        f.write(code[5000:])
    written = out.getvalue()
    assert xz.ok(["-d", "-c", *xz_args, xz_option(option, 4096), "--lzma2=preset=6"], written) == code
    with lz.LZMAFile(io.BytesIO(written), format=fmt, filters=chain(name, 4096) if xz_args else None) as f:
        assert f.read() == code


@pytest.mark.parametrize("start_offset, props", [(None, b""), (0, b""), (4096, b"\x00\x10\x00\x00"),
                                                 (0xFFFFFFFC, b"\xfc\xff\xff\xff")])
@pytest.mark.parametrize("name, option, code", FILTERS)
def test_property_codec(name, option, code, start_offset, props):
    spec = chain(name, start_offset)[0]
    assert _coders.encode_filter_properties(spec) == props
    assert _coders.decode_filter_properties(spec["id"], props) == {"id": spec["id"], "start_offset": start_offset or 0}


BAD_BCJ_SPECS = [{"start_offset": -1}, {"start_offset": 1 << 32}, {"start_offset": "0"}, {"start_offset": 1.0},
                 {"dist": 4}, {"start_offset": 0, "preset": 6}]


@pytest.mark.parametrize("bad", BAD_BCJ_SPECS, ids=repr)
@pytest.mark.parametrize("name, option, code", FILTERS)
def test_specifiers_follow_the_rules_of_the_other_bcj_filters(name, option, code, bad):
    def failure(call, filter_id):
        with pytest.raises(Exception) as caught:
            call(dict(bad, id=filter_id))
        return type(caught.value), str(caught.value)

    calls = [_coders.encode_filter_properties,
             lambda spec: _coders.compressor_for([spec, LZMA2])(lz.FORMAT_RAW, filters=[spec, LZMA2]),
             lambda spec: _coders.decompressor_for([spec, LZMA2])(lz.FORMAT_RAW, filters=[spec, LZMA2]),
             lambda spec: lz.compress(b"", lz.FORMAT_RAW, filters=[spec, LZMA2]),
             lambda spec: lz.decompress(b"", lz.FORMAT_RAW, filters=[spec, LZMA2])]
    for call in calls:
        assert failure(call, getattr(lz, name)) == failure(call, lz.FILTER_X86)


@pytest.mark.parametrize("name, option, code", FILTERS)
def test_failures_of_the_wider_coders_are_the_packages_lzmaerror(name, option, code):
    with pytest.raises(lz.LZMAError, match="^Corrupt input data$"):
        lz.decompress(b"\xff" * 64, lz.FORMAT_RAW, filters=chain(name))
    with pytest.raises(lz.LZMAError, match="^Invalid or unsupported options$"):
        lz.compress(code, filters=chain(name, MISALIGNED[name]))


@pytest.mark.parametrize("filter_id", [0x0A, 0x0B])
def test_lzma_module_keeps_its_own_table(lzma_mod, filter_id):
    message = "^Invalid filter ID: %d$" % filter_id
    for call in (lambda: lzma_mod.LZMACompressor(lzma_mod.FORMAT_RAW, filters=[{"id": filter_id}, LZMA2]),
                 lambda: lzma_mod.LZMADecompressor(lzma_mod.FORMAT_RAW, filters=[{"id": filter_id}, LZMA2]),
                 lambda: lzma_mod._encode_filter_properties({"id": filter_id})):
        with pytest.raises(ValueError, match=message):
            call()
    # Properties are decoded before the table is asked: liblzma refuses first an ID it does not know.
    known = filter_id in _coders.supported_wide_filters()
    with pytest.raises(ValueError if known else lzma_mod.LZMAError,
                       match=message if known else "^Invalid or unsupported options$"):
        lzma_mod._decode_filter_properties(filter_id, b"")
    assert not hasattr(lzma_mod, "FILTER_ARM64") and not hasattr(lzma_mod, "FILTER_RISCV")
    assert lz.LZMACompressor is lzma_mod.LZMACompressor and lz.LZMADecompressor is lzma_mod.LZMADecompressor
    assert lz._encode_filter_properties is lzma_mod._encode_filter_properties


def test_chains_without_the_wider_filters_keep_lzmas_classes(lzma_mod):
    for filters in (None, [LZMA2], [{"id": lz.FILTER_X86}, LZMA2], ({"id": 10.0}, LZMA2), "not a chain"):
        assert _coders.compressor_for(filters) is lzma_mod.LZMACompressor
        assert _coders.decompressor_for(filters) is lzma_mod.LZMADecompressor
    assert _coders.compressor_for([{"id": lz.FILTER_ARM64}, LZMA2]) is not lzma_mod.LZMACompressor


@pytest.mark.skipif(lz.FILTER_RISCV in _coders.supported_wide_filters(), reason="this liblzma has the RISC-V filter")
def test_riscv_where_liblzma_lacks_it_is_refused_with_the_release_that_brings_it():
    message = ("the RISC-V BCJ filter (FILTER_RISCV) needs liblzma 5.6.0 or later; this liblzma %s lacks it"
               % lz.LIBLZMA_VERSION)
    calls = [lambda: lz.compress(b"", filters=chain("FILTER_RISCV")),
             lambda: lz.decompress(b"", lz.FORMAT_RAW, filters=chain("FILTER_RISCV")),
             lambda: lz.LZMAFile(io.BytesIO(), "wb", filters=chain("FILTER_RISCV")),
             lambda: _coders.encode_filter_properties({"id": lz.FILTER_RISCV}),
             lambda: _coders.decode_filter_properties(lz.FILTER_RISCV, b"")]
    for call in calls:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == message


def test_the_wider_module_loads_only_for_a_chain_that_needs_it():
    probe = ("import sys, pylzma_native as lz\n"
             "lz.decompress(lz.compress(b'x', filters=[{'id': lz.FILTER_X86}, {'id': lz.FILTER_LZMA2}]))\n"
             "before = 'pylzma_native._lzma_wide' in sys.modules\n"
             "lz.compress(b'x', filters=[{'id': lz.FILTER_ARM64}, {'id': lz.FILTER_LZMA2}])\n"
             "print(before, 'pylzma_native._lzma_wide' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60, check=True)
    assert done.stdout.split() == ["False", "True"]
