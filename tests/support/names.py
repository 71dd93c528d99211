"""Which modules `import _lzma` and `import pylzma_native` give in a child interpreter, with its lib-dynload in
place or hidden as in an interpreter built without its own _lzma (the interpreter's files stay as they are)."""
import json
import subprocess

# Replaces lib-dynload on sys.path by a folder of links (the empty folder argv[1]) to everything in it but
# _lzma, and drops its cached finder; runs before anything asks for the name. No tempfile: it imports shutil.
HIDE_DYNLOAD = r'''
import os, sys
dynload = next(p for p in sys.path if os.path.basename(p) == "lib-dynload")
links = sys.argv[1]
for entry in os.listdir(dynload):
    if not entry.startswith("_lzma."):
        os.symlink(os.path.join(dynload, entry), os.path.join(links, entry))
sys.path[sys.path.index(dynload)] = links
sys.path_importer_cache.pop(dynload, None)
'''

# Prints, as JSON, what `import _lzma` resolves to (or the ImportError it raises), before and apart from the
# package. The interpreter's own module is only found, never run: only our shim is imported.
PROBE = r'''
import importlib.machinery, importlib.util, json, os, sys
where = importlib.machinery.PathFinder.find_spec("_lzma")
result = {"path_finds": where.origin if where else None, "error": None, "file": None, "is_package_module": None,
          "dynload": [p for p in sys.path if os.path.basename(p) == "lib-dynload"]}
try:
    found = importlib.util.find_spec("_lzma")
    if found is not None and os.path.basename(found.origin or "") == "_lzma.py":
        # Our shim. Asked under another name, it only says whose module it would hand out.
        look = importlib.util.spec_from_file_location("_lzma_shim_probe", found.origin)
        shim = importlib.util.module_from_spec(look)
        look.loader.exec_module(shim)
        other = shim._found_elsewhere()
        if other is not None:  # the interpreter's own: found, never run
            result["file"], result["is_package_module"] = other.origin, False
        else:
            sys.modules["_lzma"] = module = importlib.util.module_from_spec(found)
            found.loader.exec_module(module)  # puts the package's module in its place
            result["file"] = sys.modules["_lzma"].__file__
            result["is_package_module"] = sys.modules["_lzma"] is sys.modules["pylzma_native._lzma"]
    elif found is not None:
        result["file"], result["is_package_module"] = found.origin, False
except ImportError as exc:
    result["error"] = str(exc)
import pylzma_native, pylzma_native._lzma
result["package_module"] = pylzma_native._lzma.__file__
print(json.dumps(result))
'''


def resolve(python, links=None):
    """What the probe reports in a child of interpreter `python`; with lib-dynload hidden when `links` names an
    empty folder for the links."""
    code = ("" if links is None else HIDE_DYNLOAD) + PROBE
    argv = [str(python), "-c", code] + ([] if links is None else [str(links)])
    done = subprocess.run(argv, capture_output=True, text=True, timeout=120, check=False)
    if done.returncode != 0:
        raise AssertionError("the probe failed in %s: %s" % (python, done.stderr[-2000:]))
    return json.loads(done.stdout)


REFUSED = "refusing the foreign _lzma at %s: only pylzma_native's shim may answer to that name"
