"""Tested examples: every code block of the pages runs under the doctest builder. Shell examples (the directive
`shell-example`) run through bash; a code block that no test runs warns; every page runs in a fresh folder of
sample files."""
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile

from docutils import nodes
from docutils.parsers.rst import directives
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

logger = logging.getLogger(__name__)


class ShellExample(SphinxDirective):
    """A shell example: shown as a sh block, run by the doctest builder (bash -e in the examples' folder). With the
    flag `:output:` what it prints is compared with the testoutput block that follows; else it must succeed."""

    has_content = True
    option_spec = {"output": directives.flag}

    def run(self):
        text = "\n".join(self.content)
        node = nodes.literal_block(text, text, language="sh", testnodetype="testcode", groups=["default"])
        node["test"] = "shell(%r, show=%r)\n" % (text, "output" in self.options)
        node["options"] = {}
        self.set_source_info(node)
        return [node]


def _untested_code(app, doctree):
    """Every code block of the pages is a test: a literal block that the doctest builder would not run warns."""
    for node in doctree.findall(nodes.literal_block):
        if "testnodetype" not in node:
            logger.warning("a code block that no test runs (use testcode or shell-example)", location=node)


def setup(app):
    app.connect("doctree-read", _untested_code)
    app.add_directive("shell-example", ShellExample)
    return {"parallel_read_safe": True}


# -- the examples' folder (doctest_global_setup, the pages' testsetup blocks)

_STATE = {}


def _words(rng, size):
    vocabulary = ["%s%d" % (w, n) for w in ("stream", "block", "index", "filter", "check", "chain") for n in range(40)]
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choices(vocabulary, k=rng.randint(4, 14))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out)[:size].encode("ascii")


def examples_folder(*names):
    """Makes a fresh folder, moves into it and writes there the sample files named (big.tar, big.tar.xz, huge.img,
    data, dir/); .xz files are made by the xz tool."""
    cleanup_examples()
    _STATE["back"] = os.getcwd()
    _STATE["folder"] = tempfile.mkdtemp(prefix="pylzma-docs-")
    os.chdir(_STATE["folder"])
    rng = random.Random(26)
    for name in names:
        if name == "dir":
            os.mkdir("dir")
            for i in range(3):
                with open(os.path.join("dir", "part%d.txt" % i), "wb") as out:
                    out.write(_words(rng, 100_000))
        elif name.startswith("big.tar"):
            if not os.path.exists("big.tar"):
                with tarfile.open("big.tar", "w", format=tarfile.USTAR_FORMAT) as tar:
                    for i in range(4):
                        info = tarfile.TarInfo("big/file%d.txt" % i)
                        blob = _words(rng, 600_000)
                        info.size = len(blob)
                        tar.addfile(info, io.BytesIO(blob))
            if name == "big.tar.xz":
                subprocess.run(["xz", "-k", "big.tar"], check=True)
        elif name == "huge.img":
            with open(name, "wb") as out:
                out.write(_words(rng, 3 << 20) + rng.randbytes(1 << 20))
        else:
            with open(name, "wb") as out:
                out.write(_words(rng, 200_000))


def cleanup_examples():
    if "back" in _STATE:
        os.chdir(_STATE.pop("back"))
    if "folder" in _STATE:
        shutil.rmtree(_STATE.pop("folder"), ignore_errors=True)


def shell(script, show=False):
    """Runs a shell example with bash -e -o pipefail in the examples' folder, the venv's commands (pyxz) first on
    PATH; a failing line fails the example. With `show`, prints what it wrote to standard output and error."""
    env = dict(os.environ, LC_ALL="C",
               PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    env.pop("XZ_DEFAULTS", None)
    env.pop("XZ_OPT", None)
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True, check=False)
    if show:
        print(done.stdout, end="")
    if done.returncode != 0:
        raise AssertionError("the shell example failed (exit %d):\n%s" % (done.returncode, done.stdout))
