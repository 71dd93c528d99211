"""-F lzip against xz 5.4: .lz files decompressed and tested (XZ Utils' own lzip test files), the automatic format
finding them too, and compression to lzip refused."""
import pathlib

import pytest

from support.command import Twins
from twin_runs import assert_same


@pytest.fixture
def twins(xz_test_files, tmp_path):
    names = sorted(path.name for path in pathlib.Path(xz_test_files).glob("*.lz"))
    assert names

    def setup(folder):
        for name in names:
            (folder / name).write_bytes((pathlib.Path(xz_test_files) / name).read_bytes())
        (folder / "plain").write_bytes(b"text\n" * 100)
    return Twins(tmp_path, setup), names


@pytest.mark.parametrize("args", [["-dc", "-F", "lzip"], ["-dc", "--format=lzip", "-T2"], ["-t", "-F", "lzip"],
                                  ["-dc"], ["-dc", "-F", "lzip", "--single-stream"]], ids=" ".join)
def test_lzip_files(xz_tool, twins, args):
    folders, names = twins
    for name in names:
        assert_same(folders, xz_tool, [*args, name])


@pytest.mark.parametrize("args", [["-F", "lzip", "plain"], ["-zc", "-Flzip", "plain"], ["-d", "-F", "lzip", "plain"],
                                  ["-l", "-F", "lzip", "good-1-v1.lz"], ["-dkF", "lzip", "good-1-v1.lz"]],
                         ids=" ".join)
def test_lzip_command_lines(xz_tool, twins, args):
    folders, _ = twins
    assert_same(folders, xz_tool, args)
