"""Usage: python tools/recovery_flips.py PYXZ [XZ] [--count N] [--seed S]: how often `PYXZ -dc` of a file with one
random bit flipped gives what `XZ -dc` gives (standard output, message, status), per kind of file, with -T1 and
-T2, from a file and from a pipe. Prints "N of N identical" rows and exits 1 if any run differs."""
import argparse
import os
import random
import subprocess
import sys
import tempfile


def samples(xz):
    rng = random.Random(25)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
    text = b" ".join(rng.choice(words) for _ in range(60000))[:300 * 1024]
    data = text[:150 * 1024] + rng.randbytes(100 * 1024) + text[150 * 1024:]

    def made(args, blob):
        return subprocess.run([xz, "-c", *args], input=blob, stdout=subprocess.PIPE, check=True).stdout

    return {"one-block": made(["-6"], data), "multi-block": made(["-T2", "--block-size=128KiB"], data),
            "small": made(["-0"], b"a short line of text\n" * 400), ".lzma": made(["-F", "lzma"], data)}


def run(tool, threads, blob, folder, piped):
    if piped:
        args, stdin = [tool, "-dc", threads], blob
    else:
        path = os.path.join(folder, "bad.xz")
        with open(path, "wb") as out:
            out.write(blob)
        args, stdin = [tool, "-dc", threads, path], b""
    proc = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    # the message without the program's name and the file's
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace").rsplit(": ", 1)[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pyxz")
    parser.add_argument("xz", nargs="?", default="xz")
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    opts = parser.parse_args()
    differ = 0
    with tempfile.TemporaryDirectory() as folder:
        for family, good in samples(opts.xz).items():
            rng = random.Random("%s %d" % (family, opts.seed))
            flips = []
            for _ in range(opts.count):
                bad = bytearray(good)
                bad[rng.randrange(len(good))] ^= 1 << rng.randrange(8)
                flips.append(bytes(bad))
            for threads in ("-T1", "-T2"):
                for piped in (False, True):
                    same = sum(run(opts.xz, threads, bad, folder, piped) == run(opts.pyxz, threads, bad, folder, piped)
                               for bad in flips)
                    differ += opts.count - same
                    print("%-12s %s %-5s %d of %d identical" % (family, threads, "pipe" if piped else "file", same,
                                                                  opts.count))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
