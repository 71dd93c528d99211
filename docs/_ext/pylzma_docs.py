"""Sphinx helpers of the docs: API signatures from the installed package's stubs, shell examples that the doctest
builder runs, and the folder of sample files in which every example runs."""
import ast
import importlib.util
import io
import os
import random
import re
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

_STUBS = ("_lzma.pyi", "_liblzma_version.pyi")


class _Aliases(ast.NodeTransformer):
    """Replaces the stubs' private type aliases (`_FilterChain`, ...) by what they stand for."""

    def __init__(self, aliases):
        self.aliases = aliases

    def visit_Name(self, node):
        return self.aliases.get(node.id, node)


def _stub_signatures():
    """"Name" or "Class.method" of the native modules -> (parameters, return annotation), from the stubs that the
    installed package ships, the type aliases written out and `self` dropped."""
    folder = os.path.dirname(importlib.util.find_spec("pylzma_native").origin)
    found = {}
    for stub in _STUBS:
        with open(os.path.join(folder, stub), encoding="utf-8") as source:
            tree = ast.parse(source.read())
        aliases = {node.target.id: node.value for node in tree.body
                   if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "TypeAlias"}
        tree = _Aliases(aliases).visit(tree)
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                found[node.name] = _parameters(node, method=False)
            elif isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef):
                        key = node.name if item.name == "__init__" else "%s.%s" % (node.name, item.name)
                        found[key] = _parameters(item, method=True)
    return found


def _parameters(node, method):
    args = node.args
    if method:
        (args.posonlyargs or args.args).pop(0)
    returns = ast.unparse(node.returns) if node.returns is not None else None
    return "(%s)" % ast.unparse(args), (None if node.name == "__init__" else returns)


def _is_native(obj):
    owner = getattr(obj, "__objclass__", obj)
    return getattr(owner, "__module__", None) in ("pylzma_native._lzma", "pylzma_native._liblzma_version") and not (
        callable(obj) and hasattr(obj, "__code__"))


def _signature(app, what, name, obj, options, signature, return_annotation):
    if what not in ("class", "exception", "function", "method"):
        return None
    if _is_native(obj):
        key = name.split(".", 1)[1].replace("_lzma.", "").replace("_liblzma_version.", "")
        return app.env.pylzma_stubs.get(key)
    # The Python layer's own annotations, with its private aliases written as the reader knows them.
    aliases = app.config.pylzma_type_aliases
    spell = lambda text: text and re.sub(r"\b_[A-Za-z]+\b", lambda m: aliases.get(m.group(0), m.group(0)), text)
    return spell(signature), spell(return_annotation)


def _property_type(app, what, name, obj, options, lines):
    """Read-only attributes of the native types get their type from the stub's property."""
    if what != "attribute" or not _is_native(obj):
        return
    key = name.split(".", 1)[1].replace("_lzma.", "")
    found = app.env.pylzma_stubs.get(key)
    if found and found[1]:
        lines.extend(["", "Read-only, ``%s``." % found[1]])


def _load_stubs(app):
    app.env.pylzma_stubs = _stub_signatures()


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


_GROUPS = (("FORMAT_", "Container formats"), ("CHECK_", "Integrity checks"), ("FILTER_", "Filter IDs"),
           ("MF_", "Match finders"), ("MODE_", "Compression modes"), ("PRESET_", "Presets"))


def _stub_constants():
    """(name, value) of the stub's `NAME: Final = value` lines, in their order."""
    folder = os.path.dirname(importlib.util.find_spec("pylzma_native").origin)
    with open(os.path.join(folder, "_lzma.pyi"), encoding="utf-8") as source:
        tree = ast.parse(source.read())
    return [(node.target.id, ast.literal_eval(node.value)) for node in tree.body
            if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "Final"]


class Constants(SphinxDirective):
    """The module's integer constants, by group, with the values of the installed module; a value that differs
    from the stub's fails the build."""

    def run(self):
        import pylzma_native

        constants = _stub_constants()
        lines = []
        for prefix, title in _GROUPS:
            lines += [".. rubric:: %s" % title, ""]
            for name, value in constants:
                if not name.startswith(prefix):
                    continue
                actual = getattr(pylzma_native, name)
                if actual != value:
                    raise self.error("%s is %r in the module and %r in the stub" % (name, actual, value))
                lines += [".. py:data:: pylzma_native.%s" % name, "   :type: int", "   :value: %d" % actual, ""]
        if sum(1 for line in lines if line.startswith(".. py:data::")) != len(constants):
            raise self.error("constants outside the groups: %s" % [n for n, _ in constants])
        return self.parse_text_to_nodes("\n".join(lines))


def _untested_code(app, doctree):
    """Every code block of the pages is a test: a literal block that the doctest builder would not run warns."""
    for node in doctree.findall(nodes.literal_block):
        if "testnodetype" not in node:
            logger.warning("a code block that no test runs (use testcode or shell-example)", location=node)


def setup(app):
    app.add_config_value("pylzma_type_aliases", {}, "env")
    app.connect("doctree-read", _untested_code)
    app.connect("builder-inited", _load_stubs)
    app.connect("autodoc-process-signature", _signature)
    app.connect("autodoc-process-docstring", _property_type)
    app.add_directive("shell-example", ShellExample)
    app.add_directive("pylzma-constants", Constants)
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
