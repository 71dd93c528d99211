"""Demo of our _lzma: incremental .xz round trip of a 1 MiB sample, and interoperability with the xz tool."""
import subprocess
import sys
import time

import pylzma_native._lzma

SAMPLE_SIZE = 1 << 20
FEED = 64 * 1024  # compressor input piece
PIECE = 8 * 1024  # decompressor input piece
MAX_LENGTH = 16384
WORDS = ("lzma stream block index check filter preset dictionary match literal range coder "
         "the of and to in is that for it as with was on be by at this from which or an "
         "compress decompress incremental buffer output input header footer padding").split()

failures = []


def check(ok, what):
    print("  %-52s %s" % (what, "ok" if ok else "FAILED"))
    if not ok:
        failures.append(what)


def sample():
    """Deterministic text-like bytes: lines of words chosen by a fixed linear congruential sequence."""
    state, lines, size = 12345, [], 0
    while size < SAMPLE_SIZE:
        words = []
        for _ in range(6 + state % 9):
            state = (state * 1103515245 + 12345) % (1 << 31)
            words.append(WORDS[(state >> 8) % len(WORDS)])
        line = ("%06d " % len(lines) + " ".join(words) + ".\n").encode()
        lines.append(line)
        size += len(line)
    return b"".join(lines)[:SAMPLE_SIZE]


def compress(lz, data):
    comp, calls = lz.LZMACompressor(), 0
    parts = []
    for start in range(0, len(data), FEED):
        parts.append(comp.compress(data[start:start + FEED]))
        calls += 1
    parts.append(comp.flush())
    return b"".join(parts), calls + 1


def decompress(lz, blob):
    """Bounded-output loop: feed a piece only when the decompressor asks for input."""
    dec, parts, pos, calls, largest = lz.LZMADecompressor(), [], 0, 0, 0
    while not dec.eof:
        if dec.needs_input:
            if pos >= len(blob):
                raise RuntimeError("input exhausted before end of stream")
            chunk, pos = blob[pos:pos + PIECE], pos + PIECE
        else:
            chunk = b""
        out = dec.decompress(chunk, max_length=MAX_LENGTH)
        calls += 1
        largest = max(largest, len(out))
        parts.append(out)
        if calls > 100 * (len(blob) // PIECE + SAMPLE_SIZE // MAX_LENGTH + 10):
            raise RuntimeError("decompressor makes no progress")
    return b"".join(parts), dec, calls, largest


def check_name(lz, value):
    names = [n for n in dir(lz) if n.startswith("CHECK_") and n not in ("CHECK_ID_MAX", "CHECK_UNKNOWN")]
    return next((n for n in names if getattr(lz, n) == value), "?")


def main():
    lz = pylzma_native._lzma
    print("our _lzma: %s" % lz.__file__)
    data = sample()

    t0 = time.perf_counter()
    blob, ccalls = compress(lz, data)
    t1 = time.perf_counter()
    back, dec, dcalls, largest = decompress(lz, blob)
    t2 = time.perf_counter()
    print("sample %d bytes -> .xz %d bytes (ratio %.2f, %.1f%% of input)"
          % (len(data), len(blob), len(data) / len(blob), 100.0 * len(blob) / len(data)))
    print("compress: %d calls in %.3f s; decompress: %d calls (max_length=%d) in %.3f s"
          % (ccalls, t1 - t0, dcalls, MAX_LENGTH, t2 - t1))
    print("integrity check id %d (%s)" % (dec.check, check_name(lz, dec.check)))
    check(back == data, "round trip restores the sample")
    check(largest <= MAX_LENGTH, "no call returned more than max_length")
    check(dec.eof and dec.unused_data == b"", "end of stream reached, no unused data")
    check(dec.check == lz.CHECK_CRC64, "default check is CRC64")

    theirs = subprocess.run(["xz", "-dc"], input=blob, stdout=subprocess.PIPE, check=False)
    check(theirs.returncode == 0 and theirs.stdout == data, "xz -dc restores our output")
    made = subprocess.run(["xz", "-c"], input=data, stdout=subprocess.PIPE, check=False)
    check(made.returncode == 0, "xz -c compresses the sample")
    ours, dec2, calls2, _ = decompress(lz, made.stdout)
    check(ours == data, "we restore the output of xz -c")
    print("xz -c made %d bytes (ours %d); we read it back in %d calls, check %s"
          % (len(made.stdout), len(blob), calls2, check_name(lz, dec2.check)))

    if failures:
        print("FAILED: %d check(s): %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
