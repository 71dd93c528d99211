"""Fuzz targets of the package layer: the one-shot compress() and decompress() on multi-stream data, and LZMAFile
read, seeked and written over io.BytesIO or over files that misbehave (short reads and writes, nothing yet, would
block, OSError now and then), checked against the one-shot functions on the same bytes."""
import errno
import io

from arguments import CHECKS, CONSTRUCTOR_ERRORS, MEMLIMITS, OMIT, RAW_CHAINS, SMALL_PRESETS, XZ_CHAINS, call
from subject import lz, m

LZMAError = m.LZMAError
RAW_ALONE = [{"id": m.FILTER_LZMA1, "dict_size": 1 << 16}]
PLAIN_LIMIT = 2048  # bytes of plain data in one stream
SEEK_OFFSETS = [0, 1, 7, 100, 1000, 5000, 10 ** 9, -1, -7, -100, -5000, -10 ** 9]


class Expected:
    """What decompress() of some bytes gives: the data, or the class of the exception it raises."""

    def __init__(self, fn):
        self.data, self.error = None, None
        try:
            self.data = fn()
        except (LZMAError, ValueError, TypeError, OverflowError) as exc:
            self.error = type(exc)
        except MemoryError:
            self.error = MemoryError

    def same(self, other):
        if MemoryError in (self.error, other.error):
            return True
        return (self.data, self.error) == (other.data, other.error)


def gen_stream(r, kind):
    """(plain data, one compressed stream of `kind`) with arguments the input picks."""
    data = r.take(r.number(2) % (PLAIN_LIMIT + 1))
    if kind == "xz":
        how = r.byte() % 3
        preset = r.pick(SMALL_PRESETS) if how != 1 else None
        filters = r.pick(XZ_CHAINS) if how == 1 else None
        threads = r.pick([1, 1, 2, 3])
        block_size = r.pick([0, 0, 100, 4096])
        return data, lz.compress(data, check=r.pick(CHECKS), preset=preset, filters=filters, threads=threads,
                                 block_size=block_size)
    if kind == "alone":
        return data, lz.compress(data, lz.FORMAT_ALONE, preset=r.pick(SMALL_PRESETS))
    return data, lz.compress(data, lz.FORMAT_RAW, filters=RAW_ALONE)


def gen_separator(r):
    """Null padding (of any length) and, now and then, bytes that are no stream, to go between or after streams."""
    padding = b"\0" * r.pick([0, 0, 4, 8, 1, 2, 3, 5, 12, 4096])
    if r.byte() % 8:
        return padding, True
    junk = bytes([r.byte() | 1]) + r.take(r.byte() % 16)  # a non-null first byte starts no padding
    return padding + junk, False


def gen_input(r):
    """(bytes, decompress() keyword arguments, what decompress() gives) of multi-stream data, or of the raw rest."""
    kind = r.pick(["xz", "xz", "xz", "alone", "raw", "bytes"])
    threads = r.pick([OMIT, 1, 2, 0])
    if kind == "bytes":
        fmt = r.pick([OMIT, lz.FORMAT_AUTO, lz.FORMAT_XZ, lz.FORMAT_ALONE])
        blob = r.rest()
        kwargs = {"format": fmt, "threads": threads}
        return blob, kwargs, Expected(lambda: call(lz.decompress, (blob,), kwargs))
    if kind == "xz":
        fmt = r.pick([OMIT, lz.FORMAT_AUTO, lz.FORMAT_XZ])
        count = 1 + r.byte() % 3
    elif kind == "alone":
        fmt, count = r.pick([OMIT, lz.FORMAT_AUTO, lz.FORMAT_ALONE]), 1
    else:
        fmt, count = lz.FORMAT_RAW, 1
    kwargs = {"format": fmt, "threads": threads}
    if kind == "raw":
        kwargs["filters"] = RAW_ALONE
    parts, plain, valid = [], [], True
    for _ in range(count):
        data, stream = gen_stream(r, kind)
        separator, clean = gen_separator(r)
        parts += [stream, separator]
        plain.append(data)
        # Only .xz streams take padding after them, in fours; nothing else may follow a stream.
        valid = valid and clean and (len(separator) % 4 == 0 if kind == "xz" else not separator)
    expected = Expected(lambda: b"".join(plain) if valid else _refuse(LZMAError))
    if threads not in (OMIT, 1) and fmt in (lz.FORMAT_ALONE, lz.FORMAT_RAW):
        expected = Expected(lambda: _refuse(ValueError))
    return b"".join(parts), kwargs, expected


def _refuse(exc_class):
    raise exc_class("expected")


# Target 7: compress() and decompress() in one call.

def fuzz_oneshot(r):
    if r.byte() % 2:
        fmt = r.pick([OMIT, lz.FORMAT_XZ, lz.FORMAT_ALONE, lz.FORMAT_RAW, 4])
        filters = r.pick([OMIT, None, *XZ_CHAINS, RAW_ALONE, [{"id": 99}]])
        preset = OMIT if filters not in (OMIT, None) and r.byte() % 4 else r.pick([*SMALL_PRESETS, -1, "1"])
        kwargs = {"format": fmt, "check": r.pick([OMIT, *CHECKS, 3, -2]), "preset": preset, "filters": filters,
                  "threads": r.pick([OMIT, 1, 2, 0, -1]), "block_size": r.pick([OMIT, 0, 100, 1 << 16, -1])}
        data = r.take(r.number(2) % 8193)
        try:
            stream = call(lz.compress, (data,), kwargs)
        except CONSTRUCTOR_ERRORS:
            return
        back = {"format": fmt}
        if fmt == lz.FORMAT_RAW:
            back["filters"] = filters
        assert call(lz.decompress, (stream,), back) == data
        if fmt in (OMIT, lz.FORMAT_XZ):
            assert lz.decompress(memoryview(stream), threads=2) == data
        return
    blob, kwargs, expected = gen_input(r)
    got = Expected(lambda: call(lz.decompress, (blob,), kwargs))
    if expected is not None:
        assert got.same(expected), (got.data, got.error, expected.data, expected.error)
    if kwargs["threads"] in (OMIT, 1) and kwargs["format"] in (OMIT, lz.FORMAT_AUTO, lz.FORMAT_XZ):
        threaded = Expected(lambda: call(lz.decompress, (bytearray(blob),), {**kwargs, "threads": 2}))
        assert got.same(threaded), (got.data, got.error, threaded.data, threaded.error)


# Files that misbehave, as the input picks them after everything else (zeros past its end: a BytesIO).

PATIENCE = 10_000  # calls of one operation before a file that keeps failing counts as a hang


class FlakySource:
    """`data` handed out `step` bytes a read at most; every `every`-th read has nothing yet (None) or raises."""

    def __init__(self, data, step, every, raises):
        self.data, self.pos, self.calls = data, 0, 0
        self.step, self.every, self.raises = step, every, raises

    def read(self, size=-1):
        self.calls += 1
        if self.every and self.calls % self.every == 0:
            if self.raises:
                raise OSError(errno.EIO, "fuzzed source")
            return None
        size = len(self.data) if size is None or size < 0 else size
        piece = self.data[self.pos:self.pos + min(size, self.step)]
        self.pos += len(piece)
        return piece

    def seekable(self):
        return True

    def tell(self):
        return self.pos

    def seek(self, offset, whence=io.SEEK_SET):
        self.pos = offset + (self.pos, len(self.data))[whence - 1] if whence else offset
        return self.pos


class FlakySink(io.RawIOBase):
    """Takes `step` bytes a write at most; every `every`-th write would block (None), raises BlockingIOError after
    taking a part, or raises OSError."""

    def __init__(self, out, step, every, how):
        super().__init__()
        self.out, self.calls, self.step, self.every, self.how = out, 0, step, every, how

    def writable(self):
        return True

    def write(self, data):
        self.calls += 1
        with memoryview(data) as view:
            if self.every and self.calls % self.every == 0:
                if self.how == 0:
                    return None
                if self.how == 1:
                    taken = min(len(view), self.step) // 2
                    self.out.write(view[:taken])
                    raise BlockingIOError(errno.EAGAIN, "fuzzed sink", taken)
                raise OSError(errno.ENOSPC, "fuzzed sink")
            return self.out.write(view[:self.step])


def gen_misbehaviour(r):
    """(bytes a call at most, every how many calls a failure, which failure); zeros: a file that behaves."""
    step = r.pick([0, 1, 7, 100, 4096])
    return step or 1 << 30, r.pick([0, 0, 2, 3, 5]), r.byte() % 3


def retried(call, done=lambda result: True):
    """call(), again while the file fails (OSError, BlockingIOError included) or `done` says its result is not."""
    for _ in range(PATIENCE):
        try:
            result = call()
        except OSError:
            continue
        if done(result):
            return result
    raise AssertionError("the file object never got past the file's failures")


def patiently(call):
    """call(), again while the file fails or has nothing yet (None)."""
    return retried(call, lambda result: result is not None)


def read_exactly(f, size):
    """What one read(size) of a well-behaved file gives: from a non-blocking one it may come in parts."""
    whole = size is None or size < 0
    got = b""
    while True:
        piece = patiently(lambda: f.read(size if whole else size - len(got)))
        got += piece
        if not piece or not whole and len(got) >= size:
            return got


# Target 8: LZMAFile reading, by the calls the input picks, against decompress() of the same bytes.

class FileModel:
    """The position in the expected data, and what each call on the file must give there."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def ahead(self, size):
        end = len(self.data) if size is None or size < 0 else self.pos + size
        return self.data[self.pos:end]


def op_read(f, model, size):
    got = read_exactly(f, size)
    assert got == model.ahead(size)
    model.pos += len(got)


def op_read1(f, model, size):
    got = patiently(lambda: f.read1(size))
    assert model.ahead(size).startswith(got)
    assert got or size == 0 or not model.ahead(1), "read1 returned nothing before the end"
    model.pos += len(got)


def op_readline(f, model, size):
    got = patiently(lambda: f.readline(size))
    line = model.ahead(size)
    newline = line.find(b"\n")
    assert got == (line if newline < 0 else line[:newline + 1])
    model.pos += len(got)


def op_readinto(f, model, size):
    buffer = bytearray(max(size, 0))
    count = patiently(lambda: f.readinto(memoryview(buffer) if size % 2 else buffer))
    while 0 < count < len(buffer):  # the rest, from a non-blocking file
        more = patiently(lambda: f.readinto(memoryview(buffer)[count:]))
        if not more:
            break
        count += more
    assert bytes(buffer[:count]) == model.ahead(max(size, 0))
    model.pos += count


def op_readinto1(f, model, size):
    buffer = bytearray(max(size, 0))
    count = patiently(lambda: f.readinto1(buffer))
    assert model.ahead(max(size, 0)).startswith(bytes(buffer[:count]))
    assert count or size <= 0 or not model.ahead(1)
    model.pos += count


def op_peek(f, model, size):
    got = patiently(lambda: f.peek(size))
    assert model.ahead(-1).startswith(got)
    assert got or not model.ahead(1), "peek returned nothing before the end"


def op_seek(f, model, offset, whence):
    target = (offset, model.pos + offset, len(model.data) + offset)[whence]
    want = min(max(target, 0), len(model.data))
    try:
        got = f.seek(offset, whence)
    except OSError:
        got = patiently(lambda: f.seek(want))  # from where the failed seek stopped: the target, not the offset
    assert got == want
    model.pos = want


def op_tell(f, model):
    assert f.tell() == model.pos


def gen_ops(r):
    ops = []
    for _ in range(r.byte() % 16):
        kind = r.byte() % 9
        size = r.pick([-1, 0, 1, 2, 10, 100, 1000, 4096, 65537, None])
        if kind == 0:
            ops.append((op_read, size))
        elif size is None:
            ops.append((op_read, None))
        elif kind == 1:
            ops.append((op_read1, size))
        elif kind == 2:
            ops.append((op_readline, size))
        elif kind == 3:
            ops.append((op_readinto, size))
        elif kind == 4:
            ops.append((op_readinto1, size))
        elif kind == 5:
            ops.append((op_peek, size))
        elif kind in (6, 7):
            ops.append((op_seek, r.pick(SEEK_OFFSETS), r.byte() % 3))
        else:
            ops.append((op_tell,))
    return ops


def open_reader(blob, kwargs, memlimit, misbehaviour=(1 << 30, 0, 0)):
    file_args = {key: (None if value is OMIT else value) for key, value in kwargs.items() if key != "threads"}
    if kwargs["threads"] is not OMIT:
        file_args["threads"] = kwargs["threads"]
    if memlimit is not OMIT:
        file_args["memlimit"] = memlimit
    step, every, how = misbehaviour
    source = io.BytesIO(blob) if (step, every) == (1 << 30, 0) else FlakySource(blob, step, every, how != 0)
    return lz.LZMAFile(source, **file_args)


def fuzz_file_read(r):
    memlimit = r.pick([OMIT, OMIT, *MEMLIMITS])
    ops = gen_ops(r)
    blob, kwargs, _ = gen_input(r)
    misbehaviour = gen_misbehaviour(r)
    if memlimit is not OMIT and kwargs["format"] != lz.FORMAT_RAW:
        kwargs_one = {**kwargs, "memlimit": memlimit}
    else:
        kwargs_one, memlimit = kwargs, OMIT
    expected = Expected(lambda: call(lz.decompress, (blob,), kwargs_one))
    if expected.error is MemoryError:
        return
    try:
        f = open_reader(blob, kwargs, memlimit, misbehaviour)
    except (ValueError, TypeError, LZMAError) as exc:
        assert expected.error is type(exc), (exc, expected.error)
        return
    with f:
        assert f.readable() and f.seekable() and not f.writable()
        if expected.error is not None:
            try:
                for op, *args in ops:
                    patiently(lambda: f.seek(*args) if op is op_seek else f.read(1))
                while patiently(f.read):
                    pass
            except (expected.error, MemoryError):
                return
            raise AssertionError("the file read what decompress() refused (%s)" % expected.error.__name__)
        model = FileModel(expected.data)
        try:
            for op, *args in ops:
                op(f, model, *args)
            op_read(f, model, -1)
            op_tell(f, model)
        except MemoryError:
            return
    assert f.closed


# Target 9: LZMAFile writing, then the bytes read back.

def fuzz_file_write(r):
    mode = r.pick(["w", "wb", "a", "ab", "x", "xb", "r+", "wt", ""])
    how = r.byte() % 3
    kwargs = {"check": r.pick([OMIT, *CHECKS, 3]), "threads": r.pick([OMIT, 1, 2, 0]),
              "block_size": r.pick([OMIT, 0, 1000, 1 << 16])}
    if how == 0:
        kwargs["preset"] = r.pick(SMALL_PRESETS)
    elif how == 1:
        kwargs["filters"] = r.pick(XZ_CHAINS)
    else:
        kwargs["format"], kwargs["filters"] = r.pick([(lz.FORMAT_RAW, r.pick(RAW_CHAINS)),
                                                      (lz.FORMAT_ALONE, None), (lz.FORMAT_XZ, None)])
        kwargs["preset"] = r.pick(SMALL_PRESETS) if kwargs["filters"] is None else OMIT
    writes = [r.take(r.number(2) % 3000) for _ in range(r.byte() % 5)]
    appending = mode in ("a", "ab") and kwargs.get("format", lz.FORMAT_XZ) == lz.FORMAT_XZ
    before = lz.compress(r.take(r.byte()), preset=0) if appending else b""  # .xz streams follow each other
    target = io.BytesIO(before)
    target.seek(0, io.SEEK_END)
    step, every, failure = gen_misbehaviour(r)
    sink = target if (step, every) == (1 << 30, 0) else FlakySink(target, step, every, failure)
    try:
        f = call(lz.LZMAFile, (sink, mode), kwargs)
    except CONSTRUCTOR_ERRORS:
        return
    try:
        assert f.writable() and not f.readable() and not f.seekable()
        total = 0
        for index, piece in enumerate(writes):
            view = (piece, bytearray(piece), memoryview(piece))[index % 3]
            # BlockingIOError: nothing taken (earlier bytes wait), so again; another OSError: taken.
            for _ in range(PATIENCE):
                try:
                    assert f.write(view) == len(piece)
                except BlockingIOError as exc:
                    assert exc.characters_written == 0
                    continue
                except OSError:
                    pass
                break
            total += len(piece)
            assert f.tell() == total
            if index % 2:
                retried(f.flush)
    finally:
        retried(f.close, lambda _: f.closed)
    written = target.getvalue()
    fmt = kwargs.get("format", lz.FORMAT_XZ)
    back = {"format": fmt}
    if fmt == lz.FORMAT_RAW:
        back["filters"] = kwargs["filters"]
    data = b"".join(writes)
    plain = lz.decompress(before) if before else b""
    assert call(lz.decompress, (written,), back) == plain + data
    with open_reader(written, {"threads": OMIT, **back}, OMIT) as again:
        assert again.read() == plain + data
