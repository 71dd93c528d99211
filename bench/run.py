"""Benchmarks of our _lzma against liblzma driven directly by bench/raw_lzma.cpp with the same settings.

Run it through tools/bench.sh, which makes the guarded venv, builds the raw program and passes --raw.
Each task runs on both sides in the same run, repetitions interleaved, and the best time of each side
is compared. Prints the table, and writes results.json, table.md, threads.png and percall.png to --out.
With --instructions it counts instead the instructions that each side executes for tasks 1-5 under
callgrind (free of timing noise) and writes instructions.md and instructions.json.
"""
import argparse
import gc
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import corpus  # noqa: E402
import pylzma_native._lzma  # noqa: E402

KIB, MIB = 1 << 10, 1 << 20
CHUNK = 64 * KIB          # task 2: compress() call size; task 6: call size of each thread
MAX_LENGTH = 64 * KIB     # task 4
PIECE = 4 * KIB           # task 4: input piece
MEM_MAX_LENGTH = 1 * MIB  # task 7
MEM_PIECE = 64 * KIB      # task 7: input read size
PERCALL_SIZES = (16, 64, 256, 1 * KIB, 4 * KIB, 16 * KIB, 64 * KIB)
PERCALL_PRESET = 0        # cheapest encoder, so that the per-call overhead stands out of the noise

TARGETS = {"compress": 1.02, "decompress": 1.02, "stream": 1.05, "percall_ns": 300.0, "threads": 0.85,
           "mt_ratio": 1.03, "mt_speedup": 0.8, "mt_single_block": 1.03}
MT_PRESET = 6             # task 9: the multi-threaded coders
MT_PIECE = 1 * MIB        # task 9: input piece of the threaded decompression

# Sizes of one run. The full run fits in about 20 minutes on a 15-core machine.
MODES = {
    "full": dict(corpus=32 * MIB, presets=(0, 6, 9), reps={0: 7, 6: 3, 9: 3}, dreps=7,
                 percall_calls=200_000, percall_bytes=8 * MIB, preps=5,
                 thread_slice=4 * MIB, thread_preset=6, treps=3, large_copies=8,
                 mt_corpus=64 * MIB, mt_block=4 * MIB, mt_reps=2, mt_dreps=3),
    "quick": dict(corpus=4 * MIB, presets=(0, 6), reps={0: 1, 6: 1}, dreps=1,
                  percall_calls=20_000, percall_bytes=1 * MIB, preps=1,
                  thread_slice=1 * MIB, thread_preset=6, treps=1, large_copies=4,
                  mt_corpus=16 * MIB, mt_block=1 * MIB, mt_reps=2, mt_dreps=3),
}


def log(msg):
    print(">> %s" % msg, file=sys.stderr, flush=True)


# ---- the raw side -----------------------------------------------------------------------------------

class Raw:
    """The raw program in serve mode: one command line in, one JSON line out."""

    def __init__(self, exe):
        self.exe = exe
        self.proc = subprocess.Popen([exe, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def ask(self, *words):
        self.proc.stdin.write(" ".join(str(w) for w in words) + "\n")
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("raw_lzma died on: %s" % " ".join(map(str, words)))
        return json.loads(line)

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        self.proc.wait()


# ---- the module side: the same tasks ---------------------------------------------------------------

def timed(fn):
    """Runs fn() with the cyclic collector off; returns (seconds, result)."""
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn()
        return time.perf_counter() - t0, result
    finally:
        gc.enable()


def pieces_of(buf, size):
    if size == 0:
        return (buf,)
    view = memoryview(buf)
    return (view[at:at + size] for at in range(0, len(buf), size))


def mod_compress(lz, data, preset, chunk, **threads):
    def work():
        c = lz.LZMACompressor(preset=preset, **threads)
        compress = c.compress
        parts = [compress(p) for p in pieces_of(data, chunk)]
        parts.append(c.flush())
        del c
        return parts
    secs, parts = timed(work)
    return secs, b"".join(parts), len(parts)


def read_stream(d, blob, max_length, piece, sink):
    """The reader loop: each piece once, then empty calls while the decompressor holds output back."""
    dec, calls = d.decompress, 0
    for p in pieces_of(blob, piece):
        if d.eof:
            break
        sink(dec(p) if max_length < 0 else dec(p, max_length))
        calls += 1
        while not d.eof and not d.needs_input:
            sink(dec(b"", max_length))
            calls += 1
    if not d.eof:
        raise RuntimeError("input ended before the end of the stream")
    return calls


def mod_decompress(lz, blob, max_length, piece, **threads):
    def work():
        parts = []
        d = lz.LZMADecompressor(**threads)
        calls = read_stream(d, blob, max_length, piece, parts.append)
        del d
        return parts, calls
    secs, (parts, calls) = timed(work)
    return secs, b"".join(parts), calls


def mod_percall_compress(lz, data, preset, size, calls):
    pieces = [data[i * size:(i + 1) * size] for i in range(calls)]
    compress = lz.LZMACompressor(preset=preset).compress

    def work():
        for p in pieces:
            compress(p)
    return timed(work)[0]


def mod_percall_decompress(lz, blob, size, calls):
    pieces = [blob[i * size:(i + 1) * size] for i in range(calls)]
    decompress = lz.LZMADecompressor().decompress

    def work():
        for p in pieces:
            decompress(p)
    return timed(work)[0]


def mod_threads(n, work):
    """N threads released together by a barrier; wall time until the last one has finished."""
    barrier = threading.Barrier(n + 1)
    out = [0] * n

    def run(i):
        barrier.wait()
        out[i] = work()
    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    barrier.wait()
    s0, t0, c0 = context_switches(), time.perf_counter(), time.process_time()
    for t in threads:
        t.join()
    return time.perf_counter() - t0, time.process_time() - c0, context_switches() - s0


def context_switches():
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_nvcsw + ru.ru_nivcsw


def mod_threads_compress(lz, data, preset, chunk, length, n):
    view = memoryview(data)[:length]

    def work():
        c = lz.LZMACompressor(preset=preset)
        total = sum(len(c.compress(p)) for p in pieces_of(view, chunk))
        return total + len(c.flush())
    return mod_threads(n, work)


def mod_threads_decompress(lz, blob, piece, n):
    def work():
        total = [0]

        def sink(b):
            total[0] += len(b)
        read_stream(lz.LZMADecompressor(), blob, -1, piece, sink)
        return total[0]
    return mod_threads(n, work)


# ---- peak memory (one process per side) ----------------------------------------------------------

def proc_status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child_mem(path, max_length, piece):
    """Streaming decompression of `path` in this process (one call of the whole file when piece is 0);
    prints peak memory as JSON."""
    lz = pylzma_native._lzma
    with open(path, "rb", buffering=0) as f:
        whole = f.read() if piece <= 0 else None  # read before the base is taken
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # resets VmHWM to the current resident size
        base = proc_status_kib("VmRSS")
        out_bytes = calls = 0
        t0 = time.perf_counter()
        d = lz.LZMADecompressor()
        if whole is not None:
            out = d.decompress(whole)
            out_bytes, calls = len(out), 1
        while not d.eof:
            chunk = f.read(piece)
            if not chunk:
                raise RuntimeError("input ended before the end of the stream")
            out = d.decompress(chunk, max_length)
            out_bytes += len(out)
            calls += 1
            while not d.eof and not d.needs_input:
                out = d.decompress(b"", max_length)
                out_bytes += len(out)
                calls += 1
        secs = time.perf_counter() - t0
        del out, d
    print(json.dumps({"base_rss_kib": base, "peak_kib": proc_status_kib("VmHWM"), "out_bytes": out_bytes,
                      "calls": calls, "seconds": secs}))
    return 0


def child_mt_mem(path, preset, block_size, threads):
    """Multi-threaded compression of `path` in this process; prints the peak memory as JSON."""
    lz = pylzma_native._lzma
    with open(path, "rb") as f:
        data = f.read()
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    base = proc_status_kib("VmRSS")
    c = lz.LZMACompressor(preset=preset, threads=threads, block_size=block_size)
    out_bytes = sum(len(c.compress(p)) for p in pieces_of(data, MT_PIECE)) + len(c.flush())
    del c
    print(json.dumps({"base_rss_kib": base, "peak_kib": proc_status_kib("VmHWM"), "out_bytes": out_bytes}))
    return 0


# ---- instruction counts under callgrind (--instructions) -------------------------------------------

# (task, label, raw command words, module child words): each runs once, on the quick corpus at preset 0.
def instruction_cases(corpus_path, stream_path):
    return [
        ("1", "compress -0, 1 call + flush", ["compress", corpus_path, 0, 0]),
        ("2", "compress -0, 64 KiB calls", ["compress", corpus_path, 0, CHUNK]),
        ("3", "decompress -0 stream, 1 call", ["decompress", stream_path, -1, 0]),
        ("4a", "decompress -0 stream, max_length=64 KiB", ["decompress", stream_path, MAX_LENGTH, 0]),
        ("4b", "decompress -0 stream, 4 KiB in, max_length=64 KiB", ["decompress", stream_path, MAX_LENGTH, PIECE]),
        ("5", "compress 16 bytes x 20000", ["percall_compress", corpus_path, PERCALL_PRESET, 16, 20000]),
        ("5", "decompress 16 bytes x 20000", ["percall_decompress", stream_path, 16, 20000]),
    ]


def child_task(words):
    """Runs one task of instruction_cases() once; the timed region lies between gc.disable() and gc.enable()."""
    lz = pylzma_native._lzma
    cmd, path, args = words[0], words[1], [int(w) for w in words[2:]]
    with open(path, "rb") as f:
        buf = f.read()
    if cmd == "compress":
        mod_compress(lz, buf, args[0], args[1])
    elif cmd == "decompress":
        mod_decompress(lz, buf, args[0], args[1])
    elif cmd == "percall_compress":
        mod_percall_compress(lz, buf, *args)
    elif cmd == "percall_decompress":
        mod_percall_decompress(lz, buf, *args)
    return 0


def callgrind_costs(path):
    """Exclusive instruction counts per shared object of one callgrind dump (written uncompressed)."""
    costs, obj, skip = {}, "?", False
    with open(path) as f:
        for line in f:
            if line.startswith("ob="):
                obj = line[3:].strip().rsplit("/", 1)[-1]
            elif line.startswith("calls="):
                skip = True  # the next cost line is the inclusive cost of that call
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                if len(parts) >= 2:
                    if skip:
                        skip = False
                    else:
                        costs[obj] = costs.get(obj, 0) + int(parts[1])
    return costs


def callgrind_region(cmd, begin, end, out, stdin=None):
    """Instructions of the region from entering `begin` to entering `end`, per shared object."""
    for old in (out, out + ".1"):
        if os.path.exists(old):
            os.remove(old)
    subprocess.run(["valgrind", "--tool=callgrind", "--compress-strings=no", "--callgrind-out-file=" + out,
                    "--zero-before=" + begin, "--dump-before=" + end, *cmd], input=stdin, text=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    return callgrind_costs(out + ".1")


def instructions(lz, raw_exe, work, out_dir):
    """Instruction counts of each side for tasks 1-5: a measure of the binding's extra work free of timing noise."""
    cfg = MODES["quick"]
    corpus_path = os.path.join(work, "corpus-%dm.bin" % (cfg["corpus"] // MIB))
    corpus.ensure(corpus_path, cfg["corpus"])
    with open(corpus_path, "rb") as f:
        stream = mod_compress(lz, f.read(), 0, 0)[1]
    stream_path = os.path.join(work, "instructions-p0.xz")
    with open(stream_path, "wb") as f:
        f.write(stream)
    rows, counter = [], Raw(raw_exe)
    for task, label, words in instruction_cases(corpus_path, stream_path):
        log("instructions, task %s: %s" % (task, label))
        words = [str(w) for w in words]
        mod = callgrind_region([sys.executable, __file__, "--child-task", *words], "gc_disable", "gc_enable",
                               os.path.join(work, "callgrind-module.out"))
        raw = callgrind_region([raw_exe, "serve"], "raw_lzma_region_begin", "raw_lzma_region_end",
                               os.path.join(work, "callgrind-raw.out"), stdin=" ".join(words) + "\n")
        calls = counter.ask(*words)["calls"]
        lib = next((k for k in mod if k.startswith("liblzma")), "liblzma")
        m, r = sum(mod.values()), sum(raw.values())
        rows.append(dict(task=task, what=label, calls=calls, module=m, raw=r, ratio=m / r,
                         liblzma_module=mod.get(lib, 0), liblzma_raw=raw.get(lib, 0),
                         extra_per_call=(m - r) / calls, module_by_object=mod, raw_by_object=raw))
    counter.close()
    head = ["task", "what", "calls", "module Ir", "raw Ir", "ratio", "liblzma Ir equal", "extra Ir per call"]
    body = [[r["task"], r["what"], r["calls"], r["module"], r["raw"], "%.5f" % r["ratio"],
             "yes" if r["liblzma_module"] == r["liblzma_raw"] else "no (%+d)" % (r["liblzma_module"] - r["liblzma_raw"]),
             "%.0f" % r["extra_per_call"]] for r in rows]
    widths = [max(len(str(c)) for c in col) for col in zip(head, *body)]
    print("Instructions executed (callgrind), %d MiB corpus at preset 0, each task once:" % (cfg["corpus"] // MIB))
    print()
    for r in [head] + body:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    with open(os.path.join(out_dir, "instructions.md"), "w") as f:
        f.write("| " + " | ".join(head) + " |\n|" + "|".join("---" for _ in head) + "|\n")
        f.writelines("| " + " | ".join(str(c) for c in r) + " |\n" for r in body)
    with open(os.path.join(out_dir, "instructions.json"), "w") as f:
        json.dump(rows, f, indent=1)
    log("wrote instructions.md and instructions.json to %s" % out_dir)
    return 0


# ---- helpers ---------------------------------------------------------------------------------------

def best_of(reps, runs):
    """Runs each (name, fn) of `runs` `reps` times, alternating their order; the best result per name.

    Each best result also gets "median" (seconds) and "times" (all the repetitions' seconds)."""
    best, times = {}, {}
    for r in range(reps):
        order = runs if r % 2 == 0 else runs[::-1]
        for name, fn in order:
            res = fn()
            times.setdefault(name, []).append(res["seconds"])
            if name not in best or res["seconds"] < best[name]["seconds"]:
                best[name] = res
    for name, res in best.items():
        res["times"] = times[name]
        res["median"] = statistics.median(times[name])
    return best


def spread(best):
    """Largest (median - best) / best over the sides, in percent: how far apart repetitions were."""
    return max(100.0 * (res["median"] - res["seconds"]) / res["seconds"] for res in best.values())


def run_xz(args, path):
    t0 = time.perf_counter()
    proc = subprocess.run(["xz", *args, "-c", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    secs = time.perf_counter() - t0
    if proc.returncode != 0:
        raise RuntimeError("xz %s failed: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))
    return secs


def machine_info(raw):
    info = {"cores": os.cpu_count(), "usable_cores": len(os.sched_getaffinity(0)), "python": platform.python_version(),
            "liblzma": raw.ask("version")["liblzma"], "kernel": platform.release()}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
    xz = subprocess.run(["xz", "--version"], stdout=subprocess.PIPE, text=True, check=False).stdout.split("\n")[0]
    info["xz"] = xz
    info["load_before"] = os.getloadavg()
    return info


def verdict(ok):
    return "ok" if ok else "MISSED"


# ---- the tasks --------------------------------------------------------------------------------------

def tasks_compress(lz, raw, cfg, data, corpus_path, work, rows, results):
    crc = zlib.crc32(data)
    streams = {}
    for preset in cfg["presets"]:
        for task, chunk in (("1", 0), ("2", CHUNK)):
            log("task %s: compress preset %d, %s" % (task, preset, "one call" if chunk == 0 else "64 KiB calls"))
            kept = {}

            def mod():
                secs, out, calls = mod_compress(lz, data, preset, chunk)
                kept["out"] = out
                return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}
            best = best_of(cfg["reps"][preset], [("module", mod),
                                                 ("raw", lambda: raw.ask("compress", corpus_path, preset, chunk))])
            m, r = best["module"], best["raw"]
            if (m["out_bytes"], m["crc32"]) != (r["out_bytes"], r["crc32"]):
                raise RuntimeError("module and raw outputs differ (preset %d, chunk %d)" % (preset, chunk))
            if task == "1":
                streams[preset] = path = os.path.join(work, "corpus-p%d.xz" % preset)
                with open(path, "wb") as f:
                    f.write(kept["out"])
                xz1 = run_xz(["-T1", "-%d" % preset], corpus_path)
                xz0 = run_xz(["-T0", "-%d" % preset], corpus_path)
            else:
                xz1 = xz0 = None
            ratio = m["seconds"] / r["seconds"]
            rows.append(dict(task=task, what="compress -%d, %s" % (preset, "1 call + flush" if chunk == 0 else "64 KiB calls"),
                             module=m["seconds"], raw=r["seconds"], ratio=ratio, target="<= %.2f" % TARGETS["compress"],
                             ok=ratio <= TARGETS["compress"], mbps=len(data) / m["seconds"] / MIB, spread=spread(best),
                             xz_t1=xz1, xz_t0=xz0, calls=m["calls"], out_bytes=m["out_bytes"]))
            results.setdefault("compress", []).append(dict(preset=preset, chunk=chunk, module=m, raw=r,
                                                           xz_t1=xz1, xz_t0=xz0))
    return streams, crc


def tasks_decompress(lz, raw, cfg, streams, crc, rows, results):
    cases = (("3", -1, 0, "1 call", "decompress"),
             ("4a", MAX_LENGTH, 0, "max_length=64 KiB", "stream"),
             ("4b", MAX_LENGTH, PIECE, "4 KiB in, max_length=64 KiB", "stream"))
    for preset, path in streams.items():
        with open(path, "rb") as f:
            blob = f.read()
        for task, max_length, piece, label, kind in cases:
            log("task %s: decompress the -%d stream, %s" % (task, preset, label))

            def mod():
                secs, out, calls = mod_decompress(lz, blob, max_length, piece)
                return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}
            best = best_of(cfg["dreps"], [("module", mod),
                                          ("raw", lambda: raw.ask("decompress", path, max_length, piece))])
            m, r = best["module"], best["raw"]
            for side in (m, r):
                if side["crc32"] != crc:
                    raise RuntimeError("decompression did not restore the corpus (task %s, -%d)" % (task, preset))
            if m["calls"] != r["calls"]:
                raise RuntimeError("module and raw made different numbers of calls (task %s)" % task)
            if task == "3":
                xz1 = run_xz(["-d", "-T1"], path)
                xz0 = run_xz(["-d", "-T0"], path)
            else:
                xz1 = xz0 = None
            ratio = m["seconds"] / r["seconds"]
            rows.append(dict(task=task, what="decompress -%d stream, %s" % (preset, label), module=m["seconds"],
                             raw=r["seconds"], ratio=ratio, target="<= %.2f" % TARGETS[kind],
                             ok=ratio <= TARGETS[kind], mbps=m["out_bytes"] / m["seconds"] / MIB, spread=spread(best),
                             xz_t1=xz1, xz_t0=xz0, calls=m["calls"], out_bytes=m["out_bytes"]))
            results.setdefault("decompress", []).append(dict(preset=preset, task=task, max_length=max_length,
                                                             piece=piece, module=m, raw=r, xz_t1=xz1, xz_t0=xz0))


def tasks_percall(lz, raw, cfg, data, corpus_path, stream_path, results):
    with open(stream_path, "rb") as f:
        blob = f.read()
    sweep = []
    for kind in ("compress", "decompress"):
        for size in PERCALL_SIZES:
            src = data if kind == "compress" else blob
            calls = min(cfg["percall_calls"], cfg["percall_bytes"] // size if size > 16 else cfg["percall_calls"],
                        len(src) // size)
            log("task 5: %s, %d calls of %d bytes" % (kind, calls, size))
            if kind == "compress":
                runs = [("module", lambda: {"seconds": mod_percall_compress(lz, data, PERCALL_PRESET, size, calls)}),
                        ("raw", lambda: raw.ask("percall_compress", corpus_path, PERCALL_PRESET, size, calls))]
            else:
                runs = [("module", lambda: {"seconds": mod_percall_decompress(lz, blob, size, calls)}),
                        ("raw", lambda: raw.ask("percall_decompress", stream_path, size, calls))]
            best = best_of(cfg["preps"], runs)
            m, r = best["module"]["seconds"], best["raw"]["seconds"]
            sweep.append(dict(kind=kind, size=size, calls=calls, module_ns=m / calls * 1e9, raw_ns=r / calls * 1e9,
                              overhead_ns=(m - r) / calls * 1e9))
    results["percall"] = sweep
    return sweep


def tasks_threads(lz, raw, cfg, data, corpus_path, stream_path, results):
    with open(stream_path, "rb") as f:
        blob = f.read()
    cores, counts = thread_counts()
    length, preset = min(cfg["thread_slice"], len(data)), cfg["thread_preset"]
    out = []
    for kind, piece in (("compress", CHUNK), ("decompress", CHUNK), ("decompress", MIB)):
        for n in counts:
            log("task 6: %s with %d thread(s), %d KiB per call" % (kind, n, piece // KIB))
            if kind == "compress":
                work_bytes = n * length
                runs = [("module", lambda: dict(zip(("seconds", "cpu", "switches"),
                                                    mod_threads_compress(lz, data, preset, CHUNK, length, n)))),
                        ("raw", lambda: raw.ask("threads_compress", corpus_path, preset, CHUNK, length, n))]
            else:
                work_bytes = n * len(data)
                runs = [("module", lambda: dict(zip(("seconds", "cpu", "switches"),
                                                    mod_threads_decompress(lz, blob, piece, n)))),
                        ("raw", lambda: raw.ask("threads_decompress", stream_path, piece, n))]
            best = best_of(cfg["treps"], runs)
            out.append(dict(kind=kind, piece=piece, work="%s, %d KiB calls" % (kind, piece // KIB), n=n,
                            module=best["module"]["seconds"], raw=best["raw"]["seconds"],
                            module_cpu=best["module"]["cpu"], raw_cpu=best["raw"]["cpu"],
                            module_switches=best["module"]["switches"], raw_switches=best["raw"]["switches"],
                            load=os.getloadavg()[0],
                            module_mbps=work_bytes / best["module"]["seconds"] / MIB,
                            raw_mbps=work_bytes / best["raw"]["seconds"] / MIB))
    for row in out:
        one = next(o for o in out if o["work"] == row["work"] and o["n"] == 1)
        row["module_speedup"] = row["module_mbps"] / one["module_mbps"]
        row["raw_speedup"] = row["raw_mbps"] / one["raw_mbps"]
        row["target"] = TARGETS["threads"] * min(row["n"], cores)
        row["ok"] = row["module_speedup"] >= row["target"]
    results["threads"] = dict(cores=cores, slice=length, preset=preset, rows=out)
    return out


def make_large_stream(cfg, corpus_path, work):
    """An .xz stream of `large_copies` copies of the corpus with a 64 MiB dictionary, made by xz -T0."""
    path = os.path.join(work, "large-x%d-%s.xz" % (cfg["large_copies"], os.path.basename(corpus_path)))
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(corpus_path):
        return path
    with open(corpus_path, "rb") as f:
        data = f.read()
    with open(path + ".part", "wb") as out:
        proc = subprocess.Popen(["xz", "-T0", "-q", "--lzma2=preset=0,dict=64MiB", "-c"], stdin=subprocess.PIPE,
                                stdout=out)
        for _ in range(cfg["large_copies"]):
            proc.stdin.write(data)
        proc.stdin.close()
        if proc.wait() != 0:
            raise RuntimeError("xz failed making the large stream")
    os.replace(path + ".part", path)
    return path


def task_memory(raw_exe, cfg, corpus_path, work, results):
    path = make_large_stream(cfg, corpus_path, work)
    log("task 7: streaming decompression of %s (%.0f MiB) under max_length=1 MiB"
        % (os.path.basename(path), os.path.getsize(path) / MIB))
    sides = {}
    for side, cmd in (("raw", [raw_exe, "mem", path, str(MEM_MAX_LENGTH), str(MEM_PIECE)]),
                      ("module", [sys.executable, __file__, "--child-mem", path, str(MEM_MAX_LENGTH), str(MEM_PIECE)])):
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, check=True)
        sides[side] = json.loads(proc.stdout)
    m, r = sides["module"], sides["raw"]
    if m["out_bytes"] != r["out_bytes"] or m["out_bytes"] != cfg["large_copies"] * os.path.getsize(corpus_path):
        raise RuntimeError("the large stream did not decode to its size on both sides")
    memusage = r["memusage"]
    limit = memusage + 2 * MEM_MAX_LENGTH + 4 * MIB
    peak = (m["peak_kib"] - m["base_rss_kib"]) * KIB
    res = dict(stream=os.path.basename(path), stream_bytes=os.path.getsize(path), out_bytes=m["out_bytes"],
               memusage=memusage, limit=limit, module_peak=peak, module_hwm=m["peak_kib"] * KIB,
               module_base=m["base_rss_kib"] * KIB, raw_peak=(r["peak_kib"] - r["base_rss_kib"]) * KIB,
               raw_hwm=r["peak_kib"] * KIB, module_seconds=m["seconds"], raw_seconds=r["seconds"],
               calls=m["calls"], ok=peak <= limit)
    results["memory"] = res
    return res


def task_memory_one_call(cfg, corpus_path, work, results):
    """Task 8: the whole large stream in one decompress() call, no max_length: the output is N bytes, and
    the peak must stay within N + liblzma's memusage (task 7) + 8 MiB."""
    path = make_large_stream(cfg, corpus_path, work)
    log("task 8: one-call decompression of %s" % os.path.basename(path))
    proc = subprocess.run([sys.executable, __file__, "--child-mem", path, "-1", "0"], stdout=subprocess.PIPE,
                          text=True, check=True)
    m = json.loads(proc.stdout)
    if m["out_bytes"] != cfg["large_copies"] * os.path.getsize(corpus_path):
        raise RuntimeError("the large stream did not decode to its size")
    memusage = results["memory"]["memusage"]
    limit = m["out_bytes"] + memusage + 8 * MIB
    peak = (m["peak_kib"] - m["base_rss_kib"]) * KIB
    res = dict(out_bytes=m["out_bytes"], memusage=memusage, limit=limit, module_peak=peak,
               module_seconds=m["seconds"], ok=peak <= limit)
    results["memory_one_call"] = res
    return res


def thread_counts():
    cores = len(os.sched_getaffinity(0))
    return cores, sorted({n for n in (1 << k for k in range(cores.bit_length())) if n <= cores} | {cores})


def cached_xz(args, src, dst):
    """`xz ARGS -c SRC` written to DST, unless DST is already newer than SRC."""
    if not (os.path.exists(dst) and os.path.getmtime(dst) >= os.path.getmtime(src)):
        with open(dst + ".part", "wb") as out:
            subprocess.run(["xz", *args, "-c", src], stdout=out, check=True)
        os.replace(dst + ".part", dst)
    return dst


def tasks_mt(lz, raw, cfg, work, results):
    """Task 9: the multi-threaded .xz coders (threads=, block_size=) beside liblzma's threaded coders driven
    directly and beside xz -T N, at each thread count N; speed-ups are over N = 1 of the same side."""
    corpus_path = os.path.join(work, "corpus-%dm.bin" % (cfg["mt_corpus"] // MIB))
    corpus.ensure(corpus_path, cfg["mt_corpus"])
    with open(corpus_path, "rb") as f:
        data = f.read()
    block = cfg["mt_block"]
    blocks = -(-len(data) // block)
    cores, counts = thread_counts()
    xz_block = "--block-size=%d" % block
    rows, stream_path = [], os.path.join(work, "mt-%dm-b%d.xz" % (cfg["mt_corpus"] // MIB, block))
    for n in counts:
        log("task 9: compress %d MiB at preset %d, %d KiB blocks, %d thread(s)" % (len(data) // MIB, MT_PRESET,
                                                                                   block // KIB, n))
        kept = {}

        def mod():
            secs, out, calls = mod_compress(lz, data, MT_PRESET, CHUNK, threads=n, block_size=block)
            kept["out"] = out
            return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}
        best = best_of(cfg["mt_reps"], [("module", mod), ("raw", lambda: raw.ask("mt_compress", corpus_path, MT_PRESET,
                                                                                  CHUNK, n, block))])
        m, r = best["module"], best["raw"]
        if (m["out_bytes"], m["crc32"]) != (r["out_bytes"], r["crc32"]):
            raise RuntimeError("module and raw threaded outputs differ (%d threads)" % n)
        if n == counts[0]:
            with open(stream_path, "wb") as f:
                f.write(kept["out"])
        xz_s = run_xz(["-T%d" % n, xz_block, "-%d" % MT_PRESET], corpus_path)
        rows.append(dict(kind="compress", n=n, module=m["seconds"], raw=r["seconds"], xz=xz_s,
                         memusage=r["memusage"], load=os.getloadavg()[0]))
    with open(stream_path, "rb") as f:
        blob = f.read()
    single_path = cached_xz(["-T1", "-%d" % MT_PRESET], corpus_path, os.path.join(work, "mt-%dm-single.xz"
                                                                                  % (cfg["mt_corpus"] // MIB)))
    with open(single_path, "rb") as f:
        single = f.read()
    crc = zlib.crc32(data)
    for n in counts:
        log("task 9: decompress the %d-block stream with %d thread(s)" % (blocks, n))

        def mod():
            secs, out, calls = mod_decompress(lz, blob, -1, MT_PIECE, threads=n)
            return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}

        def mod_single():
            secs, out, calls = mod_decompress(lz, single, -1, MT_PIECE, threads=n)
            return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}
        # Each call returns all the output its input allows, so 1 MiB pieces keep about one block in work at a
        # time; the whole stream in one call lets every worker take a block.
        def mod_whole():
            secs, out, calls = mod_decompress(lz, blob, -1, len(blob), threads=n)
            return {"seconds": secs, "out_bytes": len(out), "crc32": zlib.crc32(out), "calls": calls}
        best = best_of(cfg["mt_dreps"], [("module", mod), ("raw", lambda: raw.ask("mt_decompress", stream_path,
                                                                                   MT_PIECE, n)),
                                         ("single", mod_single), ("whole", mod_whole),
                                         ("raw_whole", lambda: raw.ask("mt_decompress", stream_path, len(blob), n))])
        if any(best[side]["crc32"] != crc for side in best):
            raise RuntimeError("threaded decompression did not restore the corpus (%d threads)" % n)
        xz_s = run_xz(["-d", "-T%d" % n], stream_path)
        rows.append(dict(kind="decompress", n=n, module=best["module"]["seconds"], raw=best["raw"]["seconds"],
                         xz=xz_s, single=best["single"]["seconds"], load=os.getloadavg()[0]))
        rows.append(dict(kind="decompress, one call", n=n, module=best["whole"]["seconds"],
                         raw=best["raw_whole"]["seconds"], xz=xz_s, load=os.getloadavg()[0]))
    for n in counts:
        log("task 9: peak memory of the threaded compression, %d thread(s)" % n)
        proc = subprocess.run([sys.executable, __file__, "--child-mt-mem", corpus_path, str(MT_PRESET), str(block),
                               str(n)], stdout=subprocess.PIPE, text=True, check=True)
        mem = json.loads(proc.stdout)
        row = next(r for r in rows if r["kind"] == "compress" and r["n"] == n)
        row["peak"] = (mem["peak_kib"] - mem["base_rss_kib"]) * KIB
    for row in rows:
        one = next(r for r in rows if r["kind"] == row["kind"] and r["n"] == counts[0])
        for side in ("module", "raw", "xz"):
            row[side + "_speedup"] = one[side] / row[side]
        row["ratio"] = row["module"] / row["raw"]
        row["target"] = TARGETS["mt_speedup"] * min(row["n"], cores, blocks)
        row["ok_ratio"] = row["ratio"] <= TARGETS["mt_ratio"]
        # Judged where raw liblzma itself reaches the speed-up.
        row["ok_speedup"] = row["module_speedup"] >= row["target"] or row["raw_speedup"] < row["target"]
        if row["kind"] == "decompress":
            row["single_ratio"] = row["single"] / one["single"]
            row["ok_single"] = row["single_ratio"] <= TARGETS["mt_single_block"]
        row["ok"] = row["ok_ratio"] and row["ok_speedup"] and row.get("ok_single", True)
    results["mt"] = dict(corpus_bytes=len(data), block=block, blocks=blocks, preset=MT_PRESET, cores=cores,
                         rows=rows)
    return results["mt"]


# ---- report ----------------------------------------------------------------------------------------

def fmt_s(x):
    return "" if x is None else "%.3f" % x


def mt_table(mt, table, lines):
    """The lines of task 9."""
    lines.append("Task 9: multi-threaded .xz coders, %d MiB corpus at preset %d with %d KiB blocks (%d blocks); "
                 "seconds, speed-up over N = 1 of the same side; ratio = module / raw liblzma (target <= %.2f); "
                 "speed-up target %.1f x min(N, cores, blocks), judged where raw liblzma reaches it; single = "
                 "the module decoding a single-block stream (xz -T1) with N threads, relative to N = 1 "
                 "(target <= %.2f); memory: peak of the module's compression against liblzma's estimate. "
                 "decompress: the stream in 1 MiB pieces, each call returning all the output its input allows; "
                 "decompress, one call: the whole stream in one call."
                 % (mt["corpus_bytes"] // MIB, mt["preset"], mt["block"] // KIB, mt["blocks"],
                    TARGETS["mt_ratio"], TARGETS["mt_speedup"], TARGETS["mt_single_block"]))
    lines.append("")
    table(["work", "N", "module s", "raw s", "xz s", "ratio", "module speed-up", "raw speed-up", "xz speed-up",
           "target", "single", "module peak MiB", "liblzma estimate MiB", "load", ""],
          [[r["kind"], r["n"], "%.3f" % r["module"], "%.3f" % r["raw"], "%.3f" % r["xz"], "%.3f" % r["ratio"],
            "%.2f" % r["module_speedup"], "%.2f" % r["raw_speedup"], "%.2f" % r["xz_speedup"],
            ">= %.2f" % r["target"], "%.3f" % r["single_ratio"] if "single_ratio" in r else "",
            "%.1f" % (r["peak"] / MIB) if "peak" in r else "",
            "%.1f" % (r["memusage"] / MIB) if "memusage" in r else "", "%.1f" % r["load"], verdict(r["ok"])]
           for r in mt["rows"]])


def table_lines(info, rows, sweep, threads, mem, results_one_call, md, mt=None, only_mt=False):
    """The report as text (md=False) or Markdown (md=True); with `only_mt`, the machine and task 9."""
    lines = []

    def table(head, body):
        if md:
            lines.append("| " + " | ".join(head) + " |")
            lines.append("|" + "|".join("---" for _ in head) + "|")
            lines.extend("| " + " | ".join(str(c) for c in r) + " |" for r in body)
        else:
            widths = [max(len(str(c)) for c in col) for col in zip(head, *body)]
            for r in [head] + body:
                lines.append("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        lines.append("")

    lines.append("Machine: %s, %d cores (%d usable), Python %s, liblzma %s, %s; load average at start %.1f"
                 % (info["cpu"], info["cores"], info["usable_cores"], info["python"], info["liblzma"], info["xz"],
                    info["load_before"][0]))
    lines.append("")
    if only_mt:
        mt_table(mt, table, lines)
        return lines
    lines.append("Tasks 1-4: best of the repetitions, seconds; ratio = module / raw liblzma; spread = how much "
                 "the median repetition was slower than the best one (the larger of the two sides).")
    lines.append("")
    table(["task", "what", "calls", "module s", "raw s", "ratio", "target", "", "spread %", "module MiB/s",
           "xz -T1 s", "xz -T0 s"],
          [[r["task"], r["what"], r["calls"], "%.3f" % r["module"], "%.3f" % r["raw"], "%.4f" % r["ratio"], r["target"],
            verdict(r["ok"]), "%.1f" % r["spread"], "%.1f" % r["mbps"], fmt_s(r["xz_t1"]), fmt_s(r["xz_t0"])]
           for r in rows])
    lines.append("Task 5: per-call cost, ns (compress at preset %d; decompress pieces of the -%d stream); target: "
                 "overhead <= %.0f ns at 16 bytes." % (PERCALL_PRESET, PERCALL_PRESET, TARGETS["percall_ns"]))
    lines.append("")
    table(["call", "bytes", "calls", "module ns", "raw ns", "overhead ns", "ratio", ""],
          [[s["kind"], s["size"], s["calls"], "%.0f" % s["module_ns"], "%.0f" % s["raw_ns"], "%.0f" % s["overhead_ns"],
            "%.4f" % (s["module_ns"] / s["raw_ns"]),
            verdict(s["overhead_ns"] <= TARGETS["percall_ns"]) if s["size"] == 16 else ""] for s in sweep])
    lines.append("Task 6: N threads, one object each (compress: %d MiB at preset %d in 64 KiB calls; decompress: "
                 "the -%d corpus stream in 64 KiB or 1 MiB pieces); speed-up = throughput / throughput at N = 1; "
                 "load = 1-minute load average of the machine after the row."
                 % (threads["slice"] // MIB, threads["preset"], threads["preset"]))
    lines.append("")
    table(["work", "N", "module MiB/s", "module speed-up", "raw MiB/s", "raw speed-up", "target", "",
           "module CPU s / wall s", "raw CPU s / wall s", "module ctx switches", "raw ctx switches", "load"],
          [[t["work"], t["n"], "%.1f" % t["module_mbps"], "%.2f" % t["module_speedup"], "%.1f" % t["raw_mbps"],
            "%.2f" % t["raw_speedup"], ">= %.2f" % t["target"], verdict(t["ok"]),
            "%.2f / %.2f" % (t["module_cpu"], t["module"]), "%.2f / %.2f" % (t["raw_cpu"], t["raw"]),
            t["module_switches"], t["raw_switches"], "%.1f" % t["load"]] for t in threads["rows"]])
    lines.append("Task 7: peak memory of a streaming decompression (%s, %.0f MiB in, %.0f MiB out, 64 KiB reads, "
                 "max_length=1 MiB), increase of VmHWM over the resident size before it."
                 % (mem["stream"], mem["stream_bytes"] / MIB, mem["out_bytes"] / MIB))
    lines.append("")
    table(["liblzma memusage MiB", "limit MiB", "module peak MiB", "raw peak MiB", "module VmHWM MiB", ""],
          [["%.1f" % (mem["memusage"] / MIB), "%.1f" % (mem["limit"] / MIB), "%.1f" % (mem["module_peak"] / MIB),
            "%.1f" % (mem["raw_peak"] / MIB), "%.1f" % (mem["module_hwm"] / MIB), verdict(mem["ok"])]])
    if mt is not None:
        mt_table(mt, table, lines)
    one = results_one_call
    lines.append("Task 8: peak memory of the same stream decompressed in one call with no max_length (N = %.0f MiB "
                 "out); limit N + liblzma memusage + 8 MiB." % (one["out_bytes"] / MIB))
    lines.append("")
    table(["N MiB", "limit MiB", "module peak MiB", "peak - N MiB", "seconds", ""],
          [["%.1f" % (one["out_bytes"] / MIB), "%.1f" % (one["limit"] / MIB), "%.1f" % (one["module_peak"] / MIB),
            "%.1f" % ((one["module_peak"] - one["out_bytes"]) / MIB), "%.2f" % one["module_seconds"],
            verdict(one["ok"])]])
    return lines


def plot(out_dir, sweep, threads):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    works = list(dict.fromkeys(t["work"] for t in threads["rows"]))
    fig, axes = plt.subplots(1, len(works), figsize=(5.4 * len(works), 4.2))
    for ax, work in zip(axes, works):
        rows = [t for t in threads["rows"] if t["work"] == work]
        ns = [t["n"] for t in rows]
        ax.plot(ns, ns, ":", color="grey", label="ideal")
        ax.plot(ns, [t["target"] for t in rows], "--", color="tab:red", label="target 0.85 x min(N, cores)")
        ax.plot(ns, [t["raw_speedup"] for t in rows], "s-", color="tab:orange", label="raw liblzma (C++ threads)")
        ax.plot(ns, [t["module_speedup"] for t in rows], "o-", color="tab:blue", label="module (Python threads)")
        ax.set_title("%s, one object per thread" % work)
        ax.set_xlabel("threads N")
        ax.set_ylabel("speed-up over N = 1")
        ax.set_xticks(ns)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "threads.png"), dpi=110)
    plt.close(fig)

    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
    for kind, color in (("compress", "tab:blue"), ("decompress", "tab:green")):
        rows = [s for s in sweep if s["kind"] == kind]
        sizes = [s["size"] for s in rows]
        axes[0].loglog(sizes, [s["module_ns"] for s in rows], "o-", color=color, label="%s, module" % kind)
        axes[0].loglog(sizes, [s["raw_ns"] for s in rows], "s--", color=color, alpha=0.6, label="%s, raw" % kind)
        axes[1].semilogx(sizes, [100.0 * (s["module_ns"] / s["raw_ns"] - 1) for s in rows], "o-", color=color,
                         label="%s (%.0f ns at %d bytes)" % (kind, rows[0]["overhead_ns"], rows[0]["size"]))
    axes[0].set_title("cost of one call")
    axes[0].set_ylabel("ns per call")
    axes[1].axhline(0, color="grey", lw=0.8)
    axes[1].set_title("module overhead per call, relative to raw")
    axes[1].set_ylabel("(module - raw) / raw, %")
    for ax in axes:
        ax.set_xlabel("bytes per call")
        ax.grid(alpha=0.3, which="both")
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "percall.png"), dpi=110)
    plt.close(fig)


def plot_mt(out_dir, mt):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(15.6, 4.2))
    for ax, kind in zip(axes, ("compress", "decompress", "decompress, one call")):
        rows = [r for r in mt["rows"] if r["kind"] == kind]
        ns = [r["n"] for r in rows]
        ax.plot(ns, [min(n, mt["cores"], mt["blocks"]) for n in ns], ":", color="grey", label="ideal")
        ax.plot(ns, [r["target"] for r in rows], "--", color="tab:red", label="target 0.8 x min(N, cores, blocks)")
        ax.plot(ns, [r["raw_speedup"] for r in rows], "s-", color="tab:orange", label="raw liblzma")
        ax.plot(ns, [r["xz_speedup"] for r in rows], "^-", color="tab:green", label="xz -T N")
        ax.plot(ns, [r["module_speedup"] for r in rows], "o-", color="tab:blue", label="module threads=N")
        ax.set_title("%s, %d MiB in %d blocks" % (kind, mt["corpus_bytes"] // MIB, mt["blocks"]))
        ax.set_xlabel("threads N")
        ax.set_ylabel("speed-up over N = 1")
        ax.set_xticks(ns)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "mt.png"), dpi=110)
    plt.close(fig)


# ---- main ------------------------------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--raw", required=True, help="the built raw_lzma program")
    parser.add_argument("--work", required=True, help="folder for the corpus and the compressed streams")
    parser.add_argument("--out", help="folder for the report (default: bench/ for a full run, --work for --quick)")
    parser.add_argument("--quick", action="store_true", help="smaller corpus, presets 0 and 6, one repetition")
    parser.add_argument("--instructions", action="store_true",
                        help="only count the instructions of each side of tasks 1-5 under callgrind (a few minutes)")
    parser.add_argument("--only-mt", action="store_true", help="only task 9 (the threaded coders); prints its table")
    args = parser.parse_args(argv)
    cfg = MODES["quick" if args.quick else "full"]
    out_dir = args.out or (args.work if args.quick else str(BENCH))
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    started = time.time()

    lz = pylzma_native._lzma
    log("our _lzma: %s" % lz.__file__)
    if args.instructions:
        return instructions(lz, args.raw, args.work, out_dir)
    raw = Raw(args.raw)
    info = machine_info(raw)
    if args.only_mt:
        results = {"machine": info}
        tasks_mt(lz, raw, cfg, args.work, results)
        raw.close()
        print("\n".join(table_lines(info, [], [], None, None, None, md=True, mt=results["mt"], only_mt=True)))
        with open(os.path.join(args.work, "results-mt.json"), "w") as f:
            json.dump(results, f, indent=1)
        return 0
    corpus_path = os.path.join(args.work, "corpus-%dm.bin" % (cfg["corpus"] // MIB))
    log("corpus %s" % corpus_path)
    corpus.ensure(corpus_path, cfg["corpus"])
    with open(corpus_path, "rb") as f:
        data = f.read()
    results = {"machine": info, "mode": "quick" if args.quick else "full", "corpus_bytes": len(data)}

    rows = []
    streams, crc = tasks_compress(lz, raw, cfg, data, corpus_path, args.work, rows, results)
    tasks_decompress(lz, raw, cfg, streams, crc, rows, results)
    sweep = tasks_percall(lz, raw, cfg, data, corpus_path, streams[PERCALL_PRESET], results)
    threads = tasks_threads(lz, raw, cfg, data, corpus_path, streams[cfg["thread_preset"]], results)
    tasks_mt(lz, raw, cfg, args.work, results)
    raw.close()
    mem = task_memory(args.raw, cfg, corpus_path, args.work, results)
    task_memory_one_call(cfg, corpus_path, args.work, results)

    info["load_after"] = os.getloadavg()
    results["rows"] = rows
    results["seconds"] = time.time() - started
    lines = table_lines(info, rows, sweep, results["threads"], mem, results["memory_one_call"], md=False,
                        mt=results["mt"])
    print("\n".join(lines))
    print("Run took %.0f s; load average at the end %.1f." % (results["seconds"], info["load_after"][0]))
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(out_dir, "table.md"), "w") as f:
        f.write("\n".join(table_lines(info, rows, sweep, results["threads"], mem, results["memory_one_call"], md=True,
                                       mt=results["mt"])) + "\n")
    plot(out_dir, sweep, results["threads"])
    plot_mt(out_dir, results["mt"])
    log("wrote results.json, table.md, threads.png, percall.png and mt.png to %s" % out_dir)
    missed = [r for r in rows if not r["ok"]] + [t for t in results["threads"]["rows"] if not t["ok"]]
    missed += [s for s in sweep if s["size"] == 16 and s["overhead_ns"] > TARGETS["percall_ns"]]
    missed += [m for m in (mem, results["memory_one_call"]) if not m["ok"]]
    missed += [r for r in results["mt"]["rows"] if not r["ok"]]
    print("%d target(s) missed." % len(missed) if missed else "All targets met.")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child-mem":
        sys.exit(child_mem(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    if len(sys.argv) == 6 and sys.argv[1] == "--child-mt-mem":
        sys.exit(child_mt_mem(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])))
    if len(sys.argv) > 2 and sys.argv[1] == "--child-task":
        sys.exit(child_task(sys.argv[2:]))
    sys.exit(main())
