"""Random access through the .xz index: one block's decode, the index read, the block reader's and LZMAFile's random
reads and size query, LZMAFile's reading loops against decoding and splitting in memory, reading on with threads
after a seek, and one-shot decompress() of many small streams against LZMAFile, on a log-like file of 1 MiB blocks.

Run in a venv made by tools/mkvenv.sh: VENV/bin/python bench/random_access.py [--size MiB] [--reads N]
[--repeat R] [--work DIR] [--json FILE]. The file is made once with `xz -T0 -3 --block-size=1MiB` and kept in
DIR (default: a temporary folder). Every figure is the best of R runs."""
import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import pylzma_native as lz
from pylzma_native._block_decoder import BlockDecoder
from pylzma_native._blocks import BlockReader

LEVELS = ["DEBUG", "INFO", "INFO", "INFO", "WARN", "ERROR"]
PATHS = ["/api/v1/items", "/api/v1/users", "/login", "/static/app.js", "/api/v2/search", "/health"]


def log_text(size, seed=1):
    """`size` bytes of log lines: time stamps, levels, workers, request ids, paths, statuses, sizes, durations."""
    rng = random.Random(seed)
    lines, total, stamp = [], 0, 1_700_000_000.0
    while total < size:
        stamp += rng.expovariate(50)
        line = "%s.%03dZ %-5s [worker-%02d] req=%016x %s %s/%d status=%d bytes=%d ms=%.1f\n" % (
            time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(stamp)), int(stamp * 1000) % 1000, rng.choice(LEVELS),
            rng.randrange(32), rng.getrandbits(64), rng.choice(["GET", "GET", "POST", "PUT"]), rng.choice(PATHS),
            rng.randrange(100000), rng.choice([200, 200, 200, 304, 404, 500]), rng.randrange(100, 90000),
            rng.expovariate(0.05))
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def compress_to(path, data):
    """`data` compressed by xz as the file is, into `path` (kept when it is there)."""
    if not os.path.exists(path):
        xz = shutil.which("xz")
        if xz is None:
            sys.exit("no xz on PATH")
        with open(path + ".tmp", "wb") as out:
            subprocess.run([xz, "-T0", "-3", "--block-size=1MiB", "-c"], input=data, stdout=out, check=True)
        os.replace(path + ".tmp", path)
    return path


def make_file(folder, size):
    path = os.path.join(folder, "log-%dMiB.xz" % (size >> 20))
    return path if os.path.exists(path) else compress_to(path, log_text(size))


def best(repeat, run):
    """The shortest of `repeat` runs of `run()`, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def best_pair(repeat, run, base):
    """The shortest of `repeat` runs of each, taken in turn so that both see the same load on the machine."""
    times, base_times = [], []
    for _ in range(repeat):
        times.append(best(1, run))
        base_times.append(best(1, base))
    return min(times), min(base_times)


def one_block(path, index, repeat):
    """Decoding the middle block whole with BlockDecoder, its bytes already in memory."""
    block = index.block(index.block_count // 2)
    with open(path, "rb") as f:
        f.seek(block.compressed_offset)
        raw = f.read(block.total_size)

    def run():
        decoder = BlockDecoder(raw, block.check, block.unpadded_size, block.uncompressed_size)
        assert len(decoder.decompress(raw[decoder.header_size:], block.uncompressed_size)) == block.uncompressed_size
        assert decoder.eof
    return best(repeat, run)


def random_reads(path, index, positions, repeat, size=4096):
    """Average time of read_at(position, 4096) over the positions, on a fresh BlockReader over an open file, given
    the index (read_index is timed apart)."""
    def run():
        with open(path, "rb") as f:
            reader = BlockReader(f, index)
            for position in positions:
                reader.read_at(position, size)
    return best(repeat, run) / len(positions)


def today_seeks(path, positions, size=4096):
    """Average time of seek + read(4096) on one LZMAFile that cannot use the index (a memory limit keeps it on the
    sequential decoder): backward seeks start again from the file's start."""
    start = time.perf_counter()
    with lz.open(path, memlimit=1 << 40) as f:
        for position in positions:
            f.seek(position)
            f.read(size)
    return (time.perf_counter() - start) / len(positions)


def file_seeks(path, positions, repeat, size=4096):
    """Average time of seek + read(4096) at the positions on one LZMAFile (its index read at the first seek)."""
    def run():
        with lz.open(path) as f:
            for position in positions:
                f.seek(position)
                f.read(size)
    return best(repeat, run) / len(positions)


def size_from_end(path, repeat):
    """seek(0, SEEK_END) on a freshly opened LZMAFile."""
    def run():
        with lz.open(path) as f:
            f.seek(0, io.SEEK_END)
    return best(repeat, run)


def reading(path, repeat):
    """(name, seconds, base name, base seconds): LZMAFile's reading loops against decoding and splitting in memory."""
    with open(path, "rb") as f:
        blob = f.read()
    data = lz.decompress(blob)

    def read_loop(threads):
        def run():
            with lz.open(path, threads=threads) as f:
                while f.read(65536):
                    pass
        return run

    def lines(mode, threads=1):
        def run():
            with lz.open(path, mode, threads=threads, **({"encoding": "utf-8"} if mode == "rt" else {})) as f:
                for _ in f:
                    pass
        return run

    def decode_split(text):
        def run():
            out = lz.decompress(blob)
            (out.decode("utf-8") if text else out).splitlines(keepends=True)
        return run

    def threaded_split(text):
        def run():
            read_loop(0)()
            (data.decode("utf-8") if text else data).splitlines(keepends=True)
        return run

    rows = [("read(64 KiB) loop", read_loop(1), "decompress() of the file", lambda: lz.decompress(blob)),
            ("binary line iteration", lines("rb"), "decompress() + splitlines", decode_split(False)),
            ("text line iteration", lines("rt"), "decompress() + decode + splitlines", decode_split(True)),
            ("binary lines, threads=0", lines("rb", 0), "threaded read loop + splitlines", threaded_split(False)),
            ("text lines, threads=0", lines("rt", 0), "threaded read loop + decode + splitlines",
             threaded_split(True))]
    figures = []
    for name, run, base_name, base in rows:
        seconds, base_seconds = best_pair(repeat, run, base)
        figures.append((name, seconds, base_name, base_seconds))
    return figures


def tail_reading(path, index, repeat, share=10):
    """(seconds, seconds with threads=1, tail decompress() seconds, threaded read loop seconds, the tail's share of
    the data): seek to `share` % of the data, then read(64 KiB) to the end with threads=0, against one threaded
    decompress() of the same blocks (xz makes the data from the start of the block that holds the position into a
    file of its own: the same 1 MiB blocks) and the threaded read loop of the whole file."""
    position = index.uncompressed_size * share // 100
    block = index.find_block(position)
    with lz.open(path) as f:
        f.seek(block.uncompressed_offset)
        tail_path = compress_to(path + ".tail%d" % share, f.read())
    with open(tail_path, "rb") as f:
        tail_blob = f.read()

    def read_on(threads):
        def run():
            with lz.open(path, threads=threads) as f:
                f.seek(position)
                while f.read(65536):
                    pass
        return run

    def read_loop():
        with lz.open(path, threads=0) as f:
            while f.read(65536):
                pass
    seconds, tail_seconds = best_pair(repeat, read_on(0), lambda: lz.decompress(tail_blob, threads=0))
    _, loop_seconds = best_pair(repeat, read_on(0), read_loop)
    return (seconds, best(repeat, read_on(1)), tail_seconds, loop_seconds,
            (index.uncompressed_size - position) / index.uncompressed_size)


def many_streams(counts, repeat):
    """(count, decompress() seconds, LZMAFile seconds) for files of `count` small streams."""
    one = lz.compress(b"2024-01-05T12:34:56.789Z INFO  [worker-07] small stream appended\n", preset=0)
    rows = []
    for count in counts:
        blob = one * count
        assert lz.decompress(blob) == lz.LZMAFile(io.BytesIO(blob)).read()
        ours = best(repeat, lambda: lz.decompress(blob))
        theirs = best(repeat, lambda: lz.LZMAFile(io.BytesIO(blob)).read())
        rows.append((count, ours, theirs))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=96, help="MiB of log text (default 96)")
    parser.add_argument("--reads", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--today-reads", type=int, default=0,
                        help="seeks through LZMAFile without the index (memlimit given; 0: none)")
    parser.add_argument("--work", help="folder that keeps the file between runs")
    parser.add_argument("--json", help="write the figures here too")
    args = parser.parse_args()
    folder = args.work or tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    try:
        path = make_file(folder, args.size << 20)
        index = lz.read_index(path)
        rng = random.Random(7)
        positions = [rng.randrange(index.uncompressed_size) for _ in range(args.reads)]
        figures = {
            "file": {"compressed": index.compressed_size, "uncompressed": index.uncompressed_size,
                     "blocks": index.block_count},
            "one_block_s": one_block(path, index, args.repeat),
            "index_read_s": best(args.repeat, lambda: lz.read_index(path)),
            "random_read_4096_s": random_reads(path, index, positions, args.repeat),
        }
        figures["file_seek_read_4096_s"] = file_seeks(path, positions, args.repeat)
        figures["file_seek_end_s"] = size_from_end(path, args.repeat)
        figures["reading"] = [{"loop": n, "s": t, "base": b, "base_s": bt}
                              for n, t, b, bt in reading(path, args.repeat)]
        seconds, one_thread, tail, loop, share = tail_reading(path, index, args.repeat)
        figures["seek_then_read_on"] = {"threads0_s": seconds, "threads1_s": one_thread, "tail_decompress_s": tail,
                                        "read_loop_s": loop, "tail_share": share}
        if args.today_reads:
            figures["lzmafile_seek_read_4096_s"] = today_seeks(path, positions[:args.today_reads])
        figures["many_streams"] = [{"streams": c, "decompress_s": o, "lzmafile_s": t}
                                   for c, o, t in many_streams([16384, 32768, 65536], args.repeat)]
    finally:
        if not args.work:
            shutil.rmtree(folder)
    block = figures["one_block_s"]
    print("Python %s, liblzma %s; %d bytes in %d blocks, %d compressed" % (
        sys.version.split()[0], lz.LIBLZMA_VERSION, figures["file"]["uncompressed"], figures["file"]["blocks"],
        figures["file"]["compressed"]))
    print("%-40s %9.2f ms" % ("one block decoded (BlockDecoder)", block * 1e3))
    print("%-40s %9.2f ms  %5.2f x one block" % ("read_index", figures["index_read_s"] * 1e3,
                                                   figures["index_read_s"] / block))
    print("%-40s %9.2f ms  %5.2f x one block" % ("BlockReader.read_at(random, 4096), mean",
                                                   figures["random_read_4096_s"] * 1e3,
                                                   figures["random_read_4096_s"] / block))
    for name, key in (("LZMAFile seek+read(4096), mean", "file_seek_read_4096_s"),
                      ("LZMAFile seek(0, SEEK_END), fresh file", "file_seek_end_s")):
        print("%-40s %9.2f ms  %5.2f x one block" % (name, figures[key] * 1e3, figures[key] / block))
    for row in figures["reading"]:
        print("%-24s %7.3f s  %-40s %7.3f s  ratio %.3f" % (row["loop"], row["s"], row["base"], row["base_s"],
                                                              row["s"] / row["base_s"]))
    tail = figures["seek_then_read_on"]
    print("seek to 10%%, read to the end, threads=0 %7.3f s  (threads=1 %.3f s)" % (tail["threads0_s"],
                                                                                 tail["threads1_s"]))
    print("  against threaded decompress() of the same blocks %7.3f s  ratio %.3f" % (
        tail["tail_decompress_s"], tail["threads0_s"] / tail["tail_decompress_s"]))
    print("  against the threaded read loop, per byte %7.3f s x %.3f  ratio %.3f" % (
        tail["read_loop_s"], tail["tail_share"], tail["threads0_s"] / (tail["read_loop_s"] * tail["tail_share"])))
    if "lzmafile_seek_read_4096_s" in figures:
        today = figures["lzmafile_seek_read_4096_s"]
        print("%-40s %9.2f ms  %5.2f x one block" % ("seek+read(4096) without the index, mean", today * 1e3,
                                                       today / block))
    for row in figures["many_streams"]:
        print("decompress() of %5d streams %9.3f s   LZMAFile %.3f s   ratio %.2f" % (
            row["streams"], row["decompress_s"], row["lzmafile_s"], row["decompress_s"] / row["lzmafile_s"]))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
