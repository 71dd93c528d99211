"""Counts how far our _lzma agrees with XZ Utils: the xz interoperability matrix and the xz-test-files corpus.

Usage: VENV/bin/python tools/conformance_counts.py [-v]   (VENV made by tools/mkvenv.sh; its pylzma-paths.env
with our package installed). Runs the same checks as tests/module/test_interop_xz.py and
tests/module/test_xz_corpus.py, through tests/support/interop.py, and prints one line per disagreement and the two
counts.
Exits 1 when anything disagrees.
"""
import os
import sys

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
sys.path.insert(0, TESTS)

import buildpaths  # noqa: E402  (needs the path above)


def main(argv):
    if not any(getattr(finder, "__name__", None) == "PylzmaGuard" for finder in sys.meta_path):
        sys.exit("error: run this with the python of a venv made by tools/mkvenv.sh (its start-up guard is missing)")
    import pylzma_native._lzma as mod
    import shutil

    from support import interop
    from support.xz import Xz

    verbose = "-v" in argv
    xz_path = shutil.which("xz")
    if xz_path is None:
        sys.exit("error: no xz on PATH (package xz-utils)")
    xz = Xz(xz_path)
    disagreed = 0

    def tally(label, items, run):
        nonlocal disagreed
        agreed = 0
        for ident, item in items:
            try:
                run(item)
            except (AssertionError, mod.LZMAError, ValueError, TypeError, MemoryError, OSError) as exc:
                disagreed += 1
                print("DISAGREE %s: %s: %s" % (ident, type(exc).__name__, exc))
            else:
                agreed += 1
                if verbose:
                    print("agree %s" % ident)
        print("%s: %d/%d" % (label, agreed, len(items)))

    print("our _lzma: %s" % mod.__file__)
    print("xz: %s" % xz.run(["--version"])[1].decode().splitlines()[0])
    tally("combinations agreed with xz", [(c.ident, c) for c in interop.COMBOS],
          lambda combo: interop.check_combo(mod, xz, combo))
    if buildpaths.XZ_TEST_FILES.is_dir():
        files = interop.corpus_files(buildpaths.XZ_TEST_FILES)
        tally("corpus files agreed", [(p.name, p) for p in files],
              lambda path: interop.check_corpus_file(mod, xz, path))
        for name, check in interop.DECODED_UNVERIFIED.items():
            print("  note: %s decodes without verifying its check (ID %d), as xz -dc does" % (name, check))
        for name, message in interop.SPLIT_INPUT_LIMITATION.items():
            print("  note: %s fed in small pieces may end in %r (liblzma's own answer)" % (name, message))
    else:
        print("corpus files agreed: no %s" % buildpaths.XZ_TEST_FILES)
    return 1 if disagreed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
