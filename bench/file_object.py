"""The file object's own cost: LZMAFile reading a ~50 MiB file in 64 KiB reads and line by line, and writing it
in 64 KiB pieces and line by line; best of the repetitions, in seconds.

Usage: python bench/file_object.py [--size BYTES] [--repeat N] [--tasks read,lines,write,write-lines] [--work DIR]
                                   [--json PATH]

The file holds numbered lines of made-up words (about 60 bytes each), compressed at preset 0 by LZMAFile itself
and kept in the work folder between runs (checked once, when it is made). Run it with two builds of the package
(PYTHONPATH) to compare them, e.g. in turns under farm-bench --vs with --repeat 1 and one task.
"""
import argparse
import json
import os
import random
import sys
import time

import pylzma_native as lz

PIECE = 64 * 1024
TASKS = {"read": "read 64 KiB pieces", "lines": "iterate lines", "write": "write 64 KiB pieces",
         "write-lines": "write lines"}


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
    parser.add_argument("--tasks", default=",".join(TASKS))
    parser.add_argument("--json")
    args = parser.parse_args()
    chosen = args.tasks.split(",")
    if not set(chosen) <= set(TASKS):
        parser.error("tasks are %s" % ", ".join(TASKS))
    os.makedirs(args.work, exist_ok=True)
    path = os.path.join(args.work, "lines-%d.xz" % args.size)
    data = make_lines(args.size) if not os.path.exists(path) or {"write", "write-lines"} & set(chosen) else None
    if not os.path.exists(path):
        with lz.open(path + ".part", "wb", preset=0) as f:
            f.write(data)
        with lz.open(path + ".part") as f:
            assert f.read() == data, "the sample file does not hold the sample lines"
        os.replace(path + ".part", path)
    out = os.path.join(args.work, "written.xz")
    runs = {
        "read": lambda: read_pieces(path),
        "lines": lambda: iterate_lines(path),
        "write": lambda: write_pieces(data, out),
        "write-lines": lambda: write_lines(data.splitlines(keepends=True), out),
    }
    print("package: %s; %d MiB, %d repetitions" % (os.path.dirname(lz.__file__), args.size >> 20, args.repeat))
    results = {}
    for task in chosen:
        name, run = TASKS[task], runs[task]
        low, median = best(run, args.repeat)
        results[name] = {"best": low, "median": median}
        print("%-22s best %.3f s  median %.3f s" % (name, low, median), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"package": os.path.dirname(lz.__file__), "size": args.size, "results": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
