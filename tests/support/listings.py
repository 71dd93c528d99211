"""The listing of files by list_files in this process and by `xz -l...`, in one shape: (status, output, messages
without the program's name)."""
import io

from pylzma_native._cli.listing import list_files
from pylzma_native._cli.reporting import Reporter


def messages(err, program):
    """The lines of `err` without the "PROGRAM: " that starts each."""
    lines = err.splitlines()
    assert all(line.startswith(program + ": ") for line in lines), err
    return [line[len(program) + 2:] for line in lines]


def listed(paths, robot, verbose):
    """What list_files gives for `paths` (`verbose`: the count of -v)."""
    out, err = io.StringIO(), io.StringIO()
    report = Reporter("pyxz", stdout=out, stderr=err)
    list_files(paths, robot=robot, verbose=verbose, out=out, report=report)
    return report.close(), out.getvalue(), messages(err.getvalue(), "pyxz")


def xz_listed(xz, mode, paths):
    """What `xz MODE PATHS` gives (`mode`: its options in one string)."""
    code, out, err = xz.run([*mode.split(), *paths])
    return code, out.decode(), messages(err, xz.path)
