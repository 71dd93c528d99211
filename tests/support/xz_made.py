"""Inputs that xz itself compresses from one piece of data, and twin folders that hold them for both tools."""
import os

from support.command import Twins, run

MTIME = 1_600_000_000  # inputs' modification time: outputs must carry it


def xz_made(xz_tool, folder, data, recipes):
    """{name: what `xz ARGS -c data` wrote} for each (name, ARGS) of `recipes`, made in `folder`."""
    (folder / "data").write_bytes(data)
    made = {}
    for name, args in recipes.items():
        status, out, err = run([xz_tool, *args, "-c", "data"], folder)
        assert status == 0, err
        made[name] = out
    return made


def twin_folders(tmp_path, files):
    """A maker of Twins whose folders hold `files` ({name: bytes}), all dated MTIME."""
    def setup(folder):
        for name, blob in files.items():
            (folder / name).write_bytes(blob)
            os.utime(folder / name, (MTIME, MTIME))
    return lambda: Twins(tmp_path, setup)
