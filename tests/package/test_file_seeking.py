"""LZMAFile seeking through the .xz index: random seeks and reads checked byte for byte, tell() after every kind of
seek, what a seek reads of the file, damaged blocks and indexes, sources that cannot seek, files our writer made
with block_size, the files without an index to use reading exactly as the sequential decoder reads them, and
reading on after a seek with threads."""
import io
import random

import pytest

import pylzma_native as lz
from support import indexed
from support.tasks import tasks, tasks_after_join

CORRUPT = "Corrupt input data"
# A memory limit keeps LZMAFile on the sequential decoder: what every file read without the index gives.
SEQUENTIAL = {"memlimit": 1 << 40}


@pytest.fixture(scope="session")
def files(xz):
    return indexed.build(xz)


class Counted(io.RawIOBase):
    """A seekable binary source that counts the bytes read from it."""

    def __init__(self, blob):
        self.data = io.BytesIO(blob)
        self.taken = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self.data.seek(offset, whence)

    def tell(self):
        return self.data.tell()

    def readinto(self, buffer):
        n = self.data.readinto(buffer)
        self.taken += n
        return n


class Unseekable(Counted):
    def seekable(self):
        return False


def _moves(rng, size, count):
    """Random (offset, whence, read size) steps: every whence, before the start, past the end, zero reads."""
    steps = []
    for _ in range(count):
        whence = rng.choice([io.SEEK_SET, io.SEEK_SET, io.SEEK_CUR, io.SEEK_END])
        if whence == io.SEEK_SET:
            offset = rng.choice([rng.randrange(size + 1), size + rng.randrange(1, 5000), -rng.randrange(1, 100)])
        elif whence == io.SEEK_CUR:
            offset = rng.randrange(-size - 10, size + 10) // rng.choice([1, 50])
        else:
            offset = -rng.randrange(size + 100)
        steps.append((offset, whence, rng.choice([0, 1, 100, 4096, 70_000])))
    return steps


def _outcomes(f, steps):
    """What each step gives: the seek's result, the bytes read and tell(), or the error raised."""
    seen = []
    for offset, whence, size in steps:
        try:
            seen.append((f.seek(offset, whence), f.read(size), f.tell()))
        except lz.LZMAError as exc:
            seen.append(("LZMAError", str(exc)))
    return seen


@pytest.mark.parametrize("threads", [1, 0])
@pytest.mark.parametrize("name", sorted(indexed.LAYOUTS))
def test_random_seeks_and_reads_give_the_data(files, name, threads):
    blob, data = files[name]
    rng = random.Random(name)
    model = io.BytesIO(data)
    with lz.LZMAFile(io.BytesIO(blob), threads=threads) as f:
        assert f.read(5) == model.read(5)
        for offset, whence, size in _moves(rng, len(data), 80):
            # BytesIO refuses a negative position where the file stops at the start.
            want = max(0, offset + {io.SEEK_SET: 0, io.SEEK_CUR: model.tell(), io.SEEK_END: len(data)}[whence])
            model.seek(min(want, len(data)))
            assert f.seek(offset, whence) == model.tell() == f.tell(), (offset, whence)
            assert f.read(size) == model.read(size), (offset, whence, size)
            assert f.tell() == model.tell()
        f.seek(0)
        assert b"".join(f) == data


@pytest.mark.parametrize("name", ["xz-threads", "appended-with-padding", "ours-threads"])
def test_a_seek_decodes_only_the_block_that_holds_the_position(files, name):
    blob, data = files[name]
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    source = Counted(blob)
    lz.read_index(source)
    index_read, source.taken = source.taken, 0
    with lz.LZMAFile(source) as f:
        assert f.seek(0, io.SEEK_END) == len(data)
        assert source.taken == index_read  # the size is the index's: no block decoded
        for block in blocks[::-1]:  # every seek goes back
            middle = block.uncompressed_offset + block.uncompressed_size // 2
            source.taken = 0
            f.seek(middle)
            assert f.read(10) == data[middle:middle + 10]
            assert source.taken <= block.total_size


@pytest.mark.parametrize("where", ["header", "data", "check"])
def test_damage_in_a_block_fails_at_that_block_as_reading_through_says(files, where):
    blob, data = files["ours-threads"]
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    bad = blocks[3]
    at = bad.compressed_offset + {"header": 1, "data": bad.total_size // 2, "check": bad.unpadded_size - 1}[where]
    damaged = blob[:at] + bytes([blob[at] ^ 0x10]) + blob[at + 1:]
    with lz.LZMAFile(io.BytesIO(damaged), **SEQUENTIAL) as f, pytest.raises(lz.LZMAError) as through:
        f.read()
    assert str(through.value) == CORRUPT
    with lz.LZMAFile(io.BytesIO(damaged)) as f:
        for block in [blocks[5], bad, blocks[1], bad, blocks[4]]:
            if block is bad:  # a damaged header fails the seek, damaged data the read
                with pytest.raises(lz.LZMAError) as caught:
                    f.seek(block.uncompressed_offset)
                    f.read(block.uncompressed_size)
                assert str(caught.value) == str(through.value)
            else:
                f.seek(block.uncompressed_offset)
                assert f.read(block.uncompressed_size) == data[block.uncompressed_offset:block.uncompressed_end]


def _damaged_index(blob):
    """`blob` with one bit flipped in its last index (just before the last stream footer)."""
    at = len(blob) - 12 - 6
    return blob[:at] + bytes([blob[at] ^ 0x01]) + blob[at + 1:]


def _trailing_garbage(blob):
    return blob + b"\x01\x02\x03\x04"


# Files that have no index to seek with, as the sequential decoder reads them (with their failures).
@pytest.mark.parametrize("name, change", [
    ("ours-threads", _damaged_index),
    ("xz-threads", _trailing_garbage),
    ("appended-with-padding", lambda blob: blob[:-3]),
    ("single-block", lambda blob: blob),
    ("empty-stream", lambda blob: blob),
    ("lzma", None),
])
def test_files_without_a_usable_index_read_as_before(files, name, change):
    if change is None:
        data = indexed.DATA[:200_000]
        blob = lz.compress(data, format=lz.FORMAT_ALONE)
    else:
        blob, data = files[name]
        blob = change(blob)
    steps = _moves(random.Random(name), len(data), 40)
    with lz.LZMAFile(io.BytesIO(blob), **SEQUENTIAL) as f:
        want = _outcomes(f, steps)
    with lz.LZMAFile(io.BytesIO(blob)) as f:
        assert _outcomes(f, steps) == want


class Failing(Counted):
    """A seekable source whose every second read raises OSError, or has nothing yet (None)."""

    def __init__(self, blob, how):
        super().__init__(blob)
        self.how, self.calls = how, 0
        self.armed = True

    def readinto(self, buffer):
        self.calls += 1
        if self.armed and self.calls % 2:
            if self.how == "raises":
                raise OSError("flaky")
            return None
        return super().readinto(buffer)


@pytest.mark.parametrize("how", ["raises", "nothing-yet"])
def test_seeks_get_past_a_source_that_fails_now_and_then(files, how):
    blob, data = files["xz-threads"]
    rng = random.Random(how)
    with lz.LZMAFile(Failing(blob, how)) as f:
        for position in [rng.randrange(len(data)) for _ in range(20)]:
            for _ in range(50):  # as a careful caller does: the same call again
                try:
                    if f.seek(position) == position and f.tell() == position:
                        got = f.read(1000)
                        if got is not None:
                            break
                except OSError:
                    pass
            assert got == data[position:position + 1000]


@pytest.mark.parametrize("name", ["xz-threads", "appended-by-open"])
def test_a_source_that_cannot_seek_reads_through(files, name):
    blob, data = files[name]
    with lz.LZMAFile(Unseekable(blob)) as f:
        assert not f.seekable()
        assert f.read(1000) == data[:1000] and f.read() == data[1000:]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)


def test_the_file_position_of_a_source_not_at_its_start_is_respected(files):
    blob, data = files["xz-threads"]
    source = Counted(b"head" + blob)
    source.seek(4)
    lz.read_index(source)
    index_read, source.taken = source.taken, 0
    with lz.LZMAFile(source) as f:
        assert f.seek(0, io.SEEK_END) == len(data) and source.taken == index_read  # the index's size
        assert f.seek(len(data) // 2) == len(data) // 2
        assert f.read(100) == data[len(data) // 2:len(data) // 2 + 100]
        assert f.seek(10) == 10 and f.read(10) == data[10:20]


@pytest.mark.parametrize("threads", [1, 2])
def test_files_written_with_block_size_can_be_seeked_in(xz, tmp_path, threads):
    data = indexed.DATA
    path = tmp_path / "f.xz"
    with lz.open(path, "wb", block_size=64 * 1024, threads=threads) as out:
        out.write(data)
    listed = xz.ok(["--robot", "-l", str(path)]).decode().splitlines()
    blocks = int(next(line for line in listed if line.startswith("totals")).split("\t")[2])
    assert blocks == -(-len(data) // (64 * 1024)) == lz.read_index(path).block_count
    with lz.open(path) as f:
        assert f.seek(-1000, io.SEEK_END) == len(data) - 1000 and f.read() == data[-1000:]
        assert f.seek(70_000) == 70_000 and f.readline() == data[70_000:data.index(b"\n", 70_000) + 1]


def test_progress_counts_on_after_a_seek(files):
    blob, data = files["xz-threads"]
    with lz.LZMAFile(io.BytesIO(blob)) as f:
        f.read(100)
        before = f.progress
        f.seek(len(data) // 2)
        f.read(100_000)
        done_in, done_out = f.progress
        assert done_in > before[0] and done_out >= before[1] + 100_000
    assert f.closed


# -- reading on after a seek, with threads

def _read_until_failure(f):
    """The bytes read1() gives before it raises LZMAError (as it must), and the error's text."""
    got = []
    with pytest.raises(lz.LZMAError) as caught:
        while True:
            piece = f.read1(65536)
            if not piece:
                break
            got.append(piece)
    return b"".join(got), str(caught.value)


@pytest.mark.parametrize("threads", [0, 2])
@pytest.mark.parametrize("name", sorted(indexed.LAYOUTS))
def test_long_reads_after_random_seeks_give_the_data(files, name, threads):
    blob, data = files[name]
    rng = random.Random(name)
    with lz.LZMAFile(io.BytesIO(blob), threads=threads) as f:
        for size in [150_000, 400_000, -1, 1, 300_000, -1]:
            position = rng.randrange(len(data) + 1)
            assert f.seek(position) == position
            want = data[position:] if size < 0 else data[position:position + size]
            got = b"".join(f) if size < 0 else f.read(size)  # lines, or one read over several blocks
            assert got == want, (position, size)
            assert f.tell() == position + len(want)


@pytest.mark.parametrize("threads", [1, 2])
def test_reading_on_past_the_block_a_seek_landed_in_runs_the_decoder_threads(files, threads):
    blob, data = files["xz-threads"]
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    start, end = blocks[1].uncompressed_offset + 100, blocks[3].uncompressed_end
    before = tasks()
    with lz.LZMAFile(io.BytesIO(blob), threads=threads) as f:
        for _ in range(2):
            assert f.seek(start) == start and f.read(end - start) == data[start:end]
            if threads == 1:
                assert tasks() == before  # the block reader, on this thread
            else:
                assert before < tasks() <= before + threads  # the rest of the stream with the decoder's workers
            assert f.seek(10) == 10 and tasks_after_join(before) == before  # a seek drops them at once
            assert f.read(100) == data[10:110]
        f.seek(start)
        f.read(end - start)
    assert tasks_after_join(before) == before


@pytest.mark.parametrize("threads", [0, 2])
@pytest.mark.parametrize("where", ["header", "data", "check"])
def test_damage_met_reading_on_after_a_seek_fails_at_its_block(files, where, threads):
    blob, data = files["xz-threads"]
    blocks = list(lz.read_index(io.BytesIO(blob)).blocks())
    bad = blocks[5]
    at = bad.compressed_offset + {"header": 1, "data": bad.total_size // 2, "check": bad.unpadded_size - 1}[where]
    damaged = blob[:at] + bytes([blob[at] ^ 0x10]) + blob[at + 1:]
    start = blocks[1].uncompressed_offset + 10
    with lz.LZMAFile(io.BytesIO(damaged), threads=threads) as f:
        assert f.seek(start) == start
        got, error = _read_until_failure(f)
        assert error == CORRUPT
        assert got[:bad.uncompressed_offset - start] == data[start:bad.uncompressed_offset]
        assert bad.uncompressed_offset - start <= len(got) <= bad.uncompressed_end - start
        after = blocks[6].uncompressed_offset
        assert f.seek(after) == after and f.read() == data[after:]  # the blocks after it read on


@pytest.mark.parametrize("threads", [1, 0, 2])
@pytest.mark.parametrize("change", [1, -1])
def test_a_block_whose_index_size_disagrees_fails_where_it_starts(files, threads, change):
    blob, data = files["xz-threads"]
    found = indexed.blocks_of(blob)
    piece, unpadded, size = found[4]
    found[4] = (piece, unpadded, size + change)
    lying = indexed.stream(lz.read_index(io.BytesIO(blob)).streams[0].check, found)
    bad_start = sum(size for _, _, size in found[:4])
    start = found[0][2] + 10
    with lz.LZMAFile(io.BytesIO(lying), threads=threads) as f:
        assert f.seek(start) == start
        got, error = _read_until_failure(f)
        assert error == CORRUPT
        assert got == data[start:bad_start] and f.tell() == bad_start


@pytest.mark.parametrize("how", ["raises", "nothing-yet"])
def test_reading_on_with_threads_gets_past_a_source_that_fails_now_and_then(files, how):
    blob, data = files["appended-with-padding"]
    source = Failing(blob, how)
    source.armed = False
    with lz.LZMAFile(source, threads=2) as f:
        assert f.seek(-len(data) + 1100, io.SEEK_END) == 1100  # in the second stream; the index read whole
        source.armed = True
        got = []
        for _ in range(1000):  # as a careful caller does: the same call again
            try:
                piece = f.read1(65536)
            except OSError:  # BlockingIOError too: no data yet
                continue
            if not piece:
                break
            got.append(piece)
        assert b"".join(got) == data[1100:] and f.tell() == len(data)
