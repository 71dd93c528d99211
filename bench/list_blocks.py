"""Time of pyxz -l on an .xz file of many blocks: reading the index, and each listing mode, beside xz -l itself.

Run in a venv made by tools/mkvenv.sh: VENV/bin/python bench/list_blocks.py [--blocks N] [--repeat R]
"""
import argparse
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import tracemalloc

from pylzma_native._cli.listing import list_files
from pylzma_native import read_index

MODES = {"-l": (False, 0), "-lv": (False, 1), "--robot -l": (True, 0), "--robot -lv": (True, 1)}
BLOCK = 16  # bytes of data in each block


def best(repeat, run):
    """The shortest of `repeat` runs of `run()`, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--blocks", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    xz = shutil.which("xz")
    if xz is None:
        sys.exit("no xz on PATH")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "blocks.xz")
        data = random.Random(0).getrandbits(8 * BLOCK * args.blocks).to_bytes(BLOCK * args.blocks, "little")
        with open(path, "wb") as out:
            subprocess.run([xz, "-0", "-T1", "--block-size=%d" % BLOCK, "-c"], input=data, stdout=out, check=True)
        size = os.path.getsize(path)

        def read():
            return read_index(path)

        tracemalloc.start()
        info = read()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print("%d blocks, %d bytes; Python %s" % (info.block_count, size, sys.version.split()[0]))
        print("%-22s %9.3f s   (peak %.1f MiB traced)" % ("read_index", best(args.repeat, read), peak / 2**20))
        env = dict(os.environ, LC_ALL="C")
        for mode, (robot, verbose) in MODES.items():
            ours = best(args.repeat, lambda: list_files([path], robot=robot, verbose=verbose, out=io.StringIO(),
                                                        error=print))
            theirs = best(args.repeat, lambda: subprocess.run([xz, *mode.split(), path], stdout=subprocess.DEVNULL,
                                                              env=env, check=True))
            print("%-22s %9.3f s   xz %s: %.3f s (whole process)" % ("list_files " + mode, ours, mode, theirs))


if __name__ == "__main__":
    main()
