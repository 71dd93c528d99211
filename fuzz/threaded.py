"""Fuzz targets of the threaded coders: threads= and block_size= of LZMACompressor and LZMADecompressor, round trips
through threaded and single-threaded decoders, and threaded decoding of any input against one thread."""
from arguments import (BLOCK_SIZES, CHECKS, CONSTRUCTOR_ERRORS, MEMLIMITS, OMIT, OUTPUT_CAP, SMALL_PRESETS, THREADS,
                       XZ_CHAINS, call, check_after_call, gen_calls, gen_chain)
from subject import m

C, D, LZMAError = m.LZMACompressor, m.LZMADecompressor, m.LZMAError
DECODER_THREADS = [2, 3, 4, 0]
DATA_LIMIT = 8192
BLOCKS_LIMIT = 64  # blocks a case may cut its data into


def data_for(r, block_size):
    """The data to compress: at most BLOCKS_LIMIT blocks of `block_size` when that is a small positive int."""
    size = r.number(2) % (DATA_LIMIT + 1)
    if type(block_size) is int and 0 < block_size < DATA_LIMIT:
        size = min(size, block_size * BLOCKS_LIMIT)
    return r.take(size)


# Target 5: the compressor's threads= and block_size=, then the stream through threaded and single decoders.

def fuzz_threaded_compressor(r):
    fmt = r.pick([OMIT, m.FORMAT_XZ, m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW])
    check = r.pick([OMIT, *CHECKS, 2, 16])
    how = r.byte() % 4
    preset, filters = OMIT, OMIT
    if how == 0:
        preset = r.pick(SMALL_PRESETS)
    elif how == 1:
        filters = r.pick(XZ_CHAINS)
    elif how == 2:
        filters = gen_chain(r)
    else:
        preset, filters = r.pick(SMALL_PRESETS), r.pick(XZ_CHAINS)  # both: refused
    threads, block_size = r.pick(THREADS), r.pick(BLOCK_SIZES)
    data = data_for(r, block_size)
    cuts = sorted(r.number(2) % (len(data) + 1) for _ in range(r.byte() % 4))
    kwargs = {"format": fmt, "check": check, "preset": preset, "filters": filters, "threads": threads,
              "block_size": block_size}
    try:
        c = call(C, (), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    # A compressor that took threads or a block size is .xz; ALONE and RAW must have refused them.
    multithreaded = (threads is not OMIT and threads != 1) or (block_size is not OMIT and block_size != 0)
    assert not multithreaded or fmt in (OMIT, m.FORMAT_XZ), kwargs
    pieces, start = [], 0
    try:
        for cut in cuts + [len(data)]:
            pieces.append(c.compress(data[start:cut]))
            start = cut
        pieces.append(c.flush())
    except (LZMAError, MemoryError):
        return
    stream = b"".join(pieces)
    if fmt not in (OMIT, m.FORMAT_XZ):
        return  # the single-threaded formats are target 1's
    for dec_threads, dec_format in ((1, m.FORMAT_XZ), (r.pick(DECODER_THREADS), r.pick([m.FORMAT_XZ, m.FORMAT_AUTO]))):
        d = D(format=dec_format, threads=dec_threads)
        try:
            got = d.decompress(stream)
        except MemoryError:
            continue
        assert got == data, (dec_threads, dec_format, len(got), len(data))
        assert d.eof and d.unused_data == b"" and not d.needs_input


# Target 6: any input decoded with threads=N and with one thread, piece by piece, to the same end.
#
# liblzma's threaded decoder returns once a call's input is consumed, while its workers may still hold output
# (lzma/container.h, lzma_mt.timeout): how the output is cut into calls depends on timing. What must agree is the
# output so far (one is a prefix of the other after every piece), each call's limits, and the end: the same end of
# stream (unused_data, check) with the same output in all, or the same error after output of which one is a prefix
# of the other (the call that raises drops its output, LZMA_FAIL_FAST being off).

STALLED = "Insufficient buffer space"  # no progress possible: input ran out before the end of the stream
DRAIN_CALLS = 64


def undecided_answers_differ():
    """Whether FORMAT_AUTO with threads, before the first bytes tell the container, answers a call with
    max_length=0 otherwise than one thread does (needs_input, and liblzma's "Insufficient buffer space" on the
    next such call)."""
    one, many = D(), D(threads=2)
    return (one.decompress(b"", 0), one.needs_input) != (many.decompress(b"", 0), many.needs_input)


# Differences between the threaded and the single decoder that are reported and not yet repaired: the target
# steers around them while they last, and checks the full way once they are gone.
OPEN_BUGS = {"auto-threads-undecided-max-length-0": undecided_answers_differ()}


class Run:
    """One decoder fed the case's pieces: its output so far, and how it ended (None while it goes on)."""

    def __init__(self, d):
        self.d, self.out, self.end = d, [], None

    def call(self, piece, max_length):
        """One decompress call; False once the decoder has ended."""
        if self.end is not None:
            return False
        try:
            got = self.d.decompress(piece) if max_length is OMIT else self.d.decompress(piece, max_length)
        except (LZMAError, EOFError, MemoryError) as exc:
            self.end = ("stalled",) if str(exc) == STALLED else ("raised", type(exc), str(exc))
            return False
        check_after_call(self.d, got, max_length)
        self.out.append(got)
        if self.d.eof:
            self.end = ("eof", self.d.unused_data, self.d.check)
        return self.end is None

    def feed(self, piece, max_length):
        """The piece, then empty calls while the decoder says it holds output."""
        if self.call(piece, max_length):
            for _ in range(32):
                if self.d.needs_input or not self.call(b"", max_length) or self.produced() > OUTPUT_CAP:
                    break

    def drain(self):
        for _ in range(DRAIN_CALLS):
            if not self.call(b"", 1 << 16) or self.produced() > OUTPUT_CAP:
                break

    def produced(self):
        return sum(map(len, self.out))

    def output(self):
        return b"".join(self.out)


def out_of_memory(run):
    """Ran out of memory or into the limit: a threaded decoder needs more memory, so the two may part there."""
    return run.end is not None and run.end[0] == "raised" and (
        run.end[1] is MemoryError or run.end[2] == "Memory usage limit exceeded")


def fuzz_threaded_decoder(r):
    fmt = r.pick([m.FORMAT_XZ, m.FORMAT_AUTO])
    threads = r.pick(DECODER_THREADS)
    memlimit = r.pick([OMIT, *MEMLIMITS])
    keyword = r.byte() % 2
    calls = gen_calls(r)
    payload = r.rest()
    kwargs = {"format": fmt, "memlimit": memlimit}
    single = Run(call(D, (), kwargs))
    threaded = Run(call(D, (), {**kwargs, "threads": threads}) if keyword else D(fmt, *(
        () if memlimit is OMIT else (memlimit,)), threads=threads))
    assert (single.d.eof, single.d.needs_input, single.d.check) == (threaded.d.eof, threaded.d.needs_input,
                                                                     threaded.d.check)
    pos = 0
    for size, max_length in calls + [(len(payload), 1 << 16)] * 2:
        piece, pos = payload[pos:pos + size], pos + size
        if (OPEN_BUGS["auto-threads-undecided-max-length-0"] and fmt == m.FORMAT_AUTO and max_length == 0
                and min(pos, len(payload)) < 6):
            return
        single.feed(piece, max_length)
        threaded.feed(piece, max_length)
        if single.end == ("stalled",) or threaded.end == ("stalled",):
            return  # a stall under a small limit comes after a timing-dependent number of calls
        one, many = single.output(), threaded.output()
        assert one.startswith(many) or many.startswith(one), "threaded and single outputs part"
        if max(single.produced(), threaded.produced()) > OUTPUT_CAP:
            return
    single.drain()
    threaded.drain()
    if out_of_memory(single) or out_of_memory(threaded):
        return
    assert single.end == threaded.end, (single.end, threaded.end)
    one, many = single.output(), threaded.output()
    if single.end is not None and single.end[0] == "raised":
        # The call that raises drops what it decoded, and where that call falls depends on timing.
        assert one.startswith(many) or many.startswith(one), "threaded and single outputs part"
    else:
        assert one == many, (len(one), len(many), single.end)


# Target 11: the decompressor's threads= with every format and limit, good and bad, then one call.

THREADS_FORMAT_ONLY = "threads other than 1 need FORMAT_XZ or FORMAT_AUTO"


def fuzz_decoder_threads(r):
    fmt = r.pick([OMIT, m.FORMAT_AUTO, m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW, 4, -1])
    threads = r.pick(THREADS)
    memlimit = r.pick([OMIT, *MEMLIMITS])
    filters = r.pick([OMIT, None, XZ_CHAINS[0]])
    kwargs = {"format": fmt, "memlimit": memlimit, "filters": filters, "threads": threads}
    max_length = r.pick([OMIT, -1, 0, 1, 100, 1 << 16])
    try:
        d = call(D, (), kwargs)
    except CONSTRUCTOR_ERRORS as exc:
        if type(threads) is int and not 0 <= threads <= 16384:
            assert type(exc) is ValueError, exc
        elif type(threads) not in (int, bool) and threads is not OMIT:
            assert type(exc) is TypeError, exc
        elif threads not in (OMIT, 1) and fmt in (m.FORMAT_ALONE, m.FORMAT_RAW):
            assert type(exc) is ValueError and str(exc) == THREADS_FORMAT_ONLY, exc
        return
    assert threads in (OMIT, 1) or fmt in (OMIT, m.FORMAT_AUTO, m.FORMAT_XZ), kwargs
    data = r.rest()
    if (OPEN_BUGS["auto-threads-undecided-max-length-0"] and fmt in (OMIT, m.FORMAT_AUTO) and threads not in (OMIT, 1)
            and max_length == 0 and len(data) < 6):
        return
    try:
        got = d.decompress(data) if max_length is OMIT else d.decompress(data, max_length)
    except (LZMAError, MemoryError):
        return
    check_after_call(d, got, max_length)
