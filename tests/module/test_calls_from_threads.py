"""Compressors under threads: other Python threads run while liblzma works, calls on one object never
overlap, and re-initialisation waits for a call in progress."""
import threading
import time

from support.coders import FORMAT_ALONE
from support.samples import noise

JOIN_TIMEOUT = 60


def start(target, *args):
    thread = threading.Thread(target=target, args=args, daemon=True)
    thread.start()
    return thread


def test_other_threads_run_while_compressing(lzma_mod):
    # 2 MiB of incompressible data against the 256 KiB window of preset 0: the call must encode
    # nearly all of it before it returns, which takes a good fraction of a second.
    data = noise(2 << 20, seed=11)
    comp = lzma_mod.LZMACompressor(preset=0)
    stamps = []
    window = []
    done = threading.Event()

    def count():
        while not done.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.0005)

    counter = start(count)
    while not stamps:
        time.sleep(0.001)
    window.append(time.monotonic())
    head = comp.compress(data)
    window.append(time.monotonic())
    done.set()
    counter.join(JOIN_TIMEOUT)
    begin, end = window
    quarter = (end - begin) / 4
    # Iterations in the middle half of the call: the counter ran while compress() worked, not only
    # just before it started or after it returned.
    assert sum(begin + quarter < t < end - quarter for t in stamps) > 0
    assert len(head) > 1 << 20
    dec = lzma_mod.LZMADecompressor()
    assert dec.decompress(head + comp.flush()) == data


def test_calls_on_one_compressor_never_overlap(lzma_mod):
    comp = lzma_mod.LZMACompressor(preset=0)
    chunks = {name: [noise(48 << 10, seed=100 * k + i) for i in range(8)] for k, name in enumerate("ab")}
    outputs = []  # in the order the calls returned, which is the order they ran in
    errors = []
    go = threading.Barrier(2)

    def feed(name):
        try:
            go.wait(JOIN_TIMEOUT)
            for chunk in chunks[name]:
                outputs.append(comp.compress(chunk))
        except BaseException as exc:
            errors.append(exc)

    threads = [start(feed, name) for name in chunks]
    for thread in threads:
        thread.join(JOIN_TIMEOUT)
    assert not errors and not any(thread.is_alive() for thread in threads)
    data = lzma_mod.LZMADecompressor().decompress(b"".join(outputs) + comp.flush())

    # The decoded data is an interleaving of whole chunks that keeps each thread's order.
    position, pending = 0, {name: list(found) for name, found in chunks.items()}
    while position < len(data):
        name = next((n for n, left in pending.items() if left and data.startswith(left[0], position)), None)
        assert name is not None, "a chunk was cut at offset %d" % position
        position += len(pending[name].pop(0))
    assert pending == {"a": [], "b": []}


def test_reinit_while_another_thread_compresses(lzma_mod):
    comp = lzma_mod.LZMACompressor(preset=0)
    entered = threading.Event()
    returned = threading.Event()
    result = []

    def work():
        entered.set()
        result.append(comp.compress(noise(2 << 20, seed=12)))
        returned.set()

    worker = start(work)
    assert entered.wait(JOIN_TIMEOUT)
    time.sleep(0.05)  # the worker is inside compress() by now, which runs for much longer
    comp.__init__(format=FORMAT_ALONE, preset=1)
    # The re-initialisation waited for the call in progress.
    assert returned.is_set()
    worker.join(JOIN_TIMEOUT)
    assert type(result[0]) is bytes and len(result[0]) > 1 << 20
    stream = comp.compress(b"after the re-initialisation") + comp.flush()
    dec = lzma_mod.LZMADecompressor(FORMAT_ALONE)
    assert dec.decompress(stream) == b"after the re-initialisation" and dec.eof
