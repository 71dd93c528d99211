"""How the threaded coders answer: signal latency of threaded calls, and pyxz -v -T0's progress line and Ctrl-C
against xz's.

Usage: python bench/threaded_calls.py [--pyxz PATH] [--xz PATH] [--runs N] [--size MIB] [--out FILE]

Run with the interpreter of a venv that holds the package (tools/bench.sh makes .venv-bench). Measures:
- signal latency: SIGINT at a random moment 0.2 to 0.6 s into a threaded call (compress() with threads=4 and
  1 MiB blocks, decompress() with threads=4 of a stream of 1 MiB blocks, LZMAFile.write() with threads=4): the
  time from the signal to KeyboardInterrupt out of the call, median and worst of N runs each;
- the progress line of `pyxz -v -T0 -6` and `xz -v -T0 -6` on a pseudo-terminal, compressing a log-like corpus:
  time to the first line, longest gap between redraws, and the sizes and ratio of the lines drawn at about the
  same moment;
- Ctrl-C: time from the keystroke to the end of `pyxz -T0`, `xz -T0` and `pyxz -T1`, and whether pyxz left a
  traceback.
Prints a table (markdown) and writes the figures as JSON to --out.
"""
import argparse
import fcntl
import io
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import threading
import time

import pylzma_native as lz

MIB = 1 << 20
SEVEN_BITS = bytes(range(128)) * 2  # random bytes of 7 bits: slow to code at any preset


def log_text(size, seed=1):
    """Log-like lines, `size` bytes."""
    rng = random.Random(seed)
    words = ("GET POST PUT /index.html /api/v1/items /static/app.js 200 301 404 500 user agent Mozilla curl "
             "python-requests ms bytes cache hit miss").split()
    out, i = [], 0
    total = 0
    while total < size:
        line = "2026-12-%02d %02d:%02d:%02d host%d %s\n" % (i % 28 + 1, i % 24, i % 60, i * 7 % 60, i % 13,
                                                            " ".join(rng.choice(words) for _ in range(9)))
        out.append(line)
        total += len(line)
        i += 1
    return "".join(out).encode()[:size]


# -- signal latency ------------------------------------------------------------------------------------------


def latency_once(call, delay):
    """Seconds from SIGINT, sent `delay` into call(), to KeyboardInterrupt out of it (None: it finished first)."""
    sent = []

    def fire():
        time.sleep(delay)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Thread(target=fire)
    timer.start()
    try:
        call()
        caught = None
    except KeyboardInterrupt:
        caught = time.monotonic()
    timer.join()
    if caught is None:
        try:  # the signal may land just after the call; let it out here
            time.sleep(0.01)
        except KeyboardInterrupt:
            pass
        return None
    return caught - sent[0]


def signal_latency(runs, size):
    rng = random.Random(7)
    data = os.urandom(size).translate(SEVEN_BITS)
    stream = lz.compress(data, threads=0, block_size=MIB, preset=0)
    makers = {
        "compress(threads=4)": lambda: lz.LZMACompressor(threads=4, block_size=MIB).compress,
        "decompress(threads=4)": lambda: lz.LZMADecompressor(threads=4).decompress,
        "LZMAFile.write(threads=4)": lambda: lz.open(io.BytesIO(), "wb", threads=4, block_size=MIB).write,
    }
    rows = {}
    for name, make in makers.items():
        arg = stream if name.startswith("decompress") else data
        seen, missed = [], 0
        while len(seen) < runs and missed < runs:
            method = make()
            got = latency_once(lambda: method(arg), rng.uniform(0.2, 0.6))
            if got is None:
                missed += 1
            else:
                seen.append(got)
        rows[name] = dict(runs=len(seen), median_ms=1000 * statistics.median(seen), worst_ms=1000 * max(seen),
                          finished_first=missed)
    return rows


# -- the command on a terminal -------------------------------------------------------------------------------


def on_terminal(argv, cwd, interrupt_after=None, columns=160):
    """Runs argv with its standard error (and input) on a pseudo-terminal and its standard output to /dev/null:
    (what the terminal showed, the moment of each carriage return, wait status, seconds from Ctrl-C to the end
    or None, seconds in all)."""
    env = {k: v for k, v in os.environ.items() if k not in ("XZ_DEFAULTS", "XZ_OPT")}
    env["LC_ALL"] = "C"
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.execvpe(argv[0], argv, env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    start, out, marks, typed = time.monotonic(), b"", [], None
    while True:
        now = time.monotonic()
        if interrupt_after is not None and typed is None and now - start >= interrupt_after:
            os.write(fd, b"\x03")
            typed = now
        ready, _, _ = select.select([fd], [], [], 0.01)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        at = time.monotonic() - start
        marks.extend([at] * chunk.count(b"\r"))
        out += chunk
    _, status = os.waitpid(pid, 0)
    end = time.monotonic()
    os.close(fd)
    return out, marks, status, (end - typed if typed else None), end - start


SIZE_RE = r"(\d+(?:\.\d)?) (B|KiB|MiB|GiB)"
UNITS = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}


def progress_lines(out, marks):
    """(moment, compressed bytes, uncompressed bytes, ratio text) of each progress line drawn."""
    lines = []
    for moment, text in zip(marks, re.split(rb"\r\n?", out)[1:]):
        m = re.search(SIZE_RE + " / " + SIZE_RE + r" = (\d\.\d{3}|---)", text.decode("utf-8", "replace"))
        if m:
            lines.append((moment, float(m.group(1)) * UNITS[m.group(2)], float(m.group(3)) * UNITS[m.group(4)],
                          m.group(5)))
    return lines


def progress_figures(tool, corpus, workdir):
    out, marks, status, _, total = on_terminal([tool, "-T0", "-6", "-v", "-k", "-f", "-c", corpus], workdir)
    lines = progress_lines(out, marks)
    moments = [line[0] for line in lines]
    gaps = [b - a for a, b in zip(moments, moments[1:])]
    return dict(seconds=total, first_line_s=moments[0] if moments else -1, longest_gap_s=max(gaps, default=-1),
                redraws=len(lines), lines=[dict(at=round(t, 2), compressed=c, uncompressed=u, ratio=r)
                                           for t, c, u, r in lines])


def at_moment(lines, moment):
    """The line drawn last before `moment`."""
    before = [line for line in lines if line["at"] <= moment]
    return before[-1] if before else None


def interrupt_figures(tool, threads, corpus, workdir):
    out, _, status, after, _ = on_terminal([tool, threads, "-6", "-v", "-k", "-f", corpus], workdir,
                                           interrupt_after=2.0)
    return dict(after_s=after, signal=os.WTERMSIG(status) if os.WIFSIGNALED(status) else None,
                traceback=b"Traceback" in out, output_left=os.path.exists(corpus + ".xz"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pyxz", default=os.path.join(os.path.dirname(sys.executable), "pyxz"))
    parser.add_argument("--xz", default=shutil.which("xz") or "xz")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--size", type=int, default=128, help="MiB of the signal-latency input")
    parser.add_argument("--corpus-size", type=int, default=256, help="MiB of the log-like corpus")
    parser.add_argument("--out", default=None)
    args = parser.parse_args(argv)

    results = dict(signal_latency=signal_latency(args.runs, args.size << 20))
    with tempfile.TemporaryDirectory() as workdir:
        corpus = os.path.join(workdir, "big.log")
        with open(corpus, "wb") as f:
            f.write(log_text(args.corpus_size << 20))
        results["progress"] = {name: progress_figures(tool, corpus, workdir)
                               for name, tool in (("pyxz", args.pyxz), ("xz", args.xz))}
        results["interrupt"] = {"%s %s" % (name, threads): interrupt_figures(tool, threads, corpus, workdir)
                                for name, tool, threads in (("pyxz", args.pyxz, "-T0"), ("xz", args.xz, "-T0"),
                                                            ("pyxz", args.pyxz, "-T1"))}

    print("| threaded call | runs | median ms | worst ms |")
    print("|---|---|---|---|")
    for name, row in results["signal_latency"].items():
        print("| %s | %d | %.1f | %.1f |" % (name, row["runs"], row["median_ms"], row["worst_ms"]))
    print()
    print("| `-v -T0 -6` on a terminal | first line s | longest gap s | redraws | seconds |")
    print("|---|---|---|---|---|")
    for name, row in results["progress"].items():
        print("| %s | %.2f | %.2f | %d | %.1f |" % (name, row["first_line_s"], row["longest_gap_s"], row["redraws"],
                                                   row["seconds"]))
    ours, theirs = results["progress"]["pyxz"]["lines"], results["progress"]["xz"]["lines"]
    print()
    print("| at s | pyxz compressed / uncompressed = ratio | xz compressed / uncompressed = ratio |")
    print("|---|---|---|")
    for moment in (1.0, 2.0, 5.0, 10.0):
        a, b = at_moment(ours, moment), at_moment(theirs, moment)
        if a and b:
            print("| %.0f | %.1f / %.1f MiB = %s | %.1f / %.1f MiB = %s |"
                  % (moment, a["compressed"] / MIB, a["uncompressed"] / MIB, a["ratio"],
                     b["compressed"] / MIB, b["uncompressed"] / MIB, b["ratio"]))
    print()
    print("| Ctrl-C 2 s in | ended after s | by signal | traceback | output left |")
    print("|---|---|---|---|---|")
    for name, row in results["interrupt"].items():
        print("| %s | %.3f | %s | %s | %s |" % (name, row["after_s"], row["signal"], row["traceback"],
                                              row["output_left"]))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
