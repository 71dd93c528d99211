"""Replays fuzz inputs through the harness's one_input(data) in this interpreter, for tools/coverage.sh.

Usage: python tools/coverage_replay.py HARNESS_DIR INPUT_DIR... : every file of the folders, in name order, once.
An input the harness rejects (it raises where libFuzzer would record a crash) is counted and named, and the
replay goes on; the last line printed is the summary that tools/coverage.sh puts in the report.
"""
import os
import sys
import traceback
from typing import Callable, List


def inputs(folders: List[str]) -> List[str]:
    """The files of the folders, each folder in name order."""
    found = []
    for folder in folders:
        found += [os.path.join(folder, name) for name in sorted(os.listdir(folder))
                  if os.path.isfile(os.path.join(folder, name))]
    return found


def replay(one_input: Callable[[bytes], object], paths: List[str]) -> int:
    """Runs every input; prints each one the harness rejects and returns how many did."""
    rejected = 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            one_input(data)
        except Exception:
            rejected += 1
            print("replay: %s rejected:\n%s" % (path, traceback.format_exc(limit=3)), file=sys.stderr)
    return rejected


def main(argv: List[str]) -> int:
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    sys.path.insert(0, os.path.abspath(argv[1]))
    import harness  # type: ignore[import-not-found]  # the fuzz folder is not a package

    paths = inputs(argv[2:])
    rejected = replay(harness.one_input, paths)
    print("%d inputs replayed from %d folder(s), %d rejected by the harness" % (len(paths), len(argv) - 2, rejected))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
