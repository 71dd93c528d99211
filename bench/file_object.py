"""The file object's own cost: LZMAFile reading a ~50 MiB file in 64 KiB reads and line by line, and writing it
in 64 KiB pieces and line by line; best of the repetitions, in seconds.

Usage: python bench/file_object.py [--size BYTES] [--repeat N] [--work DIR] [--json PATH]

The file holds numbered lines of made-up words (about 60 bytes each), compressed at preset 0 by LZMAFile itself
and kept in the work folder between runs. Run it with two builds of the package (PYTHONPATH) to compare them.
"""
import argparse
import json
import os
import random
import sys
import time

import pylzma_native as lz

PIECE = 64 * 1024


def make_lines(size, seed=1):
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out, total, number = [], 0, 0
    while total < size:
        line = ("%08d: %s\n" % (number, " ".join(rng.choices(words, k=rng.randint(3, 12))))).encode("ascii")
        out.append(line)
        total += len(line)
        number += 1
    return b"".join(out)


def read_pieces(path):
    with lz.open(path) as f:
        while f.read(PIECE):
            pass


def iterate_lines(path):
    with lz.open(path) as f:
        for _ in f:
            pass


def write_pieces(data, path):
    with lz.open(path, "wb", preset=0) as f:
        view = memoryview(data)
        for start in range(0, len(view), PIECE):
            f.write(view[start:start + PIECE])


def write_lines(lines, path):
    with lz.open(path, "wb", preset=0) as f:
        for line in lines:
            f.write(line)


def best(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times), sorted(times)[len(times) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=50 << 20)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "pylzma-bench-file"))
    parser.add_argument("--json")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    data = make_lines(args.size)
    path = os.path.join(args.work, "lines-%d.xz" % args.size)
    if not os.path.exists(path):
        with lz.open(path + ".part", "wb", preset=0) as f:
            f.write(data)
        os.replace(path + ".part", path)
    with lz.open(path) as f:
        assert f.read() == data, "the sample file does not hold the sample lines"
    lines = data.splitlines(keepends=True)
    out = os.path.join(args.work, "written.xz")
    tasks = {
        "read 64 KiB pieces": lambda: read_pieces(path),
        "iterate lines": lambda: iterate_lines(path),
        "write 64 KiB pieces": lambda: write_pieces(data, out),
        "write lines": lambda: write_lines(lines, out),
    }
    print("package: %s; %d MiB, %d lines, %d repetitions" % (os.path.dirname(lz.__file__), len(data) >> 20,
                                                               len(lines), args.repeat))
    results = {}
    for name, run in tasks.items():
        low, median = best(run, args.repeat)
        results[name] = {"best": low, "median": median}
        print("%-22s best %.3f s  median %.3f s" % (name, low, median), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"package": os.path.dirname(lz.__file__), "size": len(data), "lines": len(lines),
                       "results": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
