"""`import pylzma_native` loads no coder: each name comes from its home module on first use, the same object."""
import io
import pickle
import subprocess
import sys

import pytest

import pylzma_native

# The home module of each public name; the rest (but the version strings) are _lzma's.
HOMES = {"FILTER_ARM64": "_coders", "FILTER_RISCV": "_coders", "LZMAFile": "_file", "open": "_file",
         "XzBlock": "_index", "XzIndex": "_index", "XzStream": "_index", "read_index": "_index",
         "compress": "_oneshot", "decompress": "_oneshot"}
VERSIONS = {"LIBLZMA_VERSION": "runtime", "LIBLZMA_COMPILED_VERSION": "compiled"}


def child(code):
    """What `code` prints in a fresh interpreter of this venv."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_import_loads_no_module_of_the_package():
    loaded = child("import sys, pylzma_native\nprint(' '.join(sorted(sys.modules)))").split()
    assert [name for name in loaded if name.startswith("pylzma_native.")] == []
    assert sorted({"typing", "dataclasses", "inspect", "re", "threading"} & set(loaded)) == []


@pytest.mark.parametrize("name, loads", [
    ("__version__", []),
    ("FORMAT_XZ", ["pylzma_native._lzma"]),
    ("LIBLZMA_VERSION", ["pylzma_native._liblzma_version"]),
    ("compress", ["pylzma_native._coders", "pylzma_native._lzma", "pylzma_native._oneshot"]),
])
def test_a_name_loads_its_home_module_on_first_use(name, loads):
    code = ("import sys, pylzma_native\npylzma_native.%s\n"
            "print(' '.join(sorted(m for m in sys.modules if m.startswith('pylzma_native.'))))" % name)
    loaded = set(child(code).split())
    assert set(loads) <= loaded and "pylzma_native._file" not in loaded


@pytest.mark.parametrize("name", pylzma_native.__all__)
def test_every_name_is_its_home_modules_object(name):
    if name == "__version__":
        assert pylzma_native.__version__ == "0.1.0"
        return
    value = getattr(pylzma_native, name)
    if name in VERSIONS:
        assert value == getattr(pylzma_native._liblzma_version, VERSIONS[name])()
        return
    home = sys.modules["pylzma_native." + HOMES.get(name, "_lzma")]
    assert value is getattr(home, name)
    assert pylzma_native.__dict__[name] is value  # kept: looked up once


def test_star_import_dir_and_help_see_every_name():
    names = {}
    exec("from pylzma_native import *", names)
    assert set(pylzma_native.__all__) <= set(names)
    assert set(pylzma_native.__all__) <= set(dir(pylzma_native))
    text = child("import pydoc, pylzma_native\nprint(pydoc.render_doc(pylzma_native, renderer=pydoc.plaintext))")
    assert "class LZMAFile" in text and "class LZMAError" in text and "compress(" in text


def test_fresh_interpreter_pickles_the_exception_and_the_index_records():
    code = ("import pickle, sys, pylzma_native as lz\n"
            "error = pickle.loads(pickle.dumps(lz.LZMAError('broken')))\n"
            "print(type(error) is lz.LZMAError, error.args == ('broken',))")
    assert child(code).split() == ["True", "True"]
    index = pylzma_native.read_index(io.BytesIO(pylzma_native.compress(b"x" * 100)))
    assert pickle.loads(pickle.dumps(index)) == index


@pytest.mark.parametrize("name", ["nothing", "_nothing", "__nothing__", "lzma"])
def test_unknown_name_is_an_attribute_error(name):
    with pytest.raises(AttributeError) as caught:
        getattr(pylzma_native, name)
    assert str(caught.value) == "module 'pylzma_native' has no attribute '%s'" % name


def test_package_modules_stay_attributes():
    assert child("import pylzma_native\nprint(pylzma_native._lzma.__name__)").strip() == "pylzma_native._lzma"
