"""--files and --files0 against xz: names from a file or standard input, empty names, operands with a list, and
every refusal."""
import pytest

from support.command import Twins
from support.samples import made_up_words
from twin_runs import assert_same

DATA = made_up_words(64 * 1024, seed=25)
SMALL = b"a short line of text\n" * 40

LISTS = {
    "lines": b"a\n\nb\n", "unended": b"a\nb", "nulls": b"a\0\0b\0", "nul-in-lines": b"a\nb\0c\n",
    "missing": b"a\nnone\nb\n", "dash": b"-\na\n", "empty": b"", "only-ends": b"\n\n",
}


@pytest.fixture
def twins(tmp_path):
    def setup(folder):
        for name, blob in {"a": DATA, "b": SMALL, "c": SMALL, "-": SMALL, **LISTS}.items():
            (folder / name).write_bytes(blob)
    return Twins(tmp_path, setup)


@pytest.mark.parametrize("args", [
    ["-k", "--files=lines"], ["-k", "--files=unended"], ["-k", "--files0=nulls"], ["-k", "--files0=lines"],
    ["-k", "--files=nul-in-lines"], ["-k", "--files=missing"], ["-k", "--files=dash"], ["-k", "--files=empty"],
    ["-k", "--files=only-ends"], ["-k", "--files=nothere"], ["-k", "--files=lines", "--files0=nulls"],
    ["-k", "c", "--files=lines"], ["-c", "--files=lines"], ["-t", "--files=lines"], ["--files=lines"],
    ["-k", "--fil=lines"], ["-k", "--files", "lines"],
], ids=" ".join)
def test_list_file(xz_tool, twins, args):
    assert_same(twins, xz_tool, args)


@pytest.mark.parametrize("args, stdin", [
    (["-k", "--files"], b"a\nb\n"), (["-k", "--files0"], b"a\0b\0"), (["-k", "--files", "c", "-"], b"a\n"),
    (["-c", "--files0", "-"], b"b\0"), (["-k", "--files"], b"a\nb"), (["-k", "--files"], b""),
], ids=lambda value: repr(value))
def test_list_from_standard_input(xz_tool, twins, args, stdin):
    assert_same(twins, xz_tool, args, stdin)


def test_decompress_and_list_names(xz_tool, twins):
    assert_same(twins, xz_tool, ["-k", "--files=lines"])
    for folder in (twins.xz_dir, twins.our_dir):
        (folder / "xzlist").write_bytes(b"a.xz\nb.xz\n")
    assert_same(twins, xz_tool, ["-dc", "--files=xzlist"])
    assert_same(twins, xz_tool, ["-l", "--files=xzlist"])
    assert_same(twins, xz_tool, ["-df", "--files0"], b"a.xz\0b.xz\0")
