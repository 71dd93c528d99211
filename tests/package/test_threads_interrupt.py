"""Ctrl-C during threaded calls, in child processes: KeyboardInterrupt (or what the handler raises) out of the
call while it runs, the object failed afterwards; pyxz -T0 ends by the signal with no traceback."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from support.coders import COMPRESSOR_FAILED, DECOMPRESSOR_FAILED
from support.command import PYXZ, tool_env

TIMEOUT = 120
SIZE = 32 << 20  # of the payload: long enough to code that the signal comes while the call runs

# The child: makes `make()` (an object and its call), sends itself SIGINT a moment after the call began, and
# reports what came out of the call, how long after the signal, and what the next call says.
CHILD = textwrap.dedent("""
    import io, json, os, signal, sys, threading, time
    import pylzma_native as lz

    SEVEN_BITS = bytes(range(128)) * 2  # random bytes of 7 bits: slow to code, whatever the preset
    data = os.urandom({size}).translate(SEVEN_BITS)
    kind, stream_path = sys.argv[1], sys.argv[2]

    class Stop(Exception):
        pass

    def make():
        if kind == "compress":
            c = lz.LZMACompressor(threads=2, block_size=1 << 20)
            return c, lambda: c.compress(data), lambda: c.compress(b"more")
        if kind == "handler":
            c = lz.LZMACompressor(threads=2, block_size=1 << 20)
            return c, lambda: c.compress(data), lambda: c.flush()
        if kind == "decompress":
            d = lz.LZMADecompressor(threads=2)
            blob = open(stream_path, "rb").read()
            return d, lambda: d.decompress(blob), lambda: d.decompress(b"")
        f = lz.open(io.BytesIO(), "wb", threads=2, block_size=1 << 20)
        if kind == "file-with":
            def write_in_a_block():
                with f:
                    f.write(data)
            return f, write_in_a_block, lambda: f.write(b"more")
        return f, lambda: f.write(data), lambda: f.write(b"more")

    if kind == "handler":
        def stop(signum, frame):
            raise Stop("from the handler")
        signal.signal(signal.SIGINT, stop)
    obj, call, again = make()
    sent = []

    def interrupt():
        time.sleep(0.3)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    try:
        call()
        outcome = "finished"
    except (KeyboardInterrupt, Stop) as exc:
        outcome = "%s: %s" % (type(exc).__name__, exc)
    after = time.monotonic() - sent[0] if sent else None
    try:
        again()
        later = "went on"
    except Exception as exc:
        later = "%s: %s" % (type(exc).__name__, exc)
    print(json.dumps(dict(outcome=outcome, after=after, later=later)))
""").format(size=SIZE)


@pytest.fixture(scope="module")
def stream_path(tmp_path_factory):
    """A threaded stream of SIZE bytes of the child's kind of data, in 4 MiB blocks."""
    import pylzma_native as lz

    path = tmp_path_factory.mktemp("interrupt") / "blocks.xz"
    data = os.urandom(SIZE).translate(bytes(range(128)) * 2)
    path.write_bytes(lz.compress(data, threads=0, block_size=4 << 20, preset=0))
    return path


@pytest.mark.parametrize("kind, outcome, later", [
    ("compress", "KeyboardInterrupt: ", "LZMAError: " + COMPRESSOR_FAILED),
    ("handler", "Stop: from the handler", "LZMAError: " + COMPRESSOR_FAILED),
    ("decompress", "KeyboardInterrupt: ", "LZMAError: " + DECOMPRESSOR_FAILED),
    ("file-write", "KeyboardInterrupt: ", "LZMAError: " + COMPRESSOR_FAILED),
    # The with statement lets the interrupt through (not close()'s word that the stream cannot end), closed.
    ("file-with", "KeyboardInterrupt: ", "ValueError: I/O operation on closed file."),
])
def test_interrupt_during_a_threaded_call(stream_path, kind, outcome, later):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(stream_path)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
    assert done.returncode == 0, done.stderr.decode()
    assert b"Exception ignored" not in done.stderr  # a file object dropped after the failed write ends quietly
    report = json.loads(done.stdout)
    assert report["outcome"] == outcome and report["later"] == later
    assert report["after"] < 10  # out of the call, not at its end: the call alone takes longer on any machine


def test_pyxz_threads_0_ends_by_the_signal(tmp_path):
    """pyxz -T0 compressing: SIGINT ends it by that signal, with no traceback, the partial output removed."""
    src = tmp_path / "data"
    src.write_bytes(os.urandom(SIZE))
    proc = subprocess.Popen([str(PYXZ), "-T0", "-6", "-k", str(src)], stderr=subprocess.PIPE, env=tool_env())
    output = tmp_path / "data.xz"
    deadline = time.monotonic() + TIMEOUT
    while not output.exists() and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    time.sleep(0.5)  # the workers are busy with their blocks
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=TIMEOUT)
    assert proc.returncode == -signal.SIGINT, err.decode()
    assert b"Traceback" not in err and not output.exists() and src.stat().st_size == SIZE
