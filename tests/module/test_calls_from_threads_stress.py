"""Thread stress: many threads on one shared compressor or decompressor (calls, attribute reads,
re-initialisation from another thread) and many threads on their own objects: no crash, no
deadlock, consistent results.

PYLZMA_STRESS_THREADS (default 8) and PYLZMA_STRESS_ROUNDS (default 1) scale the runs; .ci/extra
raises them. PYLZMA_STRESS_REPORT names a file to which each test appends its count of calls."""
import json
import os
import random
import sys
import threading
import time

import pytest

THREADS = int(os.environ.get("PYLZMA_STRESS_THREADS", "8"))
ROUNDS = int(os.environ.get("PYLZMA_STRESS_ROUNDS", "1"))
DEADLINE = 120 + 30 * ROUNDS  # seconds a run may take before it counts as a deadlock
RAW_CHAIN = [{"id": 3, "dist": 1}, {"id": 33, "preset": 0, "dict_size": 1 << 20}]
RECORD = 64


CALLS = {}  # test name -> calls made on the objects under test


@pytest.fixture(autouse=True)
def busy_switching(request):
    """Threads switch far more often than by default, so that calls interleave at every chance."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(old)
    path = os.environ.get("PYLZMA_STRESS_REPORT")
    if path and request.node.name in CALLS:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps([request.node.name, THREADS, ROUNDS, CALLS[request.node.name]]) + "\n")


_CALLS_LOCK = threading.Lock()


def count(name, calls):
    with _CALLS_LOCK:
        CALLS[name] = CALLS.get(name, 0) + calls


def run_threads(*groups):
    """Starts (count, target) groups together; re-raises the first failure; fails on a hang."""
    errors = []
    start = threading.Barrier(sum(count for count, _ in groups))

    def wrap(target, index):
        try:
            start.wait()
            target(index)
        except BaseException as exc:  # every failure is reported, whatever its kind
            errors.append(exc)

    threads = [threading.Thread(target=wrap, args=(target, i), daemon=True)
               for count, target in groups for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
    assert not [t for t in threads if t.is_alive()], "threads still running: deadlock?"
    if errors:
        raise errors[0]


def records(thread, count):
    """Compressible, self-identifying lines: b"<thread>:<sequence>:...\n"."""
    return [(b"%02d:%06d:" % (thread, seq)) * 5 + b"\n" for seq in range(count)]


SETTINGS = [
    ({"preset": 0}, {}),
    ({"format": 2, "preset": 1}, {"format": 2}),
    ({"format": 3, "filters": RAW_CHAIN}, {"format": 3, "filters": RAW_CHAIN}),
]


def roundtrip(c, d, data, rng, compress_step, input_step, limits):
    """Compresses data with c in pieces of 1 to compress_step bytes, decompresses the stream with d from pieces of
    1 to input_step bytes with max_length drawn from limits, checks the result; returns the calls made."""
    pieces, pos = [], 0
    while pos < len(data):
        step = rng.randrange(1, compress_step)
        pieces.append(c.compress(data[pos:pos + step]))
        pos += step
    stream = b"".join(pieces) + c.flush()
    out, pos = [], 0
    while not d.eof:
        if d.needs_input:
            step = rng.randrange(1, input_step)
            piece, pos = stream[pos:pos + step], pos + step
        else:
            piece = b""
        out.append(d.decompress(piece, rng.choice(limits)))
    assert b"".join(out) == data
    return len(pieces) + 1 + len(out)


def test_own_objects_in_parallel(lzma_mod):
    """Each thread round-trips its own data through its own objects, with varied piece sizes."""

    def work(index):
        rng = random.Random(index)
        for round_ in range(4 * ROUNDS):
            ckwargs, dkwargs = SETTINGS[(index + round_) % len(SETTINGS)]
            data = b"".join(records(index, 400)) + rng.randbytes(3000)
            calls = roundtrip(lzma_mod.LZMACompressor(**ckwargs), lzma_mod.LZMADecompressor(**dkwargs), data, rng,
                              5000, 400, [-1, 1, 100, 9000])
            count("test_own_objects_in_parallel", calls)

    run_threads((THREADS, work))


def test_shared_compressor(lzma_mod):
    """Calls on one compressor never overlap: each thread's records arrive whole and in its order.

    The records of one run stay far below the encoder's first chunk (2 MiB), so compress() returns
    nothing and the order of the data inside the stream is the order in which the calls ran."""
    per_thread = min(300, 30_000 // THREADS)
    for ckwargs, dkwargs in SETTINGS[2:] * ROUNDS:
        c = lzma_mod.LZMACompressor(**ckwargs)
        outputs = []

        def work(index):
            for line in records(index, per_thread):
                outputs.append(c.compress(line))

        def reader(index):  # a thread that only looks at the object while the others work
            for _ in range(per_thread):
                assert c.compress(b"") == b""

        run_threads((THREADS, work), (1, reader))
        count("test_shared_compressor", len(outputs) + per_thread + 1)
        assert outputs == [b""] * (THREADS * per_thread)
        lines = lzma_mod.LZMADecompressor(**dkwargs).decompress(c.flush()).split(b"\n")
        assert lines.pop() == b""
        for index in range(THREADS):
            assert [line + b"\n" for line in lines if line[:3] == b"%02d:" % index] == records(index, per_thread)
        assert len(lines) == THREADS * per_thread


def test_shared_decompressor(lzma_mod):
    """Threads drain one decompressor in RECORD-byte steps: every step returns one whole record."""
    data = b"".join(b"%07d" % i + b"." * (RECORD - 8) + b"\n" for i in range(2000 * ROUNDS))
    for ckwargs, dkwargs in SETTINGS:
        c = lzma_mod.LZMACompressor(**ckwargs)
        stream = c.compress(data) + c.flush()
        d = lzma_mod.LZMADecompressor(**dkwargs)
        got = [d.decompress(stream, RECORD)]
        seen_eof = []

        def drain(index):
            while True:
                try:
                    got.append(d.decompress(b"", RECORD))
                except EOFError:
                    return

        def watch(index):
            while not d.eof:
                assert type(d.needs_input) is bool and type(d.check) is int
                assert d.unused_data == b""
            seen_eof.append(d.eof)
            assert d.eof  # stays set once set

        run_threads((THREADS, drain), (2, watch))
        count("test_shared_decompressor", len(got) + THREADS)
        pieces = [p for p in got if p]
        assert all(len(p) == RECORD for p in pieces)
        assert sorted(pieces) == [data[i:i + RECORD] for i in range(0, len(data), RECORD)]
        assert seen_eof == [True, True]


def test_reinitialised_from_another_thread(lzma_mod):
    """Re-initialising objects that other threads are using: every call ends in a documented way and
    the objects stay usable."""
    c = lzma_mod.LZMACompressor(format=3, filters=RAW_CHAIN)
    stream = lzma_mod.LZMACompressor(preset=0)
    stream = stream.compress(b"".join(records(0, 3000))) + stream.flush()
    d = lzma_mod.LZMADecompressor()
    stop = threading.Event()
    counts = {"compress": 0, "decompress": 0, "reinit": 0}

    def compressing(index):
        while not stop.is_set():
            try:
                c.compress(b"%d" % index * 50)
                if index == 0:
                    c.flush()
            except ValueError as exc:
                assert str(exc) in ("Compressor has been flushed", "Repeated call to flush()")
            counts["compress"] += 1

    def decompressing(index):
        rng = random.Random(index)
        while not stop.is_set():
            pos = rng.randrange(len(stream))
            try:
                out = d.decompress(stream[pos:pos + 300], rng.choice([-1, 10, 5000]))
                assert type(out) is bytes
            except (lzma_mod.LZMAError, EOFError):
                pass
            counts["decompress"] += 1

    def reinitialising(index):
        for i in range(200 * ROUNDS):
            if i % 2:
                c.__init__(format=3, filters=RAW_CHAIN)
            else:
                d.__init__(format=(0, 1)[i % 4 // 2])
            _ = d.eof, d.needs_input, d.check, d.unused_data
            counts["reinit"] += 1
        # On few cores the others may not have been scheduled yet: let each make a call before they stop.
        deadline = time.monotonic() + 30
        while not (counts["compress"] and counts["decompress"]) and time.monotonic() < deadline:
            time.sleep(0.001)
        stop.set()

    run_threads((THREADS // 2, compressing), (THREADS // 2, decompressing), (1, reinitialising))
    count("test_reinitialised_from_another_thread", sum(counts.values()))
    assert counts["reinit"] == 200 * ROUNDS and counts["compress"] and counts["decompress"]
    c.__init__(preset=0)
    d.__init__()
    assert d.decompress(c.compress(b"after") + c.flush()) == b"after" and d.eof


MT_COMPRESSOR = {"preset": 0, "threads": 2, "block_size": 16 << 10}


def test_threaded_coders_in_parallel(lzma_mod):
    """Each thread round-trips its data through its own multi-threaded coders (two workers each), with varied
    piece sizes and output limits: the workers of all of them run at once."""

    def work(index):
        rng = random.Random(index)
        for _ in range(ROUNDS):
            data = b"".join(records(index, 1500)) + rng.randbytes(5000)
            calls = roundtrip(lzma_mod.LZMACompressor(**MT_COMPRESSOR), lzma_mod.LZMADecompressor(threads=2), data,
                              rng, 30_000, 20_000, [-1, 100, 9000])
            count("test_threaded_coders_in_parallel", calls)

    run_threads((THREADS, work))


def test_threaded_compressor_reinitialised_while_fed(lzma_mod):
    """One multi-threaded compressor fed by several threads and set up again, its workers busy, by another:
    every call ends in a documented way, and the object then writes a whole stream."""
    c = lzma_mod.LZMACompressor(**MT_COMPRESSOR)
    stop = threading.Event()
    counts = {"compress": 0, "reinit": 0}

    def feeding(index):
        rng = random.Random(index)
        while not stop.is_set():
            try:
                c.compress(rng.randbytes(64) * rng.randrange(1, 400))
                if index == 0 and rng.random() < 0.05:
                    c.flush()
            except ValueError as exc:
                assert str(exc) in ("Compressor has been flushed", "Repeated call to flush()")
            counts["compress"] += 1

    def reinitialising(index):
        for i in range(20 * ROUNDS):
            while counts["compress"] <= 2 * i:  # some calls between set-ups, so that the workers have work
                time.sleep(0.0005)
            c.__init__(**MT_COMPRESSOR)
            counts["reinit"] += 1
        stop.set()

    run_threads((max(2, THREADS // 2), feeding), (1, reinitialising))
    count("test_threaded_compressor_reinitialised_while_fed", sum(counts.values()))
    assert counts["reinit"] == 20 * ROUNDS and counts["compress"]
    c.__init__(**MT_COMPRESSOR)
    data = b"".join(records(0, 3000))
    assert lzma_mod.LZMADecompressor(threads=2).decompress(c.compress(data) + c.flush()) == data


def test_shared_file_object():
    """One LZMAFile written by many threads, then read by many with the line calls while others ask where it
    stands: its calls never overlap, so each thread's records reach the stream whole and in its order (the
    compressor hands out bytes often: half of each record is hex digits), and each reader gets whole records."""
    import io

    import pylzma_native as lz

    per_thread = min(200, 20_000 // THREADS)
    for round_ in range(ROUNDS):
        rng = random.Random(round_)
        mine = {index: [line[:-1] + rng.randbytes(rng.randrange(200, 1200)).hex().encode() + b"\n"
                        for line in records(index, per_thread)] for index in range(THREADS)}
        sink = io.BytesIO()
        f = lz.LZMAFile(sink, "w", preset=0)
        run_threads((THREADS, lambda index: [f.write(line) for line in mine[index]]))
        f.close()
        written = lz.decompress(sink.getvalue()).splitlines(keepends=True)
        for index, lines in mine.items():
            assert [line for line in written if line.startswith(b"%02d:" % index)] == lines
        reader = lz.LZMAFile(io.BytesIO(sink.getvalue()))
        got = [[] for _ in range(THREADS)]
        calls = [lambda: [reader.readline()], lambda: [next(reader, b"")], lambda: reader.readlines(5000)]
        done = threading.Event()

        def read(index):
            try:
                while True:
                    lines = calls[index % 3]()
                    if not any(lines):
                        return
                    got[index].extend(lines)
            finally:
                done.set()  # the end, or a failure: the lookers stop

        def look(index):
            while not done.is_set():
                assert reader.tell() >= 0 and reader.seek(0, 1) >= 0  # moves nothing

        run_threads((THREADS, read), (2, look))
        count("test_shared_file_object", THREADS * per_thread * 2)
        assert sorted(line for lines in got for line in lines) == sorted(written)
