"""Soak of the coders: many GiB through compress -> decompress in bounded calls, resident memory sampled over time.

Usage: python bench/soak.py [--gib 8] [--modes single,threads] [--threads 4] [--out DIR]
(or tools/bench.sh --soak [same arguments], which builds the venv first).

Each mode runs in its own child process: input pieces (1 MiB by default) go through one LZMACompressor,
whose output goes straight into one LZMADecompressor with max_length = 1 MiB (then empty calls while it
holds output back), so the stream is never stored. The input is generated from bench/corpus.py's
deterministic corpus (each piece: a quarter-piece slice from a moving offset, four times over, which
keeps preset 0 fast); the output is checked against the input by length and CRC-32. A sampler thread
reads /proc/self/statm every --interval seconds (the coders release the interpreter lock, so it also
samples inside calls). Growth is the least-squares slope of the resident size against the GiB already
pushed, after the first --warmup GiB; peak is the child's VmHWM from the first call on. Writes soak.json and soak.png to --out.
"""
import argparse
import json
import os
import platform
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

BENCH = Path(__file__).resolve().parent
KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30
BASE_SIZE = 32 * MIB      # the generated corpus that the pieces are cut from
STRIDE = 7919 * 64        # offset step from one piece to the next (a prime number of 64-byte units)
REPEATS = 4               # each piece is one slice this many times over
PAGE = os.sysconf("SC_PAGE_SIZE")


def log(msg):
    print(">> %s" % msg, file=sys.stderr, flush=True)


def rss_bytes():
    with open("/proc/self/statm", "rb") as f:
        return int(f.read().split()[1]) * PAGE


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def coders(lz, mode, args):
    if mode == "single":
        return lz.LZMACompressor(preset=args.preset), lz.LZMADecompressor()
    if mode == "threads":
        return (lz.LZMACompressor(preset=args.preset, threads=args.threads, block_size=args.block_size),
                lz.LZMADecompressor(threads=args.threads))
    raise SystemExit("unknown mode %r" % mode)


class Sampler(threading.Thread):
    """Records (seconds, input bytes pushed so far, resident bytes) every interval seconds."""

    def __init__(self, interval, progress):
        super().__init__(daemon=True)
        self.interval, self.progress = interval, progress
        self.samples, self.stop = [], threading.Event()
        self.t0 = time.perf_counter()

    def sample(self):
        self.samples.append((round(time.perf_counter() - self.t0, 3), self.progress[0], rss_bytes()))

    def run(self):
        while not self.stop.wait(self.interval):
            self.sample()


def run_one(mode, args):
    """The child: one mode, a JSON report on stdout."""
    sys.path.insert(0, str(BENCH))
    import corpus
    import pylzma_native._lzma as lz

    base = corpus.generate(BASE_SIZE + args.piece, seed=1)
    slice_len = args.piece // REPEATS
    span = BASE_SIZE - slice_len
    total = args.gib * GIB
    npieces = total // args.piece

    del corpus
    # Forget the peak of the corpus generation: the peak reported is that of the coding.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    progress = [0]
    sampler = Sampler(args.interval, progress)
    sampler.sample()
    c, d = coders(lz, mode, args)
    sampler.start()

    crc_in = crc_out = 0
    n_out = n_comp = calls = max_call_out = 0
    t0 = time.perf_counter()

    def feed(blob):
        nonlocal crc_out, n_out, calls, max_call_out
        out = d.decompress(blob, args.max_length)
        while True:
            calls += 1
            crc_out = zlib.crc32(out, crc_out)
            n_out += len(out)
            max_call_out = max(max_call_out, len(out))
            if d.eof or d.needs_input:
                return
            out = d.decompress(b"", args.max_length)

    for k in range(npieces):
        at = (k * STRIDE) % span
        piece = base[at:at + slice_len] * REPEATS
        crc_in = zlib.crc32(piece, crc_in)
        blob = c.compress(piece)
        n_comp += len(blob)
        feed(blob)
        progress[0] += len(piece)
    blob = c.flush()
    n_comp += len(blob)
    feed(blob)
    seconds = time.perf_counter() - t0
    sampler.stop.set()
    sampler.join()
    sampler.sample()

    ok = d.eof and not d.unused_data and n_out == progress[0] and crc_out == crc_in
    c = d = None  # ended before the peak is read
    return {
        "mode": mode, "ok": ok, "input_bytes": progress[0], "output_bytes": n_out, "compressed_bytes": n_comp,
        "crc_in": crc_in, "crc_out": crc_out, "decompress_calls": calls, "max_call_output": max_call_out,
        "seconds": round(seconds, 2),
        "peak_rss": max(status_kib("VmHWM") * KIB, max(rss for _, _, rss in sampler.samples)),
        "cpu_seconds": round(sum(os.times()[:2]), 2), "samples": sampler.samples,
    }


def slope(points):
    """Least-squares slope of y over x."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def summarise(run, warmup_gib):
    after = [(pushed / GIB, rss) for _, pushed, rss in run["samples"] if pushed >= warmup_gib * GIB]
    rss_after = [rss for _, rss in after]
    return {
        "growth_kib_per_gib": round(slope(after) / KIB, 1) if len(after) >= 2 else None,
        "rss_start": run["samples"][0][2],
        "rss_after_warmup": rss_after[0] if rss_after else None,
        "rss_end": run["samples"][-1][2],
        "rss_min_after_warmup": min(rss_after) if rss_after else None,
        "rss_max_after_warmup": max(rss_after) if rss_after else None,
        "mib_per_s": round(run["input_bytes"] / MIB / run["seconds"], 1),
        "ratio": round(run["compressed_bytes"] / run["input_bytes"], 4),
    }


def table(runs, args):
    head = ["mode", "GiB", "seconds", "MiB/s", "ratio", "RSS after warm-up MiB", "RSS end MiB",
            "range after warm-up MiB", "growth KiB/GiB", "peak MiB", "verified"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in runs:
        s = r["summary"]
        label = "single" if r["mode"] == "single" else "threads=%d, block_size=%d MiB" % (
            args.threads, args.block_size // MIB)
        lines.append("| " + " | ".join([
            label, "%.0f" % (r["input_bytes"] / GIB), "%.0f" % r["seconds"], "%.0f" % s["mib_per_s"],
            "%.3f" % s["ratio"], "%.1f" % (s["rss_after_warmup"] / MIB), "%.1f" % (s["rss_end"] / MIB),
            "%.1f" % ((s["rss_max_after_warmup"] - s["rss_min_after_warmup"]) / MIB),
            "%.1f" % s["growth_kib_per_gib"], "%.1f" % (r["peak_rss"] / MIB),
            "yes (CRC-32 %08x)" % r["crc_out"] if r["ok"] else "NO"]) + " |")
    return "\n".join(lines)


def plot(out_dir, runs, args):
    try:
        import matplotlib
    except ImportError:
        log("no matplotlib: no soak.png")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 4.2))
    for r in runs:
        xs = [pushed / GIB for _, pushed, _ in r["samples"]]
        ax.plot(xs, [rss / MIB for _, _, rss in r["samples"]], lw=1,
                label="%s (%+.1f KiB/GiB after warm-up, peak %.1f MiB)" % (
                    r["mode"], r["summary"]["growth_kib_per_gib"], r["peak_rss"] / MIB))
    ax.axvline(args.warmup, color="grey", ls=":", lw=0.8, label="end of warm-up")
    ax.set_xlabel("GiB pushed through compress -> decompress")
    ax.set_ylabel("resident MiB")
    ax.set_title("soak: %d MiB pieces, max_length %d MiB, preset %d" % (
        args.piece // MIB, args.max_length // MIB, args.preset))
    ax.set_ylim(bottom=0)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "soak.png"), dpi=110)
    plt.close(fig)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--gib", type=int, default=8, help="GiB of input per mode (default 8)")
    ap.add_argument("--modes", default="single,threads", help="comma-separated: single, threads")
    ap.add_argument("--threads", type=int, default=4, help="threads= of the threaded mode (default 4)")
    ap.add_argument("--block-size", type=int, default=4 * MIB, help="block_size= of the threaded mode")
    ap.add_argument("--preset", type=int, default=0)
    ap.add_argument("--piece", type=int, default=1 * MIB, help="bytes per compress() call")
    ap.add_argument("--max-length", type=int, default=1 * MIB, help="max_length of each decompress() call")
    ap.add_argument("--interval", type=float, default=0.25, help="seconds between samples")
    ap.add_argument("--warmup", type=float, default=1.0, help="GiB left out of the growth figure")
    ap.add_argument("--out", default=str(BENCH), help="folder for soak.json and soak.png (default bench/)")
    ap.add_argument("--one", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.piece % REPEATS:
        ap.error("--piece must be a multiple of %d" % REPEATS)

    if args.one:
        json.dump(run_one(args.one, args), sys.stdout)
        return 0

    runs = []
    child_args = list(argv if argv is not None else sys.argv[1:])
    for mode in args.modes.split(","):
        log("%s: %d GiB" % (mode, args.gib))
        proc = subprocess.run([sys.executable, __file__, *child_args, "--one", mode],
                              stdout=subprocess.PIPE, check=True)
        run = json.loads(proc.stdout)
        run["summary"] = summarise(run, args.warmup)
        log("%s: %s" % (mode, json.dumps(run["summary"])))
        runs.append(run)

    import pylzma_native._lzma as lz
    report = {
        "settings": {k: v for k, v in vars(args).items() if k not in ("one", "out")},
        "python": platform.python_version(), "module": lz.__file__, "cores": os.cpu_count(),
        "load_at_end": os.getloadavg()[0], "runs": runs,
    }
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "soak.json"), "w") as f:
        json.dump(report, f, indent=1)
        f.write("\n")
    plot(args.out, runs, args)
    print(table(runs, args))
    log("wrote soak.json and soak.png to %s" % args.out)
    return 0 if all(r["ok"] for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
