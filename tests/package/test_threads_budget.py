"""The threading memory budget: the encoder's worker count for threads=0 (and for a given memlimit_threading)
against xz -vv's choice, pyxz's warning against xz's, and the memlimit_threading= argument."""
import re

import pytest

import pylzma_native as lz
from support.coders import PRESET_EXTREME
from support.command import PYXZ, plain, run

MIB = 1 << 20


def xz_threads(xz, args):
    """The worker threads xz -vv says it uses to compress with `args`: its plan, less what the memory limit
    took away."""
    code, _, err = xz.run(["-vv", "-c", *args], b"")
    assert code == 0, err
    count = int(re.search(r"Using up to (\d+) threads\.", err).group(1))
    reduced = re.search(r"Reduced the number of threads from \d+ to (\d+) ", err)
    return int(reduced.group(1)) if reduced else count


@pytest.mark.parametrize("args, kwargs", [
    (["-T0", "-0"], dict(threads=0, preset=0)),
    (["-T0", "-6"], dict(threads=0)),
    (["-T0", "-9"], dict(threads=0, preset=9)),
    (["-T0", "-9e"], dict(threads=0, preset=9 | PRESET_EXTREME)),
    (["-T0", "-9", "--block-size=2MiB"], dict(threads=0, preset=9, block_size=2 * MIB)),
    (["-T8", "-9"], dict(threads=8, preset=9)),  # an explicit count is kept
    (["-T8", "-6", "--memlimit-compress=1GiB"], dict(threads=8, memlimit_threading=1 << 30)),
    (["-T0", "-7", "--memlimit-compress=2GiB"], dict(threads=0, preset=7, memlimit_threading=2 << 30)),
], ids=["T0-0", "T0-6", "T0-9", "T0-9e", "T0-9-blocks", "T8-9", "T8-6-limit", "T0-7-limit"])
def test_thread_count_is_xz_s(xz, args, kwargs):
    assert lz.LZMACompressor(**kwargs).threads == xz_threads(xz, args)


def test_pyxz_warns_as_xz_when_the_limit_lowers_the_threads(xz, tmp_path):
    """-T0 with a compression memory limit: the same warning (when the machine has the cores for it) and an
    exit status of 0."""
    args = ["-T0", "-6", "--memlimit-compress=700MiB", "-c"]
    theirs, ours = run([xz.path, *args], tmp_path, b"data"), run([PYXZ, *args], tmp_path, b"data")
    assert ours[0] == theirs[0] == 0
    assert plain(ours[2], "pyxz") == plain(theirs[2], xz.path)
    assert lz.decompress(ours[1]) == b"data"


@pytest.mark.parametrize("kwargs, threads", [
    (dict(threads=0, memlimit_threading=0), 1),  # nothing fits: one worker, never none
    (dict(threads=5, preset=9), 5),
    (dict(threads=1, memlimit_threading=0), 1),
    (dict(block_size=MIB, memlimit_threading=0), 1),
    (dict(), 1),
])
def test_worker_counts(lzma_mod, kwargs, threads):
    c = lzma_mod.LZMACompressor(**kwargs)
    assert c.threads == threads
    assert lzma_mod.LZMADecompressor().decompress(c.compress(b"budget") + c.flush()) == b"budget"


def test_threads_is_zero_before_a_successful_set_up(lzma_mod):
    c = lzma_mod.LZMACompressor.__new__(lzma_mod.LZMACompressor)
    assert c.threads == 0 and c.progress == (0, 0)
    c.__init__(threads=2)
    assert c.threads == 2
    with pytest.raises(lzma_mod.LZMAError):
        c.__init__(threads=2, check=99)
    assert c.threads == 0


@pytest.mark.parametrize("cls", ["LZMACompressor", "LZMADecompressor"])
@pytest.mark.parametrize("value, error, message", [
    (-1, ValueError, "memlimit_threading must not be negative"),
    (-2 ** 70, ValueError, "memlimit_threading must not be negative"),
    (2 ** 64, ValueError, "memlimit_threading must fit in 64 bits"),
    ("1", TypeError, None),
    (1.5, TypeError, None),
])
def test_budget_refusals(lzma_mod, cls, value, error, message):
    with pytest.raises(error) as info:
        getattr(lzma_mod, cls)(threads=0, memlimit_threading=value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


def test_package_functions_and_files_take_the_budget(tmp_path):
    data = bytes(range(256)) * 4000
    blob = lz.compress(data, threads=0, block_size=100_000, memlimit_threading=0)
    assert lz.decompress(blob + blob, threads=0, memlimit_threading=1) == data * 2
    path = tmp_path / "budget.xz"
    with lz.open(path, "wb", threads=0, memlimit_threading=2 ** 64 - 1) as f:
        f.write(data)
    with lz.open(path, threads=4, memlimit_threading=0) as f:  # one thread when nothing fits
        assert f.read() == data
