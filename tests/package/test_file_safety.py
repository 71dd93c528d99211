"""LZMAFile never loses or corrupts a byte: sinks that take less than they are given, would block or fail, sources that
hand out little, nothing yet or fail, threads writing and reading one file, closing that releases the coder at once,
and seeking any distance. Whatever arrives is decoded (by xz) against what was written."""
import collections
import errno
import io
import os
import select
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

import pylzma_native as lz
from support.drive import TRUNCATED
from support.tasks import tasks, tasks_after_join
from support.samples import lines, noise

LINES = lines(b"line %06d of the file, with a few words\n", 20000)
PAYLOAD = LINES + noise(120_000, seed=3)  # some of it incompressible, so the compressor hands out a lot
PIECE = 10_000
PIECES = [PAYLOAD[at:at + PIECE] for at in range(0, len(PAYLOAD), PIECE)]

ENDED = "The stream is ended: close() failed to write all of it and may be called again"
REENTRANT = "LZMAFile called from inside one of its own calls (by its file object or a signal handler)"


def no_space():
    return OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


class Sink(io.RawIOBase):
    """A raw binary file that keeps what it takes; `behave(call number, size)` says what each write does: a count
    of bytes to take, None (would block) or an exception to raise."""

    def __init__(self, behave):
        self.out, self.calls, self.behave = bytearray(), 0, behave

    def writable(self):
        return True

    def write(self, data):
        self.calls += 1
        with memoryview(data) as view:
            what = self.behave(self.calls, len(view))
            if isinstance(what, BaseException):
                raise what
            if what is not None and 0 <= what <= len(view):
                self.out += view[:what]
            return what


class Appender:
    """A file object of the kind written before io: write() takes everything and returns None (or True)."""

    def __init__(self, returns=None):
        self.out, self.returns = bytearray(), returns

    def write(self, data):
        self.out += data
        return self.returns


class Nonblocking(io.BufferedIOBase):
    """A buffered non-blocking file: takes part of a write, then raises BlockingIOError saying how much."""

    def __init__(self):
        self.out, self.calls = bytearray(), 0

    def writable(self):
        return True

    def write(self, data):
        self.calls += 1
        taken = min(len(data), 3000) if self.calls % 3 else 0
        self.out += bytes(data[:taken])
        if taken < len(data):
            raise BlockingIOError(errno.EAGAIN, "would block", taken)
        return taken


def write_on(f, pieces):
    """Writes `pieces` as a careful caller does: again after BlockingIOError for what was not taken (it says how
    much was), and on after any other OSError (the piece has been taken); then closes, again while that fails.
    Returns the errors seen."""
    errors = []
    for piece in pieces:
        view = memoryview(piece)
        while view:
            try:
                f.write(view)
            except BlockingIOError as exc:
                errors.append(exc)
                view = view[exc.characters_written:]
                continue
            except OSError as exc:
                errors.append(exc)
            break
    for _ in range(100):
        try:
            f.close()
            break
        except OSError as exc:
            errors.append(exc)
    assert f.closed
    return errors


# What each write of a Sink does, by its number and size.
SINKS = {
    "one-byte-writes": lambda n, size: 1,
    "short-writes": lambda n, size: min(size, 1 + n * 97 % 4000),
    "would-block": lambda n, size: None if n % 3 else min(size, 5000),
    "no-space-once": lambda n, size: no_space() if n == 2 else size,
    "no-space-for-a-while": lambda n, size: no_space() if 2 <= n <= 12 else size,
    "slow": lambda n, size: time.sleep(0.001) or size,
}


@pytest.mark.parametrize("name", sorted(SINKS))
def test_every_compressed_byte_reaches_a_misbehaving_sink(xz, name):
    sink = Sink(SINKS[name])
    errors = write_on(lz.LZMAFile(sink, "w", preset=0), PIECES)
    assert xz.ok(["-d", "-c"], bytes(sink.out)) == PAYLOAD
    assert all(type(exc) in (BlockingIOError, OSError) for exc in errors)
    if "space" in name:
        assert errors and all(exc.errno == errno.ENOSPC for exc in errors)


@pytest.mark.parametrize("make", [Appender, lambda: Appender(True), Nonblocking],
                         ids=["returns-none", "returns-true", "buffered-nonblocking"])
def test_every_compressed_byte_reaches_other_file_objects(xz, make):
    sink = make()
    write_on(lz.LZMAFile(sink, "w", preset=0), PIECES)
    assert xz.ok(["-d", "-c"], bytes(sink.out)) == PAYLOAD


def test_a_blocked_write_takes_nothing_until_the_earlier_bytes_are_out():
    state = {"blocked": False}
    sink = Sink(lambda n, size: None if state["blocked"] else size)
    f = lz.LZMAFile(sink, "w", preset=0, format=lz.FORMAT_ALONE)
    state["blocked"] = True
    assert f.write(noise(200_000, seed=5)) == 200_000  # taken: its compressed bytes wait
    assert f.tell() == 200_000
    for call in (lambda: f.write(b"more"), f.flush, f.close):
        with pytest.raises(BlockingIOError) as caught:
            call()
        assert caught.value.characters_written == 0
    assert f.tell() == 200_000 and not f.closed
    with pytest.raises(ValueError) as caught:
        f.write(b"more")  # close() has ended the stream
    assert str(caught.value) == ENDED
    state["blocked"] = False
    f.close()
    assert lz.decompress(bytes(sink.out), lz.FORMAT_ALONE) == noise(200_000, seed=5)


def test_a_sink_that_never_takes_anything_again():
    sink = Sink(lambda n, size: no_space() if n > 1 else size)
    f = lz.LZMAFile(sink, "w", preset=0)
    f.write(PAYLOAD)
    with pytest.raises(OSError):
        f.write(PAYLOAD)
    for _ in range(3):
        with pytest.raises(OSError) as caught:
            f.close()
        assert caught.value.errno == errno.ENOSPC and not f.closed
    with pytest.raises(ValueError) as caught:
        f.write(b"x")
    assert str(caught.value) == ENDED
    calls, written = sink.calls, bytes(sink.out)
    del f  # dropping it writes nothing more, long after close() said it could not
    assert (sink.calls, bytes(sink.out)) == (calls, written)
    with pytest.raises(lz.LZMAError) as caught:
        lz.decompress(written)
    assert str(caught.value) == TRUNCATED


@pytest.mark.parametrize("count", [0, -1, 10 ** 6])
def test_a_write_count_out_of_range_is_an_error(count):
    sink = Sink(lambda n, size: count if n == 1 else size)
    f = lz.LZMAFile(sink, "w", preset=0)
    with pytest.raises(OSError) as caught:
        f.write(PAYLOAD)
    assert str(caught.value).startswith("The file's write() returned %d for " % count)
    f.close()  # what it did not take goes out first
    assert lz.decompress(bytes(sink.out)) == PAYLOAD


# A child that writes a path as the file system runs out of room (the file size limit stands in for a full disk),
# then, with room again, closes once more.
FILLS_UP = r"""
import errno, resource, signal, sys
import pylzma_native as lz

path, payload = sys.argv[1], open(sys.argv[2], "rb").read()
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (20000, hard))
f = lz.open(path, "wb", preset=0)
failed = 0
for at in range(0, len(payload), 10000):
    try:
        f.write(payload[at:at + 10000])
    except OSError as exc:
        assert exc.errno == errno.EFBIG, exc
        failed += 1
try:
    f.close()
except OSError as exc:
    assert exc.errno == errno.EFBIG, exc
    failed += 1
assert failed and not f.closed
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
f.close()
print(failed)
"""


def test_a_path_on_a_file_system_that_fills_up(tmp_path, xz):
    payload = tmp_path / "payload"
    payload.write_bytes(PAYLOAD)
    done = subprocess.run([sys.executable, "-c", FILLS_UP, str(tmp_path / "out.xz"), str(payload)],
                          capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr[-2000:]
    assert int(done.stdout) > 0
    assert xz.ok(["-d", "-c"], (tmp_path / "out.xz").read_bytes()) == PAYLOAD


def test_a_call_from_inside_the_file_object_is_refused():
    inner = []

    def behave(n, size):
        if n == 1:
            try:
                f.write(b"nested")
            except RuntimeError as exc:
                inner.append(str(exc))
        return size

    sink = Sink(behave)
    f = lz.LZMAFile(sink, "w", preset=0)
    f.write(PAYLOAD)
    f.close()
    assert inner == [REENTRANT] and lz.decompress(bytes(sink.out)) == PAYLOAD


def nonblocking_pipe():
    read_end, write_end = os.pipe()
    for fd in (read_end, write_end):
        os.set_blocking(fd, False)
    return open(read_end, "rb", buffering=0), open(write_end, "wb", buffering=0)


def test_a_real_nonblocking_pipe_gets_every_byte(xz):
    """The writer follows the io protocol for non-blocking files, waiting for room with select()."""
    reader, writer = nonblocking_pipe()
    arrived, full = bytearray(), threading.Event()

    def drain():
        full.wait(30)  # the pipe fills up first
        while True:
            select.select([reader], [], [], 5)
            piece = reader.read(1 << 16)
            if piece == b"":
                return
            if piece:
                arrived.extend(piece)
                time.sleep(0.002)

    payload = PAYLOAD + noise(500_000, seed=4)  # compressed, many times what the pipe holds
    consumer = threading.Thread(target=drain)
    consumer.start()
    with writer, reader:
        f = lz.LZMAFile(writer, "w", preset=0)
        blocked = 0
        for at in range(0, len(payload), PIECE):
            piece = memoryview(payload)[at:at + PIECE]
            while piece:
                try:
                    f.write(piece)
                    break
                except BlockingIOError as exc:
                    blocked += 1
                    full.set()
                    piece = piece[exc.characters_written:]
                    select.select([], [writer], [], 5)
        while True:
            try:
                f.close()
                break
            except BlockingIOError:
                blocked += 1
                full.set()
                select.select([], [writer], [], 5)
        writer.close()
        consumer.join(30)
    assert blocked and xz.ok(["-d", "-c"], bytes(arrived)) == payload


# -- reading

class Source(io.RawIOBase):
    """A raw binary source of `data`; `behave(call number, size)` says what each read does: a count of bytes to
    hand out, None (nothing yet) or an exception to raise."""

    def __init__(self, data, behave):
        self.data, self.calls, self.behave = io.BytesIO(data), 0, behave

    def readable(self):
        return True

    def readinto(self, buffer):
        self.calls += 1
        what = self.behave(self.calls, len(buffer))
        if isinstance(what, BaseException):
            raise what
        if what is None:
            return None
        data = self.data.read(what)
        buffer[:len(data)] = data
        return len(data)


class SeekableSource(Source):
    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self.data.seek(offset, whence)

    def tell(self):
        return self.data.tell()


SOURCES = {
    "short-reads": lambda n, size: 1 + n * 131 % 3000,
    "nothing-yet": lambda n, size: None if n % 3 == 0 else 700,
    "fails-now-and-then": lambda n, size: OSError(errno.EIO, "flaky source") if n % 4 == 0 else 900,
    "fails-once": lambda n, size: OSError(errno.EIO, "flaky source") if n == 2 else size,
}
# How the data is read, one call at a time: (the call, whether the pieces it gives end at line ends).
READERS = {
    "read": (lambda f: f.read(), False),
    "read-pieces": (lambda f: f.read(3333), False),
    "read1": (lambda f: f.read1(5000), False),
    "readinto": (lambda f: _readinto(f, 4444), False),
    "readline": (lambda f: f.readline(), True),
    "readline-limited": (lambda f: f.readline(30), False),
    "readlines": (lambda f: b"".join(f.readlines(2000)), True),
}


def _readinto(f, size):
    buffer = bytearray(size)
    count = f.readinto(buffer)
    return None if count is None else bytes(buffer[:count])


def read_on(f, call, whole_lines, size):
    """Reads `size` bytes (to the end), again after a call that raises OSError or gives None; checks each piece's
    end and tell() after it. Returns what was read and how many calls failed."""
    got, failed, start = bytearray(), 0, f.tell()
    while True:
        try:
            piece = call(f)
        except OSError:
            failed += 1
            continue
        if piece is None:
            failed += 1
            continue
        if not piece:
            return bytes(got), failed
        got += piece
        assert not whole_lines or piece.endswith(b"\n") or len(got) == size, piece[-40:]
        assert f.tell() == start + len(got)


@pytest.fixture(scope="module")
def multi_stream(xz):
    """Two .xz streams with padding between them, as xz writes them."""
    first = xz.ok(["-z", "-c", "-0"], PAYLOAD)
    return first + bytes(8) + xz.ok(["-z", "-c", "-1", "--check=sha256"], LINES[:50_000]), PAYLOAD + LINES[:50_000]


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("source", sorted(SOURCES))
def test_no_byte_is_lost_from_a_misbehaving_source(multi_stream, source, reader):
    blob, want = multi_stream
    call, whole_lines = READERS[reader]
    with lz.LZMAFile(Source(blob, SOURCES[source])) as f:
        got, failed = read_on(f, call, whole_lines, len(want))
    assert got == want
    assert failed or "fails" not in source  # a source's exception always reaches the caller


def test_iteration_and_peek_after_failures(multi_stream):
    blob, want = multi_stream
    with lz.LZMAFile(Source(blob, SOURCES["fails-now-and-then"])) as f:
        got = bytearray()
        while True:
            try:
                ahead = f.peek()
                assert want[len(got):].startswith(ahead)
                line = next(f)
            except OSError:
                continue
            except StopIteration:
                break
            assert line.endswith(b"\n") or len(got) + len(line) == len(want)
            got += line
    assert bytes(got) == want


def test_a_source_with_nothing_yet_is_not_truncated_input(multi_stream):
    blob, want = multi_stream
    limit = 0

    def behave(n, size):
        left = limit - source.data.tell()
        return min(size, left) if left > 0 or limit == len(blob) else None

    source = Source(blob, behave)
    with lz.LZMAFile(source) as f:
        # Nothing yet: None where io's buffered files give None, BlockingIOError where they would give b"".
        assert f.read(10) is None and f.read() is None and f.readinto(bytearray(10)) is None
        for call in (f.read1, f.peek, f.readline, lambda: next(f)):
            with pytest.raises(BlockingIOError) as caught:
                call()
            assert caught.value.errno == errno.EAGAIN
        got = bytearray()
        for limit in (len(blob) // 3, len(blob) * 2 // 3):
            got += f.read()  # what there is so far, never "truncated input"
            assert want.startswith(got) and f.tell() == len(got)
            with pytest.raises(BlockingIOError):
                f.readline()  # the part of a line that is there waits for the rest
            assert f.tell() == len(got)
        limit = len(blob)
        got += f.read()
        assert bytes(got) == want and f.read() == b""


def test_a_real_nonblocking_pipe_as_source(multi_stream):
    blob, want = multi_stream
    reader, writer = nonblocking_pipe()
    os.set_blocking(writer.fileno(), True)

    def feed():
        with writer:
            for at in range(0, len(blob), 7000):
                writer.write(blob[at:at + 7000])
                time.sleep(0.001)

    producer = threading.Thread(target=feed)
    producer.start()
    got, waits = bytearray(), 0
    with reader, lz.LZMAFile(reader) as f:
        while True:
            piece = f.read(1 << 16)
            if piece is None:
                waits += 1
                select.select([reader], [], [], 5)
                continue
            if not piece:
                break
            got += piece
    producer.join(30)
    assert waits and bytes(got) == want


def test_seeking_a_source_with_nothing_yet(multi_stream):
    blob, want = multi_stream
    state = {"ready": False}
    with lz.LZMAFile(SeekableSource(blob, lambda n, size: size if state["ready"] else None)) as f:
        for offset, whence in ((-5, io.SEEK_END), (1000, io.SEEK_SET)):
            with pytest.raises(BlockingIOError):
                f.seek(offset, whence)
            assert f.tell() == 0
        state["ready"] = True
        assert f.seek(-5, io.SEEK_END) == len(want) - 5 and f.read() == want[-5:]
        assert f.seek(1000) == 1000 and f.read(10) == want[1000:1010]


def test_a_refused_read_takes_nothing(multi_stream):
    blob, want = multi_stream
    with lz.LZMAFile(io.BytesIO(blob)) as f:
        for buffer in (b"read-only", "text"):
            with pytest.raises(TypeError):
                f.readinto(buffer)
        assert f.read1(0) == b"" and f.readline(0) == b"" and f.read(0) == b""
        with pytest.raises(TypeError):
            f.read("10")
        assert f.tell() == 0 and f.read() == want


def test_seek_past_the_end_by_any_amount(multi_stream):
    blob, want = multi_stream
    with lz.LZMAFile(io.BytesIO(blob)) as f:
        for offset, whence, expected in [(10 ** 30, 1, len(want)), (-10 ** 30, 1, 0), (10 ** 30, 0, len(want)),
                                         (-10 ** 30, 0, 0), (10 ** 30, 2, len(want)), (-10 ** 30, 2, 0),
                                         (2 ** 63, 0, len(want)), (-2 ** 63 - 1, 2, 0)]:
            assert f.seek(offset, whence) == expected == f.tell()
            assert f.read(5) == want[expected:expected + 5]


def test_seeking_a_failing_source_goes_on_from_where_it_stopped(multi_stream):
    blob, want = multi_stream
    with lz.LZMAFile(SeekableSource(blob, SOURCES["fails-now-and-then"])) as f:
        target, reached = len(want) - 1000, [0]
        while True:
            try:
                assert f.seek(target) == target
                break
            except OSError:
                reached.append(f.tell())
        # Each seek went on from where the one before it stopped, decompressing no byte twice.
        assert len(reached) > 2 and reached == sorted(set(reached)) and reached[-1] < target
        assert read_on(f, lambda f: f.read(), False, 1000)[0] == want[target:]
        while True:
            try:
                assert f.seek(100) == 100  # backwards: from the start again
                break
            except OSError:
                pass
        assert read_on(f, lambda f: f.read(150 - f.tell()), False, 50)[0] == want[100:150]


# -- threads

def test_threads_reading_one_file_each_get_whole_lines():
    blob = lz.compress(LINES * 5, preset=0)
    for _ in range(3):
        f = lz.LZMAFile(io.BytesIO(blob))
        got = [[] for _ in range(8)]

        def reader(mine, how):
            while True:
                piece = how(f)
                if not piece:
                    return
                mine.extend(piece if isinstance(piece, list) else [piece])

        hows = [lambda f: f.readline(), lambda f: next(f, b""), lambda f: f.readlines(3000)]
        threads = [threading.Thread(target=reader, args=(got[k], hows[k % 3])) for k in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        f.close()
        assert collections.Counter(line for mine in got for line in mine) == \
            collections.Counter((LINES * 5).splitlines(keepends=True))


def test_threads_writing_one_file_give_a_stream_that_decodes(xz):
    sink = Sink(lambda n, size: time.sleep(0.001) or size)
    pieces = {k: [b"<%d:%d:" % (k, i) + noise(20_000, seed=k * 100 + i) + b">" for i in range(20)] for k in range(6)}
    f = lz.LZMAFile(sink, "w", preset=0)

    def writer(k):
        for piece in pieces[k]:
            f.write(piece)

    threads = [threading.Thread(target=writer, args=(k,)) for k in pieces]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    f.close()
    out = xz.ok(["-d", "-c"], bytes(sink.out))
    # Every piece whole, one after the other: each starts with its name, so what follows it is known.
    found, at = [], 0
    while at < len(out):
        k, i = map(int, out[at + 1:at + 12].split(b":")[:2])
        piece = pieces[k][i]
        assert out[at:at + len(piece)] == piece, at
        found.append((k, i))
        at += len(piece)
    assert sorted(found) == sorted((k, i) for k in pieces for i in range(20))


# -- closing

@pytest.fixture(scope="module")
def threaded_blob():
    data = noise(1 << 20, seed=9) * 12
    return lz.compress(data, preset=0, threads=4, block_size=1 << 20), data


def traced():
    return tracemalloc.get_traced_memory()[0]


def test_close_releases_the_reading_coder_at_once(threaded_blob):
    blob, data = threaded_blob
    broken = bytearray(blob)
    broken[len(blob) // 2] ^= 0x55
    broken = io.BytesIO(bytes(broken))
    before = tasks()
    tracemalloc.start()
    try:
        start = traced()
        with lz.open(io.BytesIO(blob), threads=4) as f:
            assert f.read(3 << 20) == data[:3 << 20]
            assert tasks() > before and traced() - start > 1 << 20
        assert tasks_after_join(before) == before and traced() - start < 64 << 10
        with pytest.raises(lz.LZMAError) as caught:
            with lz.open(broken, threads=4) as f:
                f.read()
        assert str(caught.value) == "Corrupt input data"
        assert tasks_after_join(before) == before  # the exception and its traceback are alive, the coder's workers are not
        del caught  # it holds what was read before the error
        assert f.closed and traced() - start < 64 << 10  # the file object is alive, the coder's memory is not
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("how", ["compressor", "file"])
def test_a_finished_threaded_compressor_releases_its_workers(threaded_blob, how):
    _, data = threaded_blob
    before = tasks()
    tracemalloc.start()
    try:
        start = traced()
        if how == "compressor":
            c = lz.LZMACompressor(preset=1, threads=4, block_size=1 << 20)
            head = c.compress(data[:6 << 20])
            assert tasks() > before and traced() - start > 16 << 20
            stream = head + c.flush()
            del head
            with pytest.raises(ValueError, match=r"^Compressor has been flushed$"):
                c.compress(b"x")
            with pytest.raises(ValueError, match=r"^Repeated call to flush\(\)$"):
                c.flush()
        else:
            out = io.BytesIO()
            f = lz.LZMAFile(out, "w", preset=1, threads=4, block_size=1 << 20)
            f.write(data[:6 << 20])
            assert tasks() > before and traced() - start > 16 << 20
            f.close()
            stream = out.getvalue()
        # What is left: the stream (twice at most, in `out` and `stream`).
        assert tasks_after_join(before) == before and traced() - start < 2 * len(stream) + (256 << 10)
    finally:
        tracemalloc.stop()
    assert lz.decompress(stream) == data[:6 << 20]
