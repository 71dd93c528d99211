"""What pyxz loads for each mode: the installed command run as a process with the interpreter's import log."""
import subprocess

import pytest

from pylzma_native._cli.xztexts import current
from support.command import PYXZ, TIMEOUT, tool_env

# The package's coders and readers, native and Python, and the heavy standard modules the command does without.
CODERS = {"pylzma_native._lzma", "pylzma_native._lzma_wide", "pylzma_native._block_decoder", "pylzma_native._coders",
          "pylzma_native._streams", "pylzma_native._arguments", "pylzma_native._oneshot", "pylzma_native._file",
          "pylzma_native._blocks", "pylzma_native._index"}
CODING = {"pylzma_native._cli.coding", "pylzma_native._cli.job", "pylzma_native._cli.files",
          "pylzma_native._cli.formats", "pylzma_native._cli.progress"}
LISTING = {"pylzma_native._cli.listing"}
HEAVY = {"typing", "dataclasses", "inspect", "re", "ast", "tokenize", "locale", "argparse", "getopt"}
READERS = {"pylzma_native._file", "pylzma_native._blocks", "pylzma_native._index", "pylzma_native._oneshot"}

# argv (FILE: an .xz file of a few kilobytes, made by xz), its exit status, what that mode must load (which shows
# that the log is read) and what it must not.
ACTIONS = CODERS | CODING | LISTING | HEAVY | {"signal"}
CODES = READERS | LISTING | HEAVY
FILTERS_HELP = 0 if current().filter_strings else 1  # the 5.6 line's option: a usage error before
MODES = [
    (["-V"], 0, {"pylzma_native._liblzma_version"}, ACTIONS),
    (["--robot", "-V"], 0, set(), ACTIONS),
    (["-h"], 0, set(), ACTIONS),
    (["-H"], 0, set(), ACTIONS),
    (["--filters-help"], FILTERS_HELP, set(), ACTIONS),
    (["--no-such-option", "FILE"], 1, set(), ACTIONS),
    (["--info-memory"], 0, {"pylzma_native._cli.coding"}, READERS | LISTING | HEAVY),
    (["-l", "FILE"], 0, {"pylzma_native._index", "pylzma_native._cli.listing"},
     CODING | {"pylzma_native._coders", "pylzma_native._file", "pylzma_native._blocks"}),
    (["-t", "FILE"], 0, {"pylzma_native._lzma", "pylzma_native._cli.job"}, CODES),
    (["-dc", "FILE"], 0, {"pylzma_native._lzma", "pylzma_native._cli.job"}, CODES),
    (["-zc", "-T1", "FILE"], 0, {"pylzma_native._lzma", "pylzma_native._cli.job"}, CODES),
    (["-zc", "-T2", "--x86", "--lzma2=preset=1", "FILE"], 0, {"pylzma_native._arguments"}, CODES),
]


def imported(argv, cwd):
    """The exit status of pyxz `argv`, its standard output and the modules its process imported, from the
    interpreter's import log (-X importtime)."""
    env = tool_env()
    env["PYTHONPROFILEIMPORTTIME"] = "1"
    done = subprocess.run([str(PYXZ)] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
    names = set()
    for line in done.stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("import time:") and "|" in line:
            names.add(line.rsplit("|", 1)[1].strip())
    return done.returncode, done.stdout, names


@pytest.fixture(scope="module")
def sample(tmp_path_factory, xz):
    folder = tmp_path_factory.mktemp("startup")
    data = b"".join(b"line %d of the sample\n" % n for n in range(2000))
    (folder / "FILE").write_bytes(xz.ok(["-c"], data))
    return folder


@pytest.mark.parametrize("argv, status, wanted, unwanted", MODES, ids=[" ".join(argv) for argv, *_ in MODES])
def test_each_mode_loads_only_what_it_needs(sample, argv, status, wanted, unwanted):
    done, out, names = imported(argv, sample)
    assert done == status and bool(out) is (status == 0 and argv[0] != "-t")
    assert {"pylzma_native", "pylzma_native._cli.main", "pylzma_native._cli.options"} | wanted <= names
    assert sorted(names & unwanted) == []
