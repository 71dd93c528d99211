"""LZMAFile and open() of the package: files that xz wrote and xz reads, text mode, seeking, the io interface, the
messages, and a file far larger than the memory the reader uses."""
import io
import os
import subprocess
import sys

import pytest

import pylzma_native as lz
from support.coders import CHECK_SHA256, FORMAT_ALONE, FORMAT_RAW, LZMA2, PRESET_EXTREME
from support.drive import BAD_PADDING, TRAILING, TRUNCATED
from support.samples import lines, lorem, prose

TEXT = prose(150000, seed=11)
LINES = lines(b"line %d of the file\n", 5000)

# How xz writes a file (options, then the stream padding and the streams after it), and how we read it.
XZ_FILES = {
    "xz": (["-6"], [], {}),
    "lzma": (["--format=lzma"], [], {}),
    "lzma-as-alone": (["--format=lzma"], [], {"format": FORMAT_ALONE}),
    "two-streams": (["-0"], [0], {}),
    "padded-streams": (["-1", "--check=sha256"], [8, 4], {}),
    "blocks": (["-T2", "--block-size=10000"], [], {}),
    "raw": (["--format=raw", "--lzma2=preset=2"], [], {"format": FORMAT_RAW, "filters": [{"id": LZMA2, "preset": 2}]}),
}


def xz_file(xz, path, name, data=TEXT):
    """Writes `data` as xz does for XZ_FILES[name] (repeated once per padding entry); returns the payload."""
    args, paddings, _ = XZ_FILES[name]
    blob = xz.ok(["-z", "-c", *args], data)
    for padding in paddings:
        blob += b"\0" * padding + xz.ok(["-z", "-c", *args], data)
    path.write_bytes(blob)
    return data * (1 + len(paddings))


@pytest.mark.parametrize("name", sorted(XZ_FILES))
def test_reads_what_xz_wrote(xz, tmp_path, name):
    path = tmp_path / "file"
    payload = xz_file(xz, path, name)
    kwargs = XZ_FILES[name][2]
    with lz.open(path, **kwargs) as f:
        assert f.read() == payload and f.read() == b""
    with open(path, "rb") as raw, lz.LZMAFile(raw, **kwargs) as f:
        pieces = iter(lambda: f.read(7777), b"")
        assert b"".join(pieces) == payload
        assert not raw.closed
    assert raw.closed


# What we write (mode, arguments) and the xz options that read it.
WRITTEN = {
    "default": ("wb", {}, []),
    "w-check-preset": ("w", {"check": CHECK_SHA256, "preset": 1 | PRESET_EXTREME}, []),
    "x-lzma": ("x", {"format": FORMAT_ALONE}, ["--format=lzma"]),
    "raw": ("wb", {"format": FORMAT_RAW, "filters": [{"id": LZMA2, "preset": 0}]}, ["--format=raw", "--lzma2=preset=0"]),
}


@pytest.mark.parametrize("name", sorted(WRITTEN))
def test_xz_reads_what_we_wrote(xz, tmp_path, name):
    mode, kwargs, args = WRITTEN[name]
    path = tmp_path / "out"
    with lz.open(path, mode, **kwargs) as f:
        for start in range(0, len(TEXT), 40000):
            assert f.write(memoryview(TEXT)[start:start + 40000]) == len(TEXT[start:start + 40000])
        assert f.tell() == len(TEXT)
    assert xz.ok(["-d", "-c", *args], path.read_bytes()) == TEXT


def test_a_file_object_given_stays_open(xz):
    buffer = io.BytesIO()
    with lz.LZMAFile(buffer, "w", preset=0) as f:
        f.write(TEXT)
        with pytest.raises(AttributeError):
            f.name  # BytesIO has none
    assert not buffer.closed and xz.ok(["-d", "-c"], buffer.getvalue()) == TEXT


def test_append_adds_a_stream_and_x_refuses_an_existing_file(xz, tmp_path):
    path = tmp_path / "log.xz"
    for part in (b"first\n", b"second\n"):
        with lz.open(str(path), "ab") as f:
            f.write(part)
    assert xz.describe(path.read_bytes())["streams"] == 2
    assert xz.ok(["-d", "-c"], path.read_bytes()) == lz.decompress(path.read_bytes()) == b"first\nsecond\n"
    with pytest.raises(FileExistsError):
        lz.open(os.fsencode(path), "x")


@pytest.mark.parametrize("newline", [None, "", "\r\n"])
def test_text_mode(xz, tmp_path, newline):
    text = "naïve line\nsecond — line\r\nthird\n"
    path = tmp_path / "text.xz"
    with lz.open(path, "wt", encoding="utf-8", newline=newline) as f:
        assert isinstance(f, io.TextIOWrapper)
        f.write(text)
    expected = text.replace("\n", newline or "\n")
    assert xz.ok(["-d", "-c"], path.read_bytes()) == expected.encode("utf-8")
    # The model: the same text layer over the uncompressed bytes.
    model = io.TextIOWrapper(io.BytesIO(expected.encode("utf-8")), encoding="utf-8", newline=newline)
    with model, lz.open(path, "rt", encoding="utf-8", newline=newline) as f:
        assert list(f) == list(model)
        f.seek(0)
        first = f.readline()
        mark = f.tell()
        second = f.readline()
        rest = f.read()
        model.seek(0)
        assert first + second + rest == model.read()
        f.seek(mark)
        assert f.readline() == second, "a text position comes back after reading on"


# Seeks, each followed by a read: (offset, whence, bytes to read). A position before the start is the start and
# one past the end is the end.
SEEKS = [(0, 0, 10), (1000, 0, 5000), (-500, 1, 100), (123456, 0, 1), (0, 0, 0), (-10, 2, 100), (5, 1, 5),
         (10 ** 9, 0, 10), (-10 ** 9, 1, 10), (200000, 0, 7), (100, 1, 3), (-1, 2, 5), (-10 ** 9, 2, 4)]


@pytest.mark.parametrize("name", ["two-streams", "padded-streams", "blocks"])
def test_seek_and_tell(xz, tmp_path, name):
    path = tmp_path / "file"
    payload = xz_file(xz, path, name)
    with lz.open(path) as f:
        assert f.seekable()
        for offset, whence, size in SEEKS:
            target = (offset, f.tell() + offset, len(payload) + offset)[whence]
            want = min(max(target, 0), len(payload))
            assert f.seek(offset, whence) == want == f.tell()
            assert f.read(size) == payload[want:want + size]
            assert f.tell() == min(want + size, len(payload))


def test_buffered_reads(xz, tmp_path):
    path = tmp_path / "lines.xz"
    path.write_bytes(xz.ok(["-z", "-c"], LINES) * 2)
    model = io.BytesIO(LINES * 2)
    with lz.open(path) as f:
        ahead = f.peek(1)
        assert len(ahead) >= 1 and model.getvalue().startswith(ahead) and f.tell() == 0
    with lz.open(path) as f:
        got = bytearray(3000)
        assert f.readinto(got) == 3000 and bytes(got) == model.getvalue()[:3000]
        chunk = f.read1(5000)
        assert 0 < len(chunk) <= 5000 and chunk == model.getvalue()[3000:3000 + len(chunk)]
        got = bytearray(4000)
        count = f.readinto1(got)
        start = 3000 + len(chunk)
        assert 0 < count <= 4000 and got[:count] == model.getvalue()[start:start + count]
        chunk += got[:count]
        assert f.readline() == io.BytesIO(model.getvalue()[3000 + len(chunk):]).readline()
        assert f.readline(3) == model.getvalue()[f.tell() - 3:f.tell()]
        assert f.readlines()[-1] == LINES.splitlines(keepends=True)[-1]
    with lz.open(path) as f:
        assert list(f) == (LINES * 2).splitlines(keepends=True)


def test_io_attributes(tmp_path):
    path = tmp_path / "attrs.xz"
    with lz.open(path, "w") as f:
        assert (f.readable(), f.writable(), f.seekable(), f.closed) == (False, True, False, False)
        assert os.fspath(f.name) == str(path) and os.fstat(f.fileno()).st_ino == path.stat().st_ino
        f.write(b"data")
        f.flush()
    with lz.LZMAFile(path) as f:
        assert (f.readable(), f.writable(), f.seekable()) == (True, False, True)
        assert os.fspath(f.name) == str(path) and os.fstat(f.fileno()).st_ino == path.stat().st_ino
    assert f.closed
    f.close()  # closing again does nothing


class Unseekable(io.RawIOBase):
    """A pipe-like binary source."""

    def __init__(self, data):
        self.data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self.data.readinto(buffer)


def test_reads_a_source_that_cannot_seek(xz):
    with lz.open(io.BufferedReader(Unseekable(xz.ok(["-z", "-c"], TEXT) * 2))) as f:
        assert not f.seekable()
        assert f.read(10) == TEXT[:10] and f.read() == TEXT[10:] + TEXT
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)


class Trickle(io.RawIOBase):
    """A binary source that hands out at most `size` bytes a read, as a pipe or a socket may."""

    def __init__(self, data, size):
        self.data, self.size = io.BytesIO(data), size

    def readable(self):
        return True

    def readinto(self, buffer):
        with memoryview(buffer) as view:
            return self.data.readinto(view[:self.size])


TRICKLES = [1, 5, 7]  # bytes a read: boundaries fall at every place of the padding and the magic


# Inputs whose stream boundaries, padding and header magic fall across the reads of a Trickle.
ACROSS_READS = {
    "xz-padded": lambda xz, samples: (b"\0" * 12).join([xz.ok(["-z", "-c"], TEXT[:3000])] * 3),
    "xz-empty-streams": lambda xz, samples: b"".join(xz.ok(["-z", "-c"], data)
                                                    for data in (b"", TEXT[:3000], b"", b"", TEXT[:10])),
    "lzip-members": lambda xz, samples: (samples / "good-1-v1.lz").read_bytes() * 2,
}


@pytest.mark.parametrize("name", sorted(ACROSS_READS))
def test_streams_and_padding_across_short_reads(xz, xz_test_files, name):
    blob = ACROSS_READS[name](xz, xz_test_files)
    want = xz.ok(["-d", "-c"], blob)
    for size in TRICKLES:
        with lz.open(Trickle(blob, size)) as f:
            assert f.read() == want, size
    with lz.open(io.BytesIO(blob)) as f:
        assert f.read() == want


def test_bad_padding_across_short_reads(xz):
    stream = xz.ok(["-z", "-c"], TEXT[:3000])
    for size in TRICKLES:
        with lz.open(Trickle(stream + b"\0" * 13 + stream, size)) as f:
            with pytest.raises(lz.LZMAError) as caught:
                f.read()
        assert str(caught.value) == BAD_PADDING


def test_empty_file_reads_as_empty(xz):
    with lz.open(io.BytesIO(xz.ok(["-z", "-c"], b""))) as f:
        assert f.read() == b"" and f.tell() == 0


class NoTell(io.BytesIO):
    """A seekable source that cannot say where it stands."""

    def tell(self):
        raise OSError("no position here")


def open_descriptors():
    return sorted(os.listdir("/proc/self/fd"))


def test_a_failed_open_closes_only_what_it_opened(tmp_path):
    path = tmp_path / "text.xz"
    blob = lz.compress("text\n".encode())
    path.write_bytes(blob)
    before = open_descriptors()
    with pytest.raises(LookupError):
        lz.open(path, "rt", encoding="no-such-codec")
    assert open_descriptors() == before
    for source, call, error in ((io.BytesIO(blob), lambda f: lz.open(f, "rt", encoding="no-such-codec"), LookupError),
                                (NoTell(blob), lz.LZMAFile, OSError)):
        with pytest.raises(error) as caught:
            call(source)
        assert type(caught.value) is error and not source.closed


# Files that xz -d refuses: (blob from the xz output of TEXT, our message).
REFUSED = {
    "truncated": (lambda blob: blob[:-4], TRUNCATED),
    "padding-of-5": (lambda blob: blob + b"\0" * 5 + blob, BAD_PADDING),
    "empty": (lambda blob: b"", TRUNCATED),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_refuses_what_xz_refuses(xz, tmp_path, name):
    make, message = REFUSED[name]
    blob = make(xz.ok(["-z", "-c"], TEXT))
    assert xz.run(["-d", "-c"], blob)[0] == 1
    with lz.open(io.BytesIO(blob)) as f:
        with pytest.raises(lz.LZMAError) as caught:
            f.read()
    assert str(caught.value) == message


def test_data_after_an_lzma_stream_is_refused(xz):
    blob = xz.ok(["-z", "-c", "--format=lzma"], TEXT) + b"more"
    with lz.open(io.BytesIO(blob)) as f:
        assert f.read(len(TEXT)) == TEXT
        with pytest.raises(lz.LZMAError) as caught:
            f.read()
    assert str(caught.value) == TRAILING


FILE_MODES = "mode must be 'r', 'rb', 'w', 'wb', 'a', 'ab', 'x' or 'xb', not %s"
OPEN_MODES = ("mode must be 'r', 'rb', 'w', 'wb', 'a', 'ab', 'x' or 'xb', or a text mode 'rt', 'wt', 'at' or 'xt', "
              "not %s")


# Arguments refused before any file is touched: (call, exception type, message).
def _refusals(path):
    return {
        "mode-rw": (lambda: lz.open(path, "rw"), ValueError, OPEN_MODES % "'rw'"),
        "mode-rtb": (lambda: lz.open(path, "rtb"), ValueError, OPEN_MODES % "'rtb'"),
        "mode-r+": (lambda: lz.LZMAFile(path, "r+"), ValueError, FILE_MODES % "'r+'"),
        "text-mode-file": (lambda: lz.LZMAFile(path, "rt"), ValueError,
                           FILE_MODES % "'rt'" + " (text modes are open()'s)"),
        "mode-not-str": (lambda: lz.open(path, b"rb"), TypeError, "mode must be a str, not bytes"),
        "file-mode-not-str": (lambda: lz.LZMAFile(path, 1), TypeError, "mode must be a str, not int"),
        "text-file-reading": (lambda: lz.LZMAFile(io.StringIO("text")), TypeError,
                              "file must be a binary file object (of bytes), not a text file (StringIO)"),
        "text-file-writing": (lambda: lz.open(io.StringIO(), "wt"), TypeError,
                              "file must be a binary file object (of bytes), not a text file (StringIO)"),
        "encoding-binary": (lambda: lz.open(path, "rb", encoding="utf-8"), ValueError,
                            "Argument 'encoding' is for text modes only, not for mode 'rb'"),
        "errors-binary": (lambda: lz.open(path, "w", errors="strict"), ValueError,
                          "Argument 'errors' is for text modes only, not for mode 'w'"),
        "newline-binary": (lambda: lz.open(path, "ab", newline="\n"), ValueError,
                           "Argument 'newline' is for text modes only, not for mode 'ab'"),
        "check-reading": (lambda: lz.open(path, "r", check=CHECK_SHA256), ValueError,
                          "check, preset and block_size apply when writing, not when reading"),
        "preset-reading": (lambda: lz.open(path, "rt", preset=1), ValueError,
                           "check, preset and block_size apply when writing, not when reading"),
        "memlimit-writing": (lambda: lz.open(path, "wb", memlimit=1 << 20), ValueError,
                             "memlimit applies when reading, not when writing"),
        "not-a-file": (lambda: lz.LZMAFile(1234), TypeError,
                       "file must be a str, bytes or os.PathLike object, or a binary file object with read() or write()"),
    }


def test_a_file_object_that_reads_text_is_refused():
    class Text:
        def read(self, size=-1):
            return "text"

    with lz.LZMAFile(Text()) as f, pytest.raises(TypeError) as caught:
        f.read()
    assert str(caught.value) == "file must be a binary file object (of bytes), not a text file (Text)"


@pytest.mark.parametrize("name", sorted(_refusals("x")))
def test_refused_arguments(tmp_path, name):
    path = tmp_path / "never"
    call, kind, message = _refusals(path)[name]
    with pytest.raises(kind) as caught:
        call()
    assert type(caught.value) is kind and str(caught.value) == message
    assert not path.exists()


def test_refused_operations(tmp_path):
    path = tmp_path / "ops.xz"
    with lz.open(path, "wb") as f:
        for call in (f.read, f.read1, f.readline, lambda: f.peek(1), lambda: f.readinto(bytearray(1)),
                     lambda: f.readinto1(bytearray(1))):
            with pytest.raises(io.UnsupportedOperation) as caught:
                call()
            assert str(caught.value) == "File not open for reading"
        with pytest.raises(io.UnsupportedOperation) as caught:
            f.seek(0)
        assert str(caught.value) == "Seeking is only supported on files open for reading"
        f.write(b"x")
    with lz.open(path) as f:
        with pytest.raises(io.UnsupportedOperation) as caught:
            f.write(b"x")
        assert str(caught.value) == "File not open for writing"
        with pytest.raises(ValueError) as caught:
            f.seek(0, 3)
        assert str(caught.value) == "Invalid whence (3): use os.SEEK_SET, os.SEEK_CUR or os.SEEK_END"
    calls = [f.read, f.read1, f.readline, lambda: f.peek(1), lambda: f.readinto(bytearray(1)),
             lambda: f.readinto1(bytearray(1)), lambda: f.write(b""),
             lambda: f.seek(0), f.tell, f.fileno, f.readable, f.writable, f.seekable, f.flush, lambda: f.name,
             lambda: iter(f), lambda: f.__enter__()]
    for call in calls:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == "I/O operation on closed file."


# ~1 GiB of cheap-to-compress data, piped through xz as it is made; a child reads it back in 1 MiB pieces and
# checks every byte, then reports how far its resident memory rose above where it stood before reading.
LARGE = 1 << 30
PATTERN = lines(b"%07d: the same lines, again and again, for a long while\n", 1000)
BOUND = 32 << 20
READER = r'''
import sys
import pylzma_native as lz

pattern, size = bytes.fromhex(sys.argv[2]), int(sys.argv[3])
window = pattern * ((1 << 20) // len(pattern) + 2)

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":")) * 1024

with lz.open(sys.argv[1]) as f:
    f.peek(1)
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # peak resident size from here on
    except OSError:
        pass
    base, pos = status("VmRSS"), 0
    while True:
        piece = f.read(1 << 20)
        if not piece:
            break
        start = pos % len(pattern)
        assert piece == window[start:start + len(piece)], pos
        pos += len(piece)
print(pos, status("VmHWM") - base)
'''


def test_large_file_is_read_in_bounded_memory(xz_tool, tmp_path):
    path = tmp_path / "large.xz"
    with open(path, "wb") as out:
        # xz writes to the file, so feeding it from here cannot block on its output.
        proc = subprocess.Popen([xz_tool, "-z", "-c", "-1", "-T2"], stdin=subprocess.PIPE, stdout=out)
        block, left = PATTERN * ((4 << 20) // len(PATTERN)), LARGE
        while left > 0:
            proc.stdin.write(block[:left])
            left -= min(left, len(block))
        proc.stdin.close()
        assert proc.wait(timeout=600) == 0
    assert path.stat().st_size < LARGE // 50
    # Under AddressSanitizer (tools/sanitize.sh) freed blocks wait in a quarantine of 256 MiB before reuse, which
    # would count as the reader's memory: the child runs without it.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    done = subprocess.run([sys.executable, "-c", READER, str(path), PATTERN.hex(), str(LARGE)], capture_output=True,
                          text=True, timeout=600, check=False, env=dict(os.environ, ASAN_OPTIONS=asan))
    assert done.returncode == 0, done.stderr[-2000:]
    size, rise = map(int, done.stdout.split())
    assert size == LARGE
    assert rise < BOUND, "resident memory rose by %d MiB while reading" % (rise >> 20)
    print("read %d MiB from a %d KiB file; resident memory rose by %d KiB" % (size >> 20, path.stat().st_size >> 10,
                                                                             rise >> 10))
