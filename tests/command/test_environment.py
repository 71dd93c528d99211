"""XZ_DEFAULTS and XZ_OPT against xz: split on white space, read before the command line (XZ_DEFAULTS first), their
operands ignored, their faults reported as the command line's."""
import pytest

from support.command import Twins
from support.samples import made_up_words
from twin_runs import assert_same

DATA = made_up_words(128 * 1024, seed=26)


@pytest.fixture
def twins(tmp_path):
    def setup(folder):
        (folder / "data").write_bytes(DATA)
        (folder / "data2").write_bytes(DATA[:5000])
    return Twins(tmp_path, setup)


@pytest.mark.parametrize("env, args", [
    ({"XZ_OPT": "-9e"}, ["-c", "data"]), ({"XZ_DEFAULTS": "-0"}, ["-c", "data"]),
    ({"XZ_DEFAULTS": "-1", "XZ_OPT": "-e"}, ["-c", "data"]), ({"XZ_OPT": "-1"}, ["-4", "-c", "data"]),
    ({"XZ_OPT": " \t-2\n\v-C\fcrc32\r "}, ["-c", "data"]), ({"XZ_OPT": "-k data2"}, ["data"]),
    ({"XZ_OPT": "-- -1"}, ["-c", "data"]), ({"XZ_OPT": "-c"}, ["data"]), ({"XZ_OPT": "--bogus"}, ["data"]),
    ({"XZ_OPT": "-q --bogus"}, ["data"]), ({"XZ_OPT": "-T"}, ["data"]), ({"XZ_OPT": "-M 1x"}, ["data"]),
    ({"XZ_OPT": "-F lzip"}, ["data"]), ({"XZ_OPT": "--robot -V"}, []),
    ({"XZ_OPT": "-d"}, ["-z", "-k", "data"]), ({"XZ_OPT": ""}, ["-k", "data"]), ({"XZ_OPT": "-q"}, ["-d", "data"]),
    ({"XZ_DEFAULTS": "--files=nothere"}, ["data"]), ({"XZ_OPT": "-T2 --block-size=16KiB"}, ["-k", "data"]),
], ids=repr)
def test_variables(xz_tool, twins, env, args):
    assert_same(twins, xz_tool, args, env=env)
