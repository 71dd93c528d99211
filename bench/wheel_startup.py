"""Start-up of the package from an installed wheel: wall time of `python -c pass` and of `python -c "import
pylzma_native"` (medians of fresh processes), and the import's own cumulative time from `-X importtime`.
Usage: python bench/wheel_startup.py --wheel WHEEL --out JSON [--runs N] [-- COMMAND...]
  COMMAND runs the venv's interpreter (default: this interpreter; for aarch64, qemu and the venv's python).
The JSON also holds the wheel's name and size; tools/wheel_figures.py makes the table."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def wall_ms(command, code):
    start = time.perf_counter()
    subprocess.run(command + ["-c", code], check=True, stdin=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def import_us(command):
    done = subprocess.run(command + ["-X", "importtime", "-c", "import pylzma_native"], check=True,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    for line in done.stderr.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) == 3 and fields[2] == "pylzma_native":
            return int(fields[1])
    raise SystemExit("no import time of pylzma_native in:\n" + done.stderr[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wheel", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("command", nargs="*")
    args = parser.parse_args()
    command = args.command or [sys.executable]
    wall_ms(command, "import pylzma_native")  # warm the file cache and the bytecode
    bare = [wall_ms(command, "pass") for _ in range(args.runs)]
    package = [wall_ms(command, "import pylzma_native") for _ in range(args.runs)]
    imports = [import_us(command) for _ in range(args.runs)]
    figures = {"wheel": os.path.basename(args.wheel), "bytes": os.path.getsize(args.wheel), "runs": args.runs,
               "interpreter_ms": round(statistics.median(bare), 1),
               "with_package_ms": round(statistics.median(package), 1),
               "import_ms": round(statistics.median(imports) / 1000, 2)}
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump(figures, out)
    print("start-up: %(wheel)s: python -c pass %(interpreter_ms)s ms, with the package %(with_package_ms)s ms, "
          "import %(import_ms)s ms" % figures)


if __name__ == "__main__":
    main()
