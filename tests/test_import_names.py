"""What `import _lzma` and `import pylzma_native` give: in this guarded venv, in a plain venv with the same wheel
installed, and where the interpreter has no _lzma of its own (lib-dynload hidden in the child)."""
import os
import subprocess
import sys

import pytest

from support import names

REPO_GUARD = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "venv_guard")


@pytest.fixture(scope="module")
def plain_venv(tmp_path_factory):
    """A venv without the guard, with the wheel this venv was built from installed by pip (PYLZMA_WHEEL)."""
    wheel = os.environ.get("PYLZMA_WHEEL")
    if not wheel or not os.path.isfile(wheel):
        pytest.fail("PYLZMA_WHEEL names no wheel (tools/mkvenv.sh builds one): %r" % wheel, pytrace=False)
    venv = tmp_path_factory.mktemp("plain") / "venv"
    # Made as tools/mkvenv.sh makes one, the guard in the making process only, not in the venv.
    base = os.path.realpath(sys.executable)  # the interpreter behind this venv's link
    subprocess.run([base, "-I", "-S", "-B", os.path.join(REPO_GUARD, "make_venv.py"), REPO_GUARD, str(venv)],
                   check=True, timeout=120)
    python = venv / "bin" / "python"
    site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                          capture_output=True, text=True, check=True, timeout=60).stdout.strip()
    assert site.startswith(str(venv)), site
    # pip runs here, under the guard, and only writes into the plain venv.
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-deps", "--no-index", "--target", site, wheel],
                   check=True, timeout=300)
    assert not os.path.exists(os.path.join(site, "_pylzma_guard.py"))
    return python


def test_guarded_venv_refuses_the_interpreters_own(lzma_mod):
    seen = names.resolve(sys.executable)
    assert os.path.dirname(seen["path_finds"]) == seen["dynload"][0]
    assert seen["error"] == names.REFUSED % seen["path_finds"] and seen["file"] is None
    assert seen["package_module"] == lzma_mod.__file__


def test_plain_venv_keeps_the_interpreters_own(plain_venv):
    seen = names.resolve(plain_venv)
    assert seen["error"] is None and seen["is_package_module"] is False
    assert os.path.dirname(seen["file"]) == seen["dynload"][0]
    assert seen["package_module"].startswith(str(plain_venv.parent.parent))


@pytest.mark.parametrize("where", ["guarded", "plain"])
def test_without_lib_dynload_the_shim_gives_ours(where, tmp_path, plain_venv, lzma_mod):
    python = sys.executable if where == "guarded" else plain_venv
    seen = names.resolve(python, links=tmp_path)
    assert seen["dynload"] == [] and seen["error"] is None and seen["is_package_module"] is True
    assert os.path.basename(seen["path_finds"]) == "_lzma.py"
    assert seen["file"] == seen["package_module"]
    if where == "guarded":
        assert seen["file"] == lzma_mod.__file__


SHIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "_lzma.py")


@pytest.mark.parametrize("source, ours", [
    (None, True),  # the shim as the package ships it
    ('"""Another module."""\nimport sys\nSHIM_FOR = "pylzma_native._lzma"  # moved down, still ours\n', True),
    ('# SHIM_FOR = "pylzma_native._lzma"\nsys.modules[_NAME] = pylzma_native._lzma\n', False),
    ('SHIM_FOR = "someone_else._lzma"\n', False),
    ('def f():\n    SHIM_FOR = "pylzma_native._lzma"\n', False),
    ('SHIM_FOR = "pylzma_native._lzma"\ndef broken(:\n', False),  # not Python: not read as ours
])
def test_guard_knows_the_shim_by_its_declaration(tmp_path, source, ours):
    guard = sys.modules["_pylzma_guard"]  # loaded by the venv's start-up hook
    path = tmp_path / "_lzma.py"
    if source is None:
        with open(SHIM, encoding="utf-8") as shim:
            source = shim.read()
    path.write_text(source, encoding="utf-8")
    assert guard._is_our_shim(str(path)) is ours
    assert guard._is_our_shim(str(tmp_path / "other.py")) is False
