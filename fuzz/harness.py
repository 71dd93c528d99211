"""Fuzz targets for our _lzma and the package over it: one_input(data) interprets the fuzzer's bytes as one case.

The first byte picks the target; the bytes after it are read by a Reader, which returns zeros once
they run out, so every input is valid. A target raises (and the driver aborts, which the fuzzer
records as a crash) when the module misbehaves: an exception outside the documented ones, a result
that breaks an invariant, or output that differs from what the same stream gives another way.
The encode_* functions build inputs for given cases; fuzz/build_seeds.py uses them.
"""
from arguments import (BCJ, CHECKS, CONSTRUCTOR_ERRORS, DECODED_KEYS, DELTA, EXTREME, FORMATS, IDS, KEYS,  # noqa: F401
                       LZMA1, LZMA2, MAX_LENGTHS, MEMLIMITS, OMIT, OPTION_VALUES, OUTPUT_CAP, RAW_CHAINS,
                       SMALL_PRESETS, XZ_CHAINS, Reader, call, check_after_call, gen_chain,
                       gen_specifier)
from subject import DECOMPRESSOR_FAILED, buildpaths, lz, m  # noqa: F401

import command  # noqa: E402
import indexed  # noqa: E402
from pycoverage import traced  # noqa: E402
import package  # noqa: E402
import threaded  # noqa: E402

C, D, LZMAError = m.LZMACompressor, m.LZMADecompressor, m.LZMAError


def decoder_kwargs(r, fmt):
    if fmt == m.FORMAT_RAW:
        return {"format": fmt, "filters": r.pick(RAW_CHAINS)}
    return {"format": fmt, "memlimit": r.pick(MEMLIMITS)}


# Target 0: decompress, in pieces and with limits the fuzzer chooses, against one decode in one call.

def encode_decompress_case(fmt, chain=0, memlimit=0, calls=(), payload=b""):
    """Bytes of a decompress case; calls are (piece size, index into MAX_LENGTHS)."""
    head = bytes([0, fmt, chain if fmt == m.FORMAT_RAW else memlimit, len(calls)])
    return head + b"".join(size.to_bytes(2, "little") + bytes([ml]) for size, ml in calls) + payload


def decompress_once(kwargs, payload):
    d = D(**kwargs)
    try:
        out = d.decompress(payload, OUTPUT_CAP)
    except (LZMAError, MemoryError):
        return None
    return out, d.eof


def fuzz_decompress(r):
    fmt = r.pick(FORMATS)
    kwargs = decoder_kwargs(r, fmt)
    calls = [(r.number(2) % 4096, r.pick(MAX_LENGTHS)) for _ in range(r.byte() % 8)]
    payload = r.rest()
    once = decompress_once(kwargs, payload)

    d = D(**kwargs)
    out, pos, ended = [], 0, False
    try:
        for size, max_length in calls + [(len(payload), 65536)] * 2:
            piece, pos = payload[pos:pos + size], pos + size
            for _ in range(64):
                was_eof = d.eof
                try:
                    if max_length is OMIT:
                        got = d.decompress(piece) if size % 2 else d.decompress(data=piece)
                    elif size % 3 == 0:
                        got = d.decompress(data=piece, max_length=max_length)
                    elif size % 3 == 1:
                        got = d.decompress(piece, max_length=max_length)
                    else:
                        got = d.decompress(piece, max_length)
                except EOFError as exc:
                    assert was_eof and str(exc) == "Already at end of stream"
                    ended = True
                    break
                check_after_call(d, got, max_length)
                out.append(got)
                piece = b""
                if d.eof or d.needs_input or sum(map(len, out)) > OUTPUT_CAP:
                    break
            if ended or d.eof or sum(map(len, out)) > OUTPUT_CAP:
                break
    except LZMAError as exc:
        if str(exc) == "Insufficient buffer space":
            return  # repeated calls with no output room may legitimately stall
        # liblzma decodes the same bytes the same way however they are cut: an error in pieces
        # where one call reached the end of the stream is the module's fault.
        assert once is None or not once[1], "pieces failed (%s) where one call reached the end" % exc
        # After liblzma refused the data the stream stays failed.
        try:
            d.decompress(b"")
        except LZMAError as again:
            assert str(again) == DECOMPRESSOR_FAILED, again
        else:
            raise AssertionError("a failed stream went on")
        return
    except MemoryError:
        return
    got = b"".join(out)
    if once is not None:
        expect, eof = once
        common = min(len(expect), len(got))
        assert got[:common] == expect[:common], "pieces and one call decode differently"
        if eof and d.eof:
            assert got == expect


# Target 1: the compressor's constructor arguments, then a round trip through a matching decoder.

def fuzz_compressor(r):
    fmt = r.pick([m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW, OMIT, 0, 4, -1, 2 ** 31])
    check = r.pick([OMIT, -1, 0, 1, 4, 10, 2, 15, 16, "4"])
    preset = r.pick([OMIT, None, 0, EXTREME, 10, 10 | EXTREME, -1, 2 ** 32, "6", 6.0])
    filters = r.pick([OMIT, OMIT, None, "chain"])
    if filters == "chain":
        filters = gen_chain(r)
    elif preset is OMIT or preset is None:
        preset = r.pick(SMALL_PRESETS)  # not the default preset's 94 MiB encoder: a chain takes that path
    split = r.number(2)
    data = r.take(8192)
    kwargs = {"format": fmt, "check": check, "preset": preset, "filters": filters}
    try:
        c = call(C, (), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    try:
        stream = c.compress(data[:split]) + c.compress(memoryview(data[split:])) + c.flush()
    except (LZMAError, MemoryError):
        return
    if fmt in (OMIT, m.FORMAT_XZ):
        d = D()
    elif fmt == m.FORMAT_ALONE:
        d = D(format=m.FORMAT_ALONE)
    else:
        try:
            d = D(format=m.FORMAT_RAW, filters=filters)
        except LZMAError:
            return  # a chain the encoder took may still be one the decoder refuses
    assert d.decompress(stream) == data
    assert d.eof or fmt == m.FORMAT_RAW


# Target 2: filter specifiers through the property encoder, and back through the decoder.

def fuzz_encode_properties(r):
    specifier = gen_specifier(r, coder=False)
    try:
        props = m._encode_filter_properties(specifier)
    except CONSTRUCTOR_ERRORS:
        return
    assert type(props) is bytes
    fid = specifier["id"]
    decoded = m._decode_filter_properties(fid, props)
    assert list(decoded) == DECODED_KEYS[fid]
    assert m._encode_filter_properties(decoded) == props


# Target 3: the property decoder on arbitrary bytes.

def fuzz_decode_properties(r):
    fid = r.pick(IDS[:12]) if r.byte() % 4 else r.number(8)
    props = r.take(r.byte() % 10)
    try:
        specifier = m._decode_filter_properties(fid, props)
    except (LZMAError, MemoryError):
        return
    except ValueError as exc:
        assert str(exc) == "Invalid filter ID: %d" % fid
        return
    assert list(specifier) == DECODED_KEYS[fid] and specifier["id"] == fid
    try:
        again = m._encode_filter_properties(specifier)
    except LZMAError:
        return  # the specifier is accepted; liblzma's encoder may still refuse the options
    assert m._decode_filter_properties(fid, again) == specifier


# Target 4: is_check_supported, the decompressor's constructor arguments, then one decompress call.

def fuzz_decompressor(r):
    check = r.pick([r.byte(), -1, 2 ** 31, -2 ** 31 - 1, 4.0, "4", None, True])
    try:
        assert m.is_check_supported(check) in (True, False)
    except (TypeError, OverflowError):
        assert type(check) not in (int, bool) or not -2 ** 31 <= check < 2 ** 31
    fmt = r.pick([OMIT, *FORMATS, 4, -1, 1.0, "1", 2 ** 40, None])
    memlimit = r.pick([OMIT, None, 0, 1, 1 << 20, 2 ** 64 - 1, 2 ** 64, -1, 1.5, "x"])
    filters = r.pick([OMIT, None, "raw", "chain"])
    if filters == "raw":
        filters = r.pick(RAW_CHAINS)
    elif filters == "chain":
        filters = gen_chain(r)
    positional = r.byte() % 2
    kwargs = {"format": fmt, "memlimit": memlimit, "filters": filters}
    try:
        if positional:
            args = [fmt if fmt is not OMIT else m.FORMAT_AUTO, memlimit if memlimit is not OMIT else None,
                    filters if filters is not OMIT else None]
            d = D(*args)
        else:
            d = call(D, (), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    assert d.check in (m.CHECK_NONE, m.CHECK_UNKNOWN) and d.eof is False and d.unused_data == b""
    try:
        check_after_call(d, d.decompress(r.rest(), 4096), 4096)
    except (LZMAError, MemoryError):
        pass


# Numbered by the first input byte: new targets go at the end, so that saved inputs keep theirs.
TARGETS = [fuzz_decompress, fuzz_compressor, fuzz_encode_properties, fuzz_decode_properties, fuzz_decompressor,
           threaded.fuzz_threaded_compressor, threaded.fuzz_threaded_decoder, traced(package.fuzz_oneshot),
           traced(package.fuzz_file_read), traced(package.fuzz_file_write), traced(command.fuzz_command),
           threaded.fuzz_decoder_threads, traced(indexed.fuzz_index), traced(indexed.fuzz_block_reads),
           traced(indexed.fuzz_file_seeks)]


def one_input(data):
    r = Reader(data)
    TARGETS[r.byte() % len(TARGETS)](r)
