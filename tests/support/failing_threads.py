"""Allocation-failure sweeps of the multi-threaded coders, whose worker threads allocate too: one armed call per
whole stream, counting every thread's allocations but those of the Python code between the module's calls."""
import itertools
import json
import sys
from collections import Counter

from support.coders import COMPRESSOR_FAILED, DECOMPRESSOR_FAILED
from support.leaks import growth, malloc_growth
from support.samples import lines, noise

DATA = lines(b"line %05d of the sample, with some words repeated\n", 2500) + noise(40_000, seed=7)
BLOCK = 32 << 10   # block_size of the threaded compressor: several blocks, so both workers have work
PIECE = 8 << 10    # compress() input and decompress() input piece
MAX_LENGTH = 5000  # decompress() output limit: output is held back between calls
FLUSH_REPEATED = "Repeated call to flush()"


class Refused(Exception):
    """A failed call was repeated, and the repeat raised `second`."""

    def __init__(self, first, second):
        super().__init__(first, second)
        self.first, self.second = first, second


class Careful:
    """Calls that repeat a failed call (MemoryError or LZMAError) once, as a careful caller would, and counts
    those repeated with success. Inside an armed call, only the module's calls count the caller's allocations."""

    def __init__(self, lzma_mod, testhooks):
        self.errors, self.repeated = (MemoryError, lzma_mod.LZMAError), 0
        self.count_caller = testhooks.count_caller

    def counted(self, fn, args):
        self.count_caller(True)
        try:
            return fn(*args)
        finally:
            self.count_caller(False)

    def __call__(self, fn, *args):
        try:
            return self.counted(fn, args)
        except self.errors as first:
            try:
                result = fn(*args)
            except BaseException as second:
                raise Refused(first, second) from None
            self.repeated += 1
            return result


def pieces(data):
    return [data[at:at + PIECE] for at in range(0, len(data), PIECE)]


def compress_stream(call, c, data_pieces):
    out = [call(c.compress, piece) for piece in data_pieces]
    out.append(call(c.flush))
    return b"".join(out)


def decompress_stream(call, d, stream_pieces):
    out = []
    for piece in stream_pieces:
        out.append(call(d.decompress, piece, MAX_LENGTH))
        while not d.needs_input and not d.eof:
            out.append(call(d.decompress, b"", MAX_LENGTH))
    if not d.eof:
        raise AssertionError("the stream did not end")
    return b"".join(out)


def coders(lzma_mod, kind, threads):
    """(make the object, run the stream on it, the right result, the failed-stream message)."""
    def compressor():
        return lzma_mod.LZMACompressor(preset=0, threads=threads, block_size=BLOCK)

    data_pieces = pieces(DATA)
    stream = compress_stream(lambda fn, *args: fn(*args), compressor(), data_pieces)
    if kind == "compress":
        return compressor, (lambda call, c: compress_stream(call, c, data_pieces)), stream, COMPRESSOR_FAILED
    stream_pieces = pieces(stream)
    return (lambda: lzma_mod.LZMADecompressor(threads=threads)), \
        (lambda call, d: decompress_stream(call, d, stream_pieces)), DATA, DECOMPRESSOR_FAILED


def sweep(lzma_mod, testhooks, kind, threads=2, limit=20_000, quiet_runs=3):
    """Fails allocation N = 1, 2, ... (of any thread) of a whole stream's calls, until `quiet_runs` runs in a
    row fail none (how many allocations the workers make inside the calls varies a little with timing).
    Returns the outcome counts and every outcome that the module's failure states do not allow."""
    make, run, expect, failed_message = coders(lzma_mod, kind, threads)
    outcomes, wrong, quiet = Counter(), [], 0
    for n in itertools.count(1):
        if n > limit:
            wrong.append("no end to the allocations")
            break
        careful = Careful(lzma_mod, testhooks)
        result, error, _, failure = testhooks.fail_nth(n, "rmo", run, (careful, make()), None, all_threads=True,
                                                       caller=False)
        quiet = quiet + 1 if failure is None else 0
        if failure is not None:
            outcomes["thread:" + failure[4]] += 1
        if isinstance(error, Refused):
            first, second = error.first, error.second
            allowed = isinstance(first, MemoryError) and (
                (type(second) is lzma_mod.LZMAError and str(second) == failed_message)
                or (type(second) is ValueError and str(second) == FLUSH_REPEATED))
            outcomes["failed"] += 1
            if not allowed:
                wrong.append("run %d (%r): %r, then %r" % (n, failure, first, second))
        elif error is not None:
            wrong.append("run %d (%r) raised %r" % (n, failure, error))
        elif result != expect:
            wrong.append("run %d (%r) returned a wrong result" % (n, failure))
        elif failure is not None:
            # Repeated with success, or failed where liblzma could do without the memory.
            outcomes["repeated" if careful.repeated else "unnoticed"] += 1
        elif quiet == quiet_runs:
            outcomes["runs"] = n
            break
    return dict(outcomes), wrong


def leak_check(lzma_mod, testhooks, kind, threads=2, rounds=4):
    """(traced bytes, bytes in use by malloc) that `rounds` whole sweeps leave allocated, after one that warms up
    every cache (and one more that warms up tracemalloc's); malloc's figure is taken with tracemalloc off."""
    def run():
        sweep(lzma_mod, testhooks, kind, threads)

    run()
    return growth(run, rounds, traced_warmup=1)[0], malloc_growth(run, rounds)


def main(argv):
    """python -m support.failing_threads KIND THREADS [--leaks]: prints the outcome as JSON."""
    import buildpaths
    import pylzma_native._lzma as lzma_mod
    kind, threads = argv[0], int(argv[1])
    testhooks = buildpaths.load_testhooks()
    outcomes, wrong = sweep(lzma_mod, testhooks, kind, threads)
    report = {"outcomes": outcomes, "wrong": wrong}
    if "--leaks" in argv:
        report["leaks"] = leak_check(lzma_mod, testhooks, kind, threads)
    print(json.dumps(report))


if __name__ == "__main__":
    main(sys.argv[1:])
